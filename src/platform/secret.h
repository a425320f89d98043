#pragma once

// Secrets kept for the current user only, and random bytes no one can predict. (The platform room:
// one header per concern, a Linux and a Windows file each; subsystems never test the OS.)

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quindle::platform {

// Protects a secret for the current user; the answer is standard Base64 text.
Result<std::string> protect_secret(std::string_view plain);
// Reverses protect_secret; fails when the text was not protected by this user.
Result<std::string> unprotect_secret(std::string_view stored);

// True when a stored text has the form protect_secret gives, so that a failure to open it means
// the means to open it are missing, not that the text was written by hand.
bool looks_protected(std::string_view stored);

// Fills out with bytes from the OS's secure random source. Fails when there is none.
Result<void> random_bytes(void* out, std::size_t size);

}  // namespace quindle::platform

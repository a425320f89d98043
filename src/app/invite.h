#pragma once

// The invite code: the three Supabase settings of one PC in one line that a friend pastes, so
// that no one copies a long secret field by field.

#include <string>
#include <string_view>

#include "common/result.h"

namespace quindle::app {

struct Invite {
  std::string url;
  std::string bucket;
  std::string key;

  bool operator==(const Invite&) const = default;
};

// "QUINDLE1-" and the settings with a checksum in Base32: capital letters and digits only, which
// a chat message carries unchanged.
std::string invite_code(const Invite& invite);

// The settings of a code as pasted: letters in either case, white space, quotes and the marks a
// chat wraps around code anywhere in it. Fails (invalid) with a text that never repeats what was
// pasted, which holds the key.
Result<Invite> read_invite_code(std::string_view pasted);

}  // namespace quindle::app

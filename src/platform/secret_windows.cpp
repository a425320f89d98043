/*
 * Seals text under the current Windows user's key through the data protection API (DPAPI), carries
 * the sealed bytes as Base64 text, and draws random bytes from the system generator.
 * protect_secret encrypts and then encodes; unprotect_secret goes the other way, decoding before
 * it decrypts, while looks_protected runs the decoding step alone. No state is kept between calls.
 */
#include "platform/windows_common.h"
// After windows.h, which windows_common.h brings.
#include <bcrypt.h>
#include <wincrypt.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/secret.h"

namespace quindle::platform {
namespace fs = std::filesystem;
using namespace detail;

namespace {

// Standard Base64 without line breaks, as crypt32 writes and reads it.
std::string base64(const BYTE* bytes, DWORD size) {
  constexpr DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  DWORD length = 0;
  // Without a buffer the call only measures, and length then counts the terminating NUL: 3 bytes
  // give 5.
  if (size == 0 || !::CryptBinaryToStringA(bytes, size, flags, nullptr, &length)) return {};
  std::string text(length, '\0');
  ::CryptBinaryToStringA(bytes, size, flags, text.data(), &length);
  // The second call leaves length without the NUL, so the same 3 bytes end as 4 characters.
  text.resize(length);
  return text;
}

Result<std::vector<BYTE>> from_base64(std::string_view text) {
  // The first call checks the text and measures it, the second decodes into a buffer of that size.
  DWORD size = 0;
  if (text.empty() ||
      !::CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                              nullptr, &size, nullptr, nullptr))
    return fail("not protected text");
  std::vector<BYTE> bytes(size);
  if (!::CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                              bytes.data(), &size, nullptr, nullptr))
    return fail("not protected text");
  bytes.resize(size);
  return bytes;
}

}  // namespace

Result<std::string> protect_secret(std::string_view plain) {
  DATA_BLOB in{static_cast<DWORD>(plain.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
  DATA_BLOB out{};
  // The current user's key, no extra entropy, and never a prompt.
  if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return fail(last_os_error());
  // DPAPI allocates its output with LocalAlloc, so it has to go back through LocalFree; the owner
  // does that on return.
  std::unique_ptr<void, LocalFreer> owned(out.pbData);
  return base64(out.pbData, out.cbData);
}

Result<std::string> unprotect_secret(std::string_view stored) {
  auto sealed = from_base64(stored);
  if (!sealed) return fail(sealed.error());
  DATA_BLOB in{static_cast<DWORD>(sealed->size()), sealed->data()};
  DATA_BLOB out{};
  if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out))
    return fail(last_os_error());
  std::unique_ptr<void, LocalFreer> owned(out.pbData);
  // Copied by length, so NUL bytes inside the secret survive, and before the buffer is wiped.
  std::string plain(reinterpret_cast<char*>(out.pbData), out.cbData);
  ::SecureZeroMemory(out.pbData, out.cbData);
  return plain;
}

bool looks_protected(std::string_view stored) {
  auto sealed = from_base64(stored);
  // Nothing is decrypted here: "abcd" decodes to 3 bytes and answers true.
  return sealed && !sealed->empty();
}

Result<void> random_bytes(void* out, std::size_t size) {
  // The null algorithm handle is valid only together with the system-preferred flag.
  if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, static_cast<PUCHAR>(out), static_cast<ULONG>(size),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    return fail("could not draw random bytes");
  return {};
}

}  // namespace quindle::platform

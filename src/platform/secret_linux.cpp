/*
 * Seals secrets with libsodium's secretbox under one random key kept in a file below the data
 * root, and draws random bytes. Sealing creates that key on first use; opening only reads it, so
 * text sealed under a lost key stays closed. The sealed bytes are a nonce, then the authentication
 * tag and ciphertext, written together as Base64. Sealing, opening and the form check share that
 * layout and its minimum length, so they must change together.
 */
#include <sodium.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "platform/disk.h"
#include "platform/linux_common.h"
#include "platform/os_error.h"
#include "platform/places.h"
#include "platform/secret.h"

namespace quindle::platform {
namespace fs = std::filesystem;
using namespace detail;

namespace {

// The first call's result is kept, failure included. sodium_init answers 1 when the library was
// already set up, hence the test for >= 0.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

Result<fs::path> secret_key_file() {
  auto root = data_root();
  if (!root) return fail(root.error());
  return *root / "Quindle" / "secret.key";
}

// Creates the key file exclusively with its full content (written to a private temporary file,
// then hard-linked into place), so two first starts cannot end up with different keys.
Result<void> create_key_file(const fs::path& file) {
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  if (error) return fail(error_text(error));
  // The temporary file sits beside the final one because a hard link cannot cross file systems.
  // mkstemp gives access to the owner alone, and the link keeps that mode.
  std::string pattern = (file.parent_path() / ".secret.key.XXXXXX").string();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return fail(os_error(errno));
  std::array<unsigned char, crypto_secretbox_KEYBYTES> key;
  randombytes_buf(key.data(), key.size());
  auto written = write_all(fd, std::string_view(reinterpret_cast<char*>(key.data()), key.size()));
  sodium_memzero(key.data(), key.size());
  // Flushed before linking, so the final name does not appear ahead of the key's bytes on disk.
  if (written && ::fsync(fd) != 0) written = fail(os_error(errno));
  ::close(fd);
  // EEXIST counts as success: another start linked its key first, and this one is dropped with the
  // temporary file.
  if (written && ::link(pattern.c_str(), file.c_str()) != 0 && errno != EEXIST)
    written = fail(os_error(errno));
  ::unlink(pattern.c_str());
  return written;
}

Result<std::string> read_key(bool create_when_missing) {
  auto file = secret_key_file();
  if (!file) return fail(file.error());
  // Read one byte past the key's size so that a longer file shows as damaged, not cut.
  constexpr std::uint64_t readable = crypto_secretbox_KEYBYTES + 1;
  auto key = read_file(*file, readable);
  if (!key && create_when_missing) {
    if (auto created = create_key_file(*file); !created) return fail(created.error());
    // Read back rather than handed over from create_key_file, since the key in place may be
    // another process's.
    key = read_file(*file, readable);
  }
  if (!key) return key;
  if (key->size() != crypto_secretbox_KEYBYTES)
    return fail("secret key file " + file->string() + " is damaged");
  return key;
}

}  // namespace

Result<std::string> protect_secret(std::string_view plain) {
  if (!sodium_ready()) return fail("libsodium could not be initialised");
  auto key = read_key(true);
  if (!key) return fail(key.error());
  std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                    plain.size());
  // A fresh nonce for each call: repeating one under the same key would break the encryption.
  // Equal secrets therefore give different texts.
  randombytes_buf(sealed.data(), crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                        sealed.data(), reinterpret_cast<const unsigned char*>(key->data()));
  sodium_memzero(key->data(), key->size());
  std::string text(sodium_base64_ENCODED_LEN(sealed.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), sealed.data(), sealed.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts a closing zero byte, cut here. A 5-byte secret seals to 24 + 16 + 5
  // = 45 bytes, so text shrinks from 61 to 60 characters.
  text.resize(std::strlen(text.c_str()));
  return text;
}

Result<std::string> unprotect_secret(std::string_view stored) {
  if (!sodium_ready()) return fail("libsodium could not be initialised");
  std::vector<unsigned char> sealed(stored.size());
  size_t sealed_length = 0;
  // No characters are set to be ignored, so a space or line break makes decoding fail. The length
  // check also keeps the subtraction for plain from wrapping; exactly 40 bytes open to an empty
  // secret.
  if (sodium_base642bin(sealed.data(), sealed.size(), stored.data(), stored.size(), nullptr,
                        &sealed_length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      sealed_length < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    return fail("not protected text");
  auto key = read_key(false);
  if (!key) return fail(key.error());
  std::string plain(sealed_length - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  int opened = crypto_secretbox_open_easy(
      reinterpret_cast<unsigned char*>(plain.data()), sealed.data() + crypto_secretbox_NONCEBYTES,
      sealed_length - crypto_secretbox_NONCEBYTES, sealed.data(),
      reinterpret_cast<const unsigned char*>(key->data()));
  sodium_memzero(key->data(), key->size());
  if (opened != 0) return fail("not protected for this user");
  return plain;
}

// Checks form only, without reading the key: valid Base64 of at least 40 bytes, which is 56
// characters, passes even if it was never sealed.
bool looks_protected(std::string_view stored) {
  if (!sodium_ready()) return false;
  std::vector<unsigned char> sealed(stored.size());
  size_t sealed_length = 0;
  return sodium_base642bin(sealed.data(), sealed.size(), stored.data(), stored.size(), nullptr,
                           &sealed_length, nullptr, sodium_base64_VARIANT_ORIGINAL) == 0 &&
         sealed_length >= crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
}

Result<void> random_bytes(void* out, std::size_t size) {
  if (sodium_init() < 0) return fail("could not draw random bytes");
  randombytes_buf(out, size);
  return {};
}

}  // namespace quindle::platform

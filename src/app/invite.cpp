/*
 * Packs the three Supabase settings into one line of text and reads them back. Writing turns them
 * into compact JSON, appends a four-byte checksum, encodes both in Base32 and puts the prefix in
 * front; reading first drops what a paste added and then undoes those steps in reverse. Both
 * directions share the prefix and the checksum, so changing either makes codes already handed out
 * unreadable. Every failure gives the same fixed text.
 */
#include "app/invite.h"

#include <zlib.h>

#include <array>
#include <cstdint>

#include "app/commands.h"
#include "common/base32.h"

namespace quindle::app {

namespace {

// Must be written in capitals: starts_with_prefix raises the pasted letters, not these, before it
// compares.
constexpr std::string_view code_prefix = "QUINDLE1-";

constexpr auto unreadable =
    "This is not a whole Quindle invite code \u2013 ask for it again and paste the whole line";

std::string checksum(std::string_view payload) {
  auto sum =
      crc32(0L, reinterpret_cast<const Bytef*>(payload.data()), static_cast<uInt>(payload.size()));
  std::string bytes(4, '\0');
  // Writes the highest byte first, with shifts of 24, 16, 8 and 0, so the code is the same on
  // every machine: 0x12345678 gives the bytes 12 34 56 78.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((sum >> (24 - 8 * i)) & 0xFF);
  return bytes;
}

// Without what a chat or a paste adds around and inside a long line: white space, line breaks,
// quotes, the backticks and angle brackets of code and links, and the invisible spaces some
// apps put where they wrap.
std::string stripped(std::string_view pasted) {
  static constexpr std::array<std::string_view, 6> invisible = {"\u00a0", "\u200b", "\u200c",
                                                                "\u200d", "\u2060", "\ufeff"};
  std::string out;
  for (std::size_t at = 0; at < pasted.size();) {
    bool skipped = false;
    for (auto mark : invisible)
      if (pasted.substr(at).starts_with(mark)) {
        // These marks take several bytes in UTF-8, three for a zero-width space, so they are
        // matched and skipped whole.
        at += mark.size();
        skipped = true;
        break;
      }
    if (skipped) continue;
    char c = pasted[at++];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'' || c == '`' ||
        c == '<' || c == '>')
      continue;
    out += c;
  }
  return out;
}

bool starts_with_prefix(std::string_view text) {
  if (text.size() < code_prefix.size()) return false;
  for (std::size_t i = 0; i < code_prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != code_prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::string invite_code(const Invite& invite) {
  // The replace handler puts a replacement character where a setting is not valid UTF-8; the
  // default handler would throw.
  auto payload = Json{{"u", invite.url}, {"b", invite.bucket}, {"k", invite.key}}.dump(
      -1, ' ', false, Json::error_handler_t::replace);
  return std::string(code_prefix) + base32(payload + checksum(payload));
}

Result<Invite> read_invite_code(std::string_view pasted) {
  auto text = stripped(pasted);
  if (!starts_with_prefix(text)) return fail(ErrorKind::invalid, unreadable);
  auto bytes = from_base32(std::string_view(text).substr(code_prefix.size()));
  // The size is unsigned, so with fewer than four bytes the subtraction below would wrap around.
  if (!bytes || bytes->size() < 4) return fail(ErrorKind::invalid, unreadable);
  auto payload = bytes->substr(0, bytes->size() - 4);
  if (checksum(payload) != bytes->substr(bytes->size() - 4))
    return fail(ErrorKind::invalid, unreadable);
  // With exceptions off, a text that is not JSON gives a discarded value. That is no object
  // either, so one test covers both cases.
  auto fields = Json::parse(payload, nullptr, false);
  if (!fields.is_object()) return fail(ErrorKind::invalid, unreadable);
  Invite invite;
  for (auto [name, field] :
       {std::pair{"u", &invite.url}, {"b", &invite.bucket}, {"k", &invite.key}}) {
    // All three names must be there as strings; other names in the object are ignored.
    auto found = fields.find(name);
    if (found == fields.end() || !found->is_string()) return fail(ErrorKind::invalid, unreadable);
    *field = found->get<std::string>();
  }
  return invite;
}

}  // namespace quindle::app

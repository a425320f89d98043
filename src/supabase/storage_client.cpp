/*
 * Talks to the storage service's REST address space: it lists a bucket's root, downloads and
 * uploads objects, and turns answers and failures into results. A request is built from an encoded
 * address and handed to http::perform. A status of 0 then means that no HTTP answer came, and a
 * success status can still carry an error about its body, so both are looked at before the body is
 * used. Listings repeat the whole request, downloads resume from the byte reached, and the
 * single-POST upload goes out once. The text, date and key parsers keep no state between calls.
 */
#include "supabase/storage_client.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "common/base64.h"
#include "common/utf8.h"
#include "platform/disk.h"
#include "supabase/http_exchange.h"
#include "supabase/resumable_upload.h"
#include "supabase/storage_failures.h"

namespace quindle::supabase {

namespace {

using http::equals_ignoring_case;
using http::trim;
using http::trimmed_base;

bool is_success(long status) { return status >= 200 && status <= 299; }

// Bucket and name are encoded separately, so a slash inside either becomes %2F and cannot add a
// path level. Bucket "my saves" with "Save.zip" ends in /storage/v1/object/my%20saves/Save.zip.
std::string object_address(std::string_view base_url, std::string_view bucket,
                           std::string_view name) {
  return trimmed_base(base_url) + "/storage/v1/object/" + path_segment(bucket) + "/" +
         path_segment(name);
}

constexpr char32_t replacement = 0xFFFD;

// Decodes two bytes at a time and writes U+FFFD for what does not pair up, so damaged text still
// gives valid UTF-8. The caller strips a byte-order mark first; one left in would be decoded as a
// character.
std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  auto unit = [&](size_t at) -> char32_t {
    // Going through unsigned char keeps a byte such as 0xD8 from being sign-extended where char is
    // signed, which would spoil the combined unit.
    auto first = static_cast<unsigned char>(bytes[at]);
    auto second = static_cast<unsigned char>(bytes[at + 1]);
    return big_endian ? (first << 8 | second) : (second << 8 | first);
  };
  size_t i = 0;
  while (i + 1 < bytes.size()) {
    char32_t code = unit(i);
    i += 2;
    // A high surrogate needs the low one after it. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
    // = 0x1F600.
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (i + 1 < bytes.size()) {
        char32_t next = unit(i);
        if (next >= 0xDC00 && next <= 0xDFFF) {
          append_utf8(out, 0x10000 + ((code - 0xD800) << 10) + (next - 0xDC00));
          i += 2;
          continue;
        }
      }
      // Only the high surrogate has been consumed here. The unit after it, if there is one, is
      // decoded on its own in the next pass, so a valid character following a stray surrogate is
      // kept.
      append_utf8(out, replacement);
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      append_utf8(out, replacement);
    } else {
      append_utf8(out, code);
    }
  }
  // An odd byte count leaves half a unit at the end, which becomes one U+FFFD.
  if (i < bytes.size()) append_utf8(out, replacement);
  return out;
}

// Every byte maps to exactly one character, so this cannot fail. 0x80 takes entry 0 and gives
// U+20AC, while 0xE9 lies outside the table's range and stands for U+00E9 directly.
std::string decode_windows_1252(std::string_view bytes) {
  // 0x80 to 0x9F; the five unassigned places map to the matching C1 controls.
  static constexpr std::array<char16_t, 32> high = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    append_utf8(out, byte >= 0x80 && byte <= 0x9F ? high[byte - 0x80] : byte);
  }
  return out;
}

enum class Charset { utf8, windows_1252, utf16le, utf16be };

// Walks the parameters after the media type and stops at the first one named charset, ignoring
// case. For `text/html; Charset="latin1"` the quotes come off and the label selects windows_1252.
// With no such parameter the label stays empty, matches no list and falls through to utf8.
Charset charset_of(std::string_view content_type) {
  std::string_view label;
  size_t at = content_type.find(';');
  while (at != std::string_view::npos) {
    auto rest = content_type.substr(at + 1);
    auto end = rest.find(';');
    auto parameter = trim(rest.substr(0, end));
    auto equals = parameter.find('=');
    if (equals != std::string_view::npos &&
        equals_ignoring_case(trim(parameter.substr(0, equals)), "charset")) {
      label = trim(parameter.substr(equals + 1));
      if (label.size() >= 2 && label.front() == '"' && label.back() == '"')
        label = label.substr(1, label.size() - 2);
      break;
    }
    // The position in `end` counts from the start of `rest`, which begins one past the current
    // semicolon, so it is shifted back into content_type. With no further semicolon, npos ends the
    // loop.
    at = end == std::string_view::npos ? end : at + 1 + end;
  }
  auto is_one_of = [&](std::initializer_list<std::string_view> names) {
    return std::any_of(names.begin(), names.end(),
                       [&](std::string_view name) { return equals_ignoring_case(label, name); });
  };
  // Latin-1 and ASCII labels share the windows-1252 decoder, as web browsers do. They differ only
  // for bytes 0x80 to 0x9F, where text labelled Latin-1 often holds windows-1252 quotes and
  // dashes.
  if (is_one_of({"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819",
                 "iso-8859-1", "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1",
                 "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252", "x-cp1252"}))
    return Charset::windows_1252;
  // Plain "utf-16" is read as little-endian. A body with a byte-order mark does not get this far,
  // because body_text has already chosen by the mark.
  if (is_one_of({"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16",
                 "utf-16le"}))
    return Charset::utf16le;
  if (is_one_of({"unicodefffe", "utf-16be"})) return Charset::utf16be;
  return Charset::utf8;
}

}  // namespace

std::string body_text(std::string_view body, std::string_view content_type) {
  // A byte-order mark outranks the declared charset.
  if (body.starts_with("\xEF\xBB\xBF")) return to_valid_utf8(body.substr(3));
  if (body.starts_with("\xFF\xFE")) return decode_utf16(body.substr(2), false);
  if (body.starts_with("\xFE\xFF")) return decode_utf16(body.substr(2), true);
  switch (charset_of(content_type)) {
    case Charset::windows_1252:
      return decode_windows_1252(body);
    case Charset::utf16le:
      return decode_utf16(body, false);
    case Charset::utf16be:
      return decode_utf16(body, true);
    case Charset::utf8:
      break;
  }
  return to_valid_utf8(body);
}

std::string path_segment(std::string_view name) {
  // The loop below lets a dot through unencoded, so the two names that mean a step within a path
  // have to be caught before it.
  if (name == ".") return "%2E";
  if (name == "..") return "%2E%2E";
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : name) {
    // Must be unsigned: the two nibbles index the hex table, and a negative char would index
    // before its start. The UTF-8 bytes C3 A9 come out as %C3%A9.
    auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte == '.' || byte == '~') {
      out += c;
    } else {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 0xF];
    }
  }
  return out;
}

std::string status_text(long code) {
  static constexpr std::pair<long, std::string_view> phrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  std::string_view phrase = "<unknown status code>";
  for (const auto& [known, text] : phrases)
    if (known == code) phrase = text;
  return std::to_string(code) + " " + std::string(phrase);
}

// Reads from left to right with one shared cursor, `at`, and checks the calendar ranges only once
// the whole shape has matched. Any mismatch gives nothing instead of a partial time.
std::optional<std::int64_t> parse_rfc3339(std::string_view text) {
  size_t at = 0;
  // Reads exactly `count` digits and moves the cursor only on success, so "7" where two digits are
  // due is refused, not read as 07.
  auto digits = [&](size_t count) -> std::optional<int> {
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (size_t i = 0; i < count; ++i) {
      char c = text[at + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    at += count;
    return value;
  };
  auto expect = [&](std::string_view allowed) {
    if (at >= text.size() || allowed.find(text[at]) == std::string_view::npos) return false;
    ++at;
    return true;
  };
  auto year = digits(4);
  if (!year || !expect("-")) return std::nullopt;
  auto month = digits(2);
  if (!month || !expect("-")) return std::nullopt;
  auto day = digits(2);
  if (!day || !expect("Tt ")) return std::nullopt;
  auto hour = digits(2);
  if (!hour || !expect(":")) return std::nullopt;
  auto minute = digits(2);
  if (!minute || !expect(":")) return std::nullopt;
  auto second = digits(2);
  if (!second) return std::nullopt;
  if (at < text.size() && text[at] == '.') {
    // The fraction needs at least one digit and may have any number; its value is dropped. Since
    // the rest counts forward from midnight, this rounds to the earlier second before 1970 too:
    // 1969-12-31T23:59:59.5Z gives -1.
    ++at;
    size_t first = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == first) return std::nullopt;
  }
  int offset_minutes = 0;
  // The branch is empty because a Z leaves the offset at zero. When expect fails it has not moved
  // the cursor, so the sign can still be tested next. A time with neither is refused, since its
  // instant would be unknown.
  if (expect("Zz")) {
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    int sign = text[at] == '-' ? -1 : 1;
    ++at;
    auto offset_hour = digits(2);
    if (!offset_hour || !expect(":")) return std::nullopt;
    auto offset_minute = digits(2);
    if (!offset_minute || *offset_hour > 23 || *offset_minute > 59) return std::nullopt;
    offset_minutes = sign * (*offset_hour * 60 + *offset_minute);
  } else {
    return std::nullopt;
  }
  // Text left over after the offset makes the whole stamp invalid.
  if (at != text.size()) return std::nullopt;

  bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  static constexpr int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month has to be in range before it is used as an index into month_days.
  if (*month < 1 || *month > 12) return std::nullopt;
  int days_in_month = month_days[*month - 1] + (*month == 2 && leap ? 1 : 0);
  // A leap second (:60) counts as the second before it.
  if (*day < 1 || *day > days_in_month || *hour > 23 || *minute > 59 || *second > 60)
    return std::nullopt;

  // Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's days_from_civil).
  std::int64_t y = *year - (*month <= 2 ? 1 : 0);
  // Division truncates toward zero, so a negative year is shifted first to round down. That
  // happens for January and February of year 0000: y is -1, the era becomes -1 and year_of_era
  // 399.
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t year_of_era = y - era * 400;
  // Years are counted from March here, which puts the leap day last and lets one formula give the
  // days before each month. For 1970-01-01, y is 1969, the era 4, year_of_era 369 and day_of_year
  // 306, so day_of_era is 135080 and days is 584388 + 135080 - 719468 = 0.
  std::int64_t day_of_year = (153 * (*month + (*month > 2 ? -3 : 9)) + 2) / 5 + *day - 1;
  std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  std::int64_t days = era * 146097 + day_of_era - 719468;
  // The offset is subtracted because local time runs ahead of UTC for a plus sign:
  // 1970-01-01T02:00:00+02:00 is 7200 - 7200 = 0.
  return days * 86400 + *hour * 3600 + *minute * 60 + std::min(*second, 59) -
         static_cast<std::int64_t>(offset_minutes) * 60;
}

namespace {

// The cloud times of a listing and how many entries it held.
Result<CloudTimes> read_listing(std::string_view body, std::size_t& entries) {
  constexpr auto undecodable = "error decoding response body";
  // The JSON reader would take a NUL byte for the end of the text; JSON has no place for a raw one.
  if (body.find('\0') != std::string_view::npos) return fail(undecodable);
  // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
  // line turns into the ordinary failure.
  auto listing = nlohmann::json::parse(body, nullptr, false);
  if (listing.is_discarded() || !listing.is_array()) return fail(undecodable);
  CloudTimes times;
  // Counts every entry, not just the known names, so that the caller can tell an empty listing
  // from one holding other objects. It is set only once the body has proved to be an array.
  entries = listing.size();
  for (const auto& entry : listing) {
    // One malformed entry fails the whole listing; skipping it could make an existing archive look
    // absent.
    if (!entry.is_object()) return fail(undecodable);
    auto name = entry.find("name");
    if (name == entry.end() || !name->is_string()) return fail(undecodable);
    std::optional<std::int64_t> time;
    std::optional<std::string> stamp;
    // A missing, null or unreadable updated_at is not an error. It leaves both time and stamp
    // empty, so such an entry gives the same times as an absent object.
    if (auto updated = entry.find("updated_at"); updated != entry.end() && updated->is_string()) {
      time = parse_rfc3339(updated->get_ref<const std::string&>());
      // The stamp is kept only when it parsed, which holds the rule that text and time are present
      // together.
      if (time) stamp = updated->get<std::string>();
    }
    const auto& text = name->get_ref<const std::string&>();
    if (text == save_object) {
      times.save = time;
      times.save_updated_at = stamp;
    } else if (text == mods_object) {
      times.mods = time;
      times.mods_updated_at = stamp;
    } else if (text == session_object) {
      // For the lease only its presence is noted; its listed time is not used.
      times.session_listed = true;
    }
  }
  return times;
}

}  // namespace

// Tests the prefixes first, then takes the key for a JWT and reads the role claim from its middle
// part. Whatever does not fit, from a missing dot to an unfamiliar role, ends as unknown and not
// as an error.
KeyKind key_kind(std::string_view key) {
  if (key.starts_with("sb_secret_")) return KeyKind::secret;
  if (key.starts_with("sb_publishable_")) return KeyKind::publishable;
  auto first = key.find('.');
  // When there is no first dot, npos is passed on as the start, so this search finds nothing
  // either. Adding 1 to npos would wrap to 0 and search from the beginning.
  auto second = key.find('.', first == std::string_view::npos ? first : first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) return KeyKind::unknown;
  auto payload = from_base64(key.substr(first + 1, second - first - 1));
  if (!payload) return KeyKind::unknown;
  // A payload that is not JSON parses to a discarded value, which is no object, so the next test
  // covers it too.
  auto claims = nlohmann::json::parse(*payload, nullptr, false);
  if (!claims.is_object() || !claims.contains("role") || !claims["role"].is_string())
    return KeyKind::unknown;
  auto role = claims["role"].get<std::string>();
  if (role == "service_role") return KeyKind::service_role;
  if (role == "anon") return KeyKind::anon;
  if (role == "authenticated") return KeyKind::authenticated;
  return KeyKind::unknown;
}

// Not the opposite of policies_apply: an unknown key makes both answer false, so callers must pick
// the question they mean.
bool bypasses_policies(KeyKind kind) {
  return kind == KeyKind::service_role || kind == KeyKind::secret;
}

bool policies_apply(KeyKind kind) {
  return kind == KeyKind::anon || kind == KeyKind::authenticated || kind == KeyKind::publishable;
}

// The entry count matters only to list_cloud_times, which has to look into an empty listing; here
// it is dropped.
Result<CloudTimes> parse_listing(std::string_view body) {
  std::size_t entries = 0;
  return read_listing(body, entries);
}

namespace {

// Sends an idempotent request again after a dropped connection, a 5xx or a 429, at most
// `retries` times, waiting longer before each.
Result<http::Response> with_repeats(const http::Request& request, std::string_view key,
                                    const ClientLimits& limits) {
  // `repeat` numbers the sends, so three retries allow four sends. The last answer is returned
  // even if it is still a failure, leaving the caller to word the error. A failed result is
  // returned at once, without another send.
  for (int repeat = 1;; ++repeat) {
    auto response = http::perform(request, key, limits);
    if (!response || !http::worth_repeating(*response) || repeat > limits.retries) return response;
    // The wait itself can fail, and its error then takes the place of the answer just received.
    if (auto waited = http::wait_before_repeat(repeat, limits, request.progress); !waited)
      return fail(waited.error());
  }
}

// The listing of a bucket that does not exist is empty, like that of an empty one; the bucket's
// own record tells them apart. Fails with the bucket's text only when the service says so to a
// key that sees every bucket; any other answer leaves the empty listing standing.
Result<void> check_bucket(std::string_view base_url, std::string_view key, std::string_view bucket,
                          const ClientLimits& limits) {
  // A key under policies may be told that an existing bucket is missing, so its answer would prove
  // nothing. Keys of unknown kind do go on to ask.
  if (policies_apply(key_kind(key))) return {};
  http::Request request{"GET",
                        trimmed_base(base_url) + "/storage/v1/bucket/" + path_segment(bucket)};
  request.body_limit = limits.listing_bytes;
  auto response = with_repeats(request, key, limits);
  if (response && says_bucket_missing(*response))
    return fail(ErrorKind::not_found, bucket_missing_text(bucket));
  return {};
}

}  // namespace

Result<CloudTimes> list_cloud_times(std::string_view base_url, std::string_view key,
                                    std::string_view bucket, const ClientLimits& limits) {
  if (auto schemeless = schemeless_address(base_url)) return fail(*schemeless);
  static constexpr std::string_view list_body = R"({"prefix":""})";
  http::Request request{"POST",
                        trimmed_base(base_url) + "/storage/v1/object/list/" + path_segment(bucket),
                        {"Content-Type: application/json"},
                        {list_body}};
  request.body_limit = limits.listing_bytes;
  auto response = with_repeats(request, key, limits);
  if (!response) return fail(response.error());
  // No HTTP answer came, so there is no status to word, and the transport's own text is passed on.
  if (response->status == 0) return fail(response->error);
  if (!is_success(response->status))
    return fail(status_failure("List failed: ", *response, base_url, bucket));
  // The status was good but the body did not come in whole. This has to precede the parsing, which
  // would otherwise be given part of a listing.
  if (!response->error.empty())
    return fail(http::transport_text(http::decoding_error, request.address, response->error));
  std::size_t entries = 0;
  auto times = read_listing(response->body, entries);
  // Only a readable listing without entries costs the second request. A bucket holding just
  // unrelated objects returns here with its times empty.
  if (!times || entries > 0) return times;
  if (auto checked = check_bucket(base_url, key, bucket, limits); !checked)
    return fail(checked.error());
  return times;
}

namespace {

// Downloads the object into `text` or `file`. A body that breaks off is asked for again from the
// byte reached, as long as the object is still the one its ETag (or Last-Modified) named; a
// changed object, or one without either, starts over.
Result<void> fetch_object(std::string_view base_url, std::string_view key, std::string_view bucket,
                          std::string_view name, const ClientLimits& limits, Progress& progress,
                          std::string* text, platform::TempFile* file) {
  if (auto schemeless = schemeless_address(base_url)) return fail(*schemeless);
  const auto address = object_address(base_url, bucket, name);
  std::uint64_t received = 0;  // of the object, in text or file
  std::string validator;
  int failures = 0;  // in a row, without bytes coming in
  std::uint64_t received_at_failure = 0;

  // The count, the validator and the stored bytes are reset together. If they disagreed, the next
  // Range request would append at the wrong place or mix two versions.
  auto start_over = [&]() -> Result<void> {
    received = 0;
    validator.clear();
    if (text) text->clear();
    if (file) return file->truncate();
    return {};
  };
  // Counts failures in a row and forgets them once bytes have come in since the last one. With
  // three retries, a fourth failure at the same byte ends the download, but if 1 MiB arrived
  // before it, it counts as the first again. Starting over sets `received` to 0, which is not
  // progress, so an object that keeps changing cannot reset the count that way.
  auto try_again = [&](Error why) -> Result<void> {
    if (received > received_at_failure) failures = 0;
    received_at_failure = received;
    if (++failures > limits.retries) return fail(std::move(why));
    return http::wait_before_repeat(failures, limits, &progress);
  };

  for (;;) {
    http::Request request{"GET", address};
    request.response_file = file;
    // The limit holds for the whole object, not for each attempt: with 500 MiB of the default 2
    // GiB already held, the remainder may be at most 1548 MiB.
    request.body_limit = limits.download_bytes - received;
    request.progress = &progress;
    request.step.phase = ProgressPhase::download;
    request.step.item = std::string(name);
    request.done_before = received;
    // Bytes are carried into another attempt only with a validator, since a break without one
    // starts over below. If-Range asks the server for the remainder if the object is unchanged and
    // for the whole of it otherwise.
    if (received > 0) {
      request.headers = {"Range: bytes=" + std::to_string(received) + "-",
                         "If-Range: " + validator};
      request.resume_from = received;
      request.validator = validator;
    }
    auto response = http::perform(request, key, limits);
    // Unlike a status of 0, a failed result ends the download without a retry.
    if (!response) return fail(response.error());
    // The bytes held belong to another version than this answer, so they are thrown away before
    // anything can be appended. This is tested ahead of the status, which may well be a success.
    if (response->mismatched) {
      if (auto cleared = start_over(); !cleared) return cleared;
      if (auto waited = try_again(
              {ErrorKind::other, http::transport_text(http::decoding_error, address,
                                                      "the object changed while it came in")});
          !waited)
        return waited;
      continue;
    }
    // Nothing was added in this attempt, so `received` and the validator stand and the next
    // request asks from the same byte.
    if (response->status == 0) {
      if (auto waited = try_again({ErrorKind::unreachable, response->error}); !waited)
        return waited;
      continue;
    }
    // Has to come before the append below, or the text of an error answer would end up inside the
    // object.
    if (!is_success(response->status)) {
      auto why = status_failure("Download failed: ", *response, base_url, bucket);
      if (!http::worth_repeating(*response)) return fail(why);
      if (auto waited = try_again(why); !waited) return waited;
      continue;
    }
    // Only the in-memory download is appended here; for a file the request was given
    // response_file, and the count in `received` covers both ways.
    if (text) text->append(response->body);
    // The validator is taken while nothing is held yet and then kept for later parts, which ties
    // them all to the version that supplied the first bytes.
    if (received == 0) {
      // A strong ETag, or else the time, names this very version of the object.
      auto etag = response->header("etag");
      // A weak ETag begins with W/ and not with a quote. HTTP does not allow one in If-Range, so
      // the modification time is used instead.
      if (etag && etag->starts_with("\""))
        validator = *etag;
      else
        validator = response->header("last-modified").value_or("");
    }
    received += response->received;
    if (response->error.empty()) return {};
    auto why = http::transport_text(http::decoding_error, address, response->error);
    // Only a body that broke off is worth asking for again; another error, such as a body over the
    // limit, would come back the same.
    if (!response->broken) return fail(why);
    // With neither a strong ETag nor a time, nothing could show that the remainder belongs to the
    // bytes held, so they are given up and the next attempt begins at byte 0.
    if (validator.empty())
      if (auto cleared = start_over(); !cleared) return cleared;
    if (auto waited = try_again({ErrorKind::other, why}); !waited) return waited;
  }
}

// Sends the object with one POST, or in pieces through the resumable endpoint when it is large.
Result<void> send_object(std::string_view base_url, std::string_view key, std::string_view bucket,
                         std::string_view name, const http::Body& object,
                         const ClientLimits& limits, Progress& progress) {
  if (auto schemeless = schemeless_address(base_url)) return fail(*schemeless);
  // The comparison is strict: with the default limits an object of exactly 6 MiB still goes out in
  // one POST, and one byte more sends it in pieces.
  if (object.size() > limits.resumable_above)
    return upload_resumable(base_url, key, bucket, name, object, limits, progress);
  // The success body is never read, so none is kept.
  http::Request request{"POST",
                        object_address(base_url, bucket, name),
                        {"Content-Type: application/zip", "x-upsert: true"},
                        object};
  request.progress = &progress;
  request.step.phase = ProgressPhase::upload;
  request.step.item = std::string(name);
  request.step.bytes_total = object.size();
  // Sent once, with no repeat for a 5xx or a dropped connection, unlike the listing and the
  // download.
  auto response = http::perform(request, key, limits);
  if (!response) return fail(response.error());
  if (response->status == 0) return fail(response->error);
  if (is_success(response->status)) return {};
  return fail(upload_failure(*response, {base_url, key, bucket, name, object.size()}));
}

}  // namespace

Result<std::string> download_object(std::string_view base_url, std::string_view key,
                                    std::string_view bucket, std::string_view name,
                                    const ClientLimits& limits, Progress& progress) {
  // Collects the content across all attempts. It is returned only when the download is complete,
  // so a caller does not see part of an object.
  std::string bytes;
  if (auto fetched = fetch_object(base_url, key, bucket, name, limits, progress, &bytes, nullptr);
      !fetched)
    return fail(fetched.error());
  return bytes;
}

Result<void> download_object(std::string_view base_url, std::string_view key,
                             std::string_view bucket, std::string_view name,
                             platform::TempFile& into, const ClientLimits& limits,
                             Progress& progress) {
  return fetch_object(base_url, key, bucket, name, limits, progress, nullptr, &into);
}

Result<void> upload_object(std::string_view base_url, std::string_view key, std::string_view bucket,
                           std::string_view name, std::string_view bytes,
                           const ClientLimits& limits, Progress& progress) {
  return send_object(base_url, key, bucket, name, {bytes}, limits, progress);
}

Result<void> upload_object(std::string_view base_url, std::string_view key, std::string_view bucket,
                           std::string_view name, const platform::TempFile& archive,
                           const ClientLimits& limits, Progress& progress) {
  // The in-memory part stays empty and the archive's own size is passed along, so the choice
  // between one POST and pieces follows the file's length.
  return send_object(base_url, key, bucket, name, {{}, &archive, 0, archive.size()}, limits,
                     progress);
}

}  // namespace quindle::supabase

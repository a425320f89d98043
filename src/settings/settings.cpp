/*
 * Reads and writes the settings file as strict JSON text and keeps one of its fields, the key,
 * protected on disk. Parsing runs the JSON library in event mode over a reader that keeps its own
 * cursor in the same text, so both a wrong type and a syntax error can be reported with line and
 * column. Loading parses the file and then opens the key; saving seals the key in a copy, turns
 * that copy into text and replaces the file. Before sealing, saving reads the old file again, so
 * that check has to come before the write.
 */
#include "settings/settings.h"

#include <array>

#include "common/json_text.h"
#include "common/utf8.h"
#include "platform/disk.h"
#include "platform/places.h"
#include "platform/secret.h"

namespace quindle {
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

constexpr const auto& fields = config_fields;

// The index serves both the field table and seen_; -1 marks a key that is no setting, which the
// reader passes over.
int field_index(std::string_view key) {
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i].name == key) return static_cast<int>(i);
  return -1;
}

// Non-ASCII text is written as it is, and bytes that are no valid UTF-8 become the replacement
// character; the library's default handler would throw on them.
std::string json_string(const std::string& text) {
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Follows the text alongside the library's parser so every event and failure gets the place a
// reader would point at: "<problem> at line L column C", columns counting characters read so far.
class ConfigReader {
 public:
  // Keeps only a view, so the text must outlive the reader.
  explicit ConfigReader(std::string_view text) : text_(text) {}

  Result<SyncConfig> read() {
    // The library's reader passes over a byte-order mark and stops at a NUL byte as if the text
    // ended there; a strict reader takes neither.
    if (text_.starts_with("\xEF\xBB\xBF")) return fail("expected value" + place(1));
    // The returned flag can be ignored: a callback that stops the parse has recorded its reason in
    // error_ first.
    json::sax_parse(text_.begin(), text_.end(), this);
    // Catches what follows a NUL: for "{}" and then a NUL byte the library is content, but the
    // cursor stands at 2 of 3 bytes, so this fails at column 3.
    if (!error_ && skip_space(cursor_) < text_.size())
      failed("trailing characters", skip_space(cursor_) + 1);
    if (error_) return fail(*error_);
    return config_;
  }

  // SAX interface.
  bool null() { return scalar(skip_token(4), json(nullptr)); }
  bool boolean(bool value) { return scalar(skip_token(value ? 4 : 5), json(value)); }
  bool number_integer(json::number_integer_t value) { return number(json(value)); }
  bool number_unsigned(json::number_unsigned_t value) { return number(json(value)); }
  bool number_float(json::number_float_t value, const std::string&) { return number(json(value)); }
  bool string(std::string& value) {
    size_t end = skip_string();
    // Null has no such store, so it leaves the field unset, while "" sets it to an empty text.
    if (depth_ == 1 && current_field_ >= 0) config_.*fields[current_field_].field = value;
    return scalar(end, json(value));
  }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open('{', "map"); }
  bool start_array(std::size_t) { return open('[', "sequence"); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  // Only keys of the outermost object can name a setting. Unknown keys may repeat; a known one may
  // not: {"save_path":"a","save_path":"b"} fails at column 28, the closing quote of the second
  // key.
  bool key(std::string& name) {
    cursor_ = skip_string();
    last_ = Last::key;
    current_field_ = -1;
    if (depth_ != 1) return true;
    current_field_ = field_index(name);
    if (current_field_ < 0) return true;
    if (seen_[current_field_])
      return failed("duplicate field `" + std::string(name) + "`", cursor_);
    seen_[current_field_] = true;
    return true;
  }
  // The library's position counts the bytes read with the offending one included, so one less is
  // that byte's index; at the end of the text it equals the text's size. Its own message is
  // dropped for one worked out from the cursor.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    describe_syntax_error(position == 0 ? 0 : position - 1);
    return false;
  }

 private:
  // The kind of token accepted last, which decides what a syntax error says was expected next.
  enum class Last { none, open, key, value };

  size_t skip_space(size_t at) const {
    while (at < text_.size() && is_space(text_[at])) ++at;
    return at;
  }
  // The start of the next token: white space and at most one separator are passed over, as the
  // parser has already accepted them.
  size_t token_start() const {
    size_t at = skip_space(cursor_);
    if (at < text_.size() && (text_[at] == ':' || text_[at] == ',')) at = skip_space(at + 1);
    return at;
  }
  size_t skip_token(size_t length) const { return token_start() + length; }
  // Scans the number again because the parsed value no longer tells how long its text was: 1.50
  // and 1.5 are the same value.
  size_t skip_number() const {
    size_t at = token_start();
    auto digits = [&] {
      while (at < text_.size() && text_[at] >= '0' && text_[at] <= '9') ++at;
    };
    if (at < text_.size() && text_[at] == '-') ++at;
    // A leading zero ends the whole part, as in the library's scan. In 01 the cursor stops after
    // the 0, which lets describe_syntax_error see the 1 and say "invalid number".
    if (at < text_.size() && text_[at] == '0')
      ++at;
    else
      digits();
    if (at < text_.size() && text_[at] == '.') ++at, digits();
    if (at < text_.size() && (text_[at] == 'e' || text_[at] == 'E')) {
      ++at;
      if (at < text_.size() && (text_[at] == '+' || text_[at] == '-')) ++at;
      digits();
    }
    return at;
  }
  // A backslash takes the next byte with it, so an escaped quote does not end the string. The
  // result lies just past the closing quote.
  size_t skip_string() const {
    size_t at = token_start() + 1;
    while (at < text_.size() && text_[at] != '"') at += text_[at] == '\\' ? 2 : 1;
    return at + 1;
  }

  // Line and column after `consumed` bytes; the column counts characters, not bytes.
  std::string place(size_t consumed) const {
    // Callers may point one past the last byte.
    consumed = std::min(consumed, text_.size());
    size_t line = 1, line_start = 0;
    for (size_t i = 0; i < consumed; ++i)
      if (text_[i] == '\n') ++line, line_start = i + 1;
    size_t column = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted: {"é" is five bytes but
    // ends at column 4.
    for (size_t i = line_start; i < consumed; ++i)
      if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) ++column;
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
  }
  // The first failure is kept and later ones are ignored. The false it returns is what a callback
  // hands back to stop the parse.
  bool failed(const std::string& problem, size_t consumed) {
    if (!error_) error_ = problem + place(consumed);
    return false;
  }

  bool number(const json& value) {
    bool accepted = scalar(skip_number(), value);
    // Has to follow scalar, which clears the flag.
    last_was_number_ = true;
    return accepted;
  }
  // Shared end of all plain values. One standing alone as the whole text is refused, and a known
  // field takes only a string or null: {"save_path": 5} fails at column 15, just after the 5.
  bool scalar(size_t end, const json& value) {
    last_was_number_ = false;
    cursor_ = end;
    last_ = Last::value;
    if (depth_ == 0)
      return failed("invalid type: " + describe_unexpected(value) + ", expected struct SyncConfig",
                    end);
    if (depth_ == 1 && current_field_ >= 0 && !value.is_null() && !value.is_string())
      return failed("invalid type: " + describe_unexpected(value) + ", expected a string", end);
    return true;
  }
  // Containers are allowed as the root object or below an unknown key. A refused one is reported
  // before its bracket, not after it: {"save_path": [ gives column 14.
  bool open(char bracket, const char* kind) {
    size_t start = token_start();
    bool typed_field = depth_ == 1 && current_field_ >= 0;
    if ((depth_ == 0 && bracket == '[') || typed_field)
      return failed(std::string("invalid type: ") + kind + ", expected " +
                        (typed_field ? "a string" : "struct SyncConfig"),
                    start);
    cursor_ = start + 1;
    stack_.push_back(bracket);
    ++depth_;
    last_ = Last::open;
    return true;
  }
  // No separator can stand before a closing bracket the parser accepted, so only white space is
  // skipped. The closed container then counts as a finished value of the one around it.
  bool close() {
    last_was_number_ = false;
    cursor_ = skip_space(cursor_) + 1;
    stack_.pop_back();
    --depth_;
    last_ = Last::value;
    return true;
  }

  // Names a failure the way a strict reader does, from where the last good token ended.
  void describe_syntax_error(size_t failed_at) {
    // Everything up to the cursor was accepted, so the fault lies in the next token or in what is
    // missing there; failed_at matters only for a fault inside a token.
    size_t next = skip_space(cursor_);
    bool at_end = next >= text_.size();
    char c = at_end ? '\0' : text_[next];
    size_t end = text_.size();
    auto value_error = [&](size_t at) {
      size_t start = skip_space(at);
      if (start >= text_.size()) return (void)failed("EOF while parsing a value", end);
      char first = text_[start];
      bool failed_at_end = failed_at >= text_.size();
      if (first == '"') {
        if (failed_at_end) return (void)failed("EOF while parsing a string", end);
        if (static_cast<unsigned char>(text_[failed_at]) < 0x20)
          return (void)failed("control character (\\u0000-\\u001F) found while parsing a string",
                              failed_at + 1);
        return (void)failed("invalid escape", failed_at + 1);
      }
      if (first == 't' || first == 'f' || first == 'n') {
        if (failed_at_end) return (void)failed("EOF while parsing a value", end);
        return (void)failed("expected ident", failed_at + 1);
      }
      if (first == '-' || (first >= '0' && first <= '9')) {
        if (failed_at_end) return (void)failed("EOF while parsing a value", end);
        return (void)failed("invalid number", failed_at + 1);
      }
      failed("expected value", start + 1);
    };
    // No open bracket means either that nothing has been read yet or that the root object is
    // already closed.
    if (stack_.empty()) {
      if (last_ == Last::none) return value_error(cursor_);
      return (void)failed("trailing characters", next + 1);
    }
    bool in_object = stack_.back() == '{';
    char close_bracket = in_object ? '}' : ']';
    std::string list = in_object ? "an object" : "a list";
    if (last_ == Last::open) {
      if (!in_object)
        return at_end ? (void)failed("EOF while parsing a list", end) : value_error(next);
      if (at_end) return (void)failed("EOF while parsing an object", end);
      if (c == '"') return value_error(next);
      return (void)failed("key must be a string", next + 1);
    }
    if (last_ == Last::key) {
      if (at_end) return (void)failed("EOF while parsing an object", end);
      if (c != ':') return (void)failed("expected `:`", next + 1);
      return value_error(next + 1);
    }
    // After a value: a separator and the next element, or the closing bracket. A digit right
    // after a number means the number itself was malformed (a leading zero).
    if (last_was_number_ && next == cursor_ && c >= '0' && c <= '9')
      return (void)failed("invalid number", next + 1);
    if (at_end) return (void)failed(std::string("EOF while parsing ") + list, end);
    if (c != ',')
      return (void)failed(std::string("expected `,` or `") + close_bracket + "`", next + 1);
    // Looks past the comma to tell its faults apart: in {"a": 1,} the bracket follows at index 8,
    // giving "trailing comma" at column 9.
    size_t after = skip_space(next + 1);
    if (after >= text_.size()) return (void)failed("EOF while parsing a value", end);
    if (text_[after] == close_bracket) return (void)failed("trailing comma", after + 1);
    if (in_object && text_[after] != '"') return (void)failed("key must be a string", after + 1);
    value_error(after);
  }

  std::string_view text_;
  // Index just past the last accepted token; white space and separators after it are not yet
  // consumed.
  size_t cursor_ = 0;
  int depth_ = 0;
  Last last_ = Last::none;
  bool last_was_number_ = false;
  // The brackets still open, innermost last; its length equals depth_.
  std::string stack_;
  // Index of the setting whose value comes next, or -1 below an unknown or nested key.
  int current_field_ = -1;
  std::array<bool, fields.size()> seen_{};
  SyncConfig config_;
  std::optional<std::string> error_;
};

// Settings are a few short texts; anything larger is not a settings file.
constexpr std::uint64_t config_file_limit = 1 << 20;

// Empty when the text cannot be opened or opens to bytes that are no UTF-8, so callers can fall
// back on the stored text.
std::optional<std::string> opened_key(const std::string& stored) {
  auto plain = platform::unprotect_secret(stored);
  if (plain && is_valid_utf8(*plain)) return *plain;
  return std::nullopt;
}

// The key as it may be stored: protected text, or plain text written by hand.
std::string plain_key(const std::string& stored) { return opened_key(stored).value_or(stored); }

// The stored settings as written in the file, key unopened; a missing file gives all seven unset.
Result<SyncConfig> read_config_file(const fs::path& path) {
  if (!platform::file_status(path)) return SyncConfig{};
  auto text = platform::read_file(path, config_file_limit);
  if (!text) return fail(text.error());
  // Checked before parsing, since columns are counted by UTF-8 lead bytes.
  if (!is_valid_utf8(*text)) return fail("stream did not contain valid UTF-8");
  return parse_config_text(*text);
}

// A protected key that cannot be opened here (its key file lost or damaged) comes back from
// load_config as the stored text; sealing that text again would lose the real key for good.
bool is_unopened_stored_key(const fs::path& path, const std::string& key) {
  if (!platform::looks_protected(key) || opened_key(key)) return false;
  // Only text equal to what the file holds now counts as the unopened key. Any other text that
  // merely looks protected, or a file that cannot be read, answers false and the key is sealed
  // like a plain one.
  auto stored = read_config_file(path);
  return stored && stored->supabase_key == key;
}

}  // namespace

Result<fs::path> config_file_path() {
  auto root = platform::config_root();
  if (!root) return fail(root.error());
  auto folder = *root / "Quindle";
  if (auto made = platform::make_folders(folder); !made) return fail(made.error());
  return folder / "quindle_config.json";
}

// A key that cannot be opened is no failure here: the caller gets its stored text, which
// save_config recognises and writes back unchanged.
Result<SyncConfig> load_config() {
  auto path = config_file_path();
  if (!path) return fail(path.error());
  auto config = read_config_file(*path);
  if (!config) return config;
  if (config->supabase_key) config->supabase_key = plain_key(*config->supabase_key);
  return config;
}

Result<void> save_config(const SyncConfig& config) {
  auto path = config_file_path();
  if (!path) return fail(path.error());
  // Sealing works on a copy, so the caller's settings keep the plain key.
  SyncConfig stored = config;
  if (stored.supabase_key && !is_unopened_stored_key(*path, *stored.supabase_key)) {
    auto sealed = platform::protect_secret(*stored.supabase_key);
    // Returning here leaves the old file untouched; the key is not written in plain form instead.
    if (!sealed) return fail(sealed.error());
    stored.supabase_key = *sealed;
  }
  return platform::write_file_atomically(*path, config_file_text(stored));
}

// Writes the key as given, so save_config must have sealed it before the call.
std::string config_file_text(const SyncConfig& config) {
  std::string text = "{";
  bool first = true;
  for (const auto& [name, field] : fields) {
    const auto& value = config.*field;
    if (field == &SyncConfig::player_name && !value) continue;
    // The comma goes before a field rather than after it, so leaving out player_name, the last
    // one, leaves no trailing comma.
    text += first ? "\n  \"" : ",\n  \"";
    first = false;
    text += std::string(name) + "\": " + (value ? json_string(*value) : "null");
  }
  return text + "\n}";
}

Result<SyncConfig> parse_config_text(std::string_view text) { return ConfigReader(text).read(); }

std::string typed_path(std::string_view text) {
  auto trimmed = [](std::string_view rest) {
    while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && is_space(rest.back())) rest.remove_suffix(1);
    return rest;
  };
  auto path = trimmed(text);
  // The size check keeps a lone quote from counting as both ends of a pair. White space inside the
  // quotes goes too: " C:\Mods " typed with its quotes gives C:\Mods, and a bare pair gives an
  // empty text.
  if (path.size() >= 2 && path.front() == '"' && path.back() == '"')
    path = trimmed(path.substr(1, path.size() - 2));
  return std::string(path);
}

}  // namespace quindle

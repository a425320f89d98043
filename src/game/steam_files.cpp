/*
 * Turns Steam's KeyValues text into a tree of SteamKey and picks library folders and a game's
 * install state out of it. Text flows through the Lexer, which hands out one token at a time, into
 * read_steam_keys, which pairs names with values or blocks. library_folders_in and app_manifest_in
 * each parse their whole text that way and then look keys up with find_key. Malformed input raises
 * no error: stray tokens are dropped, and what was read up to the end of the text is kept.
 */
#include "game/steam_files.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace quindle::game {
namespace {

// Counts named blocks inside one another, not the list entry that stands for the text itself.
constexpr std::size_t max_depth = 64;
// Steam's "fully installed" state bit.
constexpr std::uint64_t fully_installed = 4;

enum class TokenKind { text, open, close };

struct Token {
  TokenKind kind = TokenKind::text;
  std::string text;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  // The next token, or nothing at the end of the text. Braces and quotes are dispatched before
  // bare(), so a bare token has at least one character and each call moves at_ forward, which lets
  // the reading loops end.
  std::optional<Token> next() {
    skip_space_and_comments();
    if (at_ >= text_.size()) return std::nullopt;
    char c = text_[at_];
    if (c == '{') return ++at_, Token{TokenKind::open, {}};
    if (c == '}') return ++at_, Token{TokenKind::close, {}};
    if (c == '"') return Token{TokenKind::text, quoted()};
    return Token{TokenKind::text, bare()};
  }

 private:
  void skip_space_and_comments() {
    while (at_ < text_.size()) {
      if (is_space(text_[at_])) {
        ++at_;
      } else if (text_.substr(at_, 2) == "//") {
        auto end = text_.find('\n', at_);
        at_ = end == std::string_view::npos ? text_.size() : end + 1;
      } else {
        return;
      }
    }
  }

  // A quoted token; an unterminated one runs to the end of the text.
  std::string quoted() {
    std::string token;
    for (++at_; at_ < text_.size(); ++at_) {
      char c = text_[at_];
      if (c == '"') {
        ++at_;
        break;
      }
      // A backslash that is the very last character has nothing to escape and falls through as
      // plain text.
      if (c == '\\' && at_ + 1 < text_.size()) {
        char escaped = text_[++at_];
        switch (escaped) {
          case 'n':
            token += '\n';
            break;
          case 't':
            token += '\t';
            break;
          case '\\':
          case '"':
            token += escaped;
            break;
          default:
            // Not an escape Steam writes: kept as it stands.
            token += '\\';
            // Keeping both characters lets a hand-typed "D:\Games" survive: \G stays \G.
            token += escaped;
        }
        continue;
      }
      token += c;
    }
    return token;
  }

  // Comments are looked for only before a token, so "//" inside a bare word stays part of it.
  std::string bare() {
    auto start = at_;
    while (at_ < text_.size() && !is_space(text_[at_]) && text_[at_] != '{' && text_[at_] != '}' &&
           text_[at_] != '"')
      ++at_;
    return std::string(text_.substr(start, at_ - start));
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

bool is_condition(const Token& token) {
  return token.kind == TokenKind::text && token.text.size() >= 2 && token.text.front() == '[' &&
         token.text.back() == ']';
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

// The empty check matters because all_of is true for an empty range.
bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads past a block whose "{" has been read, up to its "}" or the end of the text.
void skip_block(Lexer& lexer) {
  std::size_t depth = 1;
  while (depth > 0) {
    auto token = lexer.next();
    if (!token) return;
    if (token->kind == TokenKind::open) ++depth;
    if (token->kind == TokenKind::close) --depth;
  }
}

}  // namespace

std::vector<SteamKey> read_steam_keys(std::string_view text) {
  Lexer lexer(text);
  // The blocks being read, innermost last; the first stands for the text itself. Kept on a list
  // rather than the call stack, so no text can nest the reading into a stack overflow.
  std::vector<SteamKey> open(1);
  // Moves the innermost block into its parent's keys once it is complete. Callers must check that
  // open holds more than one entry, since the first has no parent to receive it.
  auto close_innermost = [&open] {
    auto done = std::move(open.back());
    open.pop_back();
    open.back().keys.push_back(std::move(done));
  };
  while (auto token = lexer.next()) {
    if (token->kind == TokenKind::close) {
      if (open.size() > 1) close_innermost();
      continue;
    }
    // A block without a name, or a tag where a name belongs, is not a key.
    if (token->kind == TokenKind::open) {
      skip_block(lexer);
      continue;
    }
    // A tag after a value, as in "key" "value" [$TAG], turns up here, where the next name is
    // expected.
    if (is_condition(*token)) continue;
    auto name = std::move(token->text);
    auto next = lexer.next();
    // A name at the very end of the text has neither value nor block and is dropped.
    if (!next) break;
    if (next->kind == TokenKind::close) {
      if (open.size() > 1) close_innermost();
    } else if (next->kind == TokenKind::open) {
      // With 64 blocks open the list holds 65 entries, so a 65th block is skipped together with
      // its name and contents.
      if (open.size() > max_depth) {
        skip_block(lexer);
        continue;
      }
      SteamKey block;
      block.name = std::move(name);
      block.block = true;
      open.push_back(std::move(block));
    } else {
      SteamKey key;
      key.name = std::move(name);
      key.value = std::move(next->text);
      open.back().keys.push_back(std::move(key));
    }
  }
  while (open.size() > 1) close_innermost();
  return std::move(open.front().keys);
}

// The pointer refers into keys, so it holds only while that vector lives unchanged; callers keep
// the parsed keys in a local for this reason.
const SteamKey* find_key(const std::vector<SteamKey>& keys, std::string_view name) {
  for (const auto& key : keys)
    if (same_name(key.name, name)) return &key;
  return nullptr;
}

std::vector<std::string> library_folders_in(std::string_view vdf_text) {
  std::vector<std::string> folders;
  auto keys = read_steam_keys(vdf_text);
  const auto* root = find_key(keys, "libraryfolders");
  if (!root || !root->block) return folders;
  for (const auto& entry : root->keys) {
    // Only numbered entries name libraries; the older form keeps other figures beside them.
    if (!all_digits(entry.name)) continue;
    if (!entry.block) {
      if (!entry.value.empty()) folders.push_back(entry.value);
      continue;
    }
    const auto* path = find_key(entry.keys, "path");
    if (path && !path->block && !path->value.empty()) folders.push_back(path->value);
  }
  return folders;
}

std::optional<AppManifest> app_manifest_in(std::string_view acf_text) {
  auto keys = read_steam_keys(acf_text);
  const auto* state = find_key(keys, "AppState");
  if (!state || !state->block) return std::nullopt;
  AppManifest manifest;
  if (const auto* dir = find_key(state->keys, "installdir"); dir && !dir->block)
    manifest.install_dir = dir->value;
  if (const auto* flags = find_key(state->keys, "StateFlags"); flags && !flags->block) {
    std::uint64_t value = 0;
    const auto* end = flags->value.data() + flags->value.size();
    auto parsed = std::from_chars(flags->value.data(), end, value);
    // The number must fill the whole value; trailing characters or overflow leave installed false.
    // For example, "6" is 4 + 2 and counts as installed, while "1026" is 1024 + 2 and does not.
    manifest.installed = parsed.ec == std::errc() && parsed.ptr == end && (value & fully_installed);
  }
  return manifest;
}

}  // namespace quindle::game

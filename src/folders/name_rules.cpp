#include "folders/name_rules.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "common/utf8.h"
#include "platform/disk.h"
#include "platform/path_text.h"

namespace quindle::folders {
namespace {

// Past this many the message only counts the rest.
constexpr std::size_t problems_named = 10;

std::string ascii_upper(std::string_view text) {
  std::string upper(text);
  for (auto& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

// Win32 reads such a name as a device whatever follows its first dot, and after trimming the
// spaces before that dot.
bool is_device_name(std::string_view name) {
  auto base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  auto upper = ascii_upper(base);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (upper == device) return true;
  std::string_view numbered = upper;
  if (!numbered.starts_with("COM") && !numbered.starts_with("LPT")) return false;
  auto number = numbered.substr(3);
  // A digit, or superscript one, two or three (U+00B9, U+00B2, U+00B3).
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

// Why Windows cannot store the name, or nothing when it can.
std::string broken_rule(std::string_view name) {
  if (is_device_name(name)) return "a name Windows keeps for a device";
  if (name.ends_with('.')) return "a name ending in a dot";
  if (name.ends_with(' ')) return "a name ending in a space";
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return "a name holding a control character";
    if (std::string_view("<>:\"|?*\\").find(c) != std::string_view::npos)
      return std::string("a name holding \"") + c + "\"";
  }
  return {};
}

// A path as the message shows it: control characters as \xNN.
std::string shown(std::string_view path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string text = "\"";
  for (char c : to_valid_utf8(path)) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20) {
      text += "\\x";
      text += hex[byte >> 4];
      text += hex[byte & 15];
    } else {
      text += c;
    }
  }
  return text + "\"";
}

std::string problems_text(const std::vector<NameProblem>& problems) {
  std::string text = "These names cannot be stored on Windows: ";
  for (std::size_t i = 0; i < problems.size() && i < problems_named; ++i) {
    const auto& problem = problems[i];
    if (i > 0) text += ", ";
    text += problem.other.empty() ? shown(problem.path) + " (" + problem.reason + ")"
                                  : shown(problem.other) + " and " + shown(problem.path) + " (" +
                                        problem.reason + ")";
  }
  if (problems.size() > problems_named)
    text += " and " + std::to_string(problems.size() - problems_named) + " more";
  return text + ". Rename them on the PC they come from; until then the folder is not replaced.";
}

}  // namespace

std::vector<NameProblem> windows_name_problems(const std::vector<std::string>& relative_paths,
                                               const CaseKey& case_key) {
  std::vector<NameProblem> problems;
  std::map<std::string, std::string> first_spelling;  // by the case key of a path's beginning
  std::set<std::string> looked_at;                    // beginnings whose last name was checked
  std::set<std::string> told;                         // beginnings already in a problem
  for (const auto& path : relative_paths) {
    std::string_view rest = path;
    std::string beginning, key;
    while (!rest.empty()) {
      auto cut = rest.find('/');
      auto name = rest.substr(0, cut);
      rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
      if (name.empty()) continue;
      if (!beginning.empty()) beginning += '/';
      beginning += name;
      key += '/';
      key += case_key(name);
      if (told.contains(beginning)) break;
      if (!looked_at.insert(beginning).second) continue;
      if (auto reason = broken_rule(name); !reason.empty()) {
        told.insert(beginning);
        problems.push_back({beginning, {}, std::move(reason)});
        break;
      }
      auto [spelled, first] = first_spelling.emplace(key, beginning);
      if (!first) {
        told.insert(beginning);
        problems.push_back({beginning, spelled->second, "one name to Windows"});
        break;
      }
    }
  }
  return problems;
}

Result<void> check_names_storable(std::vector<std::string> relative_paths) {
  if (!platform::names_follow_windows_rules()) return {};
  // In one order whatever the listing's or the archive's, so the message is always the same.
  std::sort(relative_paths.begin(), relative_paths.end());
  auto problems = windows_name_problems(relative_paths, platform::name_case_key);
  if (problems.empty()) return {};
  return fail(problems_text(problems));
}

Result<void> check_tree_storable(const std::filesystem::path& folder) {
  if (!platform::names_follow_windows_rules()) return {};
  std::vector<std::string> paths;
  // Folders to list, by their path below folder; walked without recursion.
  std::vector<std::string> waiting{""};
  while (!waiting.empty()) {
    auto below = std::move(waiting.back());
    waiting.pop_back();
    auto entries =
        platform::list_folder(below.empty() ? folder : folder / platform::path_from_utf8(below));
    if (!entries) continue;
    for (const auto& entry : *entries) {
      auto path = below.empty() ? entry.name : below + "/" + entry.name;
      if (entry.directory) waiting.push_back(path);
      paths.push_back(std::move(path));
    }
  }
  return check_names_storable(paths);
}

}  // namespace quindle::folders

#include "folders/name_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/path_text.h"

namespace quindle {
namespace {

std::string ascii_lower(std::string_view name) {
  std::string key(name);
  for (auto& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

// Each problem as "path" or "other = path".
std::vector<std::string> told(const std::vector<std::string>& paths) {
  std::vector<std::string> lines;
  for (const auto& problem : folders::windows_name_problems(paths, ascii_lower))
    lines.push_back(problem.other.empty() ? problem.path : problem.other + " = " + problem.path);
  return lines;
}

using Lines = std::vector<std::string>;

TEST(NameRules, TellsNamesWindowsCannotStore) {
  const std::vector<std::pair<std::vector<std::string>, Lines>> cases = {
      // Device names, with any extension, in any case, with spaces before the dot.
      {{"aux.json", "Mods/CON", "nul.txt", "COM1.log", "lpt9", "com0.tar.gz", "CONOUT$.txt",
        "AUX .json", "Mods/LPT\xC2\xB2"},
       {"aux.json", "Mods/CON", "nul.txt", "COM1.log", "lpt9", "com0.tar.gz", "CONOUT$.txt",
        "AUX .json", "Mods/LPT\xC2\xB2"}},
      // Endings and characters.
      {{"notes.", "trailing ", "why?.txt", "a:b", "x<y>", "say \"hi\"", "a|b", "star*",
        "back\\slash", "tab\there", std::string("nul\x01", 4)},
       {"notes.", "trailing ", "why?.txt", "a:b", "x<y>", "say \"hi\"", "a|b", "star*",
        "back\\slash", "tab\there", std::string("nul\x01", 4)}},
      // Names that only resemble them.
      {{"console.json", "auxiliary", "COM10", "LPT", "nul-x", ".hidden", "a.b.c", "x .y", "COM1x",
        "\xC3\x84.json", "\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x98\x80.txt"},
       {}},
      // Two files Windows takes for one; told once, the first spelling beside the second.
      {{"Mods/Mod.dll", "Mods/mod.dll", "Mods/MOD.DLL"},
       {"Mods/Mod.dll = Mods/mod.dll", "Mods/Mod.dll = Mods/MOD.DLL"}},
      // Two folders: told at the folder, not again for what lies in it.
      {{"Foo/a", "foo/a", "foo/b", "Foo"}, {"Foo = foo"}},
      // The same path twice is one file, and a reserved folder is told once.
      {{"a/b", "a/b", "con/x.txt", "con/y.txt"}, {"con"}},
  };
  for (const auto& [paths, expected] : cases) EXPECT_EQ(told(paths), expected) << paths.front();
}

TEST(NameRules, OnlyWindowsChecksNames) {
  auto checked = folders::check_names_storable({"aux.json", "Mod.dll", "mod.dll"});
  EXPECT_EQ(checked.has_value(), !platform::names_follow_windows_rules());
}

}  // namespace
}  // namespace quindle

#pragma once

// Windows' rules for names, checked before a tree made elsewhere (a friend's Linux or Steam Deck,
// through a cloud folder or an archive) replaces a folder here. A name Windows cannot store would
// fail the replacement half way, and two names Windows takes for one would leave only one of the
// files, which the next upload would then delete for everyone.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quindle::folders {

// One path of a tree that cannot be stored as it is.
struct NameProblem {
  std::string path;   // relative, its names joined with "/"
  std::string other;  // for two paths Windows takes for one: the one met first, else empty
  std::string reason;
};

// A name as the file system compares names (platform::name_case_key on the system at hand).
using CaseKey = std::function<std::string(std::string_view name)>;

// The paths among relative_paths (UTF-8, names joined with "/") that break Windows' rules, in the
// order given: a name reserved for a device (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$,
// also with any extension), one ending in a dot or a space, one holding < > : " | ? * \ or a
// control character, and a path whose names equal another's under case_key but are spelled
// otherwise (told once, at the first name where they part).
std::vector<NameProblem> windows_name_problems(const std::vector<std::string>& relative_paths,
                                               const CaseKey& case_key);

// Fails, naming the paths in sorted order, when this system cannot store every one of
// relative_paths as given: on Windows by windows_name_problems with its own case rule; elsewhere
// it always succeeds.
Result<void> check_names_storable(std::vector<std::string> relative_paths);

// check_names_storable over every entry below folder, links not followed. A folder that cannot be
// listed is left to the copy to report.
Result<void> check_tree_storable(const std::filesystem::path& folder);

}  // namespace quindle::folders

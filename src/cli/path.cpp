/*
 * Adds a folder to the user's PATH or removes it. The platform call answers either an error, which
 * fails the command, or whether PATH changed; both of these count as success, so repeating a
 * command does no harm to its exit status.
 */
#include <iostream>
#include <string>

#include "cli/actions.h"
#include "platform/path_text.h"
#include "platform/user_path.h"

namespace quindle::cli {

int run_path(bool add, const std::string& folder) {
  auto path = platform::path_from_utf8(folder);
  auto changed = add ? platform::add_to_user_path(path) : platform::remove_from_user_path(path);
  if (!changed) {
    std::cerr << changed.error().text << "\n";
    return exit_failed;
  }
  if (add)
    std::cout << (*changed ? "Added " + folder + " to your PATH"
                           : folder + " is on your PATH already")
              << "\n";
  else
    std::cout << (*changed ? "Removed " + folder + " from your PATH"
                           : folder + " was not on your PATH")
              << "\n";
  return exit_ok;
}

}  // namespace quindle::cli

/*
 * Asks on standard error, which leaves standard output to the command's results.
 */
#include "cli/prompt.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <string>

#include "platform/terminal.h"

namespace quindle::cli {

bool can_ask() { return platform::stdin_is_terminal() && platform::stderr_is_terminal(); }

bool ask_yes(std::string_view question) {
  std::cerr << question << ' ' << std::flush;
  std::string line;
  if (!std::getline(std::cin, line)) {
    std::cerr << '\n';
    return false;
  }
  // Removes whitespace anywhere in the line, so " Yes " passes, as does a line that still ends in
  // a carriage return.
  std::erase_if(line, [](unsigned char c) { return std::isspace(c); });
  std::transform(line.begin(), line.end(), line.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return line == "y" || line == "yes";
}

}  // namespace quindle::cli

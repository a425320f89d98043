/*
 * Three commands that pass their work to app::invoke and turn its answer into output and an exit
 * status. Results go to standard output, while errors, warnings and prompts go to standard error,
 * so a script can capture the result alone. run_check and run_join both end in print_check, so a
 * join that went through still fails when the check in its answer is not ok.
 */
#include <iostream>
#include <optional>
#include <string>

#include "app/commands.h"
#include "cli/actions.h"

namespace quindle::cli {
namespace {

int failed(const Error& error) {
  std::cerr << error.text << "\n";
  if (!error.hint.empty()) std::cerr << error.hint << "\n";
  return exit_failed;
}

// The check's lines as the window shows them; done when every right works.
int print_check(const app::Json& check) {
  for (const auto& line : check["lines"]) std::cout << line.get<std::string>() << "\n";
  return check.value("ok", false) ? exit_ok : exit_failed;
}

}  // namespace

int run_check() {
  auto check = app::invoke("check_connection", app::Json::object());
  if (!check) return failed(check.error());
  return print_check(*check);
}

int run_invite() {
  auto invite = app::invoke("make_invite", app::Json::object());
  if (!invite) return failed(invite.error());
  std::cout << (*invite)["code"].get<std::string>() << "\n";
  // A missing key reads as null here, so an answer without a warning prints none.
  if (const auto& warning = (*invite)["warning"]; warning.is_string())
    std::cerr << warning.get<std::string>() << "\n";
  std::cerr << "Send this line to a friend: \"quindle-cli join <code>\" or the window's \"Join "
               "with a code\" sets up their PC with it.\n";
  return exit_ok;
}

int run_join(const std::optional<std::string>& code) {
  std::string pasted;
  if (code) {
    pasted = *code;
  } else {
    // Read from standard input, the code (and the key in it) stays out of the shell's history.
    std::cerr << "Paste the invite code and press Enter:\n";
    // At end of input the text stays empty and still goes to join_invite.
    std::getline(std::cin, pasted);
  }
  auto joined = app::invoke("join_invite", app::Json{{"code", pasted}});
  if (!joined) return failed(joined.error());
  std::cout << (*joined)["message"].get<std::string>() << "\n";
  for (const auto& warning : (*joined)["warnings"]) std::cerr << warning.get<std::string>() << "\n";
  return print_check((*joined)["check"]);
}

}  // namespace quindle::cli

#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/commands.h"

namespace {

constexpr auto usage = "usage: quindle-cli invoke <command> [<json-object>]";

int run_invoke(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::cerr << usage << "\n";
    return 2;
  }
  auto args = quindle::app::Json::object();
  if (argc == 4) {
    args = quindle::app::Json::parse(argv[3], nullptr, false);
    if (args.is_discarded() || !args.is_object()) {
      std::cerr << "arguments must be one JSON object, e.g. '{\"target\":\"save\"}'\n";
      return 2;
    }
  }
  auto answer = quindle::app::invoke(argv[2], args);
  if (!answer) {
    std::cerr << answer.error() << "\n";
    return 1;
  }
  std::cout << answer->dump(-1, ' ', false, quindle::app::Json::error_handler_t::replace) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "invoke") return run_invoke(argc, argv);
  std::cerr << usage << "\n";
  return 2;
}

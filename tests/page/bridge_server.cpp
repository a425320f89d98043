// Test-only stand-in for the window's command bridge: serves the built page and carries the
// page's calls to the real command table over HTTP on 127.0.0.1, so a headless browser can drive
// the page against the real backend. Never shipped.
//
// usage: quindle_page_bridge <dist-folder>
// Prints "port <N>" once listening and stops when its standard input closes.

#include <httplib.h>

#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "app/commands.h"

namespace {

using Json = quindle::app::Json;

Json answer_call(const std::string& body) {
  Json call = Json::parse(body, nullptr, false);
  if (call.is_discarded() || !call.is_object() || !call.contains("name") ||
      !call["name"].is_string())
    return {{"ok", false}, {"error", "bad bridge call: " + body}};
  Json args = call.value("args", Json::object());
  auto result = quindle::app::invoke(call["name"].get<std::string>(), args);
  if (!result) return {{"ok", false}, {"error", result.error()}};
  return {{"ok", true}, {"value", *result}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: quindle_page_bridge <dist-folder>\n";
    return 2;
  }
  httplib::Server server;
  if (!server.set_mount_point("/", argv[1])) {
    std::cerr << "cannot serve " << argv[1] << "\n";
    return 1;
  }
  // The window runs commands one after another; the server's thread pool must not overlap them.
  std::mutex one_call_at_a_time;
  server.Post("/__quindle/invoke",
              [&](const httplib::Request& request, httplib::Response& response) {
                std::lock_guard lock(one_call_at_a_time);
                response.set_content(
                    answer_call(request.body).dump(-1, ' ', false, Json::error_handler_t::replace),
                    "application/json");
              });

  int port = server.bind_to_any_port("127.0.0.1");
  if (port < 0) {
    std::cerr << "cannot bind 127.0.0.1\n";
    return 1;
  }
  std::cout << "port " << port << std::endl;

  std::thread stdin_watch([&] {
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    server.stop();
  });
  server.listen_after_bind();
  server.stop();
  stdin_watch.detach();
  return 0;
}

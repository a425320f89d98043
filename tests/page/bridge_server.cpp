// Test-only stand-in for the window's command bridge: serves the built page and carries the
// page's calls to the real command table over HTTP on 127.0.0.1, so a headless browser can drive
// the page against the real backend. Never shipped.
//
// usage: quindle_page_bridge <dist-folder> [--storage]
// Prints "port <N>" once listening and stops when its standard input closes. With --storage it
// also runs the test Storage service stand-in and prints "storage <url> <key> <bucket>";
// POST /__quindle/test/pace with a number paces its downloads (bytes per 20 ms, 0: at once).
// GET /__quindle/test/calls lists every call run so far as {"name", "args"}.
//
// Progress of the running call goes to the page as server-sent events ("progress") on
// GET /__quindle/events, at most about ten a second, always the latest; cancel_operation is
// answered at once, beside the call it stops, as the window's shell does.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "app/commands.h"
#include "shell/bridge.h"
#include "support/storage_server.h"

namespace {

using Json = quindle::app::Json;

// The latest progress step, and a count of steps so a reader knows when one is new.
class ProgressHub {
 public:
  void publish(const quindle::ProgressStep& step) {
    {
      std::lock_guard lock(mutex_);
      latest_ = quindle::app::progress_to_json(step).dump();
      ++count_;
    }
    changed_.notify_all();
  }

  // Waits up to a moment for a step newer than `seen`; answers its text, or nothing.
  std::optional<std::string> next(std::uint64_t& seen) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(200),
                      [&] { return count_ != seen || stopping_; });
    if (count_ == seen || stopping_) return std::nullopt;
    seen = count_;
    return latest_;
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
  }

  bool stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string latest_;       // guarded by mutex_
  std::uint64_t count_ = 0;  // guarded by mutex_
  bool stopping_ = false;    // guarded by mutex_
};

class CallProgress final : public quindle::Progress {
 public:
  CallProgress(ProgressHub& hub, const quindle::shell::CallCancels& cancels, std::uint64_t call)
      : hub_(hub), cancels_(cancels), call_(call) {}
  void report(const quindle::ProgressStep& step) override { hub_.publish(step); }
  bool cancelled() const override { return cancels_.cancelled(call_); }

 private:
  ProgressHub& hub_;
  const quindle::shell::CallCancels& cancels_;
  std::uint64_t call_;
};

struct Bridge {
  ProgressHub hub;
  quindle::shell::CallCancels cancels;
  // The window runs commands one after another; the server's thread pool must not overlap them.
  std::mutex one_call_at_a_time;
  Json calls = Json::array();  // guarded by one_call_at_a_time

  Json answer_call(const std::string& body) {
    Json call = Json::parse(body, nullptr, false);
    if (call.is_discarded() || !call.is_object() || !call.contains("name") ||
        !call["name"].is_string())
      return {{"ok", false}, {"error", "bad bridge call: " + body}};
    auto name = call["name"].get<std::string>();
    if (name == "cancel_operation") {
      cancels.cancel_posted();
      return {{"ok", true}, {"value", nullptr}};
    }
    Json args = call.value("args", Json::object());
    CallProgress progress(hub, cancels, cancels.next_call());
    std::lock_guard lock(one_call_at_a_time);
    calls.push_back({{"name", name}, {"args", args}});
    auto result = quindle::app::invoke(name, args, progress);
    if (!result) return {{"ok", false}, {"error", result.error()}};
    return {{"ok", true}, {"value", *result}};
  }
};

}  // namespace

int main(int argc, char** argv) {
  bool with_storage = argc == 3 && std::string(argv[2]) == "--storage";
  if (argc != 2 && !with_storage) {
    std::cerr << "usage: quindle_page_bridge <dist-folder> [--storage]\n";
    return 2;
  }
  std::optional<quindle::test::StorageServer> storage;
  if (with_storage) storage.emplace();
  httplib::Server server;
  if (!server.set_mount_point("/", argv[1])) {
    std::cerr << "cannot serve " << argv[1] << "\n";
    return 1;
  }
  Bridge bridge;
  server.Post(
      "/__quindle/invoke", [&](const httplib::Request& request, httplib::Response& response) {
        response.set_content(
            bridge.answer_call(request.body).dump(-1, ' ', false, Json::error_handler_t::replace),
            "application/json");
      });
  server.Get("/__quindle/events", [&](const httplib::Request&, httplib::Response& response) {
    response.set_header("Cache-Control", "no-cache");
    auto seen = std::make_shared<std::uint64_t>(0);
    response.set_chunked_content_provider(
        "text/event-stream", [&bridge, seen](size_t, httplib::DataSink& sink) {
          if (bridge.hub.stopping() || !sink.is_writable()) return false;
          auto step = bridge.hub.next(*seen);
          // A comment line now and then finds a closed connection; a step goes out as an event.
          std::string message = step ? "event: progress\ndata: " + *step + "\n\n" : ":\n\n";
          if (!sink.write(message.data(), message.size())) return false;
          if (step) std::this_thread::sleep_for(std::chrono::milliseconds(100));
          return true;
        });
  });
  server.Get("/__quindle/test/calls", [&](const httplib::Request&, httplib::Response& response) {
    std::lock_guard lock(bridge.one_call_at_a_time);
    response.set_content(bridge.calls.dump(), "application/json");
  });
  server.Post("/__quindle/test/pace", [&](const httplib::Request& request, httplib::Response&) {
    if (storage) storage->set_download_pace(std::stoul(request.body));
  });

  int port = server.bind_to_any_port("127.0.0.1");
  if (port < 0) {
    std::cerr << "cannot bind 127.0.0.1\n";
    return 1;
  }
  if (storage)
    std::cout << "storage " << storage->url() << " " << storage->key() << " " << storage->bucket()
              << std::endl;
  std::cout << "port " << port << std::endl;

  std::thread stdin_watch([&] {
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    bridge.hub.stop();
    server.stop();
  });
  server.listen_after_bind();
  bridge.hub.stop();
  server.stop();
  stdin_watch.detach();
  return 0;
}

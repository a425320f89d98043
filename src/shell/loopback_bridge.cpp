#include "shell/loopback_bridge.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/secret.h"
#include "platform/socket.h"
#include "shell/bridge.h"
#include "shell/http_request.h"

namespace quindle::shell {

using app::Json;

namespace {

constexpr std::size_t max_body = 1024 * 1024;
// A connection that stops sending halfway through its request is dropped after this.
constexpr int receive_timeout_ms = 10000;
constexpr std::size_t secret_bytes = 32;

constexpr auto content_security_policy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "font-src 'self'; connect-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

// The latest progress step and a count of steps, so a reader knows when one is new.
class ProgressHub {
 public:
  void publish(const ProgressStep& step) {
    {
      std::lock_guard lock(mutex_);
      latest_ = app::progress_to_json(step).dump(-1, ' ', true, Json::error_handler_t::replace);
      ++count_;
    }
    changed_.notify_all();
  }

  // Waits up to a moment for a step newer than seen; answers its JSON text, or nothing.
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

std::string_view reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Content Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 501:
      return "Not Implemented";
    default:
      return "Error";
  }
}

// Every answer closes its connection; nothing allows another origin to read it.
std::string response_head(int status, std::string_view type) {
  std::string head =
      "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason(status)) +
      "\r\nContent-Type: " + std::string(type) +
      "\r\nContent-Security-Policy: " + content_security_policy +
      "\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer"
      "\r\nCross-Origin-Resource-Policy: same-origin"
      "\r\nCross-Origin-Opener-Policy: same-origin"
      "\r\nX-Frame-Options: DENY\r\nCache-Control: no-store\r\nConnection: close\r\n";
  return head;
}

std::string whole_response(int status, std::string_view type, std::string_view body,
                           bool head_only = false) {
  auto text =
      response_head(status, type) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  if (!head_only) text += body;
  return text;
}

std::string plain_response(int status) {
  return whole_response(status, "text/plain; charset=utf-8", reason(status));
}

Result<std::string> fresh_secret() {
  unsigned char bytes[secret_bytes];
  if (auto drawn = platform::random_bytes(bytes, sizeof bytes); !drawn) return fail(drawn.error());
  static constexpr char digits[] = "0123456789abcdef";
  std::string secret;
  for (unsigned char byte : bytes) {
    secret += digits[byte >> 4];
    secret += digits[byte & 15];
  }
  return secret;
}

}  // namespace

struct LoopbackBridge::State {
  PageFiles files;
  BridgeKey key;
  platform::Socket listener;
  ProgressHub hub;
  std::unique_ptr<app::Session> session;  // made once the hub is there; stopped with the bridge

  struct Connection {
    std::shared_ptr<platform::Socket> socket;
    std::shared_ptr<std::atomic<bool>> done;
    std::thread thread;
  };

  std::mutex mutex;
  bool stopping = false;              // guarded by mutex
  std::list<Connection> connections;  // guarded by mutex
  std::thread acceptor;

  void accept_connections();
  void serve(const platform::Socket& socket);
  Result<Json> answer_call(std::string_view body);
  void stream_progress(const platform::Socket& socket);
  void stop();
};

void LoopbackBridge::State::accept_connections() {
  for (;;) {
    auto socket = platform::accept_connection(listener, receive_timeout_ms);
    std::lock_guard lock(mutex);
    if (stopping) return;
    if (!socket) {
      // Out of descriptors, most likely: give the open connections a moment to finish.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    for (auto it = connections.begin(); it != connections.end();) {
      if (!*it->done) {
        ++it;
        continue;
      }
      it->thread.join();
      it = connections.erase(it);
    }
    auto shared = std::make_shared<platform::Socket>(std::move(*socket));
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, shared, done] {
      serve(*shared);
      platform::shut_down(*shared);
      *done = true;
    });
    connections.push_back({shared, done, std::move(thread)});
  }
}

void LoopbackBridge::State::serve(const platform::Socket& socket) {
  std::string bytes;
  RequestRead read;
  for (;;) {
    read = read_request(bytes, max_body);
    if (read.state != RequestRead::State::incomplete) break;
    char buffer[16 * 1024];
    auto got = platform::receive_some(socket, buffer, sizeof buffer);
    if (!got || *got == 0) return;
    bytes.append(buffer, *got);
  }
  if (read.state == RequestRead::State::refused) {
    ignore_failure(platform::send_all(socket, plain_response(read.status)));
    return;
  }
  const HttpRequest& request = read.request;
  // A web page that made a name of its own point at the loopback would reach the bridge with that
  // name as Host; nothing at all is answered to it.
  if (!names_own_host(request, key)) {
    ignore_failure(platform::send_all(socket, plain_response(403)));
    return;
  }
  if (request.path == "/__quindle/invoke") {
    if (request.method != "POST") {
      ignore_failure(platform::send_all(socket, plain_response(405)));
      return;
    }
    auto secret = only_header(request, "x-quindle-secret").value_or("");
    if (!from_own_page(request, key, secret, true)) {
      ignore_failure(platform::send_all(socket, plain_response(403)));
      return;
    }
    auto answer = answer_call(request.body);
    Json body = answer ? Json{{"ok", true}, {"value", *answer}}
                       : Json{{"ok", false}, {"error", answer.error().text}};
    if (!answer && !answer.error().hint.empty()) body["hint"] = answer.error().hint;
    ignore_failure(platform::send_all(
        socket, whole_response(200, "application/json",
                               body.dump(-1, ' ', true, Json::error_handler_t::replace))));
    return;
  }
  if (request.path == "/__quindle/events") {
    if (request.method != "GET") {
      ignore_failure(platform::send_all(socket, plain_response(405)));
      return;
    }
    // EventSource cannot send headers of its own, so the secret comes in the query.
    auto secret = query_value(request.query, "secret").value_or("");
    if (!from_own_page(request, key, secret, false)) {
      ignore_failure(platform::send_all(socket, plain_response(403)));
      return;
    }
    stream_progress(socket);
    return;
  }
  if (request.method != "GET" && request.method != "HEAD") {
    ignore_failure(platform::send_all(socket, plain_response(405)));
    return;
  }
  const Asset* asset = files ? files(request.path == "/" ? "/index.html" : request.path) : nullptr;
  if (!asset) {
    ignore_failure(platform::send_all(socket, plain_response(404)));
    return;
  }
  ignore_failure(platform::send_all(
      socket, whole_response(200, asset->mime, asset->bytes, request.method == "HEAD")));
}

Result<Json> LoopbackBridge::State::answer_call(std::string_view body) {
  auto call = read_call(body);
  if (call.malformed) return fail(*call.malformed);
  auto answer = std::make_shared<std::promise<Result<Json>>>();
  auto future = answer->get_future();
  // Only the call holds the promise, so a call dropped unrun breaks it and wakes this thread.
  session->call(call.name, call.args, [answer = std::move(answer)](Result<Json> value) {
    answer->set_value(std::move(value));
  });
  try {
    return future.get();
  } catch (const std::future_error&) {
    // The bridge stopped before the call's turn came; it never ran.
    return fail("Quindle is closing");
  }
}

void LoopbackBridge::State::stream_progress(const platform::Socket& socket) {
  if (!platform::send_all(socket, response_head(200, "text/event-stream") + "\r\n")) return;
  std::uint64_t seen = 0;
  while (!hub.stopping()) {
    auto step = hub.next(seen);
    // A comment line now and then finds a closed connection; a step goes out as an event.
    std::string message = step ? "event: progress\ndata: " + *step + "\n\n" : ":\n\n";
    if (!platform::send_all(socket, message)) return;
    if (step) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void LoopbackBridge::State::stop() {
  {
    std::lock_guard lock(mutex);
    if (stopping) return;
    stopping = true;
  }
  session->cancel_all();
  hub.stop();
  // Wakes the acceptor, which then sees that the bridge is stopping.
  ignore_failure(platform::connect_to_loopback(key.port));
  if (acceptor.joinable()) acceptor.join();
  listener.release();
  // Nothing posts any more: waits for the running call to end and drops those not begun.
  session->stop();
  std::list<Connection> open;
  {
    std::lock_guard lock(mutex);
    open.swap(connections);
  }
  for (auto& connection : open) platform::shut_down(*connection.socket);
  for (auto& connection : open) connection.thread.join();
}

Result<std::unique_ptr<LoopbackBridge>> LoopbackBridge::start(app::Dispatcher dispatch,
                                                              app::FolderPicker picker,
                                                              PageFiles files) {
  auto secret = fresh_secret();
  if (!secret) return fail(secret.error());
  auto listener = platform::listen_on_loopback();
  if (!listener) return fail(listener.error());
  auto state = std::make_unique<State>();
  state->files = std::move(files);
  state->key = {listener->port, std::move(*secret)};
  state->listener = std::move(listener->socket);
  state->session = std::make_unique<app::Session>(
      std::move(dispatch), std::move(picker),
      [hub = &state->hub](const ProgressStep& step) { hub->publish(step); });
  state->acceptor = std::thread([raw = state.get()] { raw->accept_connections(); });
  return std::unique_ptr<LoopbackBridge>(new LoopbackBridge(std::move(state)));
}

LoopbackBridge::LoopbackBridge(std::unique_ptr<State> state) : state_(std::move(state)) {}

LoopbackBridge::~LoopbackBridge() { stop(); }

int LoopbackBridge::port() const { return state_->key.port; }

const std::string& LoopbackBridge::secret() const { return state_->key.secret; }

std::string LoopbackBridge::page_address() const {
  return "http://127.0.0.1:" + std::to_string(port()) + "/#" + secret();
}

void LoopbackBridge::stop() { state_->stop(); }

}  // namespace quindle::shell

#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "shell/browser_window.h"
#include "shell/http_request.h"
#include "shell/loopback_bridge.h"
#include "shell/window_options.h"
#include "support/results.h"

namespace quindle::shell {
namespace {

using app::Json;
using namespace std::chrono_literals;

// find_test_file hands out pointers into this vector, so it must stay const and outlive every
// bridge that uses them.
const std::vector<Asset> test_page = {
    {"/index.html", "text/html; charset=utf-8", "<!doctype html><title>page</title>"},
    {"/assets/app.js", "text/javascript", "console.log(1)"},
};

// Compares the whole path exactly, with no decoding or normalising, so a path such as "/assets/"
// finds nothing and yields nullptr.
const Asset* find_test_file(std::string_view path) {
  for (const auto& asset : test_page)
    if (asset.path == path) return &asset;
  return nullptr;
}

// A status of 0 means that no complete header block came back, so a comparison with an expected
// status fails instead of passing by chance.
struct Reply {
  int status = 0;
  std::string head;  // the status line and headers, lower case
  std::string body;
};

// Sends one raw request and reads the whole reply (the bridge closes every connection).
Reply round_trip(int port, const std::string& request) {
  // EXPECT with an early return stands in for ASSERT, which gtest allows only in functions
  // returning void.
  auto socket = platform::connect_to_loopback(port);
  EXPECT_TRUE(socket) << socket.error();
  if (!socket) return {};
  EXPECT_TRUE(platform::send_all(*socket, request));
  std::string bytes;
  char buffer[4096];
  // Ends on a receive error or on 0 bytes, which is the peer closing; a connection kept open would
  // block here, which is why the event stream is read with read_until instead.
  while (auto got = platform::receive_some(*socket, buffer, sizeof buffer)) {
    if (*got == 0) break;
    bytes.append(buffer, *got);
  }
  Reply reply;
  auto end = bytes.find("\r\n\r\n");
  // Twelve bytes are the least that hold a status: "HTTP/1.1 " takes nine, so in "HTTP/1.1 403"
  // the digits sit at offsets 9 to 11.
  if (end == std::string::npos || bytes.size() < 12) return reply;
  reply.status = std::stoi(bytes.substr(9, 3));
  reply.head = bytes.substr(0, end);
  // std::tolower is undefined for negative values, hence the cast through unsigned char. Tests
  // must search the head with lower-case text.
  for (char& c : reply.head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  reply.body = bytes.substr(end + 4);
  return reply;
}

// An empty field leaves its header out altogether, which is how the "no Host", "no Origin" and "no
// secret" cases are made.
struct Headers {
  std::string host;
  std::string origin;
  std::string secret;
};

// Content-Length is computed from the body, so these requests are well framed and a refusal comes
// from their headers. The request line has a fixed form that the two-Host test relies on to find
// its insertion point.
std::string post(const std::string& path, const Headers& headers, const std::string& body) {
  std::string request = "POST " + path + " HTTP/1.1\r\n";
  if (!headers.host.empty()) request += "Host: " + headers.host + "\r\n";
  if (!headers.origin.empty()) request += "Origin: " + headers.origin + "\r\n";
  if (!headers.secret.empty()) request += "X-Quindle-Secret: " + headers.secret + "\r\n";
  return request +
         "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// Each header line in extra must end in its own "\r\n", because the last "\r\n" here is the blank
// line that closes the header block.
std::string get(const std::string& target, const std::string& host, const std::string& extra = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n";
}

// A command table whose every call is seen, so a test can tell that a refused request ran
// nothing. "wait" reports progress and runs until it is cancelled.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> calls;  // guarded by mutex
  std::atomic<int> running = 0;
  std::atomic<int> most_at_once = 0;
  std::atomic<bool> wait_ended = false;

  // The returned function captures this, so the Recorder must outlive the bridge that holds it.
  app::Dispatcher dispatcher() {
    return [this](std::string_view name, const Json& args, Progress& progress) -> Result<Json> {
      {
        // The lock covers only the list and is released before the command runs; otherwise seen()
        // and a second call would block for as long as "wait" runs.
        std::lock_guard lock(mutex);
        calls.push_back(std::string(name) + " " + args.dump());
      }
      int now = ++running;
      // Raises the maximum without a lock. With a stored 1 and now at 2, the exchange writes 2; if
      // another thread got there first, the failed exchange reloads seen and the comparison runs
      // again. With now at 1 and a stored 2 nothing is written.
      for (int seen = most_at_once; now > seen && !most_at_once.compare_exchange_weak(seen, now);) {
      }
      Result<Json> answer = Json{{"echo", args}};
      if (name == "wait") {
        // Nothing but cancellation ends this loop, so a test that starts "wait" has to cancel it
        // or stop the bridge.
        for (int step = 0; !progress.cancelled(); ++step) {
          ProgressStep report;
          report.phase = ProgressPhase::download;
          report.item = "Save.zip";
          report.bytes_done = static_cast<std::uint64_t>(step);
          progress.report(report);
          std::this_thread::sleep_for(5ms);
        }
        // Still finishing its work after the cancel, as a folder replacement would.
        std::this_thread::sleep_for(200ms);
        // Set only after the 200 ms of late work, so a true value shows that the call ran to its
        // end and was not merely told to cancel.
        wait_ended = true;
        answer = fail("Fetch cancelled.");
      }
      if (name == "refused") answer = fail(ErrorKind::refused, "Upload failed: 403", "Ask Ann");
      --running;
      return answer;
    };
  }

  // Returns a copy made under the lock, so a test can compare it while bridge threads still
  // append.
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

// Each test gets a fresh bridge and recorder, so recorded calls and counters start empty.
class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = LoopbackBridge::start(recorder_.dispatcher(), {}, find_test_file);
    // A fatal failure in SetUp makes gtest skip the test body, so no test goes on to use a null
    // bridge_.
    ASSERT_TRUE(started) << started.error();
    bridge_ = std::move(*started);
    port_ = bridge_->port();
    // port_ must be set before this line, since host() and origin() are built from it. These are
    // the headers the bridge accepts; tests copy them and change one at a time.
    own_ = {host(), origin(), bridge_->secret()};
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string origin() const { return "http://" + host(); }

  // Blocks until the bridge has answered and closed the connection, so overlapping calls need a
  // thread each.
  Reply invoke(const Headers& headers, const std::string& name, const Json& args = {}) {
    return round_trip(
        port_, post("/__quindle/invoke", headers, Json{{"name", name}, {"args", args}}.dump()));
  }

  // Declared before bridge_ so that it is destroyed after it: members go in reverse order, and the
  // bridge's dispatcher points into this object.
  Recorder recorder_;
  std::unique_ptr<LoopbackBridge> bridge_;
  int port_ = 0;
  Headers own_;
};

TEST_F(Bridge, RunsACommandOnlyForItsOwnPageWithTheSecret) {
  std::string other_secret = own_.secret;
  // Changes only the last character, to '1' if it was '0' and to '0' otherwise, so the value has
  // the right length and is wrong only at its end.
  other_secret.back() = other_secret.back() == '0' ? '1' : '0';
  struct Case {
    const char* what;
    Headers headers;
  } refused[] = {
      {"no secret", {own_.host, own_.origin, ""}},
      {"a wrong secret", {own_.host, own_.origin, other_secret}},
      {"a part of the secret", {own_.host, own_.origin, own_.secret.substr(0, 32)}},
      {"a rebinding name as Host",
       {"evil.example:" + std::to_string(port_), own_.origin, own_.secret}},
      {"localhost as Host", {"localhost:" + std::to_string(port_), own_.origin, own_.secret}},
      {"no Host", {"", own_.origin, own_.secret}},
      {"another Origin", {own_.host, "http://evil.example", own_.secret}},
      {"another port's Origin", {own_.host, "http://127.0.0.1:1", own_.secret}},
      {"an opaque Origin", {own_.host, "null", own_.secret}},
      {"no Origin", {own_.host, "", own_.secret}},
  };
  // Each row departs from the accepted headers in one field, so a 403 can be put down to that
  // field.
  for (const auto& [what, headers] : refused) {
    auto reply = invoke(headers, "set_config", {{"config", "x"}});
    EXPECT_EQ(reply.status, 403) << what;
    EXPECT_EQ(reply.head.find("access-control"), std::string::npos) << what;
  }
  // Two Hosts, the second one the bridge's own.
  auto twice =
      round_trip(port_, post("/__quindle/invoke", own_, R"({"name":"set_config"})")
                            .insert(std::string("POST /__quindle/invoke HTTP/1.1\r\n").size(),
                                    "Host: evil.example\r\n"));
  // The extra Host went in straight after the request line, so the bridge's own value came second;
  // accepting either the first or the last of two would be told apart from refusing both.
  EXPECT_EQ(twice.status, 403);
  // A 403 could still follow a command that had run; the empty list rules that out.
  EXPECT_TRUE(recorder_.seen().empty());

  // The same command with the right headers does run, which shows that the refusals above were not
  // caused by the body or the path.
  auto reply = invoke(own_, "set_config", {{"config", "x"}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(Json::parse(reply.body),
            (Json{{"ok", true}, {"value", {{"echo", {{"config", "x"}}}}}}));
  EXPECT_EQ(recorder_.seen(), std::vector<std::string>{R"(set_config {"config":"x"})"});
  EXPECT_EQ(reply.head.find("access-control"), std::string::npos);
}

// A failure reaches the page as its text, and its hint after it when it has one, in both shells.
TEST_F(Bridge, CarriesAFailuresHintBesideItsText) {
  auto reply = invoke(own_, "refused");
  EXPECT_EQ(Json::parse(reply.body),
            (Json{{"ok", false}, {"error", "Upload failed: 403"}, {"hint", "Ask Ann"}}));
  // The quotes in the hint must come out escaped, since the text is placed inside a script. The
  // leading && makes the script do nothing on a page that has not defined the function.
  EXPECT_EQ(answer_script(7, fail(ErrorKind::refused, "Upload failed: 403", "Ask \"Ann\"")),
            R"(window.__quindle_bridge_answer&&window.__quindle_bridge_answer(7,false,)"
            R"("Upload failed: 403","Ask \"Ann\"");)");
  // Without a hint the last argument is dropped, not passed as an empty string.
  EXPECT_EQ(answer_script(7, fail("Fetch cancelled.")),
            R"(window.__quindle_bridge_answer&&window.__quindle_bridge_answer(7,false,)"
            R"("Fetch cancelled.");)");
}

TEST_F(Bridge, ServesOnlyThePageFilesWithAStrictPolicy) {
  struct Case {
    std::string request;
    int status;
    std::string body;
  } cases[] = {
      {get("/", host()), 200, "<!doctype html><title>page</title>"},
      {get("/index.html?from=start", host()), 200, "<!doctype html><title>page</title>"},
      {get("/assets/app.js", host()), 200, "console.log(1)"},
      {get("/assets/../index.html", host()), 404, "Not Found"},
      {get("/%2e%2e/etc/passwd", host()), 404, "Not Found"},
      {get("/assets/", host()), 404, "Not Found"},
      {get("/__quindle/calls", host()), 404, "Not Found"},
      {get("/", "evil.example:" + std::to_string(port_)), 403, "Forbidden"},
      {get("/__quindle/invoke", host()), 405, "Method Not Allowed"},
      {"DELETE /index.html HTTP/1.1\r\nHost: " + host() + "\r\n\r\n", 405, "Method Not Allowed"},
      {"GET http://evil.example/ HTTP/1.1\r\nHost: " + host() + "\r\n\r\n", 400, "Bad Request"},
  };
  // "/" is answered with index.html and a query is ignored, while dotted and percent-encoded paths
  // stay unresolved and give 404. The policy header is required on the error replies as well as on
  // the files.
  for (const auto& [request, status, body] : cases) {
    auto reply = round_trip(port_, request);
    EXPECT_EQ(reply.status, status) << request;
    EXPECT_EQ(reply.body, body) << request;
    EXPECT_NE(reply.head.find("content-security-policy: default-src 'none'; script-src 'self'"),
              std::string::npos)
        << request;
    EXPECT_EQ(reply.head.find("access-control"), std::string::npos) << request;
  }
  EXPECT_TRUE(recorder_.seen().empty());
}

// Reads from an event stream until text arrives; answers everything read.
std::string read_until(const platform::Socket& socket, std::string_view text) {
  std::string bytes;
  char buffer[4096];
  while (bytes.find(text) == std::string::npos) {
    auto got = platform::receive_some(socket, buffer, sizeof buffer);
    if (!got || *got == 0) break;
    bytes.append(buffer, *got);
  }
  return bytes;
}

TEST_F(Bridge, StreamsProgressToThePageAndCancelsTheRunningCall) {
  auto stranger =
      round_trip(port_, get("/__quindle/events?secret=" + std::string(64, '0'), host()));
  EXPECT_EQ(stranger.status, 403);
  // The secret is right here, so the refusal rests on the Origin alone.
  auto foreign = round_trip(port_, get("/__quindle/events?secret=" + own_.secret, host(),
                                       "Origin: http://evil.example\r\n"));
  EXPECT_EQ(foreign.status, 403);

  auto events = platform::connect_to_loopback(port_);
  ASSERT_TRUE(events);
  // The stream is opened before the command starts, so it is there to receive the progress that
  // follows.
  ASSERT_TRUE(platform::send_all(*events, get("/__quindle/events?secret=" + own_.secret, host())));
  Reply waited;
  // waited is written on this thread and may be read only after the join below.
  std::thread call([&] { waited = invoke(own_, "wait"); });
  auto streamed = read_until(*events,
                             "\n\n"
                             "event: progress\ndata: ");
  EXPECT_NE(streamed.find("Content-Type: text/event-stream"), std::string::npos);
  // "wait" reports about every 5 ms, so more events follow even if the first read already took a
  // whole one.
  streamed = read_until(*events, "}\n\n");
  EXPECT_NE(streamed.find(R"("phase":"download","item":"Save.zip")"), std::string::npos);

  // Has to be answered while "wait" still runs: if the bridge queued it behind that call, neither
  // would ever finish.
  auto cancel = invoke(own_, "cancel_operation");
  EXPECT_EQ(Json::parse(cancel.body), (Json{{"ok", true}, {"value", nullptr}}));
  call.join();
  EXPECT_EQ(Json::parse(waited.body), (Json{{"ok", false}, {"error", "Fetch cancelled."}}));
  // cancel_operation is the shell's own: it never reaches the command table.
  EXPECT_EQ(recorder_.seen(), std::vector<std::string>{"wait {}"});
}

TEST_F(Bridge, RunsOneCallAtATimeAndStopWaitsForTheRunningOne) {
  std::vector<std::thread> callers;
  // i is captured by value because the loop changes it while earlier threads may still be
  // starting.
  for (int i = 0; i < 4; ++i) callers.emplace_back([&, i] { invoke(own_, "echo", {{"n", i}}); });
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(recorder_.seen().size(), 4u);
  // Four calls were sent together, so a maximum of 1 shows that they ran in turn.
  EXPECT_EQ(recorder_.most_at_once, 1);

  std::thread running([&] { invoke(own_, "wait"); });
  while (recorder_.running == 0) std::this_thread::sleep_for(1ms);
  // Sent only once "wait" is known to be running, then given 50 ms to reach the bridge, so that
  // stop() meets one running call and one waiting call.
  std::thread queued([&] { invoke(own_, "echo", {{"queued", true}}); });
  std::this_thread::sleep_for(50ms);
  // No test thread sends cancel_operation here, so "wait" can end only because stop() cancels it.
  bridge_->stop();
  // The call was finishing its work when the window went; stop let it end first.
  EXPECT_TRUE(recorder_.wait_ended);
  running.join();
  queued.join();
  // "wait" is still the last entry, so the queued call was dropped and not run during the stop.
  EXPECT_EQ(recorder_.seen().back(), "wait {}");
  EXPECT_FALSE(platform::connect_to_loopback(port_));
}

TEST_F(Bridge, AStatusRefreshIsAnsweredWhileAFetchRunsAndNeverHoldsItUp) {
  std::thread running([&] { invoke(own_, "wait"); });
  while (recorder_.running == 0) std::this_thread::sleep_for(1ms);
  auto status = invoke(own_, "get_sync_status");
  EXPECT_EQ(status.status, 200);
  // The fetch is still running: the refresh did not wait for it.
  EXPECT_FALSE(recorder_.wait_ended);
  // The two are the fetch and the refresh, which really overlapped in the dispatcher.
  EXPECT_EQ(recorder_.most_at_once, 2);
  // Must come before the join, because "wait" runs until it is cancelled.
  invoke(own_, "cancel_operation");
  running.join();
}

TEST(BridgeRequest, ReadsOnlyWellFormedBoundedRequests) {
  using State = RequestRead::State;
  // A status of 0 goes with requests that are not refused. Incomplete means that more bytes could
  // still finish the request, as with 3 body bytes out of 5.
  struct Case {
    std::string bytes;
    State state;
    int status;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n", State::incomplete, 0},
      {"POST /x HTTP/1.1\r\nContent-Length: 5\r\n\r\nabc", State::incomplete, 0},
      {"POST /x HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", State::complete, 0},
      {"POST /x HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc", State::refused,
       400},
      {"POST /x HTTP/1.1\r\nContent-Length: +3\r\n\r\nabc", State::refused, 400},
      {"POST /x HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", State::refused, 413},
      {"POST /x HTTP/1.1\r\nContent-Length: 2000000\r\n\r\n", State::refused, 413},
      {"POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       State::refused, 501},
      {"GET / HTTP/1.1\r\nHost: a\r\n folded\r\n\r\n", State::refused, 400},
      {"GET / HTTP/1.1\r\nHo st: a\r\n\r\n", State::refused, 400},
      {"GET / HTTP/1.1\r\nHost: a\rb\r\n\r\n", State::refused, 400},
      {"GET / HTTP/2\r\n\r\n", State::refused, 400},
      {"GET  / HTTP/1.1\r\n\r\n", State::refused, 400},
      {"GET / HTTP/1.1\r\nX: " + std::string(20000, 'a'), State::refused, 431},
  };
  for (const auto& [bytes, state, status] : cases) {
    // The body limit is 1,048,576 bytes, so a declared length of 2,000,000 is refused with 413
    // before any of the body has arrived. Likewise the 20,000-byte header is refused with 431
    // though its end has not been seen.
    auto read = read_request(bytes, 1024 * 1024);
    EXPECT_EQ(read.state, state) << bytes;
    EXPECT_EQ(read.status, status) << bytes;
  }
  // Covers what parsing leaves behind: the query is split off the path, "HOST" is found as "host",
  // and the spaces around "x" are gone.
  auto read = read_request(
      "POST /a/b?c=1&secret=s HTTP/1.1\r\nHOST:  x \r\nContent-Length: 2\r\n\r\n{}", 10);
  EXPECT_EQ(read.request.method, "POST");
  EXPECT_EQ(read.request.path, "/a/b");
  EXPECT_EQ(query_value(read.request.query, "secret"), "s");
  EXPECT_EQ(only_header(read.request, "host"), "x");
  EXPECT_EQ(read.request.body, "{}");
}

TEST(BrowserWindow, OpensTheAppAddressInItsOwnProfileAt800By600) {
  auto command =
      app_window_command("/usr/bin/chromium", "/home/p/.local/share/Quindle/browser-profile",
                         "http://127.0.0.1:5/#abc");
  // Guards the indexing below. Further arguments may follow, but these four keep their positions.
  ASSERT_GE(command.size(), 4u);
  EXPECT_EQ(command[0], "/usr/bin/chromium");
  EXPECT_EQ(command[1], "--user-data-dir=/home/p/.local/share/Quindle/browser-profile");
  EXPECT_EQ(command[2], "--app=http://127.0.0.1:5/#abc");
  EXPECT_EQ(command[3], "--window-size=800,600");
}

TEST(WindowOptions, AnswersVersionAndHelpWithoutAWindowAndRefusesWhatItDoesNotKnow) {
  struct Case {
    std::vector<std::string> arguments;
    bool browser_window;
    // Empty when the window should go on to open, 0 after version or help was printed, and 2 for
    // an unknown argument.
    std::optional<int> answered;
    std::string out_starts, err_starts;
  };
  const Case cases[] = {
      {{}, false, std::nullopt, "", ""},
      {{"--browser-window"}, true, std::nullopt, "", ""},
      {{"--version"}, false, 0, "quindle " QUINDLE_VERSION "\n", ""},
      {{"--browser-window", "--version"}, true, 0, "quindle ", ""},
      {{"--help"}, false, 0, "Usage: quindle [--browser-window]\n", ""},
      {{"--frob"}, false, 2, "", "quindle: unknown option --frob\n"},
      {{"--browser-window", "extra"}, true, 2, "", "quindle: unknown option extra\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    auto options = read_window_options(c.arguments, out, err);
    SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments.back());
    EXPECT_EQ(options.browser_window, c.browser_window);
    EXPECT_EQ(options.answered, c.answered);
    EXPECT_TRUE(out.str().starts_with(c.out_starts)) << out.str();
    EXPECT_TRUE(err.str().starts_with(c.err_starts)) << err.str();
    // starts_with("") is true for any text, so this comparison is what proves that a stream
    // expected to be silent got nothing.
    EXPECT_EQ(out.str().empty(), c.out_starts.empty()) << out.str();
    EXPECT_EQ(err.str().empty(), c.err_starts.empty()) << err.str();
  }
}

}  // namespace
}  // namespace quindle::shell

// Drives the real window (GTK + WebKitGTK) on the embedded page; runs under xvfb-run.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "archive/archive.h"
#include "shell/bridge.h"
#include "shell/shell.h"
#include "support/results.h"
#include "support/storage_server.h"
#include "support/temp_tree.h"

namespace fs = std::filesystem;
using json = quindle::app::Json;
using namespace std::chrono_literals;

namespace {

// Set once by main before any test runs. HOME and the XDG folders point below it for the whole
// run, so settings, page storage and files left by one test are seen by the next unless they are
// reset.
fs::path test_root;

// The xdg-open script that main writes appends one line here for each call. Until the first call
// the file does not exist, and read_text then answers an empty string.
fs::path opened_urls_file() { return test_root / "opened-urls"; }

// Spins the GTK main loop until done() holds; a limit keeps a broken page from hanging the run.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  // The condition is tested before the deadline, so one that already holds succeeds whatever the
  // limit. The limit is only checked between calls of done(): when done() itself spins, as
  // page_reaches does through evaluate, the total wait can run past it.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    // The iteration above does not block, so sleep 2 ms when nothing is waiting. Pending events
    // are handled without a pause, and an idle wait does not occupy a whole core.
    if (!g_main_context_pending(nullptr)) g_usleep(2000);
  }
  return true;
}

// Runs a script in the page and answers its completion value as JSON (null when it failed).
json evaluate(WebKitWebView* view, const std::string& script) {
  // Filled in by the callback below, which runs on this same thread while spin_until turns the
  // main loop, so no lock is needed.
  struct Outcome {
    bool done = false;
    json value;
  } outcome;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* outcome = static_cast<Outcome*>(data);
        // Set before the result is looked at, so a script that throws also ends the wait and
        // leaves the value null.
        outcome->done = true;
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        // No value means that the error was set instead, and it belongs to the caller, who must
        // free it.
        if (!value) {
          g_error_free(error);
          return;
        }
        // The text may be null; the value then stays null, just as for a failed script.
        if (char* text = jsc_value_to_json(value, 0)) {
          // Parsing with exceptions turned off matters here: the callback is called from C code,
          // through which an exception must not pass.
          outcome->value = json::parse(text, nullptr, false);
          g_free(text);
        }
        g_object_unref(value);
      },
      &outcome);
  EXPECT_TRUE(spin_until([&] { return outcome.done; })) << script;
  return outcome.value;
}

// Polls the page until the script's value equals the expected one.
bool page_reaches(WebKitWebView* view, const std::string& script, const json& expected) {
  // The script runs anew on each pass, so one with side effects is repeated until it matches. A
  // failed script counts as null and is simply tried again, unless null is what is expected.
  return spin_until([&] { return evaluate(view, script) == expected; });
}

// Records the names of the commands the page sends, then runs them as the program would.
// Waits until the embedded page has loaded (the view starts on an empty document).
bool wait_for_page(WebKitWebView* view) {
  return spin_until([&] {
           // Being idle is not enough, since the empty document at the start is not loading
           // either; the address tells the two apart. The ready state is asked only after both
           // hold, so it is the embedded page that answers.
           return !webkit_web_view_is_loading(view) &&
                  webkit_web_view_get_uri(view) == std::string("quindle://app/index.html");
         }) &&
         page_reaches(view, "document.readyState", "complete");
}

// Wraps the program's own command function and notes each name first. The function it hands out
// keeps a pointer to this object, so the recorder must outlive the window that uses it: declare it
// before the window.
struct RecordingDispatcher {
  std::mutex mutex;
  std::vector<std::string> names;

  quindle::app::Dispatcher dispatcher() {
    return [this](std::string_view name, const json& args, quindle::Progress& progress) {
      {
        // The lock covers only the note, not the command. Held during a slow command, it would
        // block saw() and with it the main loop that the test is turning.
        std::lock_guard lock(mutex);
        names.emplace_back(name);
      }
      return quindle::app::invoke(name, args, progress);
    };
  }
  bool saw(const std::string& name) {
    std::lock_guard lock(mutex);
    return std::find(names.begin(), names.end(), name) != names.end();
  }
};

void store_settings(const json& config) {
  // Goes through the same set_config command that the page can call. The ASSERT leaves only this
  // helper when it fails; the calling test carries on. What is stored stays for later tests, which
  // is why some of them begin or end by storing an empty object.
  auto stored = quindle::app::invoke("set_config", {{"config", config}});
  ASSERT_TRUE(stored) << stored.error();
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

TEST(Bridge, ReadsCallsAndNamesWhatIsMalformed) {
  // The id is kept as JSON because a call may carry a number, a string or none at all. An empty
  // malformed text stands for a call that was read without complaint.
  struct Case {
    std::string message;
    json id;
    std::string name;
    json args;
    std::string malformed;
  };
  // The id survives wherever the message is an object, even if the rest is unusable, so the
  // refusal can be matched to its call: {"id":7} still gives 7. Missing or null args count as an
  // empty object, whereas an array is refused and leaves the args empty.
  const Case cases[] = {
      {R"({"id":4,"name":"get_config","args":{}})", 4, "get_config", json::object(), ""},
      {R"({"id":"a","name":"do_sync_pull","args":{"target":"save"}})",
       "a",
       "do_sync_pull",
       {{"target", "save"}},
       ""},
      {R"({"id":5,"name":"get_config"})", 5, "get_config", json::object(), ""},
      {R"({"id":6,"name":"get_config","args":null})", 6, "get_config", json::object(), ""},
      {"not json", nullptr, "", json::object(), "bridge message is not a JSON object"},
      {R"([1,2])", nullptr, "", json::object(), "bridge message is not a JSON object"},
      {R"({"id":7})", 7, "", json::object(), "bridge message has no command name"},
      {R"({"id":8,"name":3})", 8, "", json::object(), "bridge message has no command name"},
      {R"({"id":9,"name":"set_config","args":[1]})", 9, "set_config", json::object(),
       "arguments of command `set_config` are not a JSON object"},
  };
  for (const auto& c : cases) {
    auto call = quindle::shell::read_call(c.message);
    EXPECT_EQ(call.id, c.id) << c.message;
    EXPECT_EQ(call.name, c.name) << c.message;
    EXPECT_EQ(call.args, c.args) << c.message;
    EXPECT_EQ(call.malformed.value_or(""), c.malformed) << c.message;
  }
}

TEST(Bridge, AnswerScriptKeepsHostileTextInsideItsString) {
  // The quote and bracket would end the string and the call, U+2028 is a line separator that older
  // JavaScript does not allow inside a string, and the last byte is not valid UTF-8. The answer
  // must escape the first two and replace the third with U+FFFD.
  std::string hostile = "\");alert(1);//\u2028</script>\xff";
  auto script = quindle::shell::answer_script(3, quindle::fail(hostile));
  EXPECT_EQ(script,
            "window.__quindle_bridge_answer&&window.__quindle_bridge_answer(3,false,"
            "\"\\\");alert(1);//\\u2028</script>\\ufffd\");");
  // A string id is quoted as JSON, while a number such as 3 above stands bare. The script looks
  // for the page's function before calling it, so an answer does nothing on a page that has not
  // defined it.
  EXPECT_EQ(quindle::shell::answer_script("x", json{{"ok", true}}),
            "window.__quindle_bridge_answer&&window.__quindle_bridge_answer(\"x\",true,"
            "{\"ok\":true});");
}

TEST(Bridge, CancelStopsTheCallsPostedSoFarAndNoneLater) {
  quindle::app::CallCancels cancels;
  auto first = cancels.next_call();
  auto second = cancels.next_call();
  EXPECT_FALSE(cancels.cancelled(first));
  // Marks the calls numbered up to this point. The first and second were drawn before it and the
  // third after it, so the third must stay untouched.
  cancels.cancel_posted();
  auto third = cancels.next_call();
  EXPECT_TRUE(cancels.cancelled(first));
  EXPECT_TRUE(cancels.cancelled(second));
  EXPECT_FALSE(cancels.cancelled(third));
  // Unlike cancel_posted, this holds for calls drawn later too, as the last check shows with a
  // fresh one. The cancel_posted that follows must not narrow it again.
  cancels.cancel_all();
  cancels.cancel_posted();
  EXPECT_TRUE(cancels.cancelled(third));
  EXPECT_TRUE(cancels.cancelled(cancels.next_call()));
}

TEST(Bridge, ThrottleHandsOnOnlyTheLatestStepOneDeliveryAtATime) {
  quindle::shell::ProgressThrottle throttle;
  quindle::ProgressStep step;
  step.bytes_done = 1;
  // True tells the caller to schedule a delivery. The second offer gets false because one is
  // already due, and its step replaces the waiting one, so the take below yields 2 and not 1.
  EXPECT_TRUE(throttle.offer(step));
  step.bytes_done = 2;
  EXPECT_FALSE(throttle.offer(step));
  auto taken = throttle.take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->bytes_done, 2u);
  // A step is handed out once. With the slot empty, the next offer asks for a delivery again.
  EXPECT_FALSE(throttle.take());
  EXPECT_TRUE(throttle.offer(step));
}

TEST(Bridge, ProgressScriptCarriesTheStepAsJson) {
  quindle::ProgressStep step{
      quindle::ProgressPhase::download, "Mods\");x.zip", 12, 48, 0, std::nullopt, false};
  // The item's quote and bracket stay escaped inside the string. A total that is not known becomes
  // null, which the page can tell from the 0 of files_done.
  EXPECT_EQ(quindle::shell::progress_script(step),
            "window.__quindle_progress&&window.__quindle_progress({\"phase\":\"download\","
            "\"item\":\"Mods\\\");x.zip\",\"bytes_done\":12,\"bytes_total\":48,"
            "\"files_done\":0,\"files_total\":null,\"cancellable\":false});");
  step = {quindle::ProgressPhase::unpack, "Save", 0, std::nullopt, 3, 9, true};
  EXPECT_EQ(quindle::app::progress_to_json(step),
            json::parse(R"({"phase":"unpack","item":"Save","bytes_done":0,"bytes_total":null,
                            "files_done":3,"files_total":9,"cancellable":true})"));
}

TEST(Window, ShowsEmbeddedPageFilledFromSettingsThroughTheBridge) {
  const std::string save_path = "/games/Schedule I/Saves/76561198000000000";
  store_settings({{"save_path", save_path}});
  // Declared before the window, so it is destroyed after it and the window's commands never reach
  // a recorder that is gone.
  RecordingDispatcher recorder;
  auto window = quindle::shell::open_window(recorder.dispatcher());
  auto* view = quindle::shell::web_view(*window);

  EXPECT_STREQ(webkit_web_view_get_uri(view), "quindle://app/index.html");
  auto* toplevel = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
  EXPECT_STREQ(gtk_window_get_title(toplevel), "Quindle");
  int width = 0, height = 0;
  // This is the size the window asks for, not the one it was given, so the result does not depend
  // on the display.
  gtk_window_get_default_size(toplevel, &width, &height);
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);

  // Waiting for the command first separates a page that never asked for its settings from one that
  // asked and did not fill the field.
  EXPECT_TRUE(spin_until([&] { return recorder.saw("get_config"); }));
  EXPECT_TRUE(page_reaches(view, "document.getElementById('save-path').value", save_path));
  EXPECT_EQ(evaluate(view, "document.title"), "Quindle \u2013 Schedule I sync");
  // A style sheet served with the wrong type would be dropped without a word.
  EXPECT_EQ(evaluate(view, "[...document.styleSheets].some(sheet => sheet.cssRules.length > 0)"),
            true);
}

TEST(Window, SlowCommandLeavesThePageRunningAndAnswersStayInOrder) {
  // The slow command blocks on this promise until the test sets it, and slow_started tells the
  // test that the command thread is now occupied. Both are shared between that thread and the
  // test.
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> slow_started = false;
  auto window = quindle::shell::open_window(
      [&](std::string_view name, const json& args, quindle::Progress& progress) {
        if (name == "slow") {
          slow_started = true;
          released.wait();
          return quindle::Result<json>("slow done");
        }
        if (name == "fast") return quindle::Result<json>("fast done");
        return quindle::app::invoke(name, args, progress);
      });
  auto* view = quindle::shell::web_view(*window);
  ASSERT_TRUE(wait_for_page(view));

  // Wraps the page's answer function to record answers with string ids, then posts four calls in
  // the order s, f, m, p. The page's own function still gets each answer, and the try block
  // swallows whatever it throws for ids it did not issue.
  evaluate(view, R"(
    window.answers = [];
    // The page's own calls carry numbers; this test's carry strings.
    const pageAnswer = window.__quindle_bridge_answer;
    window.__quindle_bridge_answer = (id, ok, value) => {
      if (typeof id === 'string') window.answers.push([id, ok, value]);
      try { pageAnswer && pageAnswer(id, ok, value); } catch (e) {}
    };
    const post = (message) => window.webkit.messageHandlers.quindle.postMessage(message);
    post(JSON.stringify({id: 's', name: 'slow', args: {}}));
    post(JSON.stringify({id: 'f', name: 'fast', args: {}}));
    post('{"id": "m", "args": {}}');
    post(JSON.stringify({id: 'p', name: 'pick_folder', args: {start: 5}}));
    window.ticks = 0;
    setInterval(() => window.ticks++, 10);
    true;
  )");
  // Without this wait the checks below could run before the thread is held and would prove
  // nothing.
  ASSERT_TRUE(spin_until([&] { return slow_started.load(); }));

  // While the slow command holds the command thread, the page's timers run, scripts answer, and
  // calls that need no command thread are answered; the fast command waits its turn.
  EXPECT_TRUE(page_reaches(view, "window.ticks > 20", true));
  // These two are the malformed call and the folder pick with a number as its start. The fast call
  // was posted before both, yet it is missing because it queues behind the slow one.
  EXPECT_TRUE(page_reaches(view, "window.answers.length", 2));
  EXPECT_EQ(evaluate(view, "window.answers"),
            json::parse(R"([["m", false, "bridge message has no command name"],
              ["p", false, "invalid args `start` for command `pick_folder`: invalid type: integer `5`, expected a string"]])"));

  // Lets the slow command return, after which the fast one gets the thread. The slice skips the
  // two early answers, leaving s before f, the order in which they were posted.
  release.set_value();
  EXPECT_TRUE(page_reaches(view, "window.answers.length", 4));
  EXPECT_EQ(evaluate(view, "window.answers.slice(2)"),
            json::parse(R"([["s", true, "slow done"], ["f", true, "fast done"]])"));
}

TEST(Window, KeepsOtherAddressesOutOfTheViewAndHandsLinksToTheDesktop) {
  std::error_code ignored;
  // Lines from an earlier test would be counted below. The overload with an error code keeps a
  // failed removal from throwing.
  fs::remove(opened_urls_file(), ignored);
  auto window = quindle::shell::open_window(quindle::app::app_commands());
  auto* view = quindle::shell::web_view(*window);
  ASSERT_TRUE(wait_for_page(view));

  // A script may not open windows on its own; here it stands in for a click on a _blank link.
  webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view),
                                                                TRUE);
  // A variable set on the page is lost by any real navigation, so still_here shows afterwards that
  // the document was never replaced. The file address must neither load nor be handed on, unlike
  // the https and mailto addresses that follow.
  evaluate(view, "window.still_here = true; location.href = 'file:///etc/hostname'; true");
  evaluate(view, "window.open('https://127.0.0.1:9/help', '_blank'); true");
  evaluate(view, "location.href = 'mailto:friend@example.invalid'; true");
  // The openers run side by side, so their lines may land in either order.
  auto opened = [] {
    // A multiset keeps duplicates, so an address handed on twice is noticed.
    std::multiset<std::string> lines;
    std::istringstream text(read_text(opened_urls_file()));
    for (std::string line; std::getline(text, line);) lines.insert(line);
    return lines;
  };
  // Waits for two or more lines rather than exactly two, so a surplus one, such as the file
  // address, shows up in the comparison below and not as a plain timeout.
  EXPECT_TRUE(spin_until([&] { return opened().size() >= 2; }));

  EXPECT_EQ(opened(), (std::multiset<std::string>{"https://127.0.0.1:9/help",
                                                  "mailto:friend@example.invalid"}));
  EXPECT_EQ(evaluate(view, "window.still_here === true && location.href"),
            "quindle://app/index.html");
}

// A stand-in for a long fetch: reports a step every few milliseconds until it is cancelled.
quindle::Result<json> long_fetch(quindle::Progress& progress, std::atomic<int>& reports) {
  // Left alone this takes at least 5000 times 2 ms, or ten seconds, and ends at 4,999,000 of
  // 5,000,000 bytes. The cancel flag is read before each report, so a cancel takes effect after
  // about one step.
  for (std::uint64_t done = 0; done < 5000; ++done) {
    if (progress.cancelled()) return quindle::fail("Fetch cancelled.");
    progress.report({quindle::ProgressPhase::download, "Mods.zip", done * 1000, 5000000, 0,
                     std::nullopt, true});
    // Counted on the command thread and read by the test while the fetch runs, hence the atomic.
    ++reports;
    std::this_thread::sleep_for(2ms);
  }
  return json("finished");
}

// Posts a call straight through the bridge; its answer lands in window.answers.
void post_call(WebKitWebView* view, const std::string& id, const std::string& name) {
  // The message is encoded twice below: the inner dump makes the JSON text, and the outer one
  // turns that text into a quoted script string, because the handler takes a string. {"id":"l"}
  // thus becomes "{\"id\":\"l\"}".
  json message = {{"id", id}, {"name", name}, {"args", json::object()}};
  // The wrapper goes in with the first post on a page only; wrapping again would record each
  // answer twice. String ids belong to the test, and all others pass to the page's own function.
  evaluate(view, R"(
    if (!window.answers) {
      window.answers = [];
      const pageAnswer = window.__quindle_bridge_answer;
      window.__quindle_bridge_answer = (id, ok, value) => {
        if (typeof id === 'string') window.answers.push([id, ok, value]);
        else pageAnswer(id, ok, value);
      };
    }
    window.webkit.messageHandlers.quindle.postMessage()" +
                     json(message.dump()).dump() + "); true");
}

TEST(Window, ProgressReachesThePageAtMostTenTimesASecondAndCancelStopsTheCall) {
  std::atomic<int> reports = 0;
  auto window = quindle::shell::open_window(
      [&](std::string_view name, const json& args, quindle::Progress& progress) {
        if (name == "long") return long_fetch(progress, reports);
        return quindle::app::invoke(name, args, progress);
      });
  auto* view = quindle::shell::web_view(*window);
  ASSERT_TRUE(wait_for_page(view));
  // Replaces the page's progress function, so steps are collected with their arrival time in
  // milliseconds and are not drawn by the page. It must be in place before the call is posted, or
  // the first steps would be missed.
  evaluate(view, R"(
    window.steps = [];
    window.__quindle_progress = (step) => window.steps.push([performance.now(), step]);
    true;
  )");
  post_call(view, "l", "long");
  // Six steps give at least five gaps to measure in the loop below.
  ASSERT_TRUE(page_reaches(view, "window.steps.length >= 6", true));

  // Each step delivered is the newest the call had reported by then.
  auto steps = evaluate(view, "window.steps");
  for (size_t i = 1; i < steps.size(); ++i) {
    EXPECT_GT(steps[i][1]["bytes_done"].get<double>(), steps[i - 1][1]["bytes_done"].get<double>());
    // Ten a second means 100 ms between deliveries. Arrival is timed in the page and may jitter,
    // so a gap of 60 ms is still accepted. The strict growth of bytes_done above also rules out
    // the same step being delivered twice.
    EXPECT_GE(steps[i][0].get<double>() - steps[i - 1][0].get<double>(), 60.0);
  }
  EXPECT_EQ(steps[0][1]["item"], "Mods.zip");
  EXPECT_EQ(steps[0][1]["bytes_total"], 5000000);
  // With a report about every 2 ms, up to 50 fit into one 100 ms gap. Asking for more than five
  // per delivered step proves that most were dropped, with room for a slow machine.
  EXPECT_GT(reports.load(), static_cast<int>(steps.size()) * 5);

  // Cancel is answered at once, beside the call it stops, which then answers as cancelled.
  post_call(view, "c", "cancel_operation");
  EXPECT_TRUE(page_reaches(view, "window.answers.length", 2));
  EXPECT_EQ(evaluate(view, "window.answers"),
            json::parse(R"([["c", true, null], ["l", false, "Fetch cancelled."]])"));
  // A later call is not cancelled by it.
  post_call(view, "next", "get_startup_folder");
  // The third answer's ok flag is enough here: it is false for a cancelled call, and the folder
  // itself is not checked.
  EXPECT_TRUE(page_reaches(view, "window.answers.length === 3 && window.answers[2][1]", true));
}

TEST(Window, ClosingDuringACallCancelsItAndEverythingEndsWithinASecond) {
  std::atomic<int> reports = 0;
  std::atomic<bool> started = false;
  // Written on the command thread and looked at only after window.reset() below. Like the other
  // captured variables it is declared before the window, so it outlives it.
  quindle::Result<json> outcome;
  bool closed = false;
  auto window = quindle::shell::open_window(
      [&](std::string_view name, const json& args, quindle::Progress& progress) {
        if (name != "long") return quindle::app::invoke(name, args, progress);
        started = true;
        // Kept aside because the page that would receive the answer is closing and can no longer
        // be asked.
        outcome = long_fetch(progress, reports);
        return outcome;
      },
      [&] { closed = true; });
  auto* view = quindle::shell::web_view(*window);
  ASSERT_TRUE(wait_for_page(view));
  post_call(view, "l", "long");
  // Closing before the command has begun would leave no running call to cancel.
  ASSERT_TRUE(spin_until([&] { return started.load(); }));

  // The clock starts before the close request, so the second covers the closing, the callback and
  // the destruction of the window in reset().
  auto closing = std::chrono::steady_clock::now();
  gtk_window_close(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))));
  ASSERT_TRUE(spin_until([&] { return closed; }));
  window.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - closing, 1s);
  // Shows that the fetch ended through the cancel; one that ran to its end would have answered
  // "finished".
  EXPECT_EQ(outcome, quindle::Result<json>(quindle::fail("Fetch cancelled.")));
}

TEST(Window, ClosingDuringASlowFetchLeavesTheFoldersAndEverythingEndsWithinASecond) {
  quindle::test::TempDir dir;
  auto save = dir / "Saves";
  auto mods = dir / "Mods";
  quindle::test::write_file(save / "SaveGame_1/Money.json", R"({"LifetimeEarnings": 5})");
  quindle::test::write_file(mods / "Tweaks.dll", "old mod");
  // Both local folders get the same old time, and the archive below is stamped 2030, so the
  // cloud's mods are the newer ones.
  quindle::test::set_tree_mtime(save, 1000000000);
  quindle::test::set_tree_mtime(mods, 1000000000);
  auto cloud_mods = dir / "cloud";
  std::string noise;
  // Makes about 3 MB that hardly compress, so the packed archive stays large and the slowed
  // download long. The multiplication wraps, which is defined for unsigned numbers, and the top
  // byte is taken because the low bits of such a generator repeat quickly. The fixed start gives
  // the same bytes on each run.
  for (std::uint64_t x = 1; noise.size() < 3000000;) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    noise.push_back(static_cast<char>(x >> 56));
  }
  quindle::test::write_file(cloud_mods / "Tweaks.dll", noise);
  auto archive = quindle::archive::pack_folder(cloud_mods);
  ASSERT_TRUE(archive) << archive.error();
  quindle::test::StorageServer storage;
  storage.put("Mods.zip", *archive, "2030-01-01T00:00:00.000Z");
  storage.set_download_pace(4096);
  store_settings({{"save_path", save.string()},
                  {"mods_path", mods.string()},
                  {"supabase_url", storage.url()},
                  {"supabase_key", storage.key()},
                  {"bucket_name", storage.bucket()}});
  // Taken before the window opens, since the page may start fetching as soon as it has loaded.
  auto before = std::pair{quindle::test::snapshot(save), quindle::test::snapshot(mods)};

  // The page fetches by itself at load, here a download that would take a minute.
  bool closed = false;
  auto window = quindle::shell::open_window(quindle::app::app_commands(), [&] { closed = true; });
  auto* view = quindle::shell::web_view(*window);
  // The GET shows that the download was asked for, and the progress text below that the page is
  // following it. Only then does the close land in the middle of a fetch.
  ASSERT_TRUE(spin_until([&] {
    for (const auto& request : storage.requests())
      if (request.method == "GET") return true;
    return false;
  }));
  EXPECT_TRUE(page_reaches(
      view, "document.getElementById('progress-text').textContent.startsWith('Downloading')",
      true));

  auto closing = std::chrono::steady_clock::now();
  gtk_window_close(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))));
  ASSERT_TRUE(spin_until([&] { return closed; }));
  window.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - closing, 1s);
  EXPECT_EQ(std::pair(quindle::test::snapshot(save), quindle::test::snapshot(mods)), before);
  // Leaving the save and mods folders as they were is not enough: no working entry of the
  // interrupted fetch may remain beside them either.
  EXPECT_TRUE(quindle::test::names_with_prefix(dir.path(), ".quindle").empty());
  // The settings outlive this test but its storage server does not, so clear them before another
  // window tries to fetch from it.
  store_settings(json::object());
}

// The window as the display shows it, read back as a screenshot would.
struct FirstFrame {
  // Shared by the test, the draw handler and the idle callback, which all run on the GTK thread.
  // The test owns the picture and releases it at the end.
  GtkWidget* toplevel = nullptr;
  bool drawn = false;
  GdkPixbuf* picture = nullptr;
};

TEST(Window, FirstPictureAfterMappingShowsThePagesDarkNotTheThemesGrey) {
  auto window = quindle::shell::open_window(quindle::app::app_commands());
  FirstFrame frame{gtk_widget_get_toplevel(GTK_WIDGET(quindle::shell::web_view(*window)))};
  // GTK draws a frame into a buffer and shows it when the frame ends, so the picture is read
  // right after the first frame, before the page has had a chance to paint over it.
  g_signal_connect_after(
      frame.toplevel, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
        auto* frame = static_cast<FirstFrame*>(data);
        // Later draws are let through unread, so the picture stays that of the first frame and is
        // made only once.
        if (frame->drawn) return FALSE;
        frame->drawn = true;
        // An idle source runs after the draw has returned to the main loop. The high priority puts
        // it ahead of ordinary sources, among them those through which the page could repaint.
        g_idle_add_full(
            G_PRIORITY_HIGH,
            +[](gpointer data) -> gboolean {
              auto* frame = static_cast<FirstFrame*>(data);
              GdkWindow* surface = gtk_widget_get_window(frame->toplevel);
              frame->picture = gdk_pixbuf_get_from_window(
                  surface, 0, 0, gdk_window_get_width(surface), gdk_window_get_height(surface));
              return G_SOURCE_REMOVE;
            },
            frame, nullptr);
        // FALSE lets the drawing go on as if this handler were not there.
        return FALSE;
      }),
      &frame);
  ASSERT_TRUE(spin_until([&] { return frame.picture != nullptr; }));
  int width = gdk_pixbuf_get_width(frame.picture);
  int height = gdk_pixbuf_get_height(frame.picture);
  int stride = gdk_pixbuf_get_rowstride(frame.picture);
  int channels = gdk_pixbuf_get_n_channels(frame.picture);
  const guchar* pixels = gdk_pixbuf_get_pixels(frame.picture);
  // The centre and two opposite corners, each 10 pixels in from the edges: for 800 by 600 these
  // are (400,300), (10,590) and (790,10).
  for (auto [x, y] : {std::pair{width / 2, height / 2}, {10, height - 10}, {width - 10, 10}}) {
    // Rows lie stride bytes apart, which may be more than width times channels because of padding.
    const guchar* pixel = pixels + y * stride + x * channels;
    // The three colours must add up to less than 240, an average below 80 out of 255. A light grey
    // of 200 each gives 600 and fails.
    EXPECT_LT(pixel[0] + pixel[1] + pixel[2], 3 * 80)
        << "at " << x << "," << y << ": " << int(pixel[0]) << " " << int(pixel[1]) << " "
        << int(pixel[2]);
  }
  // The handler holds the address of the local frame, which is destroyed before the window because
  // it was declared after it.
  g_signal_handlers_disconnect_by_data(frame.toplevel, &frame);
  g_object_unref(frame.picture);
}

// The folder chooser that the picker has open, or null.
GtkFileChooser* open_chooser() {
  // The caller owns the list but not the windows in it, so only the list is freed. The test for
  // visibility skips a chooser that has been answered and hidden but still exists, which matters
  // when several picks follow one another.
  GList* windows = gtk_window_list_toplevels();
  GtkFileChooser* found = nullptr;
  for (GList* item = windows; item; item = item->next)
    if (GTK_IS_FILE_CHOOSER(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
      found = GTK_FILE_CHOOSER(item->data);
  g_list_free(windows);
  return found;
}

TEST(Window, FolderPickerStartsInTheGivenFolderAndAnswersTheChoiceOrNull) {
  auto start = test_root / "home" / "Pick Me";
  fs::create_directories(start);
  auto window = quindle::shell::open_window(quindle::app::app_commands());
  auto* view = quindle::shell::web_view(*window);
  ASSERT_TRUE(wait_for_page(view));
  evaluate(view, R"(
    window.picked = [];
    const pageAnswer = window.__quindle_bridge_answer;
    window.__quindle_bridge_answer = (id, ok, value) => {
      if (typeof id === 'string') window.picked.push([id, ok, value]);
      else pageAnswer(id, ok, value);
    };
    true;
  )");

  // One pick: the folder sent as the start, the button pressed, and the value the page must get.
  // Cancelling is not an error, so it answers null with ok still true.
  struct Case {
    const char* id;
    fs::path asked;
    gint response;
    json answer;
  };
  // A folder not made yet opens at the nearest folder that is there.
  const Case cases[] = {
      {"chosen", start, GTK_RESPONSE_ACCEPT, start.string()},
      {"cancelled", start, GTK_RESPONSE_CANCEL, nullptr},
      {"not made yet", start / "Schedule I" / "Mods", GTK_RESPONSE_CANCEL, nullptr}};
  for (const auto& c : cases) {
    json message = {{"id", c.id}, {"name", "pick_folder"}, {"args", {{"start", c.asked.string()}}}};
    evaluate(view, "window.webkit.messageHandlers.quindle.postMessage(" +
                       json(message.dump()).dump() + "); true");
    ASSERT_TRUE(spin_until([] { return open_chooser() != nullptr; })) << c.id;
    auto* chooser = open_chooser();
    // The chooser takes up its folder a little later, so ask until it is there; accepting too
    // early could answer another folder. All three cases end at the same start folder, since the
    // last one falls back to it. Each query returns newly allocated text, or null, hence the free
    // on each pass.
    ASSERT_TRUE(spin_until([&] {
      char* folder = gtk_file_chooser_get_current_folder(chooser);
      bool there = folder && folder == start.string();
      g_free(folder);
      return there;
    })) << c.id;
    // Has the same effect as pressing the button, without needing a pointer on the display.
    gtk_dialog_response(GTK_DIALOG(chooser), c.response);
    // The shift takes the answer out of the list, so the next case finds it empty. The length test
    // keeps passes before the answer arrives from matching.
    EXPECT_TRUE(page_reaches(view, "window.picked.length > 0 && window.picked.shift()",
                             json::array({c.id, true, c.answer})));
  }
}

TEST(Window, PageStorageOutlivesTheWindow) {
  {
    // The inner block destroys this window before the second one opens, so the value cannot come
    // from a view that is still alive.
    auto window = quindle::shell::open_window(quindle::app::app_commands());
    auto* view = quindle::shell::web_view(*window);
    ASSERT_TRUE(wait_for_page(view));
    evaluate(view, "localStorage.setItem('quindle_run_at_startup', 'true'); true");
  }
  auto window = quindle::shell::open_window(quindle::app::app_commands());
  auto* view = quindle::shell::web_view(*window);
  ASSERT_TRUE(wait_for_page(view));
  // Page storage holds text only, so the value comes back as the string and not as a JSON true.
  EXPECT_EQ(evaluate(view, "localStorage.getItem('quindle_run_at_startup')"), "true");
  // The data folder is the one main sets as XDG_DATA_HOME, so page storage stays inside the test's
  // own tree.
  EXPECT_TRUE(fs::is_directory(test_root / "data" / "Quindle" / "webview"));
}

// Writes a picture of the whole page in the view to a PNG file.
void save_snapshot(WebKitWebView* view, const std::string& target) {
  // The view draws through its own compositor, so the picture comes from the view itself.
  cairo_surface_t* picture = nullptr;
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        *static_cast<cairo_surface_t**>(data) =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
      },
      &picture);
  // The callback sets the picture while the loop turns. If taking it failed the pointer stays
  // null, the wait runs out and the assertion reports it.
  ASSERT_TRUE(spin_until([&] { return picture != nullptr; }));
  EXPECT_EQ(cairo_surface_write_to_png(picture, target.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(picture);
}

// A first start in a home where Steam has the game installed and a Proton prefix with a save: the
// fields hold what was found, waiting to be saved, with the end of each long path in view. With
// QUINDLE_SCREENSHOT set, the picture goes beside that file as first-start.png.
TEST(Window, FirstStartFillsTheFoldersFoundInSteam) {
  // Folders stored by an earlier test would fill the fields in place of the ones found.
  store_settings(json::object());
  auto steam = test_root / "home/.local/share/Steam";
  auto save = steam /
              "steamapps/compatdata/3164500/pfx/drive_c/users/steamuser/AppData/LocalLow/TVGS/"
              "Schedule I/Saves/76561198000000000";
  auto mods = steam / "steamapps/common/Schedule I/Mods";
  fs::create_directories(save / "SaveGame_1");
  std::ofstream(save / "SaveGame_1/Money.json") << R"({"LifetimeEarnings": 1200})";
  fs::create_directories(mods);
  // The installdir entry names the game's folder below steamapps/common, so it must agree with the
  // mods path above.
  std::ofstream(steam / "steamapps/appmanifest_3164500.acf")
      << "\"AppState\"\n{\n\t\"StateFlags\"\t\t\"4\"\n\t\"installdir\"\t\t\"Schedule I\"\n}\n";

  auto window = quindle::shell::open_window(quindle::app::app_commands());
  auto* view = quindle::shell::web_view(*window);
  // Only this check waits. Those after it read once and rely on the page having filled the rest by
  // the time the save path shows.
  EXPECT_TRUE(page_reaches(view, "document.getElementById('save-path').value", save.string()));
  EXPECT_EQ(evaluate(view, "document.getElementById('mods-path').value"), mods.string());
  EXPECT_EQ(evaluate(view, "document.getElementById('found-note').textContent"),
            "Found your save folder in the Proton prefix of Steam library " + steam.string() +
                " and the mods folder in Steam library " + steam.string() +
                ". Check them, then press \u201cSave settings\u201d.");
  // The field is narrower than the path; its end, with the Steam ID, is what shows.
  EXPECT_EQ(evaluate(view,
                     "(() => { const f = document.getElementById('save-path');"
                     " return f.scrollWidth > f.clientWidth && f.scrollLeft > 0; })()"),
            true);
  EXPECT_EQ(evaluate(view, "document.getElementById('save-path').placeholder"),
            "\u2026/steamapps/compatdata/3164500/pfx/\u2026/Saves/ID");
  if (const char* target = std::getenv("QUINDLE_SCREENSHOT")) {
    // A condition that never holds turns spin_until into a pause of one second during which the
    // main loop keeps running, so the page can finish painting.
    spin_until([] { return false; }, 1000ms);
    save_snapshot(view, (fs::path(target).parent_path() / "first-start.png").string());
  }
  std::error_code ignored;
  // The home is shared, so a game left here would be found by the windows of later tests.
  fs::remove_all(steam, ignored);
}

// Saves a picture of the whole page in the window when QUINDLE_SCREENSHOT names a PNG file.
TEST(Window, Screenshot) {
  const char* target = std::getenv("QUINDLE_SCREENSHOT");
  if (!target) GTEST_SKIP() << "set QUINDLE_SCREENSHOT=<file.png> to take one";
  // Real folders, so the page has times to show: the cloud holds a newer save, the PC newer mods.
  auto home = test_root / "home";
  auto save = home / ".local/share/Steam/steamapps/compatdata/Schedule I/Saves/76561198000000000";
  auto mods = home / "Games/Schedule I/Mods";
  auto cloud = home / "GoogleDrive/ScheduleISync";
  auto now = fs::file_time_type::clock::now();
  // The ages count back from now. The save is 48 hours old here and 3 in the cloud, so the cloud
  // is newer; the mods are 1 hour old here and 30 in the cloud, so the PC is newer.
  for (auto [file, age] : {std::pair{save / "SaveGame_1/Game.json", 48h},
                           {mods / "Tweaks.dll", 1h},
                           {cloud / "Save/SaveGame_1/Game.json", 3h},
                           {cloud / "Mods/Tweaks.dll", 30h}}) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "{}";
    // Set after the text is written, because writing would bring the time back to now. The stream
    // above is a temporary and is already closed.
    fs::last_write_time(file, now - age);
  }
  store_settings(
      {{"save_path", save.string()}, {"mods_path", mods.string()}, {"cloud_path", cloud.string()}});
  auto window = quindle::shell::open_window(quindle::app::app_commands());
  auto* view = quindle::shell::web_view(*window);
  ASSERT_TRUE(
      page_reaches(view, "document.getElementById('sync-status').textContent !== ''", true));
  spin_until([] { return false; }, 1500ms);
  save_snapshot(view, target);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Settings, web view data and the desktop's URL handler all point into a fresh folder.
  std::string pattern = (fs::temp_directory_path() / "quindle-window-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a string it may write to, and it creates the
  // folder under a name not yet taken.
  if (!mkdtemp(pattern.data())) return 1;
  test_root = pattern;
  // These must be set before GTK starts and the first window opens, because GLib looks up the
  // user's folders once and remembers them.
  for (auto [variable, folder] : {std::pair{"HOME", "home"},
                                  {"XDG_CONFIG_HOME", "config"},
                                  {"XDG_DATA_HOME", "data"},
                                  {"XDG_CACHE_HOME", "cache"}}) {
    fs::create_directories(test_root / folder);
    setenv(variable, (test_root / folder).c_str(), 1);
  }
  fs::create_directories(test_root / "bin");
  {
    // The inner block closes the file, so the whole script is on disk before anything runs it.
    std::ofstream opener(test_root / "bin" / "xdg-open");
    // Writes the arguments as one line per call. It appends, so openers that run side by side add
    // to the file and do not replace each other's lines.
    opener << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << opened_urls_file().string() << "'\n";
  }
  // Without the execute permission the script could not be started as a program.
  fs::permissions(test_root / "bin" / "xdg-open", fs::perms::owner_all);
  // The web processes may outlive the folder by a moment at exit.
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
  // Put in front so that this xdg-open is found before the desktop's own, while the rest of the
  // path stays for other programs.
  setenv("PATH", ((test_root / "bin").string() + ":" + std::getenv("PATH")).c_str(), 1);

  // The checking form returns false without a display, where gtk_init would end the program before
  // the hint could be printed.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::cerr << "no display: run under xvfb-run -a\n";
    return 1;
  }
  // The status is kept so that the folder can be removed first. A removal that fails is ignored
  // and does not change the outcome of the run.
  int status = RUN_ALL_TESTS();
  std::error_code ignored;
  fs::remove_all(test_root, ignored);
  return status;
}

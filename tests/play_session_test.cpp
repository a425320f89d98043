// Play sessions between two PCs, end to end through quindle-cli in both modes: while wrap runs a
// game on one PC, the other sees who is playing and cannot upload its save over that session;
// wrap outlives the signals a game is stopped with and uploads; a wrap killed outright leaves a
// stale session another PC can take over and an upload the next run offers first.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "game/save_progress.h"
#include "record/guard.h"
#include "support/cli.h"
#include "support/os.h"
#include "support/scoped_env.h"
#include "support/storage_server.h"
#include "support/temp_tree.h"
#include "support/two_pcs.h"

// Runs quindle-cli as real processes and judges it by what it leaves behind: exit codes, JSON
// answers, wrap.log and the stored files. Two PCs are set up on one shared store, a folder or a
// test bucket, and commands that end by themselves run through cli and invoke, while a wrap whose
// game must still be running is held by Background. Games are shell one-liners that speak to the
// test through files: they create one after writing the save and end when another appears. Tests
// therefore poll with eventually for a file or status before they act. The last two tests stand
// apart from the fixture, each with a home of its own.
extern char** environ;

namespace quindle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::write_file;

constexpr auto key = "sb_secret_play_session";
// Searched for in the error output of push and compared whole with the text of the JSON refusal,
// so both have to use this wording. The name in it is the player_name that SetUp gives to a alone.
constexpr auto lease_refusal =
    "Ann is playing right now \u2013 uploading now would overwrite that session";

// Waits until the condition holds, looking every 50 ms; false when it did not within the time.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds within) {
  // The condition is looked at before the clock, so one that already holds costs no sleep and a
  // time of zero still gets one look. The call can overrun its time by a sleep and by however long
  // the condition itself takes.
  auto until = std::chrono::steady_clock::now() + within;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// quindle-cli started in a process group of its own, as Steam starts a game's launch command,
// and left running; output goes nowhere.
class Background {
 public:
  explicit Background(const std::vector<std::string>& args) {
    std::vector<std::string> text = {QUINDLE_CLI};
    text.insert(text.end(), args.begin(), args.end());
    // argv points into the strings of text, so text has to be complete before the first pointer is
    // taken and must live until the spawn.
    std::vector<char*> argv;
    for (auto& arg : text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 makes the child's own pid its group id. That is why signal_group can address the
    // negated pid and reach the game that wrap starts as well.
    posix_spawnattr_setpgroup(&attributes, 0);
    // As Steam or a terminal starts it, whatever the test runner ignores.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal_number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP})
      sigaddset(&defaults, signal_number);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // The group and the default signals set above count only with these flags. A signal ignored by
    // the test runner would otherwise stay ignored in wrap and its game, across exec.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    // posix_spawn returns the error number instead of setting errno. On failure pid_ goes back to
    // -1, which started and the destructor take as no process.
    if (::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  // Kills the whole group, so a failed assertion leaves no game looping. Once wait has recorded an
  // end nothing is sent, as the pid is reaped by then; a test that uses kill_wrap has to stop the
  // game itself with signal_group.
  ~Background() {
    if (pid_ > 0 && !status_) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // A copy would kill and reap the same process a second time.
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  bool started() const { return pid_ > 0; }
  // To the whole group, wrap and the game alike.
  void signal_group(int signal_number) const { ::kill(-pid_, signal_number); }
  // To wrap alone, as a kill of its process does.
  void kill_wrap() const { ::kill(pid_, SIGKILL); }
  // The exit status, once it ended within the time: 128 + N for signal N.
  std::optional<int> wait(std::chrono::milliseconds within) {
    // The result of eventually is not needed: status_ stays empty when the time runs out. WNOHANG
    // makes waitpid return 0 while wrap still runs, which counts as not yet.
    eventually(
        [&] {
          int status = 0;
          if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
          // A wrap killed by SIGTERM (15) and one that exits with 143 by itself both read 143
          // here, so a test that has to tell them apart must also look at the log or the upload.
          status_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
          return true;
        },
        within);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  // Also marks the process as reaped, which keeps the destructor from signalling its pid.
  std::optional<int> status_;
};

using test::cli;
using test::invoke;
using test::Mode;
using test::mode_name;
using test::Pc;

// GoogleTest builds a new fixture for each test and mode, so no stored session or save carries
// over. The server runs in folder mode too, where no config points to it.
class PlaySessions : public testing::TestWithParam<Mode> {
 public:
  test::StorageServer server{key};
  test::TempDir drive;
  test::TempDir scratch;
  Pc a, b;

  // Configures both PCs through the program's own set_config and then seeds the store from a. A
  // failed ASSERT here keeps the test body from running.
  void SetUp() override {
    for (const Pc* pc : {&a, &b}) {
      nlohmann::json config = {{"save_path", pc->save.string()}, {"mods_path", pc->mods.string()}};
      if (supabase()) {
        config["supabase_url"] = server.url();
        config["supabase_key"] = key;
        config["bucket_name"] = server.bucket();
      } else {
        config["cloud_path"] = drive.path().string();
      }
      if (pc == &a) config["player_name"] = "Ann";
      auto saved = invoke(*pc, "set_config", nlohmann::json{{"config", config}}.dump());
      ASSERT_EQ(saved.exit_code, 0) << saved.err;
    }
    // A and B start from the same world.
    write_file(a.save / "SaveGame_1/Money.json", R"({"LifetimeEarnings":1000})");
    write_file(a.mods / "Mods/Example.dll", "dll");
    // Leaves 1000 as the cloud's earnings, the mark against which 9000 from the game and 1500 from
    // B's offline play are told apart.
    ASSERT_EQ(cli(a, {"push"}).exit_code, 0);
    ASSERT_EQ(cli(b, {"pull"}).exit_code, 0);
  }

  bool supabase() const { return GetParam() == Mode::supabase; }

  // Starts a new command each time, so polling it shows the present state. Output that is not JSON
  // gives a discarded value instead of an exception from the parser.
  nlohmann::json status(const Pc& pc) const {
    auto output = invoke(pc, "get_sync_status");
    EXPECT_EQ(output.exit_code, 0) << output.err;
    return nlohmann::json::parse(output.out, nullptr, false);
  }
  // wrap on that PC in the background, running a game that has played when `played` exists.
  std::unique_ptr<Background> wrap(const Pc& pc, std::vector<std::string> options,
                                   const std::string& game) const {
    // Background hands on this process's environment and is told nothing else about the PC, so env
    // has to be in place until the process is started.
    auto env = pc.env();
    std::vector<std::string> args = {"wrap"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"--", "/bin/sh", "-c", game});
    auto started = std::make_unique<Background>(args);
    EXPECT_TRUE(started->started());
    return started;
  }
  // A game that earns 9000, says so in a file, and plays on until `quit` appears.
  std::string game_until(const fs::path& quit) const {
    // The save is written before the played file is touched, so a test that sees the file knows
    // that 9000 is on disk. Given a quit file that no one creates, the game runs until a signal
    // ends it.
    return "printf '{\"LifetimeEarnings\":9000}' > '" +
           (a.save / "SaveGame_1/Money.json").string() + "'; touch '" +
           (scratch / "played").string() + "'; while [ ! -e '" + quit.string() +
           "' ]; do sleep 0.05; done";
  }
  bool played() const { return fs::exists(scratch / "played"); }

  std::optional<double> cloud_earnings() const {
    // Reads the store directly instead of asking quindle-cli. With no archive in the bucket the
    // result is empty, which equals no number, so a comparison with 1000 or 9000 fails.
    if (!supabase()) return game::read_lifetime_earnings(drive / "Save");
    auto bytes = server.object("Save.zip");
    if (!bytes) return std::nullopt;
    return game::archive_progress(*bytes).lifetime_earnings;
  }
  bool lease_stored() const {
    // Tells only that a session is stored, be it live or stale; the live field of the status tells
    // those two apart.
    return supabase() ? server.object("Session.json").has_value()
                      : fs::exists(drive / "Session.json");
  }
  // Stays 0 in folder mode, where the server gets no requests. There a comparison of two counts
  // shows nothing, and cloud_earnings has to prove that no upload happened.
  std::size_t save_uploads() const {
    std::size_t count = 0;
    for (const auto& request : server.requests())
      count += request.method == "POST" && request.target.ends_with("/Save.zip");
    return count;
  }
  std::string log(const Pc& pc) const { return test::read_file(pc.data() / "wrap.log"); }
};

TEST_P(PlaySessions, AFriendInAGameHoldsOffAnUploadOfTheSave) {
  auto quit = scratch / "quit";
  auto game = wrap(a, {}, game_until(quit));
  ASSERT_TRUE(eventually([&] { return played(); }, 5s));

  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return status(b)["session"].is_object(); }, 2s));
  // Not covered by the wait above: its last look may begin inside the two seconds and succeed
  // after them.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  auto session = status(b)["session"];
  EXPECT_EQ(session["player"], "Ann");
  EXPECT_EQ(session["live"], true);
  EXPECT_EQ(session["this_pc"], false);
  EXPECT_EQ(status(a)["session"]["this_pc"], true);
  auto shown = cli(b, {"status"});
  EXPECT_NE(shown.out.find("Ann is playing since "), std::string::npos) << shown.out;

  // B played offline meanwhile: an upload would lose one of the two sessions.
  write_file(b.save / "SaveGame_1/Money.json", R"({"LifetimeEarnings":1500})");
  // Counted after SetUp's push, so only an upload by the refused push could change the number.
  auto uploads = save_uploads();
  auto pushed = cli(b, {"push", "save"});
  EXPECT_EQ(pushed.exit_code, 3);
  EXPECT_NE(pushed.err.find(lease_refusal), std::string::npos) << pushed.err;
  EXPECT_EQ(save_uploads(), uploads);
  EXPECT_EQ(cloud_earnings(), 1000);
  // The same refusal through the JSON call, which carries a reason for programs beside the text
  // for people.
  auto answer = nlohmann::json::parse(invoke(b, "do_sync_push").out, nullptr, false);
  EXPECT_EQ(answer["refusal"]["reason"], "session") << answer;
  EXPECT_EQ(answer["refusal"]["text"], lease_refusal);
  EXPECT_EQ(answer["session"]["player"], "Ann");

  // A fetch goes on, with a word about the game.
  auto pulled =
      nlohmann::json::parse(invoke(b, "do_sync_pull", R"({"target":"mods"})").out, nullptr, false);
  EXPECT_EQ(pulled["ok"], true);
  EXPECT_NE(pulled["message"].get<std::string>().find("Ann is playing right now"),
            std::string::npos)
      << pulled;

  // The file would be the only trace of B's program, so its absence shows that the strict wrap
  // refused before starting it. The refusal is still recorded as B's last wrap.
  auto not_started = scratch / "b-started";
  auto strict =
      cli(b, {"wrap", "--strict", "--", "/bin/sh", "-c", "touch '" + not_started.string() + "'"});
  EXPECT_EQ(strict.exit_code, 3) << strict.err;
  EXPECT_FALSE(fs::exists(not_started));
  EXPECT_EQ(status(b)["last_wrap"]["started"], false);

  // Lets the game end by itself. Wrap uploads and gives up its session before it exits, so once
  // wait returns the checks below need no polling.
  write_file(quit, "");
  EXPECT_EQ(game->wait(20s), 0);
  EXPECT_EQ(cloud_earnings(), 9000);
  EXPECT_FALSE(lease_stored());
  EXPECT_TRUE(status(b)["session"].is_null());
  EXPECT_TRUE(status(a)["pending_upload"].is_null());
  EXPECT_EQ(status(a)["last_wrap"]["upload"]["outcome"], "done");
}

TEST_P(PlaySessions, WrapOutlastsTheSignalsThatStopTheGame) {
  for (int signal_number : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    // The file left by the first round would end the wait below before the second game has written
    // its save.
    fs::remove(scratch / "played");
    write_file(a.save / "SaveGame_1/Money.json", R"({"LifetimeEarnings":1000})");
    // The first round leaves 9000 in the cloud. Forcing 1000 back over it makes the 9000 checked
    // below proof of this round's upload.
    ASSERT_EQ(cli(a, {"push", "save", "--force"}).exit_code, 0);
    auto game = wrap(a, {"--no-pull"}, game_until(scratch / "never"));
    ASSERT_TRUE(eventually([&] { return played(); }, 5s));
    game->signal_group(signal_number);
    // Wrap passes on how its game ended: 143 for SIGTERM (15), 129 for SIGHUP (1). The upload and
    // the log line below show that wrap itself outlived the signal.
    EXPECT_EQ(game->wait(20s), 128 + signal_number);
    EXPECT_EQ(cloud_earnings(), 9000);
    EXPECT_FALSE(lease_stored());
    EXPECT_NE(log(a).find("program exited with status " + std::to_string(128 + signal_number)),
              std::string::npos);
  }
}

TEST_P(PlaySessions, AWrapKilledOutrightLeavesAStaleSessionAndItsUploadToTheNextRun) {
  // The short limits let the session go stale within the wait further down, and a heartbeat below
  // the stale limit keeps it live as long as wrap runs.
  auto game = wrap(a, {"--no-pull", "--stale-after", "2", "--heartbeat", "1"},
                   game_until(scratch / "never"));
  ASSERT_TRUE(eventually([&] { return played(); }, 5s));
  ASSERT_TRUE(eventually([&] { return status(b)["session"]["live"] == true; }, 2s));
  // While the game runs its upload is due, not left behind.
  EXPECT_TRUE(status(a)["pending_upload"].is_null());
  // SIGKILL cannot be caught, so wrap neither uploads nor removes its session. The game is a
  // process of its own and stays in the group.
  game->kill_wrap();
  game->wait(5s);
  // The game plays on without its wrap: the upload is left behind, but not to be run while the
  // game may still save.
  auto left = status(a)["pending_upload"];
  ASSERT_TRUE(left.is_object()) << left;
  EXPECT_EQ(left["game_running"], true);
  EXPECT_NE(cli(a, {"status"}).out.find("still runs"), std::string::npos);
  // Wrap is already reaped, but the group lasts as long as the game is in it, so its id still
  // reaches the game.
  game->signal_group(SIGKILL);
  EXPECT_TRUE(eventually([&] { return status(a)["pending_upload"]["game_running"] == false; }, 5s));

  EXPECT_TRUE(eventually([&] { return status(b)["session"]["live"] == false; }, 6s));
  EXPECT_NE(cli(b, {"status"}).out.find("has gone quiet"), std::string::npos);
  // The same command is refused with 3 while the session is live; a stale one no longer holds it
  // off.
  EXPECT_EQ(cli(b, {"push", "save"}).exit_code, 0);
  auto taken_over = scratch / "b-played";
  auto strict = cli(b, {"wrap", "--strict", "--no-push", "--", "/bin/sh", "-c",
                        "touch '" + taken_over.string() + "'"});
  EXPECT_EQ(strict.exit_code, 0) << strict.err;
  EXPECT_TRUE(fs::exists(taken_over));
  // B's wrap took the place of A's stale session and removed it at its end.
  EXPECT_FALSE(lease_stored());

  // A's game earned 9000 and nothing uploaded it: the next status and wrap say so first.
  EXPECT_TRUE(status(a)["pending_upload"].is_object());
  EXPECT_NE(cli(a, {"status"}).out.find("ended before its upload"), std::string::npos);
  // The program run here earns nothing, so the 9000 found in the cloud afterwards can only be the
  // upload that the killed wrap left behind.
  auto next = cli(a, {"wrap", "--", "true"});
  EXPECT_EQ(next.exit_code, 0) << next.err;
  EXPECT_NE(log(a).find("uploading it first"), std::string::npos) << log(a);
  EXPECT_EQ(cloud_earnings(), 9000);
  EXPECT_TRUE(status(a)["pending_upload"].is_null());
}

TEST_P(PlaySessions, ASessionIsReleasedByHand) {
  auto game = wrap(a, {"--no-pull"}, game_until(scratch / "never"));
  // Waits for the stored session, not for the game, since that is what has to outlive the kill.
  ASSERT_TRUE(eventually([&] { return lease_stored(); }, 5s));
  // Wrap goes first: if it saw its game end, it would release the session itself.
  game->kill_wrap();
  game->signal_group(SIGKILL);
  game->wait(5s);
  auto released = cli(b, {"session", "release"});
  EXPECT_EQ(released.exit_code, 0) << released.err;
  EXPECT_NE(released.out.find("Released the session of Ann, playing since "), std::string::npos)
      << released.out;
  EXPECT_FALSE(lease_stored());
  // Releasing again is no error, only another message.
  EXPECT_EQ(cli(b, {"session", "release"}).out, "There is no play session to release.\n");
  EXPECT_EQ(cli(b, {"session"}).out, "No one is playing right now.\n");
}

INSTANTIATE_TEST_SUITE_P(BothModes, PlaySessions,
                         testing::Values(Mode::cloud_folder, Mode::supabase), mode_name);

TEST(PlaySession, ASecondInterruptStopsTheUploadAfterItsGraceLeavingNothingBehind) {
  test::IsolatedHome home;
  test::StorageServer server{key};
  auto save = home.root() / "game/Saves";
  auto mods = home.root() / "game/Mods";
  nlohmann::json config = {{"save_path", save.string()},
                           {"mods_path", mods.string()},
                           {"supabase_url", server.url()},
                           {"supabase_key", key},
                           {"bucket_name", server.bucket()}};
  ASSERT_EQ(test::invoke_cli("set_config", nlohmann::json{{"config", config}}.dump()).exit_code, 0);
  write_file(save / "SaveGame_1/Money.json", R"({"LifetimeEarnings":1000})");
  // Incompressible and more than the loopback's socket buffers hold, so that its upload is still
  // going out, and so cancellable, long after the interrupt; below the size sent in pieces.
  std::string noise;
  // The unsigned product wraps modulo 2^32, and the top byte is taken because the low bits of such
  // a generator repeat after short periods. The fixed seed gives the same bytes in every run.
  for (std::uint32_t x = 12345; noise.size() < 5'500'000;) {
    x = x * 1103515245 + 12345;
    noise += static_cast<char>(x >> 24);
  }
  write_file(save / "SaveGame_1/noise.bin", noise);
  server.set_rate(100'000);

  Background game({"wrap", "--no-pull", "--upload-grace", "1", "--", "/bin/sh", "-c", "exit 0"});
  auto log_file = home.data_home() / "Quindle/wrap.log";
  // An interrupt sent before this log line could meet the game instead of the upload.
  ASSERT_TRUE(eventually(
      [&] {
        return fs::exists(log_file) &&
               test::read_file(log_file).find("program exited") != std::string::npos;
      },
      10s));
  auto interrupted = std::chrono::steady_clock::now();
  game.signal_group(SIGINT);
  // The exit status is the game's 0, although the upload failed.
  EXPECT_EQ(game.wait(20s), 0);
  auto took = std::chrono::steady_clock::now() - interrupted;
  // At least one second shows that the upload was given its grace, and less than three that it was
  // cut off instead of sent to the end.
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 3s);
  auto log = test::read_file(log_file);
  EXPECT_NE(log.find("upload failed: Upload cancelled."), std::string::npos) << log;
  EXPECT_FALSE(server.object("Save.zip"));
  EXPECT_TRUE(test::names_with_prefix(save.parent_path(), ".quindle").empty());
  // is_empty throws for a missing folder, so the folder has to exist and hold nothing.
  EXPECT_TRUE(fs::is_empty(home.data_home() / "Quindle/transfers"));
  auto status = nlohmann::json::parse(test::invoke_cli("get_sync_status").out);
  EXPECT_TRUE(status["pending_upload"].is_object()) << status;
  EXPECT_EQ(status["last_wrap"]["upload"]["outcome"], "failed");
}

// A notification service on a private session bus that keeps what it is asked to show.
class NotificationService {
 public:
  // Each early return leaves ready_ false, on which the test skips itself. The destructor copes
  // with a half-built service because it checks each part before freeing it.
  NotificationService() {
    // The daemon goes on in the background, so what it prints goes to files, not to a pipe
    // that would stay open.
    auto address_file = files_ / "address";
    auto pid_file = files_ / "pid";
    // The shell takes the two paths after the script as $0 and $1 and opens them as descriptors 3
    // and 4, to which the daemon prints its address and pid. Without dbus-daemon it exits with 1.
    auto bus = test::run_program(
        "/bin/sh", {"-c",
                    "command -v dbus-daemon >/dev/null || exit 1; dbus-daemon --session --fork "
                    "--print-address=3 --print-pid=4 3>\"$0\" 4>\"$1\" </dev/null >/dev/null "
                    "2>&1",
                    address_file.string(), pid_file.string()});
    if (bus.exit_code != 0) return;
    // A line counts only with its newline, so a pid of 1234 caught half written as 12 reads as
    // empty and is polled again.
    auto line_of = [](const fs::path& file) {
      auto text = test::read_file(file);
      auto end = text.find('\n');
      return end == std::string::npos ? std::string() : text.substr(0, end);
    };
    if (!eventually([&] { return !line_of(address_file).empty() && !line_of(pid_file).empty(); },
                    5s))
      return;
    address_ = line_of(address_file);
    daemon_ = std::stoi(line_of(pid_file));
    GError* error = nullptr;
    // The message bus flag makes GLib send the Hello call that a bus expects before anything else.
    connection_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection_) {
      g_clear_error(&error);
      return;
    }
    // GDBus checks incoming calls against this description, so on_call gets only these three
    // methods, with arguments of these types.
    static constexpr auto interface_xml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";
    node_ = g_dbus_node_info_new_for_xml(interface_xml, nullptr);
    static const GDBusInterfaceVTable table = {on_call, nullptr, nullptr, {}};
    // Registered before the name is requested, so that a client that finds the name also finds the
    // object behind it.
    g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications",
                                      node_->interfaces[0], &table, this, nullptr, nullptr);
    auto owned = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
    ready_ = owned != nullptr;
  }
  ~NotificationService() {
    if (connection_) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    if (node_) g_dbus_node_info_unref(node_);
    // The daemon forked away and is no child of this process, so it is stopped by the pid it
    // printed and not waited for.
    if (daemon_ > 0) ::kill(daemon_, SIGTERM);
  }
  bool ready() const { return ready_; }
  const std::string& address() const { return address_; }
  // "<summary>\n<body>" of each notification so far.
  std::vector<std::string> shown() {
    // The connection's calls are dispatched in the thread-default main context: this one.
    while (g_main_context_iteration(nullptr, false)) {
    }
    // Taken only after the loop: on_call runs inside it on this same thread and locks the mutex
    // itself, so holding it there would deadlock.
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  // Each branch has to answer the invocation, or the caller would wait until its call times out.
  // The last argument is the service given at registration.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer self) {
    auto* service = static_cast<NotificationService*>(self);
    std::string name = method;
    if (name == "Notify") {
      const gchar *summary = nullptr, *body = nullptr;
      // With &s the string still belongs to parameters, so nothing is freed here and the text is
      // copied into shown_ before the call returns.
      g_variant_get_child(parameters, 3, "&s", &summary);
      g_variant_get_child(parameters, 4, "&s", &body);
      {
        std::lock_guard lock(service->mutex_);
        service->shown_.push_back(std::string(summary) + "\n" + body);
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
    } else if (name == "GetCapabilities") {
      const gchar* none[] = {nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", none));
    } else {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(ssss)", "test", "quindle", "1", "1.2"));
    }
  }

  test::TempDir files_;
  std::string address_;
  // Stays -1 until the pid is read. Only a positive value may be signalled, since kill takes 0 and
  // below as process groups.
  int daemon_ = -1;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  bool ready_ = false;
  std::mutex mutex_;
  std::vector<std::string> shown_;  // guarded by mutex_
};

TEST(PlaySession, AnUploadThatFailsAfterTheGameIsShownOnTheDesktop) {
  NotificationService service;
  if (!service.ready()) GTEST_SKIP() << "no private session bus could be started";
  test::IsolatedHome home;
  home.env().set("DBUS_SESSION_BUS_ADDRESS", service.address());
  auto save = home.root() / "game/Saves";
  // Nothing listens there: the upload after the game fails.
  test::TempDir nowhere;
  nlohmann::json config = {{"save_path", save.string()},
                           {"mods_path", (home.root() / "game/Mods").string()},
                           {"cloud_path", (nowhere / "file/Drive").string()}};
  // A plain file where the cloud path needs a folder: file/Drive cannot be created, whatever
  // rights the test runs with.
  write_file(nowhere / "file", "not a folder");
  ASSERT_EQ(test::invoke_cli("set_config", nlohmann::json{{"config", config}}.dump()).exit_code, 0);
  write_file(save / "SaveGame_1/Money.json", R"({"LifetimeEarnings":1000})");

  // The service answers while wrap waits for it, so wrap runs beside the main context here.
  std::optional<test::CliOutput> output;
  std::thread wrap([&] { output = test::run_cli({"wrap", "--no-pull", "--", "true"}); });
  std::vector<std::string> shown;
  // Each look also dispatches the waiting D-Bus calls, so wrap gets its answer. Waiting for its
  // end as well, not just for the first notification, lets a second one be seen by the count
  // below.
  eventually(
      [&] {
        shown = service.shown();
        return !shown.empty() && output.has_value();
      },
      20s);
  wrap.join();
  ASSERT_TRUE(output);
  EXPECT_EQ(output->exit_code, 0) << output->err;
  ASSERT_EQ(shown.size(), 1u) << output->err;
  // The newline ends the summary, so this compares the whole summary and not just its beginning.
  EXPECT_TRUE(shown[0].starts_with("Quindle: upload failed\n")) << shown[0];
  EXPECT_NE(shown[0].find("your progress stays on this PC"), std::string::npos) << shown[0];
}

}  // namespace
}  // namespace quindle

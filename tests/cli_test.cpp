// quindle-cli as players run it: the real binary against the local storage stand-in.
#include "support/cli.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "platform/disk.h"
#include "support/results.h"
#include "support/scoped_env.h"
#include "support/storage_server.h"
#include "support/temp_tree.h"

namespace quindle {
namespace {

namespace fs = std::filesystem;
using test::run_cli;
using test::write_file;

// The cloud side's usual upload time. make_local_save dates the local tree 3600 seconds earlier,
// so the cloud copy is the newer one unless a test redates it, and the printed times stay fixed
// because none of them comes from the clock.
constexpr std::int64_t base_time = 1'797'419'122;  // 2026-12-16T11:05:22Z
constexpr auto key = "sb_secret_cli_5e4d3c2b1a";
// Relative to a save's root. make_save puts one word here, so reading it back tells which copy
// ended up in the local folder or in the bucket.
constexpr auto inventory = "SaveGame_1/Players/0/Inventory.json";

// gmtime_r keeps the text in UTC even while a test has changed TZ. Whole seconds come in, so the
// milliseconds are a fixed .000: 1797419122 gives "2026-12-16T11:05:22.000Z".
std::string rfc3339(std::int64_t seconds) {
  std::time_t at = seconds;
  std::tm utc{};
  gmtime_r(&at, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
  return text;
}

void make_save(const fs::path& root, const std::string& earnings, const std::string& marker) {
  // The earnings go into the JSON unquoted, so they must be the text of a number: "100" gives
  // {"LifetimeEarnings":100}. Whether a pull or push is refused in these tests follows this
  // number, not the marker.
  write_file(root / "SaveGame_1/Money.json", R"({"LifetimeEarnings":)" + earnings + "}");
  write_file(root / inventory, marker);
}

// Must run after the last write to the tree, since writing dates files and folders to the present
// again. The iterator yields what lies below the root but not the root itself, hence the separate
// call for it.
void date_tree(const fs::path& root, std::int64_t seconds) {
  for (const auto& entry : fs::recursive_directory_iterator(root))
    test::set_mtime(entry.path(), seconds);
  test::set_mtime(root, seconds);
}

// A loopback address on which nothing listens.
std::string closed_port_url() {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so bind picks a free one and getsockname reports which. listen is not
  // called, and once the socket is closed a connection to that port is refused at once instead of
  // waiting for a timeout.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(listener);
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

// A player without the window: settings made with `config set`, folders in a private home.
struct Player {
  // Has to stay above save and mods: members are initialised in the order they are declared, and
  // both paths are built from home.root().
  test::IsolatedHome home;
  test::StorageServer server{key};
  fs::path save = home.root() / "game/Saves";
  fs::path mods = home.root() / "game/Mods";
  test::TempDir scratch;

  Player() {
    // Creates the game folder but neither Saves nor Mods inside it. The local save exists only
    // after make_local_save, and the mods folder stays missing, which the status test relies on
    // for its row of dashes.
    fs::create_directories(save.parent_path());
    set("save_path", save.string());
    set("mods_path", mods.string());
    set("supabase_url", server.url());
    set("supabase_key", key);
    set("bucket_name", server.bucket());
  }
  void set(const std::string& name, const std::string& value) {
    auto output = run_cli({"config", "set", name, value});
    EXPECT_EQ(output.exit_code, 0) << output.err;
    EXPECT_EQ(output.out, "");
  }
  // The bucket's Save.zip: a save with these earnings and marker, uploaded at that time.
  void put_save(const std::string& earnings, const std::string& marker, std::int64_t at) {
    auto tree = scratch / ("cloud-" + marker);
    make_save(tree, earnings, marker);
    auto bytes = archive::pack_folder(tree);
    // ASSERT leaves only this helper, not the calling test, and needs a void function. After a
    // failure here the bucket has no new Save.zip and the test's later checks run against that.
    ASSERT_TRUE(bytes) << bytes.error();
    server.put("Save.zip", *bytes, rfc3339(at));
  }
  // The local save, older than anything put into the bucket.
  void make_local_save(const std::string& earnings, const std::string& marker) {
    make_save(save, earnings, marker);
    // Dating comes after writing, or the files would carry the present time. The result is
    // 10:05:22Z against the cloud's usual 11:05:22Z.
    date_tree(save, base_time - 3600);
  }
  std::string cloud_marker() {
    auto bytes = server.object("Save.zip");
    if (!bytes) return "(no Save.zip)";
    auto tree = scratch / "unpacked";
    fs::remove_all(tree);
    auto unpacked = archive::unpack_archive(*bytes, tree);
    EXPECT_TRUE(unpacked) << unpacked.error();
    return test::read_file(tree / inventory);
  }
};

TEST(Cli, HelpAndVersion) {
  test::IsolatedHome home;
  auto version = run_cli({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "quindle-cli 0.1.0\n");

  auto help = run_cli({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  for (auto command : {"status", "pull", "push", "config", "wrap", "invoke", "--version"})
    EXPECT_NE(help.out.find(command), std::string::npos) << command;
  auto wrap_help = run_cli({"wrap", "--help"});
  EXPECT_EQ(wrap_help.exit_code, 0);
  for (auto option : {"--no-pull", "--no-push", "--strict", "%command%"})
    EXPECT_NE(wrap_help.out.find(option), std::string::npos) << option;

  // Usage errors share one shape: status 2, words on stderr, nothing on stdout. The empty list
  // stands for running the program with no command, and the last entry lacks the value to set.
  for (std::vector<std::string> wrong : std::vector<std::vector<std::string>>{
           {}, {"fetch"}, {"status", "--yaml"}, {"wrap"}, {"config", "set", "save_path"}}) {
    auto output = run_cli(wrong);
    EXPECT_EQ(output.exit_code, 2) << testing::PrintToString(wrong);
    EXPECT_NE(output.err, "");
    EXPECT_EQ(output.out, "");
  }
}

// The installer's own command: not among the players' commands, and on Linux, with no PATH of the
// user's own to change, refused.
TEST(Cli, PathIsTheInstallersAndRefusedOnLinux) {
  test::IsolatedHome home;
  auto help = run_cli({"--help"});
  // The line break and two spaces match a command at the start of its help line, so a word such as
  // save_path elsewhere does not count. Finding restore this way proves the pattern fits the
  // layout, without which the absence of path would mean nothing.
  EXPECT_NE(help.out.find("\n  restore "), std::string::npos) << help.out;
  EXPECT_EQ(help.out.find("\n  path "), std::string::npos) << help.out;
  for (const char* verb : {"add", "remove"}) {
    auto output = run_cli({"path", verb, "/opt/quindle"});
    EXPECT_EQ(output.exit_code, 1) << verb;
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err,
              "Linux keeps no PATH of the user's own to change: a shell's profile sets it\n");
  }
  for (std::vector<std::string> wrong : std::vector<std::vector<std::string>>{
           {"path"}, {"path", "add"}, {"path", "append", "/opt/quindle"}})
    EXPECT_EQ(run_cli(wrong).exit_code, 2) << testing::PrintToString(wrong);
}

TEST(Cli, ConfigShowsSettingsButNeverTheKey) {
  Player player;
  // An empty value and a missing one are different states: this shows as "(empty)" below while
  // player_name, which was not set, shows as "(not set)". Unsetting cloud_path later turns the
  // empty text into null.
  player.set("cloud_path", "");
  auto shown = run_cli({"config"});
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(shown.out.find(key), std::string::npos);
  EXPECT_EQ(shown.out, "save_path     " + player.save.string() + "\n" +      //
                           "mods_path     " + player.mods.string() + "\n" +  //
                           "cloud_path    (empty)\n" +                       //
                           "supabase_url  " + player.server.url() + "\n" +   //
                           "supabase_key  (set)\n" +                         //
                           "bucket_name   saves\n" +                         //
                           "player_name   (not set)\n");

  EXPECT_EQ(run_cli({"config", "unset", "supabase_key"}).exit_code, 0);
  EXPECT_EQ(run_cli({"config", "unset", "cloud_path"}).exit_code, 0);
  auto config = nlohmann::json::parse(test::invoke_cli("get_config").out);
  EXPECT_TRUE(config["supabase_key"].is_null());
  EXPECT_TRUE(config["cloud_path"].is_null());
  EXPECT_EQ(config["save_path"], player.save.string());
  EXPECT_NE(run_cli({"config"}).out.find("supabase_key  (not set)\n"), std::string::npos);

  // A relative folder would name another folder when Steam starts a game from its own.
  player.set("mods_path", "relative/Mods");
  config = nlohmann::json::parse(test::invoke_cli("get_config").out);
  EXPECT_EQ(config["mods_path"], (fs::current_path() / "relative/Mods").string());

  auto unknown = run_cli({"config", "set", "save_folder", "/x"});
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_NE(unknown.err.find("save_path"), std::string::npos);
  // Comparing the whole configuration with the one read before shows that the refused name neither
  // changed a setting nor added one.
  EXPECT_EQ(nlohmann::json::parse(test::invoke_cli("get_config").out), config);
}

TEST(Cli, StatusInLocalTimeAndAsJson) {
  Player player;
  // In POSIX TZ strings the number is what must be added to local time to reach UTC, so -3 lies
  // east of it: 11:05 UTC is shown as 14:05.
  player.home.env().set("TZ", "QDT-3");  // three hours ahead of UTC, no time zone files needed
  player.make_local_save("100", "local");
  // Replaces the hour's gap set by make_local_save with one minute, so the table shows 14:04
  // against 14:05 and the cloud still counts as newer.
  date_tree(player.save, base_time - 60);
  player.put_save("100", "cloud", base_time);

  auto table = run_cli({"status"});
  EXPECT_EQ(table.exit_code, 0) << table.err;
  EXPECT_EQ(table.out,
            "Folder  Local             Cloud             Newer  Path\n"
            "Save    16-12-2026 14:04  16-12-2026 14:05  cloud  " +
                player.save.string() +
                "\n"
                "Mods    \u2013                 \u2013                 \u2013      " +
                player.mods.string() + "\n");

  auto json = run_cli({"status", "--json"});
  EXPECT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.out, test::invoke_cli("get_sync_status").out);
  EXPECT_EQ(nlohmann::json::parse(json.out)["save_cloud_mtime"], base_time);
}

TEST(Cli, PullAndPushExitStatusTellsDoneFailedUsageAndRefused) {
  struct Case {
    const char* what;
    std::string local_earnings;  // the local save is an hour older than the cloud one
    std::string cloud_earnings;
    bool reachable;
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    // An empty text is a prefix of everything, so such a row leaves the wording open. Whether
    // stderr holds anything at all is checked separately: it must be empty exactly when the exit
    // status is 0.
    std::string err_starts;
    std::string cloud_after;
  };
  // Status 0 means done, 1 failed, 2 wrong usage and 3 refused by the guard. The guard stops the
  // copy with lower earnings from replacing the one with higher: 900 local against 200 in the
  // cloud refuses a pull but lets a push through, 100 against 200 does the reverse, and --force
  // overrides it.
  const Case cases[] = {
      {"fetch", "100", "200", true, {"pull"}, 0, "Save fetched from Supabase.\n", "", "cloud"},
      {"fetch refused",
       "900",
       "200",
       true,
       {"pull", "save"},
       3,
       "",
       "The cloud save appears to be behind your local save.",
       "cloud"},
      {"fetch forced",
       "900",
       "200",
       true,
       {"pull", "save", "--force"},
       0,
       "Save fetched from Supabase.\n",
       "",
       "cloud"},
      {"upload",
       "900",
       "200",
       true,
       {"push", "save"},
       0,
       "Save uploaded to Supabase.\n",
       "",
       "local"},
      {"upload refused",
       "100",
       "200",
       true,
       {"push"},
       3,
       "",
       "Your local save appears to be behind the cloud version.",
       "cloud"},
      {"upload forced",
       "100",
       "200",
       true,
       {"push", "--force"},
       0,
       "Save uploaded to Supabase.\n",
       "",
       "local"},
      {"storage unreachable", "100", "200", false, {"push"}, 1, "", "", "cloud"},
      {"unknown folder", "100", "200", true, {"pull", "saves"}, 2, "", "", "cloud"},
      {"unknown option", "100", "200", true, {"push", "--forced"}, 2, "", "", "cloud"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Player player;
    player.make_local_save(c.local_earnings, "local");
    player.put_save(c.cloud_earnings, "cloud", base_time);
    if (!c.reachable) player.set("supabase_url", closed_port_url());
    auto before = test::snapshot(player.save);

    auto output = run_cli(c.args);
    EXPECT_EQ(output.exit_code, c.exit_code) << output.err;
    EXPECT_EQ(output.out, c.out);
    EXPECT_TRUE(output.err.starts_with(c.err_starts)) << output.err;
    EXPECT_EQ(output.err.empty(), c.exit_code == 0) << output.err;
    EXPECT_EQ(player.cloud_marker(), c.cloud_after);
    bool fetched = c.exit_code == 0 && c.args[0] == "pull";
    EXPECT_EQ(test::read_file(player.save / inventory), fetched ? "cloud" : "local");
    if (c.exit_code != 0) {
      EXPECT_EQ(test::snapshot(player.save), before);
    }
  }
}

struct TerminalRun {
  // Stays -1 when the fork fails, and is set to -1 when the program was ended by a signal, so
  // neither can pass for a real exit status. The screen mixes stdout, stderr and the echo of what
  // was typed.
  int exit_code = -1;
  std::string screen;
};

// Runs quindle-cli on a pseudo-terminal and types the answer once it asks its question.
TerminalRun run_on_terminal(const std::vector<std::string>& args, const std::string& answer) {
  std::vector<std::string> argv_text = {QUINDLE_CLI};
  // The strings must all be in place before their data() pointers are taken, because growing the
  // vector moves them. execv also needs the null pointer at the end.
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int terminal = -1;
  // The child gets the pseudo-terminal as stdin, stdout and stderr, so the program finds a real
  // terminal where run_cli gives it none.
  pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  TerminalRun run;
  if (child < 0) return run;
  bool answered = false;
  for (;;) {
    pollfd ready{terminal, POLLIN, 0};
    // The minute limits each wait for more output, not the whole run.
    if (::poll(&ready, 1, 60'000) <= 0) break;
    char buffer[4096];
    auto got = ::read(terminal, buffer, sizeof buffer);
    if (got <= 0) break;  // EIO once the program has closed the terminal
    run.screen.append(buffer, static_cast<size_t>(got));
    // Searches everything read so far, since one read may end in the middle of the question. The
    // question stays in that text, so the flag is what prevents a second answer. An empty answer
    // still sends the line break, as pressing Enter would.
    if (!answered && run.screen.find("[y/N]") != std::string::npos) {
      auto line = answer + "\n";
      EXPECT_EQ(::write(terminal, line.data(), line.size()), static_cast<ssize_t>(line.size()));
      answered = true;
    }
  }
  ::close(terminal);
  // The terminal is closed before the wait: a program still sitting at it after a timeout gets a
  // hangup, rather than keeping waitpid blocked on a question nobody will answer.
  int status = 0;
  ::waitpid(child, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(Cli, GuardRefusalAsksOnATerminal) {
  struct Case {
    std::vector<std::string> args;
    std::string question;
    std::string answer;
    int exit_code;
    std::string local_after;
    std::string cloud_after;
  };
  // Upper and lower case y both agree; n and a bare Enter decline. Declining leaves both sides
  // untouched and ends with 3, the status of a refusal where nothing was asked.
  const Case cases[] = {
      {{"pull"}, "Fetch anyway? [y/N]", "y", 0, "cloud", "cloud"},
      {{"pull"}, "Fetch anyway? [y/N]", "n", 3, "local", "cloud"},
      {{"push", "save"}, "Upload anyway? [y/N]", "Y", 0, "local", "local"},
      {{"push", "save"}, "Upload anyway? [y/N]", "", 3, "local", "cloud"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " answered \"" + c.answer + "\"");
    Player player;
    // Pulling would lose the local lead; pushing would lose the cloud's.
    bool pull = c.args[0] == "pull";
    player.make_local_save(pull ? "900" : "100", "local");
    player.put_save("200", "cloud", base_time);

    auto run = run_on_terminal(c.args, c.answer);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.screen;
    EXPECT_NE(run.screen.find(c.question), std::string::npos) << run.screen;
    EXPECT_EQ(run.screen.find("PROGRESS_WARNING"), std::string::npos) << run.screen;
    EXPECT_EQ(test::read_file(player.save / inventory), c.local_after);
    EXPECT_EQ(player.cloud_marker(), c.cloud_after);
  }
}

TEST(Cli, PullOnATerminalShowsOneProgressLineAndErasesIt) {
  Player player;
  player.make_local_save("100", "local");
  auto tree = player.scratch / "cloud-big";
  make_save(tree, "200", "cloud");
  std::string noise;
  // The top byte of a 64-bit linear congruential generator is used because its low bits repeat
  // quickly. The bytes barely compress, so the archive stays near 600,000 bytes, and they are the
  // same on every run.
  for (std::uint64_t x = 1; noise.size() < 600'000;) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    noise.push_back(static_cast<char>(x >> 56));
  }
  write_file(tree / "SaveGame_1/blob.bin", noise);
  auto bytes = archive::pack_folder(tree);
  ASSERT_TRUE(bytes) << bytes.error();
  player.server.put("Save.zip", *bytes, rfc3339(base_time));
  // About a second of download, so the line is drawn several times.
  player.server.set_download_pace(12'000);

  // The local 100 is behind the cloud's 200, so no question is asked and the empty answer is not
  // typed.
  auto run = run_on_terminal({"pull", "save"}, "");
  EXPECT_EQ(run.exit_code, 0) << run.screen;
  EXPECT_NE(run.screen.find("Downloading Save.zip \u2013 "), std::string::npos) << run.screen;
  EXPECT_NE(run.screen.find(" MB/s"), std::string::npos) << run.screen;
  // Just before the message the line was blanked: carriage return, spaces, carriage return.
  auto message = run.screen.find("Save fetched from Supabase.");
  ASSERT_NE(message, std::string::npos);
  ASSERT_GE(message, 2u);
  EXPECT_EQ(run.screen.substr(0, message).find('\n'), std::string::npos)
      << "the progress line took more than one line: " << run.screen;
  EXPECT_EQ(run.screen[message - 1], '\r');
  // Starts at message - 2 to step over the carriage return directly before the message and find
  // the one that began the blanking. With the message at 20 and that one at 8, positions 9 to 18
  // must be 20 - 2 - 8 = 10 spaces.
  auto blank_start = run.screen.rfind('\r', message - 2);
  ASSERT_NE(blank_start, std::string::npos);
  EXPECT_EQ(run.screen.substr(blank_start + 1, message - 2 - blank_start),
            std::string(message - 2 - blank_start, ' '));

  // Without a terminal nothing but the answer is written; a friend uploads the save once more.
  player.server.set_download_pace(0);
  player.server.put("Save.zip", *bytes, rfc3339(base_time + 60));
  auto piped = run_cli({"pull", "save"});
  EXPECT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(piped.out, "Save fetched from Supabase.\n");
}

// The stand-in game: checks the fetched save is there, plays (changes it) and quits with 7. Its
// second argument must arrive as one word, untouched by any shell.
constexpr auto game_script =
    R"(grep -q cloud "$1/SaveGame_1/Players/0/Inventory.json" || exit 90
[ "$2" = 'two words; exit 91' ] || exit 92
printf played > "$1/SaveGame_1/Players/0/Inventory.json"
exit 7)";

TEST(Cli, WrapFetchesRunsTheGameAndUploads) {
  Player player;
  player.make_local_save("100", "local");
  player.put_save("200", "cloud", base_time);

  // With sh -c, the word after the script becomes $0, so "game" only fills that place; the save
  // folder is $1 and the text with the semicolon is $2.
  auto output = run_cli({"wrap", "--", "/bin/sh", "-c", game_script, "game", player.save.string(),
                         "two words; exit 91"});
  // The game's own status comes through unchanged. A 90 would mean the fetch had not finished
  // before the game started, a 92 that the second argument was altered on the way.
  EXPECT_EQ(output.exit_code, 7) << output.err;
  EXPECT_EQ(player.cloud_marker(), "played");
  EXPECT_EQ(output.out, "");

  auto log = test::read_file(player.home.data_home() / "Quindle/wrap.log");
  for (auto line : {"fetch: Save fetched from Supabase.", "program exited with status 7",
                    "upload: Save uploaded to Supabase."})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(log.find(key), std::string::npos);
}

TEST(Cli, WrapWithoutStorage) {
  struct Case {
    std::vector<std::string> options;
    std::string script;
    int exit_code;
    bool started;
  };
  // Without --strict a failed fetch or upload is logged and the game's status returned. With it, a
  // failed fetch gives 1 before the game starts, and a failed upload gives 1 only after a clean
  // exit, so the 4 stays a 4. A game ended by a signal gives 128 plus its number: SIGTERM is 15,
  // hence 143.
  const Case cases[] = {
      {{}, "exit 0", 0, true},
      {{}, "exit 5", 5, true},
      {{"--strict"}, "exit 0", 1, false},
      {{"--strict", "--no-pull"}, "exit 0", 1, true},  // the upload failed after a clean exit
      {{"--strict", "--no-pull"}, "exit 4", 4, true},
      {{"--no-pull", "--no-push"}, "kill -TERM $$", 128 + SIGTERM, true},
      // Ctrl-C sends SIGINT to the whole group: wrap stays to upload, the game gets it.
      {{"--no-pull"}, "kill -INT $PPID; sleep 1; exit 0", 0, true},
      {{"--no-pull"}, "kill -INT $$; sleep 5; exit 0", 128 + SIGINT, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options) + " " + c.script);
    Player player;
    player.set("supabase_url", closed_port_url());
    player.make_local_save("100", "local");
    auto marker = player.scratch / "started";
    std::vector<std::string> args = {"wrap"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // The marker's path is the script's $0. Touching it comes before the case's own script, so
    // even a game that kills itself leaves proof that it started.
    args.insert(args.end(), {"--", "/bin/sh", "-c", "touch \"$0\"; " + c.script, marker.string()});

    auto output = run_cli(args);
    EXPECT_EQ(output.exit_code, c.exit_code) << output.err;
    EXPECT_EQ(fs::exists(marker), c.started);
    auto log = test::read_file(player.home.data_home() / "Quindle/wrap.log");
    bool pushed = std::find(c.options.begin(), c.options.end(), "--no-push") == c.options.end();
    // An upload is tried after every game that started, whether it ended cleanly, with an error or
    // by a signal, unless --no-push is given. A game that --strict kept from starting has no
    // upload to fail.
    EXPECT_EQ(log.find("upload failed:") != std::string::npos, c.started && pushed) << log;
  }
}

TEST(Cli, WrapThatCannotStartTheProgram) {
  Player player;
  auto output = run_cli({"wrap", "--no-pull", "--no-push", "--", "/nonexistent/game"});
  EXPECT_EQ(output.exit_code, 127);
  EXPECT_NE(output.err.find("No such file or directory"), std::string::npos) << output.err;
}

TEST(Cli, AnOvergrownLogKeepsWholeNewestLines) {
  struct Case {
    std::string content;
    std::string kept;
  };
  // A line cut by the halfway point is dropped whole. "old\nnew\n" has 8 bytes and its second 4
  // are "new\n". The 17 bytes of the last case are halved inside the long line, and with no whole
  // line after that nothing is kept.
  const Case cases[] = {
      {"", ""},
      {"one line without end", ""},
      {"old\nnew\n", "new\n"},
      {"a\nb\nc\nd\n", "c\nd\n"},
      {"long first line\nx\n", "x\n"},
      {"x\nlong last line\n", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::newest_half(c.content), c.kept) << testing::PrintToString(c.content);
}

TEST(Cli, WrapLogStaysUnderItsLimit) {
  Player player;
  auto log_file = player.home.data_home() / "Quindle/wrap.log";
  // Each line is 100 bytes with its line break, so the loop stops at 10,486 lines or 1,048,600
  // bytes, just past 1 MiB.
  std::string old_line(99, 'x');
  old_line += '\n';
  std::string old_log;
  while (old_log.size() < 1024 * 1024) old_log += old_line;
  write_file(log_file, old_log);

  auto output = run_cli({"wrap", "--no-pull", "--no-push", "--", "/bin/true"});
  EXPECT_EQ(output.exit_code, 0) << output.err;
  auto log = test::read_file(log_file);
  EXPECT_LT(log.size(), 1024u * 1024u);
  // Half of the old log is 524,300 bytes, above the 409,600 required here, so a log that was
  // simply emptied would fail. A cut inside a line would fail the next check, since the first line
  // would be short of its 99 letters.
  EXPECT_GT(log.size(), 400u * 1024u);
  EXPECT_TRUE(log.starts_with(old_line)) << log.substr(0, 200);
  EXPECT_NE(log.find("program exited with status 0\n"), std::string::npos);
}

}  // namespace
}  // namespace quindle

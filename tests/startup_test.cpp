/*
 * Runs the startup folder and run-at-login commands by name through invoke, then checks their
 * answers and what they leave on disk. Tests first point HOME, XDG_CONFIG_HOME or PATH at
 * temporary places, because the commands find the autostart folder and xdg-open through the
 * environment. A shell script stands in for xdg-open and logs its starts, so a test can wait for
 * the log or check that none appeared. The run-at-login tests read the written desktop entry back
 * and edit it as a desktop would.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/commands.h"
#include "platform/desktop.h"
#include "platform/places.h"
#include "support/os.h"
#include "support/results.h"
#include "support/scoped_env.h"

namespace quindle::app {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that does not exist reads as empty text, since nothing can be inserted from an unopened
// buffer; callers can therefore poll a log that has not been written yet.
std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Waits for a condition that another process brings about; the limit only keeps a fault from
// hanging the run.
template <class Done>
bool eventually(Done done) {
  for (int tries = 0; tries < 500; ++tries) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// A stand-in for the desktop's xdg-open, first on PATH: each start appends one line (a single
// write, so two starts cannot mix) with its pid, its argument count and its arguments.
struct FakeOpener {
  fs::path log;

  FakeOpener(test::TempDir& dir, test::ScopedEnv& env) : log(dir.path() / "opener.log") {
    auto bin = dir.path() / "bin";
    fs::create_directories(bin);
    // The temporary stream closes the script at the end of this statement, which matters because
    // Linux refuses to execute a file that is still open for writing.
    std::ofstream(bin / "xdg-open")
        << "#!/bin/sh\nprintf '%s %s %s\\n' $$ $# \"$*\" >> '" << log.string() << "'\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    env.set("PATH", bin.string() + ":" + std::getenv("PATH"));
  }
};

// True once the process is gone for good: neither running nor left as a zombie.
bool reaped(const std::string& pid) {
  struct stat info;
  // A zombie keeps its /proc directory until its parent waits for it, so a failing stat means the
  // child has been collected.
  return ::stat(("/proc/" + pid).c_str(), &info) != 0;
}

// XDG_CONFIG_HOME wins over HOME when it is set, not empty and valid UTF-8; otherwise the folder
// is .config/autostart under HOME. A trailing slash must not double: /tmp/q/config/ gives
// /tmp/q/config/autostart.
TEST(Startup, FolderIsTheAutostartFolderOfTheUsersConfig) {
  if (test::on_windows()) GTEST_SKIP() << "XDG autostart and xdg-open are Linux's";
  struct Case {
    const char* config_home;  // null: unset
    const char* home;
    Result<Json> answer;
  };
  const Case cases[] = {
      {"/tmp/q/config", "/tmp/q/home", Json("/tmp/q/config/autostart")},
      {"/tmp/q/config/", "/tmp/q/home", Json("/tmp/q/config/autostart")},
      {"/tmp/q/Spaced Folder", nullptr, Json("/tmp/q/Spaced Folder/autostart")},
      {"", "/tmp/q/home", Json("/tmp/q/home/.config/autostart")},
      {nullptr, "/tmp/q/home", Json("/tmp/q/home/.config/autostart")},
      {nullptr, nullptr, fail("HOME not set")},
      // A value that is not UTF-8 could not be answered intact; it counts as not set.
      {"/tmp/q/\xff", "/tmp/q/home", Json("/tmp/q/home/.config/autostart")},
      {"/tmp/q/\xff", "/tmp/q/\xfe", fail("HOME not set")},
  };
  for (const auto& c : cases) {
    test::ScopedEnv env;
    c.config_home ? env.set("XDG_CONFIG_HOME", c.config_home) : env.unset("XDG_CONFIG_HOME");
    c.home ? env.set("HOME", c.home) : env.unset("HOME");
    EXPECT_EQ(invoke("get_startup_folder", Json::object()), c.answer)
        << (c.config_home ? c.config_home : "(unset)");
  }
}

TEST(Startup, OpenStartsTheFileManagerOnTheFolderEachTimeAndLeavesNoZombie) {
  if (test::on_windows()) GTEST_SKIP() << "XDG autostart and xdg-open are Linux's";
  test::TempDir dir;
  test::ScopedEnv env;
  FakeOpener opener(dir, env);
  // The space in the name would show up as a second argument if the path went through a shell
  // unquoted.
  auto config = dir.path() / "My Config";
  env.set("XDG_CONFIG_HOME", config.string());

  // A missing folder is made first, so the file manager has something to show; the second open
  // finds it there.
  ASSERT_FALSE(fs::exists(config));
  EXPECT_EQ(invoke("open_startup_folder", Json::object()), Json(nullptr));
  EXPECT_TRUE(fs::is_directory(config / "autostart"));
  EXPECT_EQ(invoke("open_startup_folder", {{"ignored", 1}}), Json(nullptr));
  // The log may lag behind the answers. Each start ends its line with a newline, so two newlines
  // mean that both lines are complete.
  ASSERT_TRUE(eventually([&] {
    auto text = read_text(opener.log);
    return std::count(text.begin(), text.end(), '\n') == 2;
  }));

  std::istringstream lines(read_text(opener.log));
  std::string pid, count, argument;
  for (int start = 0; start < 2; ++start) {
    // The pid and count hold no spaces, so >> reads them; getline then takes the rest of the line
    // whole, as the path contains a space.
    ASSERT_TRUE(lines >> pid >> count && std::getline(lines >> std::ws, argument));
    // The joined arguments look alike whether or not the path was split at its space; only the
    // count tells, being 2 for a split path.
    EXPECT_EQ(count, "1");
    EXPECT_EQ(argument, (config / "autostart").string());
    EXPECT_TRUE(eventually([&] { return reaped(pid); })) << "xdg-open " << pid << " lingers";
  }
  EXPECT_FALSE(std::getline(lines, pid));
}

TEST(Startup, OpenWithoutAFolderFailsAndStartsNothing) {
  if (test::on_windows()) GTEST_SKIP() << "XDG autostart and xdg-open are Linux's";
  test::TempDir dir;
  test::ScopedEnv env;
  FakeOpener opener(dir, env);
  env.unset("XDG_CONFIG_HOME");
  env.unset("HOME");
  EXPECT_EQ(invoke("open_startup_folder", Json::object()), Result<Json>(fail("HOME not set")));
  // A start would happen in another process and could log late, so the absence of the log is
  // checked only after a pause.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fs::exists(opener.log));
}

TEST(Startup, OpenFailsWithTheSystemsTextWhenTheFolderCannotBeMadeAndStartsNothing) {
  if (test::on_windows()) GTEST_SKIP() << "XDG autostart and xdg-open are Linux's";
  test::TempDir dir;
  test::ScopedEnv env;
  FakeOpener opener(dir, env);
  // A regular file stands where the config folder should be, so creating autostart below it fails
  // with ENOTDIR, error 20.
  std::ofstream(dir.path() / "not-a-folder") << "x";
  env.set("XDG_CONFIG_HOME", (dir.path() / "not-a-folder").string());
  EXPECT_EQ(invoke("open_startup_folder", Json::object()),
            Result<Json>(fail("Not a directory (os error 20)")));
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fs::exists(opener.log));
}

TEST(Startup, OpenSaysWhenNoFileManagerCouldOpenTheFolderAndNamesIt) {
  if (test::on_windows()) GTEST_SKIP() << "XDG autostart and xdg-open are Linux's";
  test::TempDir dir;
  test::ScopedEnv env;
  env.set("XDG_CONFIG_HOME", dir.path().string());
  auto where = "; the folder is " + (dir.path() / "autostart").string();
  // Copied before PATH changes, because the pointer from getenv may not outlive a change of the
  // environment. The last script below needs this value again to find sleep.
  const std::string system_path = std::getenv("PATH");
  // This folder is never created, so the search for xdg-open ends with ENOENT, error 2.
  env.set("PATH", (dir.path() / "empty").string());
  EXPECT_EQ(invoke("open_startup_folder", Json::object()),
            Result<Json>(fail("No file manager found (xdg-open: No such file or directory (os "
                              "error 2))" +
                              where)));

  // xdg-open's own way to say that no program opens folders here.
  auto bin = dir.path() / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nexit 3\n";
  // The mode stays when the script is rewritten below, since that truncates the same file.
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  env.set("PATH", bin.string() + ":" + system_path);
  EXPECT_EQ(invoke("open_startup_folder", Json::object()),
            Result<Json>(fail(
                "No file manager could open the folder (xdg-open ended with status 3)" + where)));

  // A file manager that keeps xdg-open running is not waited for.
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nexec sleep 6\n";
  // exec turns the script into sleep itself, so the started process lives for 6 s; an answer in
  // under 5 s shows that the command did not wait for its end.
  auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(invoke("open_startup_folder", Json::object()), Json(nullptr));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
}

TEST(Startup, RunAtLoginWritesTheAutostartEntryAndReadsTheDesktopsState) {
  if (test::on_windows()) GTEST_SKIP() << "XDG autostart is Linux's; Windows has its own test";
  test::IsolatedHome home;
  auto entry = home.config_home() / "autostart" / "quindle.desktop";
  auto state = [&](bool enabled) { return Json{{"enabled", enabled}, {"entry", entry.string()}}; };
  EXPECT_EQ(invoke("get_run_at_login", Json::object()), state(false));

  EXPECT_EQ(invoke("set_run_at_login", {{"enabled", true}}), state(true));
  auto program = platform::program_beside_this_one("quindle");
  ASSERT_TRUE(program) << program.error();
  EXPECT_EQ(program->parent_path(), fs::read_symlink("/proc/self/exe").parent_path());
  EXPECT_EQ(read_text(entry),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Quindle\n"
            "Comment=Fetch the latest Schedule I save and mods at login\n"
            "Exec=\"" +
                program->string() + "\"\n" +
                "Icon=quindle\n"
                "Terminal=false\n"
                "X-GNOME-Autostart-enabled=true\n");

  // Desktops switch an entry off without removing it; the checkbox follows what they did.
  const std::pair<std::string, bool> switched[] = {
      {"Hidden=true\n", false},
      {"X-GNOME-Autostart-enabled = false\n", false},
      {"Hidden=false\n", true},
      {"[Desktop Action other]\nHidden=true\n", true},
  };
  // Each case writes this text plus one addition, so the cases do not build on each other. The
  // second repeats a key that is already there as true, and the added false counts; the fourth
  // puts Hidden into another group, where it says nothing about the entry itself.
  auto written = read_text(entry);
  for (const auto& [added, enabled] : switched) {
    std::ofstream(entry) << written << added;
    EXPECT_EQ(invoke("get_run_at_login", Json::object()), state(enabled)) << added;
  }
  // Ticking again writes the entry afresh, switched on.
  EXPECT_EQ(invoke("set_run_at_login", {{"enabled", true}}), state(true));
  EXPECT_EQ(read_text(entry), written);

  EXPECT_EQ(invoke("set_run_at_login", {{"enabled", false}}), state(false));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(invoke("set_run_at_login", {{"enabled", false}}), state(false));
}

TEST(Startup, RunAtLoginArgumentsAndFailures) {
  if (test::on_windows()) GTEST_SKIP() << "XDG autostart is Linux's";
  test::IsolatedHome home;
  EXPECT_EQ(invoke("set_run_at_login", Json::object()),
            Result<Json>(fail("invalid args `enabled` for command `set_run_at_login`: command "
                              "set_run_at_login missing required key enabled")));
  EXPECT_EQ(invoke("set_run_at_login", {{"enabled", "true"}}),
            Result<Json>(fail("invalid args `enabled` for command `set_run_at_login`: invalid "
                              "type: string \"true\", expected a boolean")));
  std::ofstream(home.root() / "a-file") << "x";
  home.env().set("XDG_CONFIG_HOME", (home.root() / "a-file").string());
  EXPECT_EQ(invoke("set_run_at_login", {{"enabled", true}}),
            Result<Json>(fail("Not a directory (os error 20)")));
  // Where no entry can be, none is.
  EXPECT_EQ(invoke("get_run_at_login", Json::object()),
            (Json{{"enabled", false},
                  {"entry", (home.root() / "a-file/autostart/quindle.desktop").string()}}));
  home.env().unset("XDG_CONFIG_HOME");
  home.env().unset("HOME");
  // Without either variable there is no path to report, so this is an error rather than enabled
  // false.
  EXPECT_EQ(invoke("get_run_at_login", Json::object()), Result<Json>(fail("HOME not set")));
}

TEST(Startup, AutostartEntryQuotesTheProgramByTheDesktopEntryRules) {
  if (test::on_windows()) GTEST_SKIP() << "XDG autostart is Linux's";
  test::IsolatedHome home;
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/bin/quindle", R"(Exec="/usr/bin/quindle")"},
      {"/opt/My Games/quindle", R"(Exec="/opt/My Games/quindle")"},
      // Inside quotes ", `, $ and \ take a backslash, which the string rules then double; a
      // literal % is doubled so it is no field code.
      {R"(/o/a"b`c$d\e%f)", R"(Exec="/o/a\\"b\\`c\\$d\\\\e%%f")"},
  };
  for (const auto& [program, exec] : cases) {
    // The comment holds a real line break, which must be written as a backslash and an n or it
    // would end the Comment line early.
    platform::LoginItem item{"quindle", "Quindle", "line\nbreak", program};
    ASSERT_TRUE(platform::add_login_item(item));
    auto text = read_text(home.config_home() / "autostart" / "quindle.desktop");
    // The line breaks around the text make it match a whole line. A backslash in the path shows
    // both rules at work: quoting makes two of it, the string rules four. A quote becomes one
    // backslash and the quote, then two backslashes and the quote.
    EXPECT_NE(text.find("\n" + exec + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nComment=line\\nbreak\n"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace quindle::app

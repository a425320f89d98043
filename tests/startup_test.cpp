#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/commands.h"
#include "support/os.h"
#include "support/scoped_env.h"

namespace quindle::app {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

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
    std::ofstream(bin / "xdg-open")
        << "#!/bin/sh\nprintf '%s %s %s\\n' $$ $# \"$*\" >> '" << log.string() << "'\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    env.set("PATH", bin.string() + ":" + std::getenv("PATH"));
  }
};

// True once the process is gone for good: neither running nor left as a zombie.
bool reaped(const std::string& pid) {
  struct stat info;
  return ::stat(("/proc/" + pid).c_str(), &info) != 0;
}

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
  auto config = dir.path() / "My Config";
  env.set("XDG_CONFIG_HOME", config.string());

  // A missing folder is made first, so the file manager has something to show; the second open
  // finds it there.
  ASSERT_FALSE(fs::exists(config));
  EXPECT_EQ(invoke("open_startup_folder", Json::object()), Json(nullptr));
  EXPECT_TRUE(fs::is_directory(config / "autostart"));
  EXPECT_EQ(invoke("open_startup_folder", {{"ignored", 1}}), Json(nullptr));
  ASSERT_TRUE(eventually([&] {
    auto text = read_text(opener.log);
    return std::count(text.begin(), text.end(), '\n') == 2;
  }));

  std::istringstream lines(read_text(opener.log));
  std::string pid, count, argument;
  for (int start = 0; start < 2; ++start) {
    ASSERT_TRUE(lines >> pid >> count && std::getline(lines >> std::ws, argument));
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
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fs::exists(opener.log));
}

TEST(Startup, OpenFailsWithTheSystemsTextWhenTheFolderCannotBeMadeAndStartsNothing) {
  if (test::on_windows()) GTEST_SKIP() << "XDG autostart and xdg-open are Linux's";
  test::TempDir dir;
  test::ScopedEnv env;
  FakeOpener opener(dir, env);
  std::ofstream(dir.path() / "not-a-folder") << "x";
  env.set("XDG_CONFIG_HOME", (dir.path() / "not-a-folder").string());
  EXPECT_EQ(invoke("open_startup_folder", Json::object()),
            Result<Json>(fail("Not a directory (os error 20)")));
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fs::exists(opener.log));
}

TEST(Startup, OpenFailsWithTheSystemsTextWhenNoFileManagerCanStart) {
  if (test::on_windows()) GTEST_SKIP() << "XDG autostart and xdg-open are Linux's";
  test::TempDir dir;
  test::ScopedEnv env;
  env.set("XDG_CONFIG_HOME", dir.path().string());
  env.set("PATH", (dir.path() / "empty").string());
  EXPECT_EQ(invoke("open_startup_folder", Json::object()),
            Result<Json>(fail("No such file or directory (os error 2)")));
}

}  // namespace
}  // namespace quindle::app

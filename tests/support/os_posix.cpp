/*
 * Gives the tests their POSIX environment, files, child programs and loopback sockets. Setup that
 * fails in make_temp_dir, set_mtime, run_program or the listeners throws, while accepting, sending
 * and receiving report failure through the returned number. run_program is the one with a fixed
 * order: make pipes, spawn, close its own write ends, read both streams to their end, then reap
 * the child. Descriptors handed out as int belong to the caller, who closes them with
 * close_socket.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "support/cli.h"
#include "support/os.h"
#include "support/temp_tree.h"

extern char** environ;

namespace quindle::test {
namespace fs = std::filesystem;

bool on_windows() { return false; }

std::optional<std::string> get_env(const std::string& name) {
  // A null answer means the variable is not set; a variable set to an empty text comes back as an
  // empty string.
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

void set_env(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void unset_env(const std::string& name) { ::unsetenv(name.c_str()); }

fs::path make_temp_dir() {
  // mkdtemp overwrites the six X in place, so this one string is first the pattern and then the
  // answer.
  std::string pattern = (fs::temp_directory_path() / "quindle-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

void set_mtime(const fs::path& path, std::int64_t seconds, long nanoseconds) {
  // UTIME_OMIT leaves the access time as it is; the second entry is the modification time.
  timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    throw std::runtime_error("cannot set the time of " + path.string());
}

std::int64_t mtime_nanoseconds(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  // 2 seconds and 5 nanoseconds give 2000000005.
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
}

CliOutput run_program(const std::string& program, const std::vector<std::string>& args) {
  // The strings must all be in place before pointers into them are taken, since a growing vector
  // would move them.
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // Only the two ends made its output go along: a daemon the program leaves behind must not keep
  // the other ends open, or the wait for the output's end never ends.
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 do not inherit close-on-exec, so descriptors 1 and 2 survive the exec
  // while the originals close.
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
  pid_t pid;
  int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  // The write ends are closed next even when the spawn failed: while this process held one, the
  // reads below would not see the end of the output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (spawned != 0) throw std::runtime_error("could not start " + program);

  CliOutput output;
  // Both pipes are watched together. Reading one to its end first could hang, with the child
  // blocked on the other, full pipe.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&output.out, &output.err};
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      // The closing of a pipe may come as POLLHUP without POLLIN; the read then returns 0 and ends
      // that stream.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      auto got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else {
        ::close(fds[i].fd);
        // poll skips entries with a negative descriptor, so the other stream can go on alone.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A program ended by a signal has no exit code and is reported as -1.
  output.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

bool make_fifo(const fs::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

std::uint64_t file_identity(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_ino;
}

std::function<void()> nest_past_path_limit(const fs::path& folder) {
  // A name of 250 characters fits the usual limit of 255. The loop makes 19 levels of 251
  // characters with their slash, 4769 in all, past Linux's 4096 for a path.
  const std::string name(250, 'd');
  std::vector<int> chain{::open(folder.c_str(), O_RDONLY | O_DIRECTORY)};
  while (chain.size() < 20) {
    // Each level is made and opened relative to its parent's descriptor, because the whole path
    // would soon be refused.
    EXPECT_EQ(::mkdirat(chain.back(), name.c_str(), 0700), 0);
    chain.push_back(::openat(chain.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
  }
  // Removal goes from the deepest level up, as a folder must be empty to be removed. The lambda
  // owns the open descriptors, so it is to be called once; the starting folder stays.
  return [chain, name] {
    for (size_t i = chain.size() - 1; i > 0; --i) {
      ::close(chain[i]);
      ::unlinkat(chain[i - 1], name.c_str(), AT_REMOVEDIR);
    }
    ::close(chain[0]);
  };
}

void as_ordinary_user(const fs::path& workspace, const std::function<void()>& body) {
  // Without root the body runs right here. As root it runs in a child process, so what it changes
  // in memory does not reach the caller.
  if (::geteuid() != 0) return body();
  constexpr uid_t nobody = 65534;
  // Others may pass through the parent folder but not list it, enough for the new user to reach
  // the workspace.
  fs::permissions(workspace.parent_path(), fs::perms::owner_all | fs::perms::others_exec);
  EXPECT_EQ(::chown(workspace.c_str(), nobody, nobody), 0);
  // The group changes before the user, since giving up root also gives up the right to change
  // groups. Failures inside the body show outside as exit code 1.
  EXPECT_EXIT(
      {
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) std::exit(2);
        body();
        std::exit(testing::Test::HasFailure() ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

void kill_self() {
  std::raise(SIGKILL);
  std::abort();
}

std::function<bool(int)> killed_by_kill_self() { return testing::KilledBySignal(SIGKILL); }

namespace {

// A TCP socket listening on 127.0.0.1 at a free port, with the address it got.
int listening_socket(int backlog, int& port, sockaddr_in& address) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, which lets the system choose a free one; getsockname then writes the chosen
  // port into the address.
  address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener, backlog) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("test storage server cannot listen on 127.0.0.1");
  port = ntohs(address.sin_port);
  return listener;
}

}  // namespace

int listen_on_loopback(int& port) {
  sockaddr_in address;
  return listening_socket(64, port, address);
}

int listen_without_room(int& port, int& filler) {
  sockaddr_in address;
  // A backlog of 0 holds one connection that is never accepted; the next handshake is dropped.
  int listener = listening_socket(0, port, address);
  filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The system completes this handshake without an accept, so connect returns while the connection
  // keeps occupying the queue.
  if (filler < 0 || ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("cannot fill the queue of 127.0.0.1:" + std::to_string(port));
  return listener;
}

int accept_within(int listener, int milliseconds) {
  pollfd waiting{listener, POLLIN, 0};
  if (::poll(&waiting, 1, milliseconds) <= 0) return -1;
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

long send_some(int connection, const char* data, std::size_t size) {
  // MSG_NOSIGNAL turns a vanished peer into an error result; otherwise SIGPIPE could end the test
  // process.
  return ::send(connection, data, size, MSG_NOSIGNAL);
}

long receive_some(int connection, char* data, std::size_t size) {
  return ::recv(connection, data, size, 0);
}

void close_socket(int socket) { ::close(socket); }

}  // namespace quindle::test

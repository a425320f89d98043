#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk.h"
#include "platform/linux_common.h"
#include "platform/os_error.h"
#include "platform/places.h"
#include "platform/process.h"

extern char** environ;

namespace quindle::platform {
namespace fs = std::filesystem;
using namespace detail;

namespace {

// The keyboard's interrupt and quit signals, which the terminal sends to the whole foreground
// process group: ignored here while the wrapped program runs, so only it decides what they do.
constexpr int keyboard_signals[] = {SIGINT, SIGQUIT};

// Ignores the keyboard signals for its lifetime and puts back what was there before.
class KeyboardSignalsIgnored {
 public:
  KeyboardSignalsIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    for (size_t i = 0; i < std::size(keyboard_signals); ++i)
      ::sigaction(keyboard_signals[i], &ignore, &previous_[i]);
  }
  ~KeyboardSignalsIgnored() {
    for (size_t i = 0; i < std::size(keyboard_signals); ++i)
      ::sigaction(keyboard_signals[i], &previous_[i], nullptr);
  }
  KeyboardSignalsIgnored(const KeyboardSignalsIgnored&) = delete;
  KeyboardSignalsIgnored& operator=(const KeyboardSignalsIgnored&) = delete;
  // The program gets the default action back, unless this process was itself started with the
  // signal ignored (as under nohup), which it then inherits as any child would.
  void reset_for_child(posix_spawnattr_t& attributes) const {
    sigset_t defaults;
    ::sigemptyset(&defaults);
    for (size_t i = 0; i < std::size(keyboard_signals); ++i)
      if (previous_[i].sa_handler != SIG_IGN) ::sigaddset(&defaults, keyboard_signals[i]);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  }

 private:
  struct sigaction previous_[std::size(keyboard_signals)]{};
};

}  // namespace

namespace {

// The state letter and the start time (in clock ticks after boot) of a process, from
// /proc/<id>/stat; nothing when there is no such process.
struct ProcessStat {
  char state = '?';
  std::uint64_t began = 0;
};

std::optional<ProcessStat> process_stat(std::int64_t id) {
  auto file = "/proc/" + std::to_string(id) + "/stat";
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  char buffer[1024];
  auto got = ::read(fd.get(), buffer, sizeof buffer - 1);
  if (got <= 0) return std::nullopt;
  std::string_view text(buffer, static_cast<std::size_t>(got));
  // The program's name, in brackets, may hold spaces and brackets of its own.
  auto name_end = text.rfind(')');
  if (name_end == std::string_view::npos) return std::nullopt;
  text.remove_prefix(name_end + 1);
  // After the name: state is the 3rd field of the line, starttime the 22nd.
  std::vector<std::string_view> fields;
  while (!text.empty() && fields.size() < 20) {
    auto start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    auto end = text.find(' ');
    fields.push_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
  }
  if (fields.size() < 20 || fields[0].empty()) return std::nullopt;
  ProcessStat stat{fields[0][0], 0};
  for (char digit : fields[19]) {
    if (digit < '0' || digit > '9') return std::nullopt;
    stat.began = stat.began * 10 + static_cast<std::uint64_t>(digit - '0');
  }
  return stat;
}

}  // namespace

Result<int> run_and_wait(const std::vector<std::string>& argv) { return run_and_wait(argv, {}); }

Result<int> run_and_wait(const std::vector<std::string>& argv,
                         const std::function<void(const ProgramMark&)>& started) {
  if (argv.empty()) return fail("no program given");
  auto args = spawn_arguments(argv);

  KeyboardSignalsIgnored ignored;
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  ignored.reset_for_child(attributes);
  pid_t child;
  int error = ::posix_spawnp(&child, args[0], nullptr, &attributes, args.data(), environ);
  ::posix_spawnattr_destroy(&attributes);
  if (error != 0) return fail(os_error(error));
  if (started) {
    auto stat = process_stat(child);
    started({child, stat ? stat->began : 0});
  }

  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return fail(os_error(errno));
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

bool still_running(const ProgramMark& program) {
  if (program.id <= 0) return false;
  auto stat = process_stat(program.id);
  // A zombie has ended; its parent only has not asked how yet.
  return stat && stat->began == program.began && stat->state != 'Z' && stat->state != 'X';
}

void ChildProcess::release() { handle_ = no_handle; }

Result<ChildProcess> start_program(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("no program given");
  auto args = spawn_arguments(argv);
  pid_t child;
  if (int error = ::posix_spawn(&child, args[0], nullptr, nullptr, args.data(), environ))
    return fail(os_error(error));
  return ChildProcess(child);
}

Result<int> wait_for_exit(ChildProcess& child) {
  int status = 0;
  while (::waitpid(static_cast<pid_t>(child.handle()), &status, 0) < 0) {
    if (errno != EINTR) return fail(os_error(errno));
  }
  child.release();
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

std::optional<fs::path> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path || name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::string_view folders = path;
  while (true) {
    auto end = folders.find(':');
    auto folder = folders.substr(0, end);
    // An empty entry means the current folder, which must not decide which browser runs.
    if (!folder.empty() && folder.front() == '/') {
      auto candidate = fs::path(folder) / name;
      struct stat info {};
      if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (end == std::string_view::npos) return std::nullopt;
    folders.remove_prefix(end + 1);
  }
}

void InstanceClaim::release() {
  if (handle_ != no_handle) ::close(static_cast<int>(handle_));
  handle_ = no_handle;
}

// No window of another program can be brought forward from here.
void InstanceClaim::shown_by(const std::string&, const ChildProcess&) {}

Result<std::optional<InstanceClaim>> claim_instance(const std::string& name) {
  auto root = data_root();
  if (!root) return fail(root.error());
  auto folder = *root / "Quindle";
  if (auto made = make_folders(folder); !made) return fail(made.error());
  auto locked = lock_now(folder / (name + ".lock"));
  if (!locked) return fail(locked.error());
  if (!*locked) return std::optional<InstanceClaim>();
  return std::optional<InstanceClaim>(InstanceClaim(**locked));
}

bool bring_instance_forward(const std::string&, int) { return false; }

}  // namespace quindle::platform

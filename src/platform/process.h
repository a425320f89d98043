#pragma once

// Other programs: running a wrapped one and waiting for it, starting one, finding one on PATH,
// and the claim that keeps one window per user. (The platform room: one header per concern, a Linux
// and a Windows file each; subsystems never test the OS.)

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace quindle::platform {

// Starts a program (looked up on PATH when argv[0] names no folder) with argv as given, without a
// shell; it inherits the terminal, the environment and the working folder. Waits for it to end.
// While it runs this process ignores Ctrl-C and the quit / break keys, which so reach the
// program alone. Answers the program's exit status, 128 + N when signal N ended it; fails with the
// OS error text when it cannot be started.
Result<int> run_and_wait(const std::vector<std::string>& argv);

// A started program as the system knows it: its process id and when it began, by which a later
// look tells it from another program given the same id since.
struct ProgramMark {
  std::int64_t id = 0;
  std::uint64_t began = 0;
};

// As run_and_wait, and hands started the program's mark as soon as it runs, before the wait.
Result<int> run_and_wait(const std::vector<std::string>& argv,
                         const std::function<void(const ProgramMark&)>& started);

// Whether the program marked still runs (a program that ended but was not yet reaped does not).
// False too when the system cannot tell.
bool still_running(const ProgramMark& program);

// A started program; it keeps running when the object goes.
class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(std::intptr_t handle) : handle_(handle) {}
  ChildProcess(ChildProcess&& other) noexcept : handle_(std::exchange(other.handle_, no_handle)) {}
  ChildProcess& operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
      release();
      handle_ = std::exchange(other.handle_, no_handle);
    }
    return *this;
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { release(); }
  void release();
  std::intptr_t handle() const { return handle_; }

 private:
  static constexpr std::intptr_t no_handle = -1;
  std::intptr_t handle_ = no_handle;
};

// Starts the program at argv[0] (a full path) with argv as given, without a shell, and does not
// wait for it. Fails with the OS error text.
Result<ChildProcess> start_program(const std::vector<std::string>& argv);
// Waits for a started program to end and answers its exit status (128 + N when signal N ended
// it). Fails with the OS error text.
Result<int> wait_for_exit(ChildProcess& child);

// The first file named name in a folder of PATH that can be run, if any.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

// The claim of the one window this user runs under a name, held until released or destroyed (or
// the process ends, however it ends).
class InstanceClaim {
 public:
  InstanceClaim() = default;
  explicit InstanceClaim(std::intptr_t handle) : handle_(handle) {}
  InstanceClaim(InstanceClaim&& other) noexcept
      : handle_(std::exchange(other.handle_, no_handle)),
        shown_by_(std::exchange(other.shown_by_, no_handle)) {}
  InstanceClaim& operator=(InstanceClaim&& other) noexcept {
    if (this != &other) {
      release();
      handle_ = std::exchange(other.handle_, no_handle);
      shown_by_ = std::exchange(other.shown_by_, no_handle);
    }
    return *this;
  }
  InstanceClaim(const InstanceClaim&) = delete;
  InstanceClaim& operator=(const InstanceClaim&) = delete;
  ~InstanceClaim() { release(); }
  void release();
  // Records the program whose window shows this instance, for bring_instance_forward.
  void shown_by(const std::string& name, const ChildProcess& program);

 private:
  static constexpr std::intptr_t no_handle = -1;
  std::intptr_t handle_ = no_handle;
  std::intptr_t shown_by_ = no_handle;
};

// Claims the name for this process; answers nothing when another process holds it (on Windows a
// named mutex of the session, on Linux a lock file in the data folder). Fails with the OS error
// text.
Result<std::optional<InstanceClaim>> claim_instance(const std::string& name);
// Brings the window of the program the holder of name recorded forward, restoring it when
// minimised; waits up to wait_ms for it to appear. Answers whether one was found (never on Linux,
// where the desktop decides which window has the focus).
bool bring_instance_forward(const std::string& name, int wait_ms);

}  // namespace quindle::platform

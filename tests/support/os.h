#pragma once

// What the tests themselves need from the OS, one implementation file per OS as in src/platform:
// environment, temporary folders, file times, child programs and loopback sockets. set_mtime
// (temp_tree.h) and run_program (cli.h) are defined beside them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quindle::test {

// True in the Windows build; tests of POSIX-only behaviour (modes, FIFOs, symbolic links, XDG,
// signals, Unix tools) skip themselves there.
bool on_windows();

std::optional<std::string> get_env(const std::string& name);
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);

// A new empty folder under the temporary folder; throws when none can be made.
std::filesystem::path make_temp_dir();

// A path's modification time in nanoseconds since 1970, links not followed.
std::int64_t mtime_nanoseconds(const std::filesystem::path& path);

// Ends this process at once, as a kill from outside would: SIGKILL, or TerminateProcess.
[[noreturn]] void kill_self();
// The death test predicate matching kill_self's end.
std::function<bool(int)> killed_by_kill_self();

// A listening TCP socket on 127.0.0.1 at a free port; throws when none can be made.
int listen_on_loopback(int& port);
// A connection accepted within the time, or -1.
int accept_within(int listener, int milliseconds);
// One send/receive call; the count moved, 0 or less when the peer is gone.
long send_some(int connection, const char* data, std::size_t size);
long receive_some(int connection, char* data, std::size_t size);
void close_socket(int socket);

}  // namespace quindle::test

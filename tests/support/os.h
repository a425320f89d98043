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

// A FIFO at the path; false where the system has none (Windows).
bool make_fifo(const std::filesystem::path& path);

// What tells two folders apart on one file system: the inode, or the Windows file index.
std::uint64_t file_identity(const std::filesystem::path& path);

// Makes folder hold folders nested past the longest path the system opens (permissions do not
// stop the root user, a path this long does); the answer removes them. Empty on Windows, whose
// limits and texts differ.
std::function<void()> nest_past_path_limit(const std::filesystem::path& folder);

// Runs body as an ordinary user when the tests run as root, whom no permission stops; the
// workspace is handed to that user. Skips the test on Windows, which has no such user switch.
void as_ordinary_user(const std::filesystem::path& workspace, const std::function<void()>& body);

// A listening TCP socket on 127.0.0.1 at a free port; throws when none can be made.
int listen_on_loopback(int& port);
// A listening TCP socket on 127.0.0.1 whose queue is already full with a connection of its own
// (`filler`, to close with it), so that a further connection is never completed: the system
// drops its handshake. Linux only; throws elsewhere.
int listen_without_room(int& port, int& filler);
// A connection accepted within the time, or -1.
int accept_within(int listener, int milliseconds);
// One send/receive call; the count moved, 0 or less when the peer is gone.
long send_some(int connection, const char* data, std::size_t size);
long receive_some(int connection, char* data, std::size_t size);
void close_socket(int socket);

}  // namespace quindle::test

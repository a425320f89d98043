/*
 * Keeps the lease as one small file directly in the cloud folder. Creating leaves an existing file
 * alone while writing replaces it, so callers choose between claiming a lease and renewing it.
 */
#include "cloud_folder/folder_lease.h"

#include <system_error>

#include "platform/disk.h"
#include "platform/os_error.h"

namespace quindle::cloud_folder {
namespace fs = std::filesystem;

namespace {

// A lease is a few short texts; anything larger is not one.
constexpr std::uint64_t lease_limit = 64 * 1024;

}  // namespace

Result<std::optional<record::FoundLease>> read_folder_lease(const fs::path& cloud_folder) {
  auto file = cloud_folder / record::lease_name;
  // A file with no status is answered as no lease before the read, so only one seen here can end
  // in an error.
  if (!platform::file_status(file)) return std::optional<record::FoundLease>();
  auto text = platform::read_file(file, lease_limit);
  if (!text) return fail(text.error());
  auto lease = parse_lease(*text);
  if (!lease) return std::optional<record::FoundLease>();
  // The second value is the lease's age by this PC's clock: renewed at 1000 and read at 1090 gives
  // 90.
  return std::optional<record::FoundLease>(
      record::FoundLease{*lease, record::now_seconds() - lease->renewed});
}

Result<bool> create_folder_lease(const fs::path& cloud_folder, const Lease& lease) {
  if (auto made = platform::make_folders(cloud_folder); !made) return fail(made.error());
  return platform::create_new_file(cloud_folder / record::lease_name, lease_text(lease));
}

Result<void> write_folder_lease(const fs::path& cloud_folder, const Lease& lease) {
  if (auto made = platform::make_folders(cloud_folder); !made) return made;
  return platform::write_file_atomically(cloud_folder / record::lease_name, lease_text(lease));
}

Result<void> remove_folder_lease(const fs::path& cloud_folder) {
  return platform::remove_entry(cloud_folder / record::lease_name);
}

std::optional<PlaySession> session_elsewhere_in(const fs::path& cloud_folder) {
  auto found = read_folder_lease(cloud_folder);
  // found only says the read succeeded; a missing lease goes on as an empty optional.
  return found ? record::session_elsewhere(*found) : std::nullopt;
}

}  // namespace quindle::cloud_folder

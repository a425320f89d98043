// Test builds' folder swap seam, steered by the environment so that both in-process tests and a
// separate quindle-cli-seams process can use it:
//   QUINDLE_SEAM_NO_EXCHANGE=1              use the two-rename sequence
//   QUINDLE_SEAM_BETWEEN_RENAMES=kill|fail  die as if killed / fail between the two renames
// and counting staging folders, flushes and the files flushed for swap_trace().
#include "folders/swap_seam.h"

#include <atomic>
#include <mutex>
#include <string>

#include "support/os.h"
#include "support/swap_trace.h"

namespace quindle::folders::seam {

namespace {

std::atomic<int> stagings{0};
std::atomic<int> flushes{0};
std::mutex flushed_mutex;
std::vector<std::filesystem::path> flushed;  // guarded by flushed_mutex, relative to the tree

std::string setting(const char* name) { return test::get_env(name).value_or(""); }

}  // namespace

bool exchange_allowed() { return setting("QUINDLE_SEAM_NO_EXCHANGE") != "1"; }

Result<void> between_renames() {
  auto action = setting("QUINDLE_SEAM_BETWEEN_RENAMES");
  if (action == "kill") test::kill_self();
  if (action == "fail") return fail("stopped between renames");
  return {};
}

void staging_made(const std::filesystem::path&) { ++stagings; }

void flushing(const std::filesystem::path& tree, const std::vector<std::filesystem::path>& files) {
  ++flushes;
  std::lock_guard lock(flushed_mutex);
  for (const auto& file : files) flushed.push_back(file.lexically_relative(tree));
}

}  // namespace quindle::folders::seam

namespace quindle::test {

SwapTrace swap_trace() {
  std::lock_guard lock(folders::seam::flushed_mutex);
  return {folders::seam::stagings, folders::seam::flushes, folders::seam::flushed};
}

void reset_swap_trace() {
  folders::seam::stagings = 0;
  folders::seam::flushes = 0;
  std::lock_guard lock(folders::seam::flushed_mutex);
  folders::seam::flushed.clear();
}

}  // namespace quindle::test

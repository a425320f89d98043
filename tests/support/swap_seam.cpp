// Test builds' folder swap seam, steered by the environment so that both in-process tests and a
// separate quindle-cli-seams process can use it:
//   QUINDLE_SEAM_NO_EXCHANGE=1              use the two-rename sequence
//   QUINDLE_SEAM_BETWEEN_RENAMES=kill|fail  die by SIGKILL / fail between the two renames
#include "folders/swap_seam.h"

#include <csignal>
#include <cstdlib>
#include <string_view>

namespace quindle::folders::seam {

namespace {

std::string_view setting(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

bool exchange_allowed() { return setting("QUINDLE_SEAM_NO_EXCHANGE") != "1"; }

Result<void> between_renames() {
  auto action = setting("QUINDLE_SEAM_BETWEEN_RENAMES");
  if (action == "kill") std::raise(SIGKILL);
  if (action == "fail") return fail("stopped between renames");
  return {};
}

}  // namespace quindle::folders::seam

// Test builds' folder swap seam, steered by the environment so that both in-process tests and a
// separate quindle-cli-seams process can use it:
//   QUINDLE_SEAM_NO_EXCHANGE=1              use the two-rename sequence
//   QUINDLE_SEAM_BETWEEN_RENAMES=kill|fail  die as if killed / fail between the two renames
#include "folders/swap_seam.h"

#include <string>

#include "support/os.h"

namespace quindle::folders::seam {

namespace {

std::string setting(const char* name) { return test::get_env(name).value_or(""); }

}  // namespace

bool exchange_allowed() { return setting("QUINDLE_SEAM_NO_EXCHANGE") != "1"; }

Result<void> between_renames() {
  auto action = setting("QUINDLE_SEAM_BETWEEN_RENAMES");
  if (action == "kill") test::kill_self();
  if (action == "fail") return fail("stopped between renames");
  return {};
}

}  // namespace quindle::folders::seam

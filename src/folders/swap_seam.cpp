#include "folders/swap_seam.h"

namespace quindle::folders::seam {

bool exchange_allowed() { return true; }

Result<void> between_renames() { return {}; }

}  // namespace quindle::folders::seam

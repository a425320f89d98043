/*
 * Stateless hooks that let a folder swap run unsteered, uninterrupted and untraced.
 */
#include "folders/swap_seam.h"

namespace quindle::folders::seam {

bool exchange_allowed() { return true; }

// The empty result means success, so no failure is ever injected here.
Result<void> between_renames() { return {}; }

void staging_made(const std::filesystem::path&) {}

void flushing(const std::filesystem::path&, const std::vector<std::filesystem::path>&) {}

}  // namespace quindle::folders::seam

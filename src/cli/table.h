#pragma once

#include <string>
#include <vector>

namespace quindle::cli {

// Rows of cells as lines whose columns line up (two spaces apart, widths counted in characters,
// not bytes); the last column is not padded.
std::string aligned(const std::vector<std::vector<std::string>>& rows);

}  // namespace quindle::cli

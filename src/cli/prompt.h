#pragma once

#include <string_view>

namespace quindle::cli {

// Whether a person can answer a question: stdin and stderr are both terminals.
bool can_ask();

// Writes the question to stderr and reads one line from stdin; true only for "y" or "yes" (any
// case). End of input counts as no.
bool ask_yes(std::string_view question);

}  // namespace quindle::cli

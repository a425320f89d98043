#pragma once

// Work shared between the calling thread and helper threads, where nothing thrown on a helper can
// end the program.

#include <cstddef>
#include <functional>

#include "common/result.h"

namespace quindle {

// Runs share(0) on the calling thread and share(1) .. share(count - 1) on threads of their own; a
// share no thread could be started for runs on the calling thread after share(0). Every thread
// started is joined on every path. An exception thrown in any share (std::bad_alloc included)
// calls stop_others once, so that shares waiting on the failed one give up, and becomes the error
// answered: a fault on a helper thread ends the one command, never the program.
Result<void> run_side_by_side(std::size_t count, const std::function<void(std::size_t)>& share,
                              const std::function<void()>& stop_others = {});

}  // namespace quindle

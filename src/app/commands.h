#pragma once

// The app room: the command table, typed outcomes and their texts, the operations in the
// configured storage mode (the storage side, cloud_folder's or supabase's, is chosen here and
// handed to sync's one flow) and the session every front end runs its calls in. Uses every room
// below; only the front ends use it.

#include <nlohmann/json.hpp>
#include <string_view>

#include "common/progress.h"
#include "common/result.h"

namespace quindle::app {

// Keys keep the order in which they are written (`ok` before `message`, status keys in order).
using Json = nlohmann::ordered_json;

// Runs one named command with its JSON argument object, exactly as the window's page would.
// Answers the command's JSON value, or its error text ("Command <name> not found" for a name
// that is not in the table, "Command <name> failed: <what>" for anything thrown inside one).
Result<Json> invoke(std::string_view name, const Json& args);
// The same, with a fetch or upload reporting its steps to progress and stopping when it asks;
// a stopped fetch fails with "Fetch cancelled.", a stopped upload with "Upload cancelled.".
Result<Json> invoke(std::string_view name, const Json& args, Progress& progress);

// A progress step as the page reads it: {"phase", "item", "bytes_done", "bytes_total",
// "files_done", "files_total", "cancellable"}, unknown totals as null.
Json progress_to_json(const ProgressStep& step);

}  // namespace quindle::app

#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "settings/settings.h"

namespace quindle::restore {

// Puts a point's content back: a local folder through the staged replacement, after keeping the
// folder as it is now as a "before restore" point; a cloud save by uploading it, after keeping
// the bucket's current copy. Answers "Save restored from <time>.", "Mods restored from <time>." or
// "Cloud save restored from <time>.", or fails with "No such restore point" or the first failure.
Result<std::string> restore_point(const SyncConfig& config, std::string_view id);

}  // namespace quindle::restore

#pragma once

// The records' command-surface form: JSON is read and written here, at the edge, so that no
// subsystem depends on the JSON library's header.

#include "app/commands.h"
#include "settings/settings.h"
#include "sync/status.h"

namespace quindle::app {

// A compact object with all seven keys, null for unset.
Json config_to_json(const SyncConfig& config);
// Reads a command argument by the same rules as the settings file (unknown keys ignored).
Result<SyncConfig> config_from_json(const Json& value);

// The twelve keys in the order of the record; null for what is unknown.
Json status_to_json(const SyncStatus& status);

}  // namespace quindle::app

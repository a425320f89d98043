/*
 * Converts settings and sync status to JSON objects and reads settings back from a command
 * argument. Both settings directions walk the same config_fields table of key names and member
 * pointers, so a field added to that table is written and read without further change. The status
 * has no such table: its keys are spelled out one by one.
 */
#include "app/json_records.h"

#include "common/json_text.h"

namespace quindle::app {

Json config_to_json(const SyncConfig& config) {
  auto object = Json::object();
  for (const auto& [name, field] : config_fields) {
    const auto& value = config.*field;
    object[std::string(name)] = value ? Json(*value) : nullptr;
  }
  return object;
}

Result<SyncConfig> config_from_json(const Json& value) {
  if (!value.is_object())
    return fail("invalid type: " + describe_unexpected(value) + ", expected struct SyncConfig");
  SyncConfig config;
  for (const auto& [name, field] : config_fields) {
    auto found = value.find(std::string(name));
    // A missing key and a null both leave the field unset, while an empty string is stored as a
    // set value.
    if (found == value.end() || found->is_null()) continue;
    if (!found->is_string())
      return fail("invalid type: " + describe_unexpected(*found) + ", expected a string");
    config.*field = found->get<std::string>();
  }
  return config;
}

Json status_to_json(const SyncStatus& status) {
  // The declared Json return type is what lets the two returns differ, a value or null.
  auto value = [](const auto& optional) -> Json {
    if (optional) return *optional;
    return nullptr;
  };
  Json json = Json::object();
  json["save_local_mtime"] = value(status.save_local_mtime);
  json["save_cloud_mtime"] = value(status.save_cloud_mtime);
  json["mods_local_mtime"] = value(status.mods_local_mtime);
  json["mods_cloud_mtime"] = value(status.mods_cloud_mtime);
  json["save_local_newer"] = status.save_local_newer;
  json["save_cloud_newer"] = status.save_cloud_newer;
  json["mods_local_newer"] = status.mods_local_newer;
  json["mods_cloud_newer"] = status.mods_cloud_newer;
  json["save_path_used"] = value(status.save_path_used);
  json["mods_path_used"] = value(status.mods_path_used);
  json["save_both_changed"] = status.save_both_changed;
  json["mods_both_changed"] = status.mods_both_changed;
  json["cloud_error"] = value(status.cloud_error);
  return json;
}

}  // namespace quindle::app

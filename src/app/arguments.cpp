/*
 * Turns the JSON arguments of a command into typed values, or into an error that names the key and
 * the command. Readers of optional arguments go through given(), which treats an absent key and a
 * null alike as no value. Readers of required arguments check for the key themselves, so an absent
 * key is reported as missing while a null goes on to the type check or the config decoder.
 * Failures from either group are worded by invalid(), and no state is kept between calls.
 */
#include "app/arguments.h"

#include <algorithm>
#include <array>
#include <string>

#include "app/json_records.h"
#include "common/json_text.h"

namespace quindle::app {
namespace {

// Builds the shared prefix, such as "invalid args `force` for command `do_sync_push`: ", before
// the reason. The arguments fuzz target aborts on an error without it, so change both together.
std::unexpected<Error> invalid(std::string_view key, std::string_view command,
                               const std::string& reason) {
  return fail(ErrorKind::invalid, "invalid args `" + std::string(key) + "` for command `" +
                                      std::string(command) + "`: " + reason);
}

std::unexpected<Error> missing(const char* key, std::string_view command) {
  return invalid(key, command, "command " + std::string(command) + " missing required key " + key);
}

// The pointer refers into args, so it is good only while args lives unchanged.
const Json* given(const Json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto found = args.find(key);
  if (found == args.end() || found->is_null()) return nullptr;
  return &*found;
}

// Names match exactly, so "Save" is refused. A new name must also go into the list spelled out in
// target_from_name's error.
constexpr std::array<std::pair<std::string_view, SyncTarget>, 3> target_names = {{
    {"save", SyncTarget::save},
    {"mods", SyncTarget::mods},
    {"both", SyncTarget::both},
}};

Result<SyncTarget> target_from_name(const std::string& name) {
  for (const auto& [text, target] : target_names)
    if (text == name) return target;
  return fail("unknown variant `" + name + "`, expected one of `save`, `mods`, `both`");
}

}  // namespace

// The result has two layers: an error for a bad value, and a success holding nullopt when no
// target was given, which leaves the default to the caller.
Result<std::optional<SyncTarget>> read_target(const Json& args, std::string_view command) {
  const Json* value = given(args, "target");
  if (!value) return std::nullopt;
  if (!value->is_string())
    return invalid("target", command,
                   "invalid type: " + describe_unexpected(*value) + ", expected a string");
  auto target = target_from_name(value->get<std::string>());
  // Only the text is carried over; invalid() adds the prefix and the error kind that
  // target_from_name leaves out.
  if (!target) return invalid("target", command, target.error().text);
  return *target;
}

Result<std::optional<bool>> read_optional_flag(const Json& args, const char* key,
                                               std::string_view command) {
  const Json* value = given(args, key);
  if (!value) return std::nullopt;
  // Nothing is converted: 1 and "true" are refused like any other non-boolean.
  if (!value->is_boolean())
    return invalid(key, command,
                   "invalid type: " + describe_unexpected(*value) + ", expected a boolean");
  return value->get<bool>();
}

Result<std::optional<bool>> read_force(const Json& args, std::string_view command) {
  return read_optional_flag(args, "force", command);
}

Result<SyncConfig> read_config(const Json& args, std::string_view command) {
  if (!args.is_object() || !args.contains("config")) return missing("config", command);
  // A null config counts as present here and is left to config_from_json to judge.
  auto config = config_from_json(args.at("config"));
  if (!config) return invalid("config", command, config.error().text);
  return config;
}

// An absent or null key gives nullopt, while an empty array gives an empty list, so callers can
// tell the two apart. Order and duplicates are kept as sent.
Result<std::optional<std::vector<SettingField>>> read_settings(const Json& args, const char* key,
                                                               std::string_view command) {
  const Json* value = given(args, key);
  if (!value) return std::nullopt;
  if (!value->is_array())
    return invalid(key, command,
                   "invalid type: " + describe_unexpected(*value) + ", expected a sequence");
  std::vector<SettingField> fields;
  // The first bad entry fails the whole call, so a caller never gets part of a list.
  for (const auto& name : *value) {
    if (!name.is_string())
      return invalid(key, command,
                     "invalid type: " + describe_unexpected(name) + ", expected a string");
    auto text = name.get<std::string>();
    auto known = std::find_if(config_fields.begin(), config_fields.end(),
                              [&](const ConfigField& field) { return field.name == text; });
    if (known == config_fields.end())
      return invalid(key, command, "unknown setting `" + text + "`");
    fields.push_back(known->field);
  }
  return fields;
}

// An empty string is accepted; a caller that needs content must check for it.
Result<std::string> read_text(const Json& args, const char* key, std::string_view command) {
  if (!args.is_object() || !args.contains(key)) return missing(key, command);
  const Json& value = args.at(key);
  if (!value.is_string())
    return invalid(key, command,
                   "invalid type: " + describe_unexpected(value) + ", expected a string");
  return value.get<std::string>();
}

// Unlike read_optional_flag, a null is an error here, reported as a wrong type and not as a
// missing key.
Result<bool> read_flag(const Json& args, const char* key, std::string_view command) {
  if (!args.is_object() || !args.contains(key)) return missing(key, command);
  const Json& value = args.at(key);
  if (!value.is_boolean())
    return invalid(key, command,
                   "invalid type: " + describe_unexpected(value) + ", expected a boolean");
  return value.get<bool>();
}

}  // namespace quindle::app

/*
 * Writes a lease as JSON, reads it back with its fields checked, and judges its age against the
 * limit it carries.
 */
#include "record/lease.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace quindle {

std::string lease_text(const Lease& lease) {
  nlohmann::ordered_json json = {{"player", lease.player},
                                 {"pc", lease.pc},
                                 {"since", lease.since},
                                 {"renewed", lease.renewed},
                                 {"stale_after", lease.stale_after}};
  // The replace handler keeps a name that is not valid UTF-8 from making dump throw.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<Lease> parse_lease(std::string_view text) {
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  auto text_of = [&](const char* key) -> const std::string* {
    auto found = json.find(key);
    if (found == json.end() || !found->is_string()) return nullptr;
    return &found->get_ref<const std::string&>();
  };
  auto time_of = [&](const char* key) -> std::optional<std::int64_t> {
    auto found = json.find(key);
    if (found == json.end() || !found->is_number_integer()) return std::nullopt;
    return found->get<std::int64_t>();
  };
  const auto* player = text_of("player");
  const auto* pc = text_of("pc");
  auto since = time_of("since");
  auto renewed = time_of("renewed");
  // An empty player passes but an empty pc does not: judged() hands over an empty id when this
  // PC's cannot be had, and the two would compare equal.
  if (!player || !pc || pc->empty() || !since || !renewed) return std::nullopt;
  Lease lease{*player, *pc, *since, *renewed, lease_stale_seconds};
  // A stored 600 becomes 180 and a 0 becomes 1; a missing or non-integer value leaves the default
  // of 180.
  if (auto stale_after = time_of("stale_after"))
    lease.stale_after = std::clamp<std::int64_t>(*stale_after, 1, lease_stale_seconds);
  return lease;
}

// The limit itself still counts as live: with 180, an age of 180 is live and 181 is not.
PlaySession judge_lease(const Lease& lease, std::int64_t age, std::string_view this_pc) {
  // A clock running behind the holder's shows a negative age: the lease is as fresh as can be.
  return {lease, age <= lease.stale_after, lease.pc == this_pc};
}

}  // namespace quindle

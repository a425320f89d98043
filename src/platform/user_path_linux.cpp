/*
 * Refuses to add or remove a PATH entry, whatever the folder, with one shared error and without
 * touching anything.
 */
#include "platform/user_path.h"

namespace quindle::platform {
namespace {

// std::unexpected converts to the Result<bool> of both callers.
std::unexpected<Error> no_user_path() {
  return fail(ErrorKind::refused,
              "Linux keeps no PATH of the user's own to change: a shell's profile sets it");
}

}  // namespace

Result<bool> add_to_user_path(const std::filesystem::path&) { return no_user_path(); }

Result<bool> remove_from_user_path(const std::filesystem::path&) { return no_user_path(); }

}  // namespace quindle::platform

#pragma once

// What the key of the settings may do in the bucket, found by trying each thing the program does
// there on an object of the check's own, so that a player learns what a key lacks before a fetch,
// an upload or a play session meets it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "supabase/storage_client.h"

namespace quindle::supabase {

// The rights the program needs, in the order they are told: listing and reading (a policy for
// select on storage.objects), creating (insert), overwriting (update) and deleting (delete).
enum class Right { list, read, create, overwrite, remove };

struct RightFound {
  Right right = Right::list;
  std::optional<bool> allowed;  // nothing when it could not be tried
  std::string detail;           // the service's refusal, or why it could not be tried
};

struct ConnectionCheck {
  KeyKind key = KeyKind::unknown;
  // Why the bucket could not be reached at all (the address, the key, the bucket, the network);
  // nothing else was tried then.
  std::optional<Error> failure;
  std::vector<RightFound> rights;  // one per Right, in its order, when the bucket was reached
  // The check's own objects that are still in the bucket: this one's, when the key could not
  // remove it, and those of earlier checks it still could not.
  std::vector<std::string> left_behind;
};

// The private name of the check's own object: ".quindle-check-" and 16 random hex digits.
constexpr std::string_view scratch_prefix = ".quindle-check-";

// Lists the bucket, then creates, reads, overwrites and deletes an object of its own under a
// private name at the bucket's root, never any other object, and notes for this PC whether the
// key may read the bucket (bucket_rights.h). Removes first what earlier checks could not, and
// notes what is still left. Fails only when no private name can be drawn.
Result<ConnectionCheck> check_connection(std::string_view base_url, std::string_view key,
                                         std::string_view bucket);

}  // namespace quindle::supabase

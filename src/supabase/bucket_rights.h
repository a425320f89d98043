#pragma once

// What this PC has found out about what the key of its settings may do in the bucket, so that an
// empty listing is not taken for an empty bucket when the key may only be unable to read it. Kept
// in the user's data folder (bucket_rights.json) beside the address and bucket it was found for;
// never the key.

#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"

namespace quindle::supabase {

// What the status (and a fetch) says instead of "nothing there" for such a key.
constexpr auto looks_empty_text =
    "The bucket looks empty to this key \u2013 if friends have uploaded, the key may not read it "
    "(see Check connection)";

// Whether the key of these Supabase settings may be unable to read the bucket, so that an empty
// listing may hide what friends uploaded: the last connection check from this PC found it may not
// list or read, or (with no check that found it may) a row-level security policy refused one of
// its uploads. False for settings that are not all three set and for a key that bypasses
// policies. Never fails.
bool key_may_not_read(const SyncConfig& config);

// What a connection check found: whether the key may list and read the bucket. It outweighs a
// refused upload noted before.
void note_read_right(std::string_view base_url, std::string_view bucket, bool may_read);
// A row-level security policy refused an upload to the bucket.
void note_policy_refusal(std::string_view base_url, std::string_view bucket);
// The objects of connection checks that the key could not remove, for a later check to remove
// once it may.
std::vector<std::string> noted_leftovers(std::string_view base_url, std::string_view bucket);
void note_leftovers(std::string_view base_url, std::string_view bucket,
                    const std::vector<std::string>& names);
// The Supabase settings changed: nothing found of the old key's rights holds any more (the
// objects a check left behind are still remembered).
void forget_bucket_rights();

}  // namespace quindle::supabase

/*
 * Keeps one small JSON note on disk about what the configured key was seen to be allowed in a
 * bucket, and which objects were left there. Each note is tied to one address and bucket; read
 * under other settings it counts as empty, and the next write replaces it. The note_ functions
 * read the note, change their own field and write the whole back, so the other fields survive.
 * Failures to read or write are not reported to callers.
 */
#include "supabase/bucket_rights.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/disk.h"
#include "platform/places.h"
#include "supabase/http_exchange.h"
#include "supabase/storage_client.h"

namespace quindle::supabase {
namespace fs = std::filesystem;

namespace {

constexpr auto rights_name = "bucket_rights.json";
constexpr std::uint64_t rights_limit = 64 * 1024;

std::optional<fs::path> rights_file() {
  auto root = platform::data_root();
  if (!root) return std::nullopt;
  return *root / "Quindle" / rights_name;
}

// The settings a note belongs to; the address as every request is made from it.
std::string storage_of(std::string_view base_url, std::string_view bucket) {
  // The line break keeps the two parts apart: without it "ab" with "c" and "a" with "bc" would
  // give the same text.
  return http::trimmed_base(base_url) + "\n" + std::string(bucket);
}

// The note of these settings; an empty one when there is none, or one of other settings.
nlohmann::json read_note(const std::string& storage) {
  auto file = rights_file();
  if (!file || !platform::file_status(*file)) return nlohmann::json::object();
  auto text = platform::read_file(*file, rights_limit);
  if (!text) return nlohmann::json::object();
  // With exceptions off, broken JSON gives a discarded value, which is no object and so ends as an
  // empty note.
  auto note = nlohmann::json::parse(*text, nullptr, false);
  if (!note.is_object() || note.value("storage", "") != storage) return nlohmann::json::object();
  return note;
}

// A note that cannot be written only leaves the next status without the warning.
void write_note(const std::string& storage, nlohmann::json note) {
  auto file = rights_file();
  if (!file) return;
  // Set on every write, because read_note may have handed back an empty object that names no
  // storage.
  note["storage"] = storage;
  if (auto made = platform::make_folders(file->parent_path()); !made) return;
  ignore_failure(platform::write_file_atomically(*file, note.dump()));
}

}  // namespace

bool key_may_not_read(const SyncConfig& config) {
  if (!config.supabase_url || !config.supabase_key || !config.bucket_name) return false;
  if (bypasses_policies(key_kind(*config.supabase_key))) return false;
  auto note = read_note(storage_of(*config.supabase_url, *config.bucket_name));
  // A noted may_read outranks a refused upload: with may_read true and upload_refused true the
  // answer is false. The refusal counts only while no may_read is there.
  if (auto read = note.find("may_read"); read != note.end() && read->is_boolean())
    return !read->get<bool>();
  return note.value("upload_refused", false);
}

void note_read_right(std::string_view base_url, std::string_view bucket, bool may_read) {
  auto storage = storage_of(base_url, bucket);
  auto note = read_note(storage);
  note["may_read"] = may_read;
  // The refusal was only a hint about reading; a definite answer replaces it.
  note.erase("upload_refused");
  write_note(storage, std::move(note));
}

void note_policy_refusal(std::string_view base_url, std::string_view bucket) {
  auto storage = storage_of(base_url, bucket);
  auto note = read_note(storage);
  note["upload_refused"] = true;
  write_note(storage, std::move(note));
}

std::vector<std::string> noted_leftovers(std::string_view base_url, std::string_view bucket) {
  auto note = read_note(storage_of(base_url, bucket));
  std::vector<std::string> names;
  if (auto found = note.find("left_behind"); found != note.end() && found->is_array())
    for (const auto& name : *found)
      if (name.is_string()) names.push_back(name.get<std::string>());
  return names;
}

void note_leftovers(std::string_view base_url, std::string_view bucket,
                    const std::vector<std::string>& names) {
  auto storage = storage_of(base_url, bucket);
  auto note = read_note(storage);
  // An empty list removes the field, since forget_bucket_rights keeps the file for as long as the
  // field exists.
  if (names.empty())
    note.erase("left_behind");
  else
    note["left_behind"] = names;
  write_note(storage, std::move(note));
}

void forget_bucket_rights() {
  auto file = rights_file();
  if (!file || !platform::file_status(*file)) return;
  auto text = platform::read_file(*file, rights_limit);
  // Parsed directly, as there are no settings here to match against; unreadable or broken text
  // falls through to the removal below.
  auto note = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
  // The check's own objects are still in that bucket, whatever key reaches it now.
  if (note.is_object() && note.contains("left_behind")) {
    note.erase("may_read");
    note.erase("upload_refused");
    // The storage field stays in the note, so noted_leftovers still finds the names under the same
    // address and bucket.
    ignore_failure(platform::write_file_atomically(*file, note.dump()));
    return;
  }
  ignore_failure(platform::remove_entry(*file));
}

}  // namespace quindle::supabase

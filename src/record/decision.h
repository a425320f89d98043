#pragma once

// The one rule, for both storage modes, of what a fetch or upload does with a folder: decided from
// the local folder now, the cloud side now and, where this PC has synced the folder with this
// storage before, how both looked right after that sync.

#include <optional>

namespace quindle::record {

// Which side changed since the sync record was made.
struct Changes {
  bool local = false;
  bool cloud = false;
};

// One folder as a command finds it.
struct FolderView {
  bool local_exists = false;
  bool cloud_exists = false;
  // Against the record of this storage and this local folder; nothing without one.
  std::optional<Changes> since_sync;
  // Without a record the times decide: the cloud side is strictly later than the local folder.
  bool cloud_later = false;
};

enum class Decision {
  nothing_new,   // leave both sides as they are
  transfer,      // fetch, or upload
  cloud_newer,   // an upload finds nothing to send: the local folder is as last synced
  both_changed,  // refused until the player chooses a side
};

// A fetch: takes a cloud side that changed while the local folder did not (or, without a record,
// one with a later time); a missing local folder has nothing to lose. force takes the cloud side
// when both changed, and nothing more: a cloud side that did not change is never fetched.
Decision decide_fetch(const FolderView& view, bool force);

// An upload: sends a local folder that changed while the cloud side did not (or, without a record,
// always, as there is no telling); a missing or empty cloud side has nothing to lose. force sends
// the local folder over a cloud side that changed too.
Decision decide_upload(const FolderView& view, bool force);

// Whether an upload that goes ahead replaces a cloud side that holds what this PC has not seen,
// which is then kept as a restore point first.
bool upload_keeps_cloud(const FolderView& view);

}  // namespace quindle::record

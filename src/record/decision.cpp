/*
 * Both functions are a run of early returns whose order matters: existence first, then a missing
 * record, then the change flags.
 */
#include "record/decision.h"

namespace quindle::record {

Decision decide_fetch(const FolderView& view, bool force) {
  if (!view.cloud_exists) return Decision::nothing_new;
  if (!view.local_exists) return Decision::transfer;
  if (!view.since_sync) return view.cloud_later ? Decision::transfer : Decision::nothing_new;
  if (!view.since_sync->cloud) return Decision::nothing_new;
  // The cloud side is known to have changed here, so force only matters when the local folder
  // changed too.
  if (!view.since_sync->local || force) return Decision::transfer;
  return Decision::both_changed;
}

Decision decide_upload(const FolderView& view, bool force) {
  if (!view.local_exists) return Decision::nothing_new;
  if (!view.cloud_exists || !view.since_sync) return Decision::transfer;
  const auto& changed = *view.since_sync;
  if (!changed.local && !changed.cloud) return Decision::nothing_new;
  if (!changed.cloud || force) return Decision::transfer;
  // The cloud side has changed by now: an unchanged local folder gives cloud_newer.
  return changed.local ? Decision::both_changed : Decision::cloud_newer;
}

bool upload_keeps_cloud(const FolderView& view) {
  return view.cloud_exists && (!view.since_sync || view.since_sync->cloud);
}

}  // namespace quindle::record

/*
 * Keeps the reported steps under a mutex, while the request to stop is an atomic flag that
 * cancelled() reads without locking.
 */
#include "support/recording_progress.h"

namespace quindle::test {

void RecordingProgress::report(const ProgressStep& step) {
  std::lock_guard lock(mutex_);
  steps_.push_back(step);
  if (cancel_after_ != 0 && steps_.size() >= cancel_after_) cancelled_ = true;
}

bool RecordingProgress::cancelled() const { return cancelled_; }

std::vector<ProgressStep> RecordingProgress::steps() const {
  std::lock_guard lock(mutex_);
  return steps_;
}

}  // namespace quindle::test

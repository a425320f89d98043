#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

#include "common/progress.h"

namespace quindle::test {

// Keeps every step reported, and asks to stop once `cancel_after` steps have come (never when 0)
// or once cancel() was called.
class RecordingProgress final : public Progress {
 public:
  explicit RecordingProgress(std::size_t cancel_after = 0) : cancel_after_(cancel_after) {}

  void report(const ProgressStep& step) override;
  bool cancelled() const override;
  void cancel() { cancelled_ = true; }
  std::vector<ProgressStep> steps() const;

 private:
  std::size_t cancel_after_;
  std::atomic<bool> cancelled_ = false;
  mutable std::mutex mutex_;
  std::vector<ProgressStep> steps_;  // guarded by mutex_
};

}  // namespace quindle::test

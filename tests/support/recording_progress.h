#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>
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

// Runs an action once, when the first step is reported: something else happening while an
// operation is under way.
class ActsAtFirstReport final : public Progress {
 public:
  explicit ActsAtFirstReport(std::function<void()> action) : action_(std::move(action)) {}
  void report(const ProgressStep&) override { std::call_once(once_, action_); }
  bool cancelled() const override { return false; }

 private:
  std::function<void()> action_;
  std::once_flag once_;
};

}  // namespace quindle::test

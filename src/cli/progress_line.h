#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/progress.h"

namespace quindle::cli {

// "Downloading Mods.zip – 12.3 of 48.0 MB, 2.1 MB/s" or "Unpacking – 1,204 of 3,000 files,
// 35.0 MB/s": the step in the page's words, with the rate of its bytes over `seconds`.
std::string progress_line_text(const ProgressStep& step, std::uint64_t bytes_moved, double seconds);

// Shows the running step as one line on standard error, redrawn in place at most ten times a
// second, and erases it when it is destroyed, so that what the command prints next stands alone.
// Never asks to stop: Ctrl-C ends the command as it always did.
class ProgressLine final : public Progress {
 public:
  ProgressLine() = default;
  ~ProgressLine() override;
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void report(const ProgressStep& step) override;
  bool cancelled() const override { return false; }

 private:
  using Clock = std::chrono::steady_clock;

  void draw(const std::string& text);

  Clock::time_point drawn_at_{};
  Clock::time_point started_at_{};  // of the current phase and item, for its rate
  ProgressPhase phase_ = ProgressPhase::copy;
  std::string item_;
  std::uint64_t first_bytes_ = 0;
  bool started_ = false;
  std::size_t shown_ = 0;  // characters of the line on screen now
};

}  // namespace quindle::cli

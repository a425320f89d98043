#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"

namespace quindle {

enum class ProgressPhase { download, upload, pack, unpack, copy };

// How far one step of a fetch or upload has come: totals are absent while unknown.
struct ProgressStep {
  ProgressPhase phase = ProgressPhase::copy;
  std::string item;  // the object ("Mods.zip") or folder the step works on
  std::uint64_t bytes_done = 0;
  std::optional<std::uint64_t> bytes_total;
  std::uint64_t files_done = 0;
  std::optional<std::uint64_t> files_total;
  bool cancellable = true;  // false once stopping would no longer leave everything as it was
};

// The error text of a step that stopped because its Progress asked it to; the command that ran
// the step answers it in its own words ("Fetch cancelled.", "Upload cancelled.").
constexpr auto cancelled_error = "Cancelled.";
inline std::unexpected<Error> fail_cancelled() {
  return fail(ErrorKind::cancelled, cancelled_error);
}

// Handed down a fetch or upload by its caller: the operation reports its steps here and asks,
// between steps, whether it should stop. An operation may call from threads of its own: report
// never twice at once, cancelled at any time, so both must be cheap and safe from any thread.
class Progress {
 public:
  virtual ~Progress() = default;
  virtual void report(const ProgressStep& step) = 0;
  virtual bool cancelled() const = 0;
};

// Takes no reports and never asks to stop.
Progress& no_progress();

}  // namespace quindle

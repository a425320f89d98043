/*
 * Supplies one shared Progress without state, built on first use, for work that nobody watches.
 */
#include "common/progress.h"

namespace quindle {

namespace {

class NoProgress final : public Progress {
 public:
  void report(const ProgressStep&) override {}
  bool cancelled() const override { return false; }
};

}  // namespace

Progress& no_progress() {
  static NoProgress none;
  return none;
}

}  // namespace quindle

#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "cli/actions.h"

namespace quindle::cli {

// One fetch or upload as the window runs it, sorted the way the player has to react to it.
struct SyncAttempt {
  enum class Outcome { done, failed, refused };
  Outcome outcome = Outcome::failed;
  // The answer's line (for a refusal, what was done before it, maybe nothing), or the error text.
  std::string text;
  // For a refusal: what the player is asked, the folder refused ("save", "mods") and why
  // ("behind", "both_changed").
  std::string question;
  std::string folder;
  std::string reason;
  // For a failure: what the player can do about it, or empty.
  std::string hint = {};
};

// stop, when given, is asked between steps whether to cancel the run, as the window's Cancel is.
SyncAttempt attempt_sync(Direction direction, std::string_view target, bool force,
                         const std::function<bool()>& stop = {});

// "Fetch" or "Upload", as the page's buttons and dialogs say it.
std::string_view verb(Direction direction);

}  // namespace quindle::cli

#pragma once

#include <string_view>

namespace quindle {

// The two folders Quindle keeps in step: the game's save folder and its mods folder.
enum class FolderKind { save, mods };

// "save" or "mods", as the folder is named in records and answers.
constexpr std::string_view folder_word(FolderKind folder) {
  return folder == FolderKind::save ? "save" : "mods";
}

}  // namespace quindle

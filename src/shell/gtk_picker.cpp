#include <gtk/gtk.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/shell.h"

namespace quindle::shell {

namespace {

struct PickRequest {
  std::string start;
  std::promise<std::optional<std::string>> chosen;
};

// GTK's folder chooser may still finish lookups of its own after it answers, and finalizing it
// under them crashes, so answered choosers stay until the program ends. Main thread only.
std::vector<GtkFileChooserNative*>& answered_choosers() {
  static std::vector<GtkFileChooserNative*> answered;
  return answered;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<std::shared_ptr<PickRequest>> request(
      static_cast<std::shared_ptr<PickRequest>*>(data));
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* folder = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = folder;
      g_free(folder);
    }
  }
  (*request)->chosen.set_value(std::move(chosen));
  answered_choosers().push_back(GTK_FILE_CHOOSER_NATIVE(dialog));
}

// The folder the chooser opens in: the nearest one of start and its parents that exists (a mods
// folder the mod loader has not made yet opens at the game), else the home folder rather than the
// chooser's list of recent files.
std::string opening_folder(std::string start) {
  while (!start.empty() && !g_file_test(start.c_str(), G_FILE_TEST_IS_DIR)) {
    gchar* parent = g_path_get_dirname(start.c_str());
    std::string up = parent;
    g_free(parent);
    if (up == start || up == ".")
      start.clear();
    else
      start = up;
  }
  return start.empty() ? g_get_home_dir() : start;
}

gboolean show_chooser(gpointer data) {
  std::unique_ptr<std::shared_ptr<PickRequest>> request(
      static_cast<std::shared_ptr<PickRequest>*>(data));
  auto* dialog = gtk_file_chooser_native_new(
      "Select folder", nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog),
                                      opening_folder((*request)->start).c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), request.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return G_SOURCE_REMOVE;
}

}  // namespace

FolderPicker gtk_folder_picker(std::shared_ptr<std::atomic<bool>> closing) {
  return [closing](const std::string& start) -> Result<std::optional<std::string>> {
    auto request = std::make_shared<PickRequest>();
    request->start = start;
    auto chosen = request->chosen.get_future();
    // Queued for the main thread, which alone may touch GTK.
    g_idle_add_full(G_PRIORITY_DEFAULT, show_chooser, new std::shared_ptr<PickRequest>(request),
                    nullptr);
    // Once the window has closed nobody waits for the answer; the program may end with the
    // chooser still open.
    while (chosen.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
      if (*closing) return std::optional<std::string>();
    return chosen.get();
  };
}

}  // namespace quindle::shell

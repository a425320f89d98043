#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/shell.h"

namespace quindle::shell {

namespace {

// GTK's folder chooser may still finish lookups of its own after it answers, or reach the window
// it was shown over once that is gone; finalizing it under them crashes, so answered choosers stay,
// hidden, until the program ends. Main thread only.
std::vector<GtkFileChooserNative*>& answered_choosers() {
  static auto* answered = new std::vector<GtkFileChooserNative*>();  // never freed, on purpose
  return *answered;
}

using Chosen = std::function<void(std::optional<std::string>)>;

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Chosen> chosen(static_cast<Chosen*>(data));
  std::optional<std::string> folder;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      folder = name;
      g_free(name);
    }
  }
  answered_choosers().push_back(GTK_FILE_CHOOSER_NATIVE(dialog));
  (*chosen)(std::move(folder));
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

struct PickRequest {
  std::string start;
  std::promise<std::optional<std::string>> chosen;
};

}  // namespace

void show_gtk_folder_chooser(const std::string& start, Chosen chosen) {
  // No transient parent: closing the window would destroy a kept chooser under GTK's own lookups,
  // which crashes.
  auto* dialog = gtk_file_chooser_native_new(
      "Select folder", nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), opening_folder(start).c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Chosen(std::move(chosen)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

app::FolderPicker gtk_folder_picker(std::shared_ptr<std::atomic<bool>> closing) {
  return [closing](const std::string& start, std::function<void(app::PickedFolder)> picked) {
    auto request = std::make_shared<PickRequest>();
    request->start = start;
    auto chosen = request->chosen.get_future();
    // Queued for the main thread, which alone may touch GTK.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          std::unique_ptr<std::shared_ptr<PickRequest>> request(
              static_cast<std::shared_ptr<PickRequest>*>(data));
          show_gtk_folder_chooser((*request)->start,
                                  [request = *request](std::optional<std::string> folder) {
                                    request->chosen.set_value(std::move(folder));
                                  });
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<PickRequest>(request), nullptr);
    // Once the window has closed nobody waits for the answer; the program may end with the
    // chooser still open.
    while (chosen.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
      if (*closing) return picked(std::optional<std::string>());
    picked(chosen.get());
  };
}

}  // namespace quindle::shell

#include <gtk/gtk.h>

#include <iostream>

#include "app/commands.h"
#include "shell/shell.h"

int main() {
  g_set_prgname("quindle");
  g_set_application_name("Quindle");
  // The program takes no command-line options, GTK's own included.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::cerr << "error while running application: cannot open the display\n";
    return 1;
  }
  auto window =
      quindle::shell::open_window(quindle::shell::app_commands(), [] { gtk_main_quit(); });
  gtk_main();
  return 0;
}

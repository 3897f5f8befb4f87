// What the shell keeps for each of its windows.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "gtk_shell.h"

namespace corvalen {

struct GtkShell::WindowRecord {
  GtkShell* shell = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  bool keep_above = false;
  bool resizable = true;
  // The last button press on the page, which a drag started by the page
  // continues.
  int press_button = 0;
  int press_x = 0, press_y = 0;
  guint32 press_time = 0;
  // Reloads after crashes of the web process, counted from a moment.
  int reloads = 0;
  gint64 reloads_since = 0;
};

}  // namespace corvalen

/*
 * Implements the window commands on top of app.shell. A close request for "main" is cancelled and
 * turned into a hide. Opening main shows it, then unminimizes and focuses it. The widget command
 * toggles "quick": it destroys the window when present, or else builds it from a fixed config
 * titled in the session's language.
 */
#include "windows.h"

#include "app_config.h"

namespace corvalen {

bool handle_window_event(App& app, std::string_view label, WindowEvent event) {
  // Every other event, and a close of any window other than main, returns false so the shell lets
  // it go ahead.
  if (event != WindowEvent::CloseRequested || label != "main") return false;
  app.shell.hide_window(label);  // a failure to hide is ignored
  return true;
}

Status open_main(App& app) {
  if (!app.shell.has_window("main")) return fail("Fenêtre principale indisponible.");
  if (!app.shell.show_window("main")) return fail("Impossible d’ouvrir Corvalen.");
  // Unminimize and focus results are ignored; only a failed show fails the command.
  app.shell.unminimize_window("main");
  app.shell.focus_window("main");
  return success();
}

std::string quick_title(std::string_view language) {
  if (language == "en") return "Corvalen — Mini timer";
  if (language == "de") return "Corvalen — Mini-Zeitmessung";
  // Any language other than "en" or "de" gets the French title.
  return "Corvalen — Mini chrono";
}

Status widget(App& app) {
  if (app.shell.has_window("quick")) {
    if (!app.shell.destroy_window("quick")) return fail("Impossible de masquer le widget.");
    return success();
  }
  std::string language;
  {
    // The braces release the lock before the window is built; a failed lock returns
    // kSessionUnavailable with nothing opened.
    auto credentials = app.state->credentials_lock.lock();
    if (!credentials) return fail(std::string(kSessionUnavailable));
    language = (*credentials)->language;
  }
  QuickWindowConfig config;
  config.label = "quick";
  config.title = quick_title(language);
  config.width = QUICK_WIDTH;
  config.height = QUICK_HEIGHT;
  config.resizable = false;
  config.decorations = false;
  config.always_on_top = true;
  config.all_workspaces = true;
  if (!app.shell.create_window(config)) return fail("Impossible d’ouvrir le mini chronomètre.");
  return success();
}

}  // namespace corvalen

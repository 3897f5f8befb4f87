#include "tray.h"

#include "windows.h"

namespace corvalen {

TrayMenu tray_menu(std::string_view language) {
  if (language == "en")
    return {{{"open", "Open Corvalen"}, {"quick", "Show / hide mini timer"}, {"quit", "Quit (time is preserved)"}}};
  if (language == "de")
    return {{{"open", "Corvalen öffnen"},
             {"quick", "Mini-Zeitmessung anzeigen / ausblenden"},
             {"quit", "Beenden (Zeit bleibt erhalten)"}}};
  return {{{"open", "Ouvrir Corvalen"},
           {"quick", "Afficher / masquer le mini chrono"},
           {"quit", "Quitter (le temps reste enregistré)"}}};
}

void handle_tray_menu_event(App& app, std::string_view item_id) {
  if (item_id == "quick") {
    widget(app);
  } else if (item_id == "open") {
    open_main(app);
  } else if (item_id == "quit") {
    // A running timer lives on the server and in the offline store, not in
    // the process: nothing to stop.
    app.shell.exit(0);
  }
}

void handle_shortcut(App& app, ShortcutState state) {
  if (state == ShortcutState::Pressed) widget(app);
}

}  // namespace corvalen

// The program's ways in from outside its windows: the tray icon with its
// menu, and the global shortcut.
#include <keybinder.h>
#include <libayatana-appindicator/app-indicator.h>

#include <string>

#include "gtk_shell.h"
#include "gtk_support.h"

namespace corvalen {

Status GtkShell::create_tray(const TrayIconConfig& config) {
  auto png = window_icon_png();
  // The indicator reads its icon from a file, so the icon built into the program must exist before
  // anything is written or created.
  if (png.empty()) return fail("Icône manquante");
  // The indicator host loads the icon from a file: put the built-in image
  // where only this user can read it.
  auto dir = user_dir(g_get_user_runtime_dir()) / "tray";
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return fail("tray icon: " + error.message());
  auto file = dir / "corvalen-tray.png";
  GError* gerror = nullptr;
  if (!g_file_set_contents(file.c_str(), reinterpret_cast<const gchar*>(png.data()), static_cast<gssize>(png.size()),
                           &gerror)) {
    std::string message = gerror ? gerror->message : "tray icon";
    g_clear_error(&gerror);
    return fail(message);
  }
  // The icon name passed here is looked up as a file name in the theme path set on the next line,
  // so it must match the file name written above (without ".png").
  indicator_ = app_indicator_new(config.id.c_str(), "corvalen-tray", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator_) return fail("tray icon unavailable");
  app_indicator_set_icon_theme_path(indicator_, dir.c_str());
  app_indicator_set_icon_full(indicator_, "corvalen-tray", config.tooltip.c_str());
  // The indicator protocol has no tooltip of its own: hosts show the title.
  app_indicator_set_title(indicator_, config.tooltip.c_str());
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  // These must be set before the call below, because set_tray_menu refuses any id that has_tray
  // does not recognise.
  tray_id_ = config.id;
  tray_tooltip_ = config.tooltip;
  // The tray's status is the menu's status: a menu that fails to build makes create_tray fail,
  // even though the indicator already exists.
  return set_tray_menu(config.id, config.menu);
}

bool GtkShell::has_tray(std::string_view id) { return indicator_ && tray_id_ == id; }

Status GtkShell::set_tray_menu(std::string_view id, const TrayMenu& menu) {
  if (!has_tray(id)) return fail("tray icon unavailable");
  GtkWidget* widget = gtk_menu_new();
  if (!widget) return fail("menu unavailable");
  for (const auto& item : menu.items) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
    if (!entry) {
      gtk_widget_destroy(widget);
      return fail("menu item unavailable");
    }
    // The item's id travels with the widget and is freed with it, so both the activate handler and
    // click_tray_item can read it without a separate table.
    g_object_set_data_full(G_OBJECT(entry), "corvalen-id", g_strdup(item.id.c_str()), g_free);
    // A captureless lambda converted with + to a plain function pointer, which GTK can call; the
    // shell pointer comes back through the user data.
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* entry, gpointer self) {
                       auto* shell = static_cast<GtkShell*>(self);
                       const char* item = static_cast<const char*>(g_object_get_data(G_OBJECT(entry), "corvalen-id"));
                       if (shell->handlers_.tray_menu_event && item) shell->handlers_.tray_menu_event(item);
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(widget), entry);
  }
  gtk_widget_show_all(widget);
  // The menu goes to the indicator. tray_items_ keeps the plain items so the test host can read
  // them without walking the widgets.
  app_indicator_set_menu(indicator_, GTK_MENU(widget));
  tray_menu_ = widget;
  tray_items_ = menu.items;
  return success();
}

std::vector<TrayItem> GtkShell::tray_items() const { return tray_items_; }

bool GtkShell::click_tray_item(const std::string& id) {
  if (!tray_menu_) return false;
  // gtk_container_get_children returns a list the caller owns, so it is freed once the walk ends,
  // whether or not an item was found.
  GList* children = gtk_container_get_children(GTK_CONTAINER(tray_menu_));
  bool found = false;
  for (GList* node = children; node; node = node->next) {
    const char* item = static_cast<const char*>(g_object_get_data(G_OBJECT(node->data), "corvalen-id"));
    if (item && id == item) {
      // Activating the item sends the same "activate" signal as a real click, so the test goes
      // through the handler connected in set_tray_menu.
      gtk_menu_item_activate(GTK_MENU_ITEM(node->data));
      found = true;
      break;
    }
  }
  g_list_free(children);
  return found;
}

bool GtkShell::register_shortcut(std::string_view accelerator) {
  // Global key grabs exist on X11 only.
  if (!display_is_x11()) return false;
  // "CommandOrControl+Alt+M" → "<Ctrl><Alt>m".
  std::string keys;
  // Each piece before a '+' must be a known modifier, and anything after the last '+' is the key,
  // lowercased. For "CommandOrControl+Alt+M" the pieces give "<Ctrl>", then "<Alt>", then "m". An
  // unknown piece such as "Super" returns false before anything is bound.
  std::string_view rest = accelerator;
  for (;;) {
    auto plus = rest.find('+');
    std::string part(rest.substr(0, plus));
    if (plus == std::string_view::npos) {
      for (auto& c : part) c = static_cast<char>(g_ascii_tolower(c));
      keys += part;
      break;
    }
    if (part == "CommandOrControl" || part == "Control" || part == "Ctrl") keys += "<Ctrl>";
    else if (part == "Alt") keys += "<Alt>";
    else if (part == "Shift") keys += "<Shift>";
    else return false;
    rest.remove_prefix(plus + 1);
  }
  // The result is whether keybinder accepted the grab. Each press of the bound keys calls
  // shortcut_pressed on the main loop with this shell as user data.
  return keybinder_bind(
      keys.c_str(),
      +[](const char*, void* self) {
        auto* shell = static_cast<GtkShell*>(self);
        if (shell->handlers_.shortcut_pressed) shell->handlers_.shortcut_pressed();
      },
      this);
}

}  // namespace corvalen

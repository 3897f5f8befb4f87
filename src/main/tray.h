// The tray icon's menu and the global shortcut.
#pragma once

#include <string_view>

#include "native_state.h"
#include "platform.h"

namespace corvalen {

// Names the tray icon when it is created and when its menu is replaced on a language change.
inline constexpr std::string_view TRAY_ID = "corvalen";
inline constexpr std::string_view TRAY_TOOLTIP = "Corvalen — Votre temps par projet";
inline constexpr std::string_view SHORTCUT = "CommandOrControl+Alt+M";

TrayMenu tray_menu(std::string_view language);

void handle_tray_menu_event(App& app, std::string_view item_id);

// handle_shortcut acts only on Pressed; Released does nothing.
enum class ShortcutState { Pressed, Released };
void handle_shortcut(App& app, ShortcutState state);

}  // namespace corvalen

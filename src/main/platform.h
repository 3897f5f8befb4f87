// What the native core needs from the desktop platform: windows with one
// webview each, events to the pages, the tray icon, the global shortcut, the
// save dialog, the keychain. One GTK/WebKitGTK implementation lives in
// src/platform; tests use fakes.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "outcome.h"

namespace corvalen {

struct TrayItem {
  std::string id;
  std::string text;
};

struct TrayMenu {
  std::vector<TrayItem> items;
};

struct TrayIconConfig {
  std::string id;
  std::string tooltip;
  TrayMenu menu;
  bool menu_on_left_click = true;
};

// Settings of the mini-timer window, made at run time.
struct QuickWindowConfig {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  bool resizable = false;
  bool decorations = false;
  bool always_on_top = true;
  bool all_workspaces = true;
};

// The desktop webview shell as the core uses it. Window, tray and shortcut
// operations are called on the main thread; `emit` and `save_dialog`
// may be called from any thread.
class Shell {
 public:
  virtual ~Shell() = default;

  // Sends an event to every window; a failure is ignored.
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;

  virtual std::optional<std::filesystem::path> config_dir() = 0;

  // Windows, by label.
  virtual bool has_window(std::string_view label) = 0;
  virtual bool show_window(std::string_view label) = 0;
  virtual bool unminimize_window(std::string_view label) = 0;
  virtual bool focus_window(std::string_view label) = 0;
  virtual bool hide_window(std::string_view label) = 0;
  virtual bool destroy_window(std::string_view label) = 0;
  virtual bool create_window(const QuickWindowConfig& config) = 0;
  virtual bool set_content_size(std::string_view label, double width, double height) = 0;

  // The tray icon, found by its id.
  virtual Status create_tray(const TrayIconConfig& config) = 0;
  virtual bool has_tray(std::string_view id) = 0;
  virtual Status set_tray_menu(std::string_view id, const TrayMenu& menu) = 0;

  // The locale every webview formats its own controls in, as a BCP 47 tag
  // ("fr-FR"). Month, date and time fields draw their values in it, whatever
  // the page's `lang`; a page loaded afterwards follows a change.
  virtual void set_web_locale(std::string_view tag) = 0;

  // The global shortcut ("CommandOrControl+Alt+M" style); false when it
  // cannot be registered.
  virtual bool register_shortcut(std::string_view accelerator) = 0;

  // The native save dialog, shown on the main thread while the calling
  // (worker) thread waits: the chosen path, or nothing when cancelled.
  virtual std::optional<std::filesystem::path> save_dialog(const std::string& suggested_name) = 0;

  // Ends the program with `code`.
  virtual void exit(int code) = 0;
};

// The keychain as a generic-password store addressed by service and account.
// Every call blocks and runs on the blocking pool.
class Keychain {
 public:
  enum class Lookup { Found, Missing, Failed };
  struct ReadResult {
    Lookup lookup = Lookup::Failed;
    std::string secret;
  };
  virtual ~Keychain() = default;
  virtual ReadResult read(const std::string& service, const std::string& account) = 0;
  virtual bool write(const std::string& service, const std::string& account, const std::string& secret) = 0;
  virtual void remove(const std::string& service, const std::string& account) = 0;
};

// How one invocation is answered; exactly once, from any thread.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void resolve(std::string json) = 0;
  virtual void reject(std::string message) = 0;
};

// The window a page's message comes from, as the shell's built-in
// operations see it. Used on the main thread, while the message is handled.
class PageWindow {
 public:
  enum class Flag { Visible, Focused, Maximized, Minimized, Fullscreen, Decorated, Resizable, AlwaysOnTop };
  struct Size {
    int width = 0;
    int height = 0;
  };
  virtual ~PageWindow() = default;
  virtual std::string title() = 0;
  virtual Size inner_size() = 0;  // the page's area
  virtual int scale_factor() = 0;
  virtual bool flag(Flag flag) = 0;
  // Moves the window with the pointer, continuing the last button press on
  // the page; false when no button is pressed.
  virtual bool start_dragging() = 0;
  // Maximises or restores a resizable window; nothing for the others.
  virtual void toggle_maximize() = 0;
  // The webview engine's version, "major.minor.micro".
  virtual std::string engine_version() = 0;
};

}  // namespace corvalen

// The desktop webview shell on GTK 3 and WebKitGTK: windows with one webview
// each, the web client served from memory, commands from the pages, events
// to the pages, the tray icon, the global shortcut and the save dialog.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "native_state.h"
#include "page_protocol.h"
#include "platform.h"
#include "windows.h"

typedef struct _AppIndicator AppIndicator;

namespace corvalen {

class GtkShell final : public Shell {
 public:
  // Handlers registered by the program's entry before the shell runs.
  struct Handlers {
    std::function<bool(const std::string& label, WindowEvent event)> window_event;
    // Answers false when the command is not one of the program's.
    CommandDispatch dispatch;
    std::function<void(const std::string& item_id)> tray_menu_event;
    std::function<void()> shortcut_pressed;
  };

  explicit GtkShell(Handlers handlers);
  ~GtkShell() override;

  // Builds the web context and opens `main` on the embedded page.
  Status build_main_window();
  int exit_code() const { return exit_code_; }

  // Shell.
  void emit(std::string_view event, std::string_view payload_json) override;
  std::optional<std::filesystem::path> config_dir() override;
  bool has_window(std::string_view label) override;
  bool show_window(std::string_view label) override;
  bool unminimize_window(std::string_view label) override;
  bool focus_window(std::string_view label) override;
  bool hide_window(std::string_view label) override;
  bool destroy_window(std::string_view label) override;
  bool create_window(const QuickWindowConfig& config) override;
  bool set_content_size(std::string_view label, double width, double height) override;
  Status create_tray(const TrayIconConfig& config) override;
  bool has_tray(std::string_view id) override;
  Status set_tray_menu(std::string_view id, const TrayMenu& menu) override;
  void set_web_locale(std::string_view tag) override;
  bool register_shortcut(std::string_view accelerator) override;
  std::optional<std::filesystem::path> save_dialog(const std::string& suggested_name) override;
  void exit(int code) override;

  // For the test host: what the tray shows and a click on one of its items,
  // the windows, and scripts run in a page.
  std::vector<TrayItem> tray_items() const;
  std::string tray_tooltip() const { return tray_tooltip_; }
  bool click_tray_item(const std::string& id);
  struct WindowInfo {
    std::string label;
    std::string title;
    int width = 0;
    int height = 0;
    bool visible = false;
    bool decorated = true;
    bool resizable = true;
    bool keep_above = false;
  };
  std::vector<WindowInfo> windows() const;
  WebKitWebView* webview(const std::string& label) const;
  GtkWindow* window(const std::string& label) const;

  struct WindowRecord;

 private:
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer record);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_script_message_with_reply(WebKitUserContentManager* manager, JSCValue* value,
                                               WebKitScriptMessageReply* reply, gpointer record);
  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer record);
  static void on_destroy(GtkWidget* widget, gpointer record);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer record);

  WindowRecord* find(std::string_view label) const;
  WebKitWebView* create_view(WindowRecord& record);
  WindowRecord* open_window(const std::string& label, const std::string& title, int width, int height);

  Handlers handlers_;
  WebKitWebContext* context_ = nullptr;
  WebKitSettings* settings_ = nullptr;
  std::string policy_;
  std::map<std::string, std::unique_ptr<WindowRecord>, std::less<>> windows_;
  AppIndicator* indicator_ = nullptr;
  std::string tray_id_;
  std::string tray_tooltip_;
  GtkWidget* tray_menu_ = nullptr;
  std::vector<TrayItem> tray_items_;
  GList* window_icons_ = nullptr;
  int exit_code_ = 0;
};

}  // namespace corvalen

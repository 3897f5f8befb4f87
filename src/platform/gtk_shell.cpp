#include "gtk_shell.h"

#include <keybinder.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libsoup/soup.h>

#include <cmath>
#include <future>
#include <span>

#include "app_config.h"
#include "assets.h"
#include "gtk_page_window.h"
#include "injected_scripts.h"
#include "json.h"
#include "page_protocol.h"
#include "window_record.h"
#include "windows.h"

namespace corvalen {

std::span<const std::uint8_t> window_icon_png();
bool display_is_x11();

namespace {

// At most this many reloads after crashes within this many microseconds.
constexpr int kMaxReloads = 3;
constexpr gint64 kReloadWindow = 30 * G_USEC_PER_SEC;

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

// Runs a job on the main thread (at once when already there).
void invoke_on_main(std::function<void()> job) {
  auto* heap = new std::function<void()>(std::move(job));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::filesystem::path user_dir(const gchar* base) { return std::filesystem::path(base) / std::string(APP_IDENTIFIER); }

// Answers one page invocation through WebKit's reply object, on the main
// thread, exactly once.
class ScriptReply final : public Reply {
 public:
  ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~ScriptReply() override {
    if (!answered_.exchange(true)) send(reply_, context_, R"({"err":"Aucune réponse."})");
    // The references go with the last answer sent (or now, when sent).
    auto* reply = reply_;
    auto* context = context_;
    invoke_on_main([reply, context] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }
  void resolve(std::string json) override {
    if (answered_.exchange(true)) return;
    send(reply_, context_, "{\"ok\":" + json + "}");
  }
  void reject(std::string message) override {
    if (answered_.exchange(true)) return;
    send(reply_, context_, "{\"err\":" + json::quote(message) + "}");
  }

 private:
  static void send(WebKitScriptMessageReply* reply, JSCContext* context, std::string text) {
    webkit_script_message_reply_ref(reply);
    g_object_ref(context);
    invoke_on_main([reply, context, text = std::move(text)] {
      JSCValue* value = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> answered_{false};
};

void pin_size(GtkWindow* window, int width, int height) {
  GdkGeometry hints{};
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

bool is_own_page(WebKitWebView* view) {
  const gchar* uri = webkit_web_view_get_uri(view);
  std::string_view prefix = "corvalen://localhost/";
  return uri && std::string_view(uri).substr(0, prefix.size()) == prefix;
}

// The window's page again, where it was when it is one of ours.
void reload_page(WebKitWebView* view) {
  if (is_own_page(view)) webkit_web_view_reload(view);
  else webkit_web_view_load_uri(view, std::string(PAGE_URL).c_str());
}

GdkPixbuf* icon_pixbuf() {
  auto png = window_icon_png();
  if (png.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf) g_object_ref(pixbuf);
  }
  g_object_unref(loader);
  return pixbuf;
}

}  // namespace

GtkShell::GtkShell(Handlers handlers) : handlers_(std::move(handlers)) {}

GtkShell::~GtkShell() {
  if (settings_) g_object_unref(settings_);
  if (window_icons_) g_list_free_full(window_icons_, g_object_unref);
}

std::optional<std::filesystem::path> GtkShell::config_dir() {
  const gchar* base = g_get_user_config_dir();
  if (!base || !*base) return std::nullopt;
  return user_dir(base);
}

Status GtkShell::build_main_window() {
  std::vector<std::string> hashes;
  for (const auto& script : injected_scripts()) hashes.push_back(script.sha256_base64);
  policy_ = content_security_policy(hashes);

  if (GdkPixbuf* icon = icon_pixbuf()) {
    window_icons_ = g_list_append(window_icons_, icon);
    gtk_window_set_default_icon(icon);
  }

  // Local storage and the rest of the page's data persist across runs.
  auto data_dir = user_dir(g_get_user_data_dir()) / "webview";
  auto cache_dir = user_dir(g_get_user_cache_dir()) / "webview";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  if (!data) return fail("webview data store unavailable");
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  if (!context_) return fail("webview context unavailable");
  webkit_web_context_set_sandbox_enabled(context_, TRUE);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context_, std::string(ASSET_SCHEME).c_str(), &GtkShell::on_scheme_request,
                                         this, nullptr);
  // One settings object for every view (see open_window).
  settings_ = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "enable-write-console-messages-to-stdout", FALSE,
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
      "javascript-can-open-windows-automatically", FALSE, "enable-back-forward-navigation-gestures", FALSE, nullptr);

  auto* record = open_window(std::string(MAIN_WINDOW.label), std::string(MAIN_WINDOW.title), MAIN_WINDOW.width,
                             MAIN_WINDOW.height);
  if (!record) return fail("main window unavailable");
  GdkGeometry hints{};
  hints.min_width = MAIN_WINDOW.min_width;
  hints.min_height = MAIN_WINDOW.min_height;
  gtk_window_set_geometry_hints(record->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_widget_show_all(GTK_WIDGET(record->window));
  return success();
}

WebKitWebView* GtkShell::create_view(WindowRecord& record) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  for (const auto& script : injected_scripts()) {
    WebKitUserScript* user_script =
        webkit_user_script_new(script.text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, user_script);
    webkit_user_script_unref(user_script);
  }
  g_signal_connect(manager, "script-message-with-reply-received::corvalen",
                   G_CALLBACK(&GtkShell::on_script_message_with_reply), &record);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "corvalen", nullptr);

  // Every window after the first shares the main window's web process (a
  // second process would cost as much memory again and start slower). WebKit
  // needs related views to run with the same settings object: a related view
  // with settings of its own takes the shared process down.
  WindowRecord* first = find(MAIN_WINDOW.label);
  WebKitWebView* related = first && first != &record ? first->view : nullptr;
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings", settings_,
                                            "user-content-manager", manager, related ? "related-view" : nullptr,
                                            related, nullptr));
  g_object_unref(manager);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkShell::on_web_process_terminated), &record);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), &record);
  g_signal_connect(view, "button-press-event", G_CALLBACK(&GtkShell::on_button_press), &record);
  // The page's own menus only: no reload/back items, but copy and paste in
  // fields and selections.
  g_signal_connect(
      view, "context-menu",
      G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer) -> gboolean {
        return !(webkit_hit_test_result_context_is_editable(hit) || webkit_hit_test_result_context_is_selection(hit));
      }),
      nullptr);
  // No window is ever opened by a page.
  g_signal_connect(view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
  return view;
}

GtkShell::WindowRecord* GtkShell::open_window(const std::string& label, const std::string& title, int width,
                                              int height) {
  auto record = std::make_unique<WindowRecord>();
  record->shell = this;
  record->label = label;
  WebKitWebView* view = create_view(*record);

  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, title.c_str());
  gtk_window_set_default_size(window, width, height);
  gtk_window_set_role(window, label.c_str());
  if (window_icons_) gtk_window_set_icon_list(window, window_icons_);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "delete-event", G_CALLBACK(&GtkShell::on_delete), record.get());
  g_signal_connect(window, "destroy", G_CALLBACK(&GtkShell::on_destroy), record.get());
  record->window = window;
  record->view = view;
  webkit_web_view_load_uri(view, std::string(PAGE_URL).c_str());

  auto* raw = record.get();
  windows_[label] = std::move(record);
  return raw;
}

void GtkShell::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  // Only a crash (or the system's memory limit) is answered; a process ended
  // on purpose stays ended.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto* record = static_cast<WindowRecord*>(data);
  GtkShell* shell = record->shell;
  WindowRecord* first = shell->find(MAIN_WINDOW.label);
  // Every window hears of the crash of the process they share. The main
  // window answers for all of them: a reload would give each window a
  // process of its own, so the others get new views that share the main
  // window's new process.
  if (first && first != record) return;
  // A page that takes its process down again at once is not reloaded for
  // ever.
  gint64 now = g_get_monotonic_time();
  if (now - record->reloads_since > kReloadWindow) {
    record->reloads_since = now;
    record->reloads = 0;
  }
  if (++record->reloads > kMaxReloads) return;
  reload_page(view);
  if (record != first) return;
  for (auto& [label, other] : shell->windows_) {
    if (other.get() == first) continue;
    WebKitWebView* old_view = other->view;
    std::string uri = is_own_page(old_view) ? webkit_web_view_get_uri(old_view) : std::string(PAGE_URL);
    other->view = shell->create_view(*other);
    // The old view goes with its widget; its signals go with it.
    gtk_container_remove(GTK_CONTAINER(other->window), GTK_WIDGET(old_view));
    gtk_container_add(GTK_CONTAINER(other->window), GTK_WIDGET(other->view));
    gtk_widget_show(GTK_WIDGET(other->view));
    webkit_web_view_load_uri(other->view, uri.c_str());
  }
}

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  std::string_view origin = "corvalen://localhost/";
  AssetAnswer answer;
  if (uri && path && std::string_view(uri).substr(0, origin.size()) == origin) {
    answer = serve_asset(web_assets(), path, shell->policy_);
  } else {
    answer = serve_asset({}, "", shell->policy_);
  }
  auto* body = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, answer.status, answer.status == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
  for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const gchar* uri = webkit_uri_request_get_uri(request);
  std::string_view origin = "corvalen://localhost/";
  // The windows only ever show the embedded client: dropped files, links to
  // other sites and new windows are refused.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
      std::string_view(uri).substr(0, origin.size()) == origin)
    return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean GtkShell::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  record->press_button = static_cast<int>(event->button);
  record->press_x = static_cast<int>(event->x_root);
  record->press_y = static_cast<int>(event->y_root);
  record->press_time = event->time;
  return FALSE;
}

gboolean GtkShell::on_script_message_with_reply(WebKitUserContentManager*, JSCValue* value,
                                                WebKitScriptMessageReply* reply, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  auto answer = std::make_shared<ScriptReply>(reply, jsc_value_get_context(value));
  if (!jsc_value_is_string(value)) {
    answer->reject("Message invalide.");
    return TRUE;
  }
  // The text goes to the core as it is, read once there: a saved file's
  // bytes make it tens of megabytes.
  gchar* text = jsc_value_to_string(value);
  GtkPageWindow window(*record);
  const PageCaller caller{record->label, is_own_page(record->view), window};
  handle_page_message(text ? std::string_view(text) : std::string_view(), caller, std::move(answer),
                      record->shell->handlers_.dispatch);
  g_free(text);
  return TRUE;
}

gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  auto& handlers = record->shell->handlers_;
  if (handlers.window_event && handlers.window_event(record->label, WindowEvent::CloseRequested)) return TRUE;
  return FALSE;
}

void GtkShell::on_destroy(GtkWidget*, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  GtkShell* shell = record->shell;
  std::string label = record->label;
  // Destroy handlers may still run for this record; free it after them.
  g_idle_add(
      [](gpointer pointer) -> gboolean {
        delete static_cast<WindowRecord*>(pointer);
        return G_SOURCE_REMOVE;
      },
      shell->windows_[label].release());
  shell->windows_.erase(label);
}

GtkShell::WindowRecord* GtkShell::find(std::string_view label) const {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second.get();
}

void GtkShell::emit(std::string_view event, std::string_view payload_json) {
  std::string script = "window.__CORVALEN_EMIT__&&window.__CORVALEN_EMIT__(" + json::quote(event) + "," +
                       std::string(payload_json) + ")";
  invoke_on_main([this, script = std::move(script)] {
    for (auto& [label, record] : windows_) {
      webkit_web_view_evaluate_javascript(record->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
  });
}

bool GtkShell::has_window(std::string_view label) { return find(label) != nullptr; }

bool GtkShell::show_window(std::string_view label) {
  auto* record = find(label);
  if (!record) return false;
  gtk_widget_show(GTK_WIDGET(record->window));
  return true;
}

bool GtkShell::unminimize_window(std::string_view label) {
  auto* record = find(label);
  if (!record) return false;
  gtk_window_deiconify(record->window);
  return true;
}

bool GtkShell::focus_window(std::string_view label) {
  auto* record = find(label);
  if (!record) return false;
  gtk_window_present(record->window);
  return true;
}

bool GtkShell::hide_window(std::string_view label) {
  auto* record = find(label);
  if (!record) return false;
  gtk_widget_hide(GTK_WIDGET(record->window));
  return true;
}

bool GtkShell::destroy_window(std::string_view label) {
  auto* record = find(label);
  if (!record) return false;
  gtk_widget_destroy(GTK_WIDGET(record->window));
  return true;
}

bool GtkShell::create_window(const QuickWindowConfig& config) {
  if (find(config.label) || !context_) return false;
  auto* record = open_window(config.label, config.title, config.width, config.height);
  if (!record) return false;
  // A window the user cannot resize still changes size when the page asks
  // (resize_widget): its size is pinned by equal minimum and maximum hints,
  // which the program moves, rather than by GTK's fixed-size mode, which
  // never shrinks below the webview's natural size.
  record->resizable = config.resizable;
  if (!config.resizable) pin_size(record->window, config.width, config.height);
  gtk_window_set_decorated(record->window, config.decorations);
  gtk_window_set_keep_above(record->window, config.always_on_top);
  record->keep_above = config.always_on_top;
  if (config.all_workspaces) gtk_window_stick(record->window);
  gtk_widget_show_all(GTK_WIDGET(record->window));
  gtk_window_present(record->window);
  return true;
}

bool GtkShell::set_content_size(std::string_view label, double width, double height) {
  auto* record = find(label);
  if (!record) return false;
  // GTK sizes windows in whole logical pixels.
  int w = static_cast<int>(std::lround(width));
  int h = static_cast<int>(std::lround(height));
  if (!record->resizable) pin_size(record->window, w, h);
  gtk_window_resize(record->window, w, h);
  return true;
}

Status GtkShell::create_tray(const TrayIconConfig& config) {
  auto png = window_icon_png();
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
  indicator_ = app_indicator_new(config.id.c_str(), "corvalen-tray", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator_) return fail("tray icon unavailable");
  app_indicator_set_icon_theme_path(indicator_, dir.c_str());
  app_indicator_set_icon_full(indicator_, "corvalen-tray", config.tooltip.c_str());
  // The indicator protocol has no tooltip of its own: hosts show the title.
  app_indicator_set_title(indicator_, config.tooltip.c_str());
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  tray_id_ = config.id;
  tray_tooltip_ = config.tooltip;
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
    g_object_set_data_full(G_OBJECT(entry), "corvalen-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* entry, gpointer self) {
                       auto* shell = static_cast<GtkShell*>(self);
                       const char* item = static_cast<const char*>(g_object_get_data(G_OBJECT(entry), "corvalen-id"));
                       if (shell->handlers_.tray_menu_event && item) shell->handlers_.tray_menu_event(item);
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(widget), entry);
  }
  gtk_widget_show_all(widget);
  app_indicator_set_menu(indicator_, GTK_MENU(widget));
  tray_menu_ = widget;
  tray_items_ = menu.items;
  return success();
}

std::vector<TrayItem> GtkShell::tray_items() const { return tray_items_; }

bool GtkShell::click_tray_item(const std::string& id) {
  if (!tray_menu_) return false;
  GList* children = gtk_container_get_children(GTK_CONTAINER(tray_menu_));
  bool found = false;
  for (GList* node = children; node; node = node->next) {
    const char* item = static_cast<const char*>(g_object_get_data(G_OBJECT(node->data), "corvalen-id"));
    if (item && id == item) {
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
  return keybinder_bind(
      keys.c_str(),
      +[](const char*, void* self) {
        auto* shell = static_cast<GtkShell*>(self);
        if (shell->handlers_.shortcut_pressed) shell->handlers_.shortcut_pressed();
      },
      this);
}

std::optional<std::filesystem::path> GtkShell::save_dialog(const std::string& suggested_name) {
  // The dialog belongs to the main thread; the caller, a task, waits.
  if (on_main_thread()) return std::nullopt;
  auto chosen = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
  auto future = chosen->get_future();
  invoke_on_main([chosen, suggested_name] {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), suggested_name.c_str());
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    auto* holder = new std::shared_ptr<std::promise<std::optional<std::filesystem::path>>>(chosen);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                       auto* holder =
                           static_cast<std::shared_ptr<std::promise<std::optional<std::filesystem::path>>>*>(data);
                       std::optional<std::filesystem::path> path;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
                         if (file) path = std::filesystem::path(file);
                         g_free(file);
                       }
                       (*holder)->set_value(path);
                       delete holder;
                       g_object_unref(dialog);
                     }),
                     holder);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  return future.get();
}

void GtkShell::exit(int code) {
  exit_code_ = code;
  gtk_main_quit();
}

std::vector<GtkShell::WindowInfo> GtkShell::windows() const {
  std::vector<WindowInfo> list;
  for (const auto& [label, record] : windows_) {
    WindowInfo info;
    info.label = label;
    const gchar* title = gtk_window_get_title(record->window);
    info.title = title ? title : "";
    GtkAllocation allocation;
    gtk_widget_get_allocation(GTK_WIDGET(record->view), &allocation);
    info.width = allocation.width;
    info.height = allocation.height;
    info.visible = gtk_widget_get_visible(GTK_WIDGET(record->window));
    info.decorated = gtk_window_get_decorated(record->window);
    info.resizable = record->resizable;
    info.keep_above = record->keep_above;
    list.push_back(info);
  }
  return list;
}

WebKitWebView* GtkShell::webview(const std::string& label) const {
  auto* record = find(label);
  return record ? record->view : nullptr;
}

GtkWindow* GtkShell::window(const std::string& label) const {
  auto* record = find(label);
  return record ? record->window : nullptr;
}

}  // namespace corvalen

// The windows of the program: the main window and the mini timer, each a
// WebKit view of the program's own pages served from memory, their life and
// the events sent to their pages.
#include "gtk_shell.h"

#include <libsoup/soup.h>

#include <cmath>
#include <span>

#include "app_config.h"
#include "assets.h"
#include "gtk_page_window.h"
#include "gtk_support.h"
#include "injected_scripts.h"
#include "json.h"
#include "window_record.h"
#include "windows.h"

namespace corvalen {

namespace {

// At most this many reloads after crashes within this many microseconds.
constexpr int kMaxReloads = 3;
constexpr gint64 kReloadWindow = 30 * G_USEC_PER_SEC;

void pin_size(GtkWindow* window, int width, int height) {
  GdkGeometry hints{};
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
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

void GtkShell::set_web_locale(std::string_view tag) {
  if (!context_) return;
  // WebKit formats month, date and time fields, and answers
  // `navigator.language`, in the first of these languages; without them it
  // takes the process's locale (English under "C").
  std::string language(tag);
  const gchar* languages[] = {language.c_str(), nullptr};
  webkit_web_context_set_preferred_languages(context_, languages);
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

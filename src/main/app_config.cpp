#include "app_config.h"

#include <algorithm>
#include <array>
#include <utility>

namespace corvalen {

std::string content_security_policy(const std::vector<std::string>& script_hashes) {
  std::string script_src = "script-src 'self'";
  for (const auto& hash : script_hashes) script_src += " 'sha256-" + hash + "'";
  // Images and connections: the page's own origin, and our own asset scheme
  // and command channel. The page can never reach the server itself: every
  // server request goes through the native commands.
  const std::array<std::string, 6> directives = {
      "default-src 'self'", "img-src 'self' asset: corvalen:",   "style-src 'self' 'unsafe-inline'", "font-src 'self'",
      script_src,           "connect-src 'self' ipc: corvalen:",
  };
  std::string policy;
  for (const auto& directive : directives) {
    if (!policy.empty()) policy += "; ";
    policy += directive;
  }
  return policy;
}

const std::vector<std::string_view>& allowed_operations() {
  static const std::vector<std::string_view> operations = {
      // application (8)
      "app:name",
      "app:version",
      "app:identifier",
      "app:bundle_type",
      "app:shell_version",
      "app:supports_multiple_windows",
      "app:register_listener",
      "app:remove_listener",
      // events (4)
      "event:listen",
      "event:unlisten",
      "event:emit",
      "event:emit_to",
      // images (5)
      "image:new",
      "image:from_bytes",
      "image:from_path",
      "image:rgba",
      "image:size",
      // menus (22)
      "menu:new",
      "menu:create_default",
      "menu:append",
      "menu:prepend",
      "menu:insert",
      "menu:remove",
      "menu:remove_at",
      "menu:items",
      "menu:get",
      "menu:popup",
      "menu:text",
      "menu:set_text",
      "menu:is_enabled",
      "menu:set_enabled",
      "menu:is_checked",
      "menu:set_checked",
      "menu:set_accelerator",
      "menu:set_icon",
      "menu:set_as_app_menu",
      "menu:set_as_window_menu",
      "menu:set_as_windows_menu",
      "menu:set_as_help_menu",
      // paths (8)
      "path:resolve_directory",
      "path:resolve",
      "path:normalize",
      "path:join",
      "path:dirname",
      "path:extname",
      "path:basename",
      "path:is_absolute",
      // resources (1)
      "resources:close",
      // tray (12)
      "tray:new",
      "tray:get_by_id",
      "tray:remove_by_id",
      "tray:set_icon",
      "tray:set_icon_as_template",
      "tray:set_icon_with_as_template",
      "tray:set_menu",
      "tray:set_show_menu_on_left_click",
      "tray:set_temp_dir_path",
      "tray:set_title",
      "tray:set_tooltip",
      "tray:set_visible",
      // webviews (4)
      "webview:get_all",
      "webview:position",
      "webview:size",
      "webview:toggle_devtools",
      // windows (29)
      "window:get_all",
      "window:scale_factor",
      "window:inner_position",
      "window:outer_position",
      "window:inner_size",
      "window:outer_size",
      "window:is_fullscreen",
      "window:is_minimized",
      "window:is_maximized",
      "window:is_focused",
      "window:is_decorated",
      "window:is_resizable",
      "window:is_maximizable",
      "window:is_minimizable",
      "window:is_closable",
      "window:is_visible",
      "window:is_enabled",
      "window:title",
      "window:theme",
      "window:is_always_on_top",
      "window:current_monitor",
      "window:primary_monitor",
      "window:available_monitors",
      "window:monitor_from_point",
      "window:cursor_position",
      "window:activity_name",
      "window:scene_identifier",
      "window:toggle_maximize",
      "window:start_dragging",
  };
  return operations;
}

bool operation_allowed(std::string_view window_label, std::string_view operation) {
  if (window_label != "main" && window_label != "quick") return false;
  const auto& operations = allowed_operations();
  return std::find(operations.begin(), operations.end(), operation) != operations.end();
}

std::string_view content_type_for(std::string_view path) {
  static const std::array<std::pair<std::string_view, std::string_view>, 14> types = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".ttf", "font/ttf"},
      {".woff2", "font/woff2"},
      {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},
      {".wasm", "application/wasm"},
      {".webmanifest", "application/manifest+json"},
  }};
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  auto extension = name.substr(dot);
  for (const auto& [ext, type] : types) {
    if (ext.size() == extension.size() && std::equal(ext.begin(), ext.end(), extension.begin(), [](char a, char b) {
          return a == (b >= 'A' && b <= 'Z' ? b + 32 : b);
        }))
      return type;
  }
  return "application/octet-stream";
}

}  // namespace corvalen

/*
 * Builds the pages' content security policy and picks a content type for an embedded file from its
 * extension. The policy is six fixed directives joined by "; ", with the script directive extended
 * by one hash source per injected script. The content type comes from matching the last extension
 * of the final path segment against a fixed table, ignoring ASCII case.
 */
#include "app_config.h"

#include <algorithm>
#include <array>
#include <utility>

namespace corvalen {

std::string content_security_policy(const std::vector<std::string>& script_hashes) {
  std::string script_src = "script-src 'self'";
  // Each hash goes in as given: hashes {"abc"} give "script-src 'self' 'sha256-abc'", and an empty
  // list leaves "script-src 'self'".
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
    // The separator goes before every directive but the first, so the policy has no leading or
    // trailing "; ".
    if (!policy.empty()) policy += "; ";
    policy += directive;
  }
  return policy;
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
  // Only the last path segment is searched for a dot, so "/v1.2/readme" has no extension and is
  // served as octet-stream.
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  auto extension = name.substr(dot);
  for (const auto& [ext, type] : types) {
    // The lengths are compared first, so std::equal never reads past the shorter text. Only the
    // requested character is lowered because the table is lowercase already, so ".PNG" matches
    // ".png".
    if (ext.size() == extension.size() && std::equal(ext.begin(), ext.end(), extension.begin(), [](char a, char b) {
          return a == (b >= 'A' && b <= 'Z' ? b + 32 : b);
        }))
      return type;
  }
  return "application/octet-stream";
}

}  // namespace corvalen

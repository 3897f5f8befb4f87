// The program's fixed configuration: identity, the main window, the content
// security policy and the content types of the embedded web client.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvalen {

inline constexpr std::string_view PRODUCT_NAME = "Corvalen";
inline constexpr std::string_view VERSION = "0.1.0";
inline constexpr std::string_view APP_IDENTIFIER = "com.corvalen.desktop";
inline constexpr std::string_view USER_AGENT = "Corvalen/0.1.0";
inline constexpr std::string_view DEFAULT_SERVER_URL = "http://127.0.0.1:8080";

// The pages are served from memory under this scheme; both windows share
// the one origin, and with it the page's local storage.
inline constexpr std::string_view ASSET_SCHEME = "corvalen";
inline constexpr std::string_view PAGE_URL = "corvalen://localhost/index.html";

struct MainWindowConfig {
  std::string_view label = "main";
  std::string_view title = "Corvalen";
  std::string_view page = "index.html";
  int width = 1280;
  int height = 860;
  int min_width = 360;
  int min_height = 560;
};
inline constexpr MainWindowConfig MAIN_WINDOW{};

inline constexpr int QUICK_WIDTH = 365;
inline constexpr int QUICK_HEIGHT = 332;

// The policy of every page, with the hashes of the scripts the shell injects
// itself ("'sha256-…'" sources).
std::string content_security_policy(const std::vector<std::string>& script_hashes);

// Content type of an embedded file, by its extension.
std::string_view content_type_for(std::string_view path);

}  // namespace corvalen

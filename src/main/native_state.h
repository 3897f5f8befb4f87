// The one shared record of the native side, and the application handle that
// every handler and command receives.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform.h"
#include "sync.h"
#include "tasks.h"

namespace corvalen {

class HttpClient;

// The session as the native side knows it. The token never leaves the
// native side: not to a page, a file or a log.
struct Credentials {
  std::string server_url;
  std::string language;  // "fr", "en", "de", or empty until one is chosen
  std::optional<std::string> token;
  std::optional<std::string> member_id;
  bool persistent = true;  // the keychain answered at the last read or write
  bool local = false;      // the personal local space is on
};

struct NativeState {
  std::filesystem::path preferences_path;
  std::shared_ptr<HttpClient> api_client;
  Guarded<Credentials> credentials_lock;
  Guarded<std::shared_ptr<TaskHandle>> event_task;
  Guarded<std::monostate> cache_lock;
};

// Time limits, fixed in the program; tests shorten them.
struct Timing {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds api_timeout{75'000};
  std::chrono::milliseconds download_timeout{120'000};
  std::chrono::milliseconds relay_first_delay{2'000};
  std::chrono::milliseconds relay_max_delay{30'000};
};

inline constexpr std::string_view kSessionUnavailable = "Session indisponible.";
inline constexpr std::string_view kCacheBusy = "Cache occupé.";
inline constexpr std::string_view kConnectionUnavailable = "Connexion indisponible.";

// The application handle: the platform, the task runtime and, once the
// start-up step has registered it, the shared state.
struct App {
  Shell& shell;
  Keychain& keychain;
  TaskRuntime& tasks;
  Timing timing{};
  std::unique_ptr<NativeState> state{};
};

}  // namespace corvalen

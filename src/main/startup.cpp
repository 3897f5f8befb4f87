#include "startup.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <system_error>

#include "app_config.h"
#include "http.h"
#include "preferences.h"
#include "server_address.h"
#include "session.h"
#include "tray.h"
#include "web_locale.h"
#include "windows.h"

namespace corvalen {

namespace {

std::optional<Preferences> read_preferences(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  auto parsed = parse_preferences(bytes);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

Status prepare_config_dir(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return fail("Impossible de créer le dossier de configuration " + dir.string() + " : " + error.message());
  if (::chmod(dir.c_str(), 0700) != 0)
    return fail("Impossible de protéger le dossier de configuration " + dir.string() + " : " +
                std::error_code(errno, std::generic_category()).message());
  return success();
}

}  // namespace

Status setup_app(App& app) {
  // 1-2. The configuration directory, owner-only at every start.
  auto dir = app.shell.config_dir();
  if (!dir) return fail("Dossier de configuration introuvable.");
  if (auto prepared = prepare_config_dir(*dir); !prepared) return prepared;

  // 3. The remembered settings; any problem means none, silently.
  auto preferences_path = *dir / PREFERENCES_FILE;
  auto preferences = read_preferences(preferences_path);

  // 4. The server address.
  std::string server_url(DEFAULT_SERVER_URL);
  if (preferences) {
    if (auto valid = valid_server(preferences->serverUrl)) server_url = *valid;
  }
  const std::string restore_origin = server_url;

  // 5. The session record.
  Credentials credentials;
  credentials.server_url = server_url;
  if (preferences) {
    credentials.language = preferences->language;
    credentials.member_id = preferences->memberId;
    credentials.local = preferences->local;
  }

  // 6. The one HTTP client.
  auto client = HttpClient::create(app.timing.connect_timeout, std::string(USER_AGENT));
  if (!client) return fail(client.error());

  // 7. The shared state.
  auto state = std::make_unique<NativeState>();
  state->preferences_path = preferences_path;
  state->api_client = std::move(*client);
  **state->credentials_lock.lock() = std::move(credentials);
  app.state = std::move(state);

  // The webviews' own controls (month and date fields) in the interface
  // language, before the page draws any.
  app.shell.set_web_locale(web_locale(preferences ? std::string_view(preferences->language) : ""));

  // 8-9. The tray icon and its menu.
  TrayIconConfig tray;
  tray.id = std::string(TRAY_ID);
  tray.tooltip = std::string(TRAY_TOOLTIP);
  tray.menu = tray_menu(preferences ? std::string_view(preferences->language) : "fr");
  tray.menu_on_left_click = true;
  if (auto created = app.shell.create_tray(tray); !created) return created;

  // 10. The global shortcut; the program runs without it when it is taken.
  app.shell.register_shortcut(SHORTCUT);

  // 11. A remembered session comes back in the background.
  if (preferences && !preferences->local && preferences->memberId)
    app.tasks.spawn([&app, restore_origin](TaskHandle&) { restore_session(app, restore_origin); });

  return success();
}

void handle_second_instance(App& app, const std::vector<std::string>&, const std::string&) { open_main(app); }

}  // namespace corvalen

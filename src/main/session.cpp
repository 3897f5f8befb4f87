/*
 * Carries out the session commands on the shared credentials record. Each command takes the
 * record's guarded lock only for short scopes and answers the fixed unavailable message when the
 * lock is poisoned. Keychain reads and deletions run on the blocking pool while the lock is not
 * held, so the record is checked again or replaced wholesale afterwards. Every change that alters
 * what the windows show ends with a session-changed event carrying null.
 */
#include "session.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "app_config.h"
#include "json.h"
#include "keychain.h"
#include "preferences.h"
#include "relay.h"
#include "server_address.h"
#include "tray.h"
#include "web_locale.h"

namespace corvalen {

namespace {

Failure session_unavailable() { return fail(std::string(kSessionUnavailable)); }

// Matches exactly the code points with the Unicode White_Space property, from the
// tab-to-carriage-return controls up to the ideographic space.
bool is_unicode_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the character that starts at `i` (the text is valid UTF-8, as it
// came from a JSON string); sets `length`.
std::uint32_t decode_at(std::string_view text, std::size_t i, std::size_t& length) {
  auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) {
    length = 1;
    return c;
  }
  // The length comes from the lead byte alone; for example 0xE3 gives 3. The continuation bytes
  // are trusted, since the text is valid UTF-8.
  length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  // A sequence cut short by the end of the text answers the replacement code point with length 1,
  // so callers still advance.
  if (i + length > text.size()) {
    length = 1;
    return 0xFFFD;
  }
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07. For E3 80 80 this gives
  // 3, then 0xC0, then 0x3000.
  std::uint32_t code = c & (0x3F >> (length - 1));
  for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (text[i + k] & 0x3F);
  return code;
}

}  // namespace

// The front scan decodes forward one character at a time. The back scan finds the lead byte of the
// last character and drops it while it is white space. An empty or all-space text gives an empty
// view into the same buffer.
std::string_view trim_unicode_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t length;
    if (!is_unicode_space(decode_at(text, start, length))) break;
    start += length;
  }
  std::size_t end = text.size();
  while (end > start) {
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
    std::size_t length;
    if (!is_unicode_space(decode_at(text, begin, length))) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

// The copy is taken while the lock is held, and the lock is released on return.
Outcome<SessionCopy> credentials(NativeState& state) {
  auto record = state.credentials_lock.lock();
  if (!record) return session_unavailable();
  return SessionCopy{(*record)->server_url, (*record)->token};
}

namespace {

// Drops the session when `expected` (if given) still describes it.
Status forget_session(App& app, const SessionCopy* expected) {
  std::string origin;
  std::optional<std::string> token;
  {
    auto record = app.state->credentials_lock.lock();
    if (!record) return session_unavailable();
    Credentials& live = **record;
    // A differing origin or token means a newer session is live: success, with nothing dropped.
    if (expected && (live.server_url != expected->server_url || live.token != expected->token)) return success();
    origin = live.server_url;
    // The token is taken out while the lock is still held, so a concurrent second call finds none
    // and skips the keychain and the event.
    token = std::exchange(live.token, std::nullopt);
  }
  // The event stream stops even when no token was held.
  abort_events(app);
  if (!token) return success();
  // The lambda always answers true, and the result is not checked: the in-memory token is gone
  // whatever the keychain does.
  app.tasks.blocking([&] {
    delete_stored_token(app.keychain, origin);
    return true;
  });
  app.shell.emit(kSessionChanged, "null");
  return success();
}

}  // namespace

Status forget(App& app) { return forget_session(app, nullptr); }

Status forget_if_unchanged(App& app, const SessionCopy& copy) { return forget_session(app, &copy); }

void restore_session(App& app, const std::string& origin) {
  // A failing keychain read counts as no token, not persistent.
  auto stored = app.tasks.blocking([&] { return read_stored_token(app.keychain, origin); })
                    .value_or(StoredToken{std::nullopt, false});
  {
    auto record = app.state->credentials_lock.lock();
    if (!record) return;
    Credentials& live = **record;
    // Meanwhile the user may have changed the server, turned the personal
    // space on or signed in: what the keychain gave is then stale.
    if (live.server_url != origin || live.local || live.token) return;
    live.token = std::move(stored.token);
    live.persistent = stored.persistent;
  }
  // The event goes out even when the keychain held no token for `origin`.
  app.shell.emit(kSessionChanged, "null");
}

Status configure_server(App& app, std::string_view server_url) {
  // The message of a rejected address is passed on unchanged.
  auto origin = valid_server(trim_unicode_space(server_url));
  if (!origin) return fail(origin.error());

  std::string language;
  {
    auto record = app.state->credentials_lock.lock();
    if (!record) return session_unavailable();
    language = (*record)->language;
  }
  {
    // A separate lock scope: the record may change between this check and the final replacement.
    auto record = app.state->credentials_lock.lock();
    if (!record) return session_unavailable();
    if ((*record)->token) return fail("Déconnectez-vous avant de changer de serveur.");
  }

  // The new origin's stored token is read before anything is written, so a keychain failure leaves
  // the preferences file and the record as they were.
  auto stored = app.tasks.blocking([&] { return read_stored_token(app.keychain, *origin); });
  if (!stored) return fail("Le trousseau ne répond pas.");

  // The file is written before the record changes; a failed write returns without touching the
  // session.
  switch (write_preferences(app.state->preferences_path, Preferences{*origin, std::nullopt, false, language})) {
    case PreferencesWrite::Written:
      break;
    case PreferencesWrite::EncodeFailed:
      return fail("Préférences invalides.");
    case PreferencesWrite::WriteFailed:
      return fail("Impossible d’enregistrer l’adresse du serveur.");
  }

  {
    // The whole record is replaced from the new origin, the kept language and what the keychain
    // held for that origin.
    auto record = app.state->credentials_lock.lock();
    if (!record) return session_unavailable();
    **record = Credentials{*origin, language, std::move(stored->token), std::nullopt, stored->persistent, false};
  }
  app.shell.emit(kSessionChanged, "null");
  return success();
}

Outcome<std::string> get_connection(App& app, std::string_view window_label) {
  auto record = app.state->credentials_lock.lock();
  if (!record) return session_unavailable();
  const Credentials& live = **record;
  // Only whether a token is held goes out, never the token itself. "widget" is true only for the
  // window labelled "quick".
  return json::ObjectWriter()
      .string("serverUrl", live.server_url)
      .boolean("authenticated", live.token.has_value())
      .boolean("persistent", live.persistent)
      .boolean("widget", window_label == "quick")
      .boolean("local", live.local)
      .finish();
}

Status set_local_mode(App& app, bool local) {
  {
    auto record = app.state->credentials_lock.lock();
    if (!record) return session_unavailable();
    (*record)->local = local;
    // A failed save returns at once, without stopping the event stream or telling the windows.
    if (auto saved = save_preferences(*app.state, **record); !saved) return saved;
  }
  // Switching either way stops the event stream.
  abort_events(app);
  app.shell.emit(kSessionChanged, "null");
  return success();
}

Status set_language(App& app, std::string_view language) {
  // Anything but these three codes, the empty string included, is refused before the record is
  // touched.
  if (language != "fr" && language != "en" && language != "de") return fail("Langue invalide.");
  {
    auto record = app.state->credentials_lock.lock();
    if (!record) return session_unavailable();
    (*record)->language = std::string(language);
    if (auto saved = save_preferences(*app.state, **record); !saved) return saved;
  }
  // The page reloads in the new language; its date fields follow.
  app.shell.set_web_locale(web_locale(language));
  // Without a tray icon the change ends after the web locale.
  if (!app.shell.has_tray(TRAY_ID)) return success();
  if (!app.shell.set_tray_menu(TRAY_ID, tray_menu(language))) return fail("Menu indisponible.");
  return success();
}

Status resize_widget(App& app, std::string_view window_label, double height) {
  if (window_label != "quick" || !std::isfinite(height))
    return fail("Cette commande est réservée au mini chronomètre.");
  // The height is kept between the widget's bounds: 100 becomes 210 and 500 becomes 440.
  height = std::clamp(height, 210.0, 440.0);
  if (!app.shell.set_content_size(window_label, QUICK_WIDTH, height))
    return fail("Impossible d’ajuster le mini chronomètre.");
  return success();
}

}  // namespace corvalen

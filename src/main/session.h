// The session record as the commands change it: which server, whether a
// token is held, the personal space flag and the language.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "native_state.h"
#include "outcome.h"

namespace corvalen {

inline constexpr std::string_view kSessionChanged = "session-changed";

struct SessionCopy {
  std::string server_url;
  std::optional<std::string> token;
};

// A copy of the server origin and the token, taken under the session lock.
Outcome<SessionCopy> credentials(NativeState& state);

// Drops the session: the token, the event stream and, when a token was held,
// the keychain item; then tells every window.
Status forget(App& app);
// The same, only while the session is still the one in `copy`: an answer to
// a request of an earlier session must not end a newer one.
Status forget_if_unchanged(App& app, const SessionCopy& copy);

// Reads the stored token for `origin` and puts it back when the session is
// still the one it was started for.
void restore_session(App& app, const std::string& origin);

// Commands.
Status configure_server(App& app, std::string_view server_url);
Outcome<std::string> get_connection(App& app, std::string_view window_label);
Status set_local_mode(App& app, bool local);
Status set_language(App& app, std::string_view language);
Status resize_widget(App& app, std::string_view window_label, double height);

// Trims every Unicode white-space character from both ends.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace corvalen

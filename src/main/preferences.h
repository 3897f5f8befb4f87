// connection.json: the server origin, the remembered member, the personal
// space flag and the language, carried from one launch to the next. The
// session token never goes into it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "native_state.h"
#include "outcome.h"

namespace corvalen {

struct Preferences {
  std::string serverUrl;
  std::optional<std::string> memberId;
  bool local = false;
  std::string language;
};

inline constexpr std::string_view PREFERENCES_FILE = "connection.json";

// Reads the file's bytes: an object with the four keys (unknown keys
// skipped, a known key twice refused) or the positional array form.
Outcome<Preferences> parse_preferences(std::string_view bytes);

// The compact JSON form, the four keys always written, in order.
std::string preferences_json(const Preferences& preferences);

enum class PreferencesWrite { Written, EncodeFailed, WriteFailed };
// One whole-file write: create or truncate, then write every byte.
PreferencesWrite write_preferences(const std::filesystem::path& path, const Preferences& preferences);

// Rewrites the file from the session record; called with credentials_lock
// held by the caller.
Status save_preferences(const NativeState& state, const Credentials& credentials);

Preferences preferences_from(const Credentials& credentials);

}  // namespace corvalen

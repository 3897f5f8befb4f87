#include "preferences.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "json.h"

namespace corvalen {

namespace {

Failure unreadable(std::string why) { return fail("connection.json: " + std::move(why)); }

bool valid_member(const json::Value& value) { return value.is_string() || value.is_null(); }

std::optional<std::string> member_of(const json::Value& value) {
  if (value.is_string()) return value.as_string();
  return std::nullopt;
}

}  // namespace

Outcome<Preferences> parse_preferences(std::string_view bytes) {
  auto parsed = json::parse(bytes);
  if (!parsed) return unreadable(parsed.error());
  const json::Value& root = *parsed;
  Preferences preferences;

  if (root.is_array()) {
    const auto& items = root.items();
    if (items.empty()) return unreadable("serverUrl missing");
    if (items.size() > 4) return unreadable("too many elements");
    if (!items[0].is_string()) return unreadable("serverUrl is not a string");
    preferences.serverUrl = items[0].as_string();
    if (items.size() > 1) {
      if (!valid_member(items[1])) return unreadable("memberId is not a string or null");
      preferences.memberId = member_of(items[1]);
    }
    if (items.size() > 2) {
      if (!items[2].is_bool()) return unreadable("local is not a boolean");
      preferences.local = items[2].as_bool();
    }
    if (items.size() > 3) {
      if (!items[3].is_string()) return unreadable("language is not a string");
      preferences.language = items[3].as_string();
    }
    return preferences;
  }

  if (!root.is_object()) return unreadable("not an object");
  bool seen_server = false, seen_member = false, seen_local = false, seen_language = false;
  for (const auto& [key, value] : root.members()) {
    bool* seen = nullptr;
    if (key == "serverUrl") {
      seen = &seen_server;
      if (!value.is_string()) return unreadable("serverUrl is not a string");
      preferences.serverUrl = value.as_string();
    } else if (key == "memberId") {
      seen = &seen_member;
      if (!valid_member(value)) return unreadable("memberId is not a string or null");
      preferences.memberId = member_of(value);
    } else if (key == "local") {
      seen = &seen_local;
      if (!value.is_bool()) return unreadable("local is not a boolean");
      preferences.local = value.as_bool();
    } else if (key == "language") {
      seen = &seen_language;
      if (!value.is_string()) return unreadable("language is not a string");
      preferences.language = value.as_string();
    } else {
      continue;  // unknown keys are skipped, and lost at the next write
    }
    if (*seen) return unreadable("duplicate field " + key);
    *seen = true;
  }
  if (!seen_server) return unreadable("serverUrl missing");
  return preferences;
}

std::string preferences_json(const Preferences& preferences) {
  json::ObjectWriter writer;
  writer.string("serverUrl", preferences.serverUrl);
  if (preferences.memberId) writer.string("memberId", *preferences.memberId);
  else writer.null("memberId");
  writer.boolean("local", preferences.local).string("language", preferences.language);
  return writer.finish();
}

// The file is written beside itself under a name of its own, then renamed
// over it. Written in place, two writers at once (a server chosen on a task
// while the language changes) could both truncate it and then leave the
// shorter text followed by the tail of the longer one, and a program ending
// in the middle of a write could leave it empty: either way the next start
// would find no address, no member and no language. A rename replaces the
// whole file at once, so the last writer decides it and a reader finds one
// whole text.
PreferencesWrite write_preferences(const std::filesystem::path& path, const Preferences& preferences) {
  std::string bytes;
  try {
    bytes = preferences_json(preferences);
  } catch (...) {
    return PreferencesWrite::EncodeFailed;
  }
  static std::atomic<unsigned> serial{0};
  std::filesystem::path part = path;
  part += "." + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".part";
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return PreferencesWrite::WriteFailed;
  bool written = true;
  for (std::size_t done = 0; written && done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) written = false;
    else done += static_cast<std::size_t>(n);
  }
  written = ::close(fd) == 0 && written;
  if (!written || ::rename(part.c_str(), path.c_str()) != 0) {
    ::unlink(part.c_str());
    return PreferencesWrite::WriteFailed;
  }
  return PreferencesWrite::Written;
}

Preferences preferences_from(const Credentials& credentials) {
  return Preferences{credentials.server_url, credentials.member_id, credentials.local, credentials.language};
}

Status save_preferences(const NativeState& state, const Credentials& credentials) {
  switch (write_preferences(state.preferences_path, preferences_from(credentials))) {
    case PreferencesWrite::Written:
      return success();
    case PreferencesWrite::EncodeFailed:
      return fail("Préférences invalides.");
    case PreferencesWrite::WriteFailed:
      break;
  }
  return fail("Impossible d’enregistrer les préférences.");
}

}  // namespace corvalen

/*
 * Stores, reads and deletes a session token in the keychain under one fixed service, with the
 * server origin as account; an empty origin is refused by every call without reaching the
 * keychain.
 */
#include "keychain.h"

#include "app_config.h"
#include "utf8.h"

namespace corvalen {

namespace {
// Built once on first use and shared by all three calls.
const std::string& service() {
  static const std::string name(APP_IDENTIFIER);
  return name;
}
}  // namespace

StoredToken read_stored_token(Keychain& keychain, const std::string& origin) {
  if (origin.empty()) return {std::nullopt, false};
  auto result = keychain.read(service(), origin);
  switch (result.lookup) {
    case Keychain::Lookup::Found:
      // A secret that is not valid UTF-8 counts as a failed read: no token, and not persistent.
      if (!valid_utf8(result.secret)) return {std::nullopt, false};
      return {std::move(result.secret), true};
    case Keychain::Lookup::Missing:
      return {std::nullopt, true};
    case Keychain::Lookup::Failed:
      break;
  }
  return {std::nullopt, false};
}

bool write_stored_token(Keychain& keychain, const std::string& origin, const std::string& token) {
  if (origin.empty()) return false;
  return keychain.write(service(), origin, token);
}

void delete_stored_token(Keychain& keychain, const std::string& origin) {
  if (origin.empty()) return;
  keychain.remove(service(), origin);
}

}  // namespace corvalen

// The session token in the system keychain: one generic-password item per
// server, service APP_IDENTIFIER, account the server origin. These calls
// block; callers run them on the task runtime's blocking pool.
#pragma once

#include <optional>
#include <string>

#include "platform.h"

namespace corvalen {

struct StoredToken {
  std::optional<std::string> token;
  bool persistent = false;  // the keychain answered (item found, or none stored)
};

StoredToken read_stored_token(Keychain& keychain, const std::string& origin);
bool write_stored_token(Keychain& keychain, const std::string& origin, const std::string& token);
void delete_stored_token(Keychain& keychain, const std::string& origin);

}  // namespace corvalen

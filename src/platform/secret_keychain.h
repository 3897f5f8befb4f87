// The keychain on the Secret Service (libsecret): one item per service and
// account, the secret being the session token.
#pragma once

#include "platform.h"

namespace corvalen {

class SecretKeychain final : public Keychain {
 public:
  ReadResult read(const std::string& service, const std::string& account) override;
  bool write(const std::string& service, const std::string& account, const std::string& secret) override;
  void remove(const std::string& service, const std::string& account) override;
};

}  // namespace corvalen

/*
 * Stores one secret per service and account pair in the Secret Service through libsecret's
 * synchronous password calls. All three calls match items by the same schema: its name plus the
 * "service" and "account" string attributes. read tells a failing keychain apart from one that
 * simply holds nothing.
 */
#include "secret_keychain.h"

#include <libsecret/secret.h>

namespace corvalen {

namespace {

const SecretSchema* schema() {
  // Built once on first use, and the pointer stays valid for the life of the program. The
  // attribute list ends with a null name, as libsecret expects.
  static const SecretSchema value = {"com.corvalen.desktop.Session",
                                     SECRET_SCHEMA_NONE,
                                     {
                                         {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SecretSchemaAttributeType(0)},
                                     },
                                     0,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};
  return &value;
}

}  // namespace

Keychain::ReadResult SecretKeychain::read(const std::string& service, const std::string& account) {
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(), "account",
                                              account.c_str(), nullptr);
  // Any error means the result cannot be trusted, even if a string also came back, so the result
  // is Failed and not Missing.
  if (error) {
    g_error_free(error);
    if (secret) secret_password_free(secret);
    return {Lookup::Failed, {}};
  }
  // No item and no error: the keychain works and holds nothing for us.
  if (!secret) return {Lookup::Missing, {}};
  // The secret is copied into the result before secret_password_free wipes and frees libsecret's
  // copy.
  ReadResult result{Lookup::Found, secret};
  secret_password_free(secret);
  return result;
}

bool SecretKeychain::write(const std::string& service, const std::string& account, const std::string& secret) {
  GError* error = nullptr;
  std::string label = "Corvalen — " + account;
  // Goes into the default collection under a label that keyring tools display. An item with the
  // same schema and attributes is updated rather than duplicated.
  gboolean stored =
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error,
                                 "service", service.c_str(), "account", account.c_str(), nullptr);
  if (error) {
    g_error_free(error);
    return false;
  }
  return stored;
}

void SecretKeychain::remove(const std::string& service, const std::string& account) {
  GError* error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "account", account.c_str(),
                             nullptr);
  // Removing never reports failure, and finding no matching item is not an error, so callers
  // cannot tell a removal apart from nothing to remove.
  if (error) g_error_free(error);
}

}  // namespace corvalen

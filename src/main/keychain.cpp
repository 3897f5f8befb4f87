#include "keychain.h"

#include "app_config.h"

namespace corvalen {

namespace {
const std::string& service() {
  static const std::string name(APP_IDENTIFIER);
  return name;
}
}  // namespace

bool valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra;
    std::uint32_t code;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    if (end - p <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      code = (code << 6) | (p[i] & 0x3F);
    }
    if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF))
      return false;
    p += extra + 1;
  }
  return true;
}

StoredToken read_stored_token(Keychain& keychain, const std::string& origin) {
  if (origin.empty()) return {std::nullopt, false};
  auto result = keychain.read(service(), origin);
  switch (result.lookup) {
    case Keychain::Lookup::Found:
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

/*
 * Returns a locale tag for each language; anything but "en" or "de", empty included, yields
 * "fr-FR".
 */
#include "web_locale.h"

namespace corvalen {

std::string_view web_locale(std::string_view language) {
  if (language == "en") return "en-GB";
  if (language == "de") return "de-DE";
  return "fr-FR";
}

}  // namespace corvalen

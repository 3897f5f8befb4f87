// The locale of the webviews' own controls for an interface language.
#pragma once

#include <string_view>

namespace corvalen {

// The tag the web client formats its dates with for `language` ("fr", "en",
// "de"): French until a language is chosen, so the month and date fields that
// the webview draws itself read like the rest of the page.
std::string_view web_locale(std::string_view language);

}  // namespace corvalen

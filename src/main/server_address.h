// The rule that decides which server addresses the program may talk to.
#pragma once

#include <string>
#include <string_view>

#include "outcome.h"

namespace corvalen {

// Parses `text` (UTF-8) as an absolute URL the way browsers do (WHATWG URL
// Standard) and answers its origin in ASCII form ("https://host[:port]")
// when it is an https address, or an http address of this computer
// ("localhost", "127.0.0.1", "[::1]"), with no user name, password, query or
// fragment and no path beyond "/". Otherwise answers one of two French
// messages: one for a text that is not a URL at all, one for a URL that is
// not an acceptable server address. Trims nothing beyond what the URL parser
// itself strips (leading and trailing C0 controls and spaces).
Outcome<std::string> valid_server(std::string_view text);

}  // namespace corvalen

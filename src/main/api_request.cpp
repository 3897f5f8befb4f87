#include "api_request.h"

namespace corvalen {

bool valid_path(std::string_view) { return false; }

Outcome<std::string> api_request(App&, const ApiRequestArgs&) {
  return fail("Cette fonction n’est pas encore disponible.");
}

}  // namespace corvalen

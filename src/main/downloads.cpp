#include "downloads.h"

namespace corvalen {

bool valid_file_name(std::string_view) { return false; }

Status download_file(App&, const std::string&, const std::string&) {
  return fail("Cette fonction n’est pas encore disponible.");
}

Status save_local_file(App&, const std::string&, const std::string&) {
  return fail("Cette fonction n’est pas encore disponible.");
}

}  // namespace corvalen

#include "offline_store.h"

namespace corvalen {

std::string envelope_json(const LocalEnvelope&) { return "null"; }

Outcome<std::filesystem::path> offline_path(NativeState&, bool) {
  return fail("Cette fonction n’est pas encore disponible.");
}

Outcome<LocalEnvelope> read_local_file(const std::filesystem::path&) {
  return fail("Cette fonction n’est pas encore disponible.");
}

Outcome<std::string> offline_read(App&, bool) {
  return fail("Cette fonction n’est pas encore disponible.");
}

Outcome<std::string> offline_write(App&, bool, std::uint64_t, const json::Value&, bool) {
  return fail("Cette fonction n’est pas encore disponible.");
}

}  // namespace corvalen

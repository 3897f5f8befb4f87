// The offline store files: one revision-guarded document per store, written
// through a ".part" sibling and kept with a ".bak" copy of the previous one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "json.h"
#include "native_state.h"
#include "outcome.h"

namespace corvalen {

struct LocalEnvelope {
  std::uint64_t revision = 0;
  json::Value data;  // null when nothing is stored
};

// The envelope as the commands answer it: {"revision":…,"data":…}.
std::string envelope_json(const LocalEnvelope& envelope);

Outcome<std::filesystem::path> offline_path(NativeState& state, bool personal);
Outcome<LocalEnvelope> read_local_file(const std::filesystem::path& path);

// Commands (main thread). Both answer the envelope as JSON text.
Outcome<std::string> offline_read(App& app, bool personal);
Outcome<std::string> offline_write(App& app, bool personal, std::uint64_t revision,
                                   const json::Value& data, bool notify);

}  // namespace corvalen

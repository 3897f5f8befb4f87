// The offline store files: one revision-guarded document per store, written
// through a ".part" sibling and kept with a ".bak" copy of the previous one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "json.h"
#include "native_state.h"
#include "outcome.h"

namespace corvalen {

struct LocalEnvelope {
  std::uint64_t revision = 0;
  json::Value data;  // null when nothing is stored
};

// The largest store file that is read and the largest envelope text that is
// written, in bytes (both inclusive).
inline constexpr std::size_t kOfflineStoreLimit = 16 * 1024 * 1024;

// Nesting levels of arrays and objects read in a store file, the envelope
// itself counted as one.
inline constexpr std::size_t kOfflineStoreLevels = 127;

// The envelope as the commands answer it and as the file holds it:
// {"revision":…,"data":…}, compact, the keys of every object inside `data`
// in ascending byte order.
std::string envelope_json(const LocalEnvelope& envelope);

// Reads a store file's text: white space around it, `revision` and `data`
// exactly once each (other keys skipped) or the array [revision, data],
// `revision` an integer literal from 0 to 2^64-1, at most
// kOfflineStoreLevels levels. The error text is for diagnostics only.
Outcome<LocalEnvelope> parse_envelope(std::string_view text);

Outcome<std::filesystem::path> offline_path(NativeState& state, bool personal);
Outcome<LocalEnvelope> read_local_file(const std::filesystem::path& path);

// Commands (main thread). Both answer the envelope as JSON text.
Outcome<std::string> offline_read(App& app, bool personal);
Outcome<std::string> offline_write(App& app, bool personal, std::uint64_t revision, const json::Value& data,
                                   bool notify);

}  // namespace corvalen

// Files saved through the native save dialog: server downloads streamed to
// disk, and bytes that the page already holds.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "native_state.h"
#include "outcome.h"

namespace corvalen {

inline constexpr std::uint64_t kDownloadLimit = 67'108'864;  // 64 MiB of body, inclusive
inline constexpr std::size_t kLocalFileLimit = 33'554'432;   // 32 MiB of content, inclusive

// At most 120 bytes, and no line feed, carriage return, "/" or "\".
bool valid_file_name(std::string_view name);

// Where a download is written until it is complete: beside `chosen`, its
// extension replaced by "corvalen-<nanoseconds since 1970>.part" (a name
// without extension gets the point and the new text). Nothing when `now` lies
// before 1970.
std::optional<std::filesystem::path> temporary_path(const std::filesystem::path& chosen,
                                                    std::chrono::system_clock::time_point now);

Status download_file(App& app, const std::string& path, const std::string& filename);
Status save_local_file(App& app, const std::string& filename, const std::string& bytes);

}  // namespace corvalen

// Files saved through the native save dialog: server downloads streamed to
// disk, and bytes that the page already holds.
#pragma once

#include <string>
#include <string_view>

#include "native_state.h"
#include "outcome.h"

namespace corvalen {

bool valid_file_name(std::string_view name);

Status download_file(App& app, const std::string& path, const std::string& filename);
Status save_local_file(App& app, const std::string& filename, const std::string& bytes);

}  // namespace corvalen

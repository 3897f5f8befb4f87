// The shell's own operations that a page may call ("event:listen",
// "window:title", …), next to the program's commands. One table holds them:
// an operation is allowed exactly when it is implemented here, and only for
// the program's two windows.
#pragma once

#include <string_view>
#include <vector>

#include "json.h"
#include "platform.h"

namespace corvalen {

// Whether the window `window_label` may call `operation` (exact name).
bool operation_allowed(std::string_view window_label, std::string_view operation);

// The names of the table, in its order.
std::vector<std::string_view> builtin_operation_names();

// Runs an allowed operation for the calling window and answers it; false,
// answering nothing, for a name not in the table.
bool run_builtin_operation(std::string_view operation, const json::Value& args, PageWindow& window, Reply& reply);

}  // namespace corvalen

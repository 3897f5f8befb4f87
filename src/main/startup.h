// The start-up step and the single-instance callback.
#pragma once

#include <string>
#include <vector>

#include "native_state.h"
#include "outcome.h"

namespace corvalen {

// Called once by the shell after it created the `main` window and before it
// serves any page request or command. A failure ends the program.
Status setup_app(App& app);

// A second launch of the program: its arguments and working directory are
// ignored; the running instance shows its main window.
void handle_second_instance(App& app, const std::vector<std::string>& arguments, const std::string& working_directory);

}  // namespace corvalen

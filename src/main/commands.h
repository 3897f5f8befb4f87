// The fourteen commands that the pages invoke, dispatched by exact name.
#pragma once

#include "native_state.h"
#include "page_message.h"

namespace corvalen {

// Runs the invocation when it names one of the commands and answers it
// exactly once (main-thread commands before returning, the others from a
// task); answers false, touching nothing, for any other name.
bool dispatch_command(App& app, Invocation invocation);

}  // namespace corvalen

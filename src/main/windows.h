// The two windows: `main`, which a close request only hides, and `quick`,
// the mini timer, created and destroyed on demand.
#pragma once

#include <string>
#include <string_view>

#include "native_state.h"
#include "outcome.h"

namespace corvalen {

enum class WindowEvent { CloseRequested, Other };

// Answers true when the shell must cancel the event (a close request of
// `main`, which is hidden instead).
bool handle_window_event(App& app, std::string_view label, WindowEvent event);

Status open_main(App& app);
Status widget(App& app);

std::string quick_title(std::string_view language);

}  // namespace corvalen

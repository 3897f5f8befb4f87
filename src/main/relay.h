// The relay of the server's event stream: one background task for both
// windows turns the stream into native events.
#pragma once

#include "event_stream.h"
#include "native_state.h"
#include "outcome.h"
#include "session.h"

namespace corvalen {

Status watch_events(App& app);
void abort_events(App& app);
void relay_events(App& app, SessionCopy copy, TaskHandle& task);

}  // namespace corvalen

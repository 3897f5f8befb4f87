/*
 * Relays the server's event stream to both windows as native events through one background task
 * kept in the locked event_task slot. watch_events fills the slot with a task that holds a copy of
 * the session, and abort_events empties the slot and aborts that task. relay_events reconnects
 * after each drop, waiting longer each time, and stops when aborted or refused with 401.
 */
#include "relay.h"

#include <algorithm>

#include "http.h"

namespace corvalen {

Status watch_events(App& app) {
  auto slot = app.state->event_task.lock();
  if (!slot) return fail(std::string(kConnectionUnavailable));
  // A running relay is kept, so repeated calls start no second stream; a finished one is replaced.
  if (**slot && !(**slot)->finished()) return success();
  auto copy = credentials(*app.state);
  if (!copy) return fail(copy.error());
  if (!copy->token) return fail("Connectez-vous pour synchroniser le chronomètre.");
  **slot = app.tasks.spawn([&app, copy = std::move(*copy)](TaskHandle& task) { relay_events(app, copy, task); });
  return success();
}

void abort_events(App& app) {
  std::shared_ptr<TaskHandle> task;
  {
    auto slot = app.state->event_task.lock();
    if (!slot) return;
    task = std::exchange(**slot, nullptr);
    if (task) task->abort();
  }
}

void relay_events(App& app, SessionCopy copy, TaskHandle& task) {
  auto client = app.state->api_client;
  auto emit = [&](std::string_view event, std::string_view payload) {
    task.run_unless_aborted([&] { app.shell.emit(event, payload); });
  };
  HttpRequest request;
  request.method = "GET";
  request.url = copy.server_url + "/api/v1/events";
  request.bearer = copy.token;
  request.headers.emplace_back("Accept", "text/event-stream");

  auto delay = app.timing.relay_first_delay;
  while (!task.aborted()) {
    bool refused = false;
    EventStreamReader reader;
    // Each dispatched "change" event says the server's data changed; other
    // events (the "connected" greeting) and comments say nothing new.
    auto on_event = [&](const StreamEvent& event) {
      if (event.type == "change") emit("server-change", "null");
    };
    HttpHandlers handlers;
    handlers.should_stop = [&] { return task.aborted(); };
    handlers.on_head = [&](int status) {
      if (status == 401) {
        refused = true;
        return false;
      }
      if (status < 200 || status > 299) return false;  // dropped unread
      // Any 2xx head resets the back-off and announces one change at once, because events sent
      // while disconnected were never received.
      delay = app.timing.relay_first_delay;
      emit("server-connection", "true");
      emit("server-change", "null");
      return true;
    };
    handlers.on_body = [&](std::string_view piece) { return reader.feed(piece, on_event); };
    client->perform(request, handlers);
    if (task.aborted()) return;
    if (refused) {
      // The token stays: the windows boot again and their first request
      // meets the 401 itself, which forgets the session.
      emit("session-changed", "null");
      return;
    }
    emit("server-connection", "false");
    if (!task.sleep_for(delay)) return;
    // With a first delay of 1 s and a cap of 30 s, the waits run 1, 2, 4, 8, 16, 30, 30 s; a false
    // return from sleep_for ends the relay.
    delay = std::min(delay * 2, app.timing.relay_max_delay);
  }
}

}  // namespace corvalen

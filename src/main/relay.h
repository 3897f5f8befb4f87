// The relay of the server's event stream: one background task for both
// windows turns the stream into native events.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "native_state.h"
#include "outcome.h"
#include "session.h"
#include "utf8.h"

namespace corvalen {

inline constexpr std::size_t kRelayBufferLimit = 65'536;

// Cuts the stream into blocks ended by two line feeds. Each piece is decoded
// as UTF-8 by itself (invalid bytes, and a character split between pieces,
// become U+FFFD) before it joins the buffer.
class EventBlockSplitter {
 public:
  // Appends one piece; answers false when the buffer then holds more than
  // the limit (the connection must be dropped, no block of the piece counts).
  bool feed(std::string_view piece);
  // Cuts the next complete block from the front; false when there is none.
  bool next_block(std::string& block);
  const std::string& buffer() const { return buffer_; }

 private:
  std::string buffer_;
  std::size_t scanned_ = 0;  // where the search for "\n\n" resumes
};

Status watch_events(App& app);
void abort_events(App& app);
void relay_events(App& app, SessionCopy copy, TaskHandle& task);

}  // namespace corvalen

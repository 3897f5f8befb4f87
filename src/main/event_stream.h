// Reading a server-sent event stream as the WHATWG HTML standard defines it
// ("Parsing an event stream"): what a server, or a proxy in front of it, may
// write is read the same way a browser's EventSource reads it, whatever the
// pieces the network delivers it in.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace corvalen {

// What the relay keeps at most while reading: the line not yet ended plus the
// event being gathered (its type and data).
inline constexpr std::size_t kRelayBufferLimit = 65'536;

struct StreamEvent {
  std::string type;  // "message" when the event named none
  std::string data;  // the data lines joined with line feeds
  std::string id;    // the last event id seen so far on the stream

  bool operator==(const StreamEvent&) const = default;
};

class EventStreamReader {
 public:
  using Handler = std::function<void(const StreamEvent&)>;

  // Reads one piece of the body and hands each event it completes to
  // `on_event`, in order. Answers false, and reads nothing more, once the
  // kept text passes the limit (the connection must be dropped); the events
  // completed before that point were handed over. Where the limit is passed
  // depends on the stream only, not on how it was cut into pieces.
  bool feed(std::string_view piece, const Handler& on_event);

  // The text kept between pieces, in bytes (for tests and the limit).
  std::size_t kept() const { return line_.size() + type_.size() + data_.size(); }
  // The last "retry" value read (milliseconds), or -1. The relay keeps its
  // own reconnection delays; this is only read so that the field is
  // recognised.
  long long retry() const { return retry_; }

 private:
  void line(const Handler& on_event);
  void field(std::string_view name, std::string_view value);
  void dispatch(const Handler& on_event);

  std::string carry_;      // the start of a character cut at the end of the last piece
  bool started_ = false;   // some text was read (a byte order mark is only skipped first)
  bool after_cr_ = false;  // the last line ended with CR: a LF right after belongs to it
  bool overflowed_ = false;
  std::string line_;
  std::string type_;
  std::string data_;
  std::string id_;
  long long retry_ = -1;
};

// The number of bytes at the end of `bytes` that start a UTF-8 character
// whose remaining bytes have not arrived yet (0 to 3).
std::size_t utf8_cut_tail(std::string_view bytes);

}  // namespace corvalen

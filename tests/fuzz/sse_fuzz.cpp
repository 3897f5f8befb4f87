// Fuzz target of the event-stream reader (clang only):
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc/main \
//     src/main/*.cpp tests/fuzz/sse_fuzz.cpp -o /tmp/sse_fuzz \
//     -lcurl -lcrypto -lidn2 -lbrotlidec -lbrotlienc -lpthread
//   /tmp/sse_fuzz -max_total_time=60 -max_len=200000
//
// The input is a list of piece lengths followed by the stream's bytes. Fed
// piece by piece, the stream must give exactly the events, and pass the limit
// at exactly the same point, as the whole stream fed at once: the reader
// decodes the stream as one UTF-8 text and keeps its state between pieces.
// Nothing may crash, every event's text is valid UTF-8, and the kept text
// never passes the limit.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "event_stream.h"
#include "utf8.h"

using corvalen::EventStreamReader;
using corvalen::kRelayBufferLimit;
using corvalen::StreamEvent;

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
  }
}

struct Read {
  std::vector<std::string> events;  // type, data and id of each, joined
  bool overflowed = false;
};

Read read(const std::vector<std::string_view>& pieces) {
  Read out;
  EventStreamReader reader;
  auto on_event = [&](const StreamEvent& e) {
    check(corvalen::valid_utf8(e.type) && corvalen::valid_utf8(e.data) && corvalen::valid_utf8(e.id),
          "events are valid UTF-8");
    check(!e.type.empty(), "every event has a type");
    out.events.push_back(e.type + '\x01' + e.data + '\x01' + e.id);
  };
  for (auto piece : pieces) {
    if (!reader.feed(piece, on_event)) {
      out.overflowed = true;
      return out;
    }
    check(reader.kept() <= kRelayBufferLimit, "the kept text stays within the limit");
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Header: a count n (first byte), then n piece lengths of two bytes each.
  if (size == 0) return 0;
  std::size_t count = data[0] % 32;
  std::size_t at = 1;
  std::vector<std::size_t> lengths;
  for (std::size_t i = 0; i < count && at + 1 < size; ++i, at += 2)
    lengths.push_back(static_cast<std::size_t>(data[at]) | (static_cast<std::size_t>(data[at + 1]) << 8));
  std::string_view stream(reinterpret_cast<const char*>(data) + at, size - at);

  std::vector<std::string_view> pieces;
  std::size_t from = 0;
  for (std::size_t length : lengths) {
    if (from >= stream.size()) break;
    std::size_t take = length % (stream.size() - from + 1);
    pieces.push_back(stream.substr(from, take));
    from += take;
  }
  if (from < stream.size()) pieces.push_back(stream.substr(from));

  Read by_pieces = read(pieces);
  Read at_once = read({stream});
  check(by_pieces.overflowed == at_once.overflowed, "the limit is passed whatever the pieces");
  check(by_pieces.events == at_once.events, "the pieces give the events of the whole stream");
  return 0;
}

// Fuzz target of the event-stream block splitter (clang only):
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc/main \
//     src/main/*.cpp tests/fuzz/sse_fuzz.cpp -o /tmp/sse_fuzz \
//     -lcurl -lcrypto -lidn2 -lbrotlidec -lbrotlienc -lpthread
//   /tmp/sse_fuzz -max_total_time=60 -max_len=200000
//
// The input is a list of piece lengths followed by the stream's bytes. Fed
// piece by piece, with the blocks taken out after each piece as the relay
// does, the stream must give exactly the blocks that the same text gives
// when fed at once (each piece being decoded by itself, a character split
// between pieces becomes replacement characters either way), as long as the
// buffer never overflows. Nothing may crash, and the decoded text is always
// valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "keychain.h"
#include "relay.h"

using corvalen::EventBlockSplitter;
using corvalen::kRelayBufferLimit;
using corvalen::utf8_lossy;

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
  }
}

struct Split {
  std::vector<std::string> blocks;
  bool overflowed = false;
};

Split split(const std::vector<std::string_view>& pieces) {
  Split out;
  EventBlockSplitter splitter;
  std::string block;
  for (auto piece : pieces) {
    if (!splitter.feed(piece)) {
      out.overflowed = true;
      return out;
    }
    while (splitter.next_block(block)) {
      check(block.size() >= 2 && block.compare(block.size() - 2, 2, "\n\n") == 0, "a block ends with two line feeds");
      check(block.find("\n\n") == block.size() - 2, "a block holds one end only");
      out.blocks.push_back(block);
    }
    check(splitter.buffer().find("\n\n") == std::string::npos, "no complete block is left behind");
    check(splitter.buffer().size() <= kRelayBufferLimit, "the buffer stays within its limit");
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

  // Decoding: always valid UTF-8, and decoding again changes nothing.
  std::string decoded;
  for (auto piece : pieces) {
    std::string text = utf8_lossy(piece);
    check(corvalen::valid_utf8(text), "decoded text is valid UTF-8");
    check(utf8_lossy(text) == text, "decoding valid text changes nothing");
    decoded += text;
  }

  Split by_pieces = split(pieces);
  Split at_once = split({decoded});
  if (!by_pieces.overflowed && !at_once.overflowed)
    check(by_pieces.blocks == at_once.blocks, "the pieces give the blocks of the whole text");
  // Fed at once, the buffer holds the most it can: a stream that fits at
  // once never overflows in pieces.
  if (!at_once.overflowed) check(!by_pieces.overflowed, "pieces overflow no sooner than the whole");
  return 0;
}

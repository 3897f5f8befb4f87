// Fuzz target of the JSON reader and writer (clang only):
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc/main \
//     src/main/json.cpp tests/fuzz/json_fuzz.cpp -o /tmp/json_fuzz
//   /tmp/json_fuzz -max_total_time=20 -max_len=4096
//
// Reading any bytes must not crash, and whatever is accepted must be written
// as text that reads back to an equal value and is written identically again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json.h"

namespace json = corvalen::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first byte, when there is one, also picks a small depth limit now and
  // then, so that the limit's edge is reached often.
  json::ParseOptions options;
  if (size > 0 && data[0] == ' ') options.max_depth = size % 8;

  auto parsed = json::parse(text, options);
  if (!parsed.ok()) {
    if (parsed.error().empty()) std::abort();
    return 0;
  }
  std::string written = json::write(*parsed);
  auto again = json::parse(written, {.max_depth = json::kDepthCap});
  if (!again.ok()) {
    std::fprintf(stderr, "written text does not read back: %s\n", again.error().c_str());
    std::abort();
  }
  if (!json::equal(*parsed, *again) || !json::equal(*again, *parsed)) {
    std::fprintf(stderr, "written text reads back as another value\n");
    std::abort();
  }
  if (json::write(*again) != written) {
    std::fprintf(stderr, "writing again gives another text\n");
    std::abort();
  }
  // A copy is equal too (and exercises copying and freeing).
  json::Value copy = *parsed;
  if (!json::equal(copy, *parsed)) std::abort();
  return 0;
}

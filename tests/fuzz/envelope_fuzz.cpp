// Fuzz target of the offline store's envelope reader and writer (clang only):
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc/main \
//     src/main/json.cpp src/main/offline_store.cpp tests/fuzz/envelope_fuzz.cpp \
//     -lcrypto -o /tmp/envelope_fuzz
//   mkdir -p /tmp/envelope_corpus
//   printf '{"revision":1,"x":[],"data":{"a":[1,2.5,"\\u00e9"]}}' > /tmp/envelope_corpus/object
//   printf ' [18446744073709551615, {"b":null,"a":true}]\n' > /tmp/envelope_corpus/array
//   /tmp/envelope_fuzz /tmp/envelope_corpus -max_total_time=60 -max_len=4096
//
// Reading any bytes must not crash. A text is accepted exactly when it is
// JSON of at most 127 levels whose root is an object holding "revision" and
// "data" once each, or an array of two elements, the revision being an
// integer literal from 0 to 2^64-1. What is accepted, written again, reads
// back as the same envelope and is written identically again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json.h"
#include "offline_store.h"

namespace json = corvalen::json;

namespace {

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// The rules, stated once more over the generic reader.
bool expected_to_read(std::string_view text) {
  auto parsed = json::parse(text, {.max_depth = corvalen::kOfflineStoreLevels});
  if (!parsed.ok()) return false;
  const json::Value* revision = nullptr;
  if (parsed->is_object()) {
    if (parsed->count("revision") != 1 || parsed->count("data") != 1) return false;
    revision = parsed->find("revision");
  } else if (parsed->is_array()) {
    if (parsed->items().size() != 2) return false;
    revision = &parsed->items()[0];
  } else {
    return false;
  }
  return revision->type() == json::Type::UInt || (revision->type() == json::Type::Int && revision->as_int() >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = corvalen::parse_envelope(text);
  if (read.ok() != expected_to_read(text))
    fault(read.ok() ? "accepted against the rules" : "refused against the rules");
  if (!read.ok()) {
    if (read.error().empty()) fault("refused without a reason");
    return 0;
  }

  std::string written = corvalen::envelope_json(*read);
  auto again = corvalen::parse_envelope(written);
  if (!again.ok()) {
    std::fprintf(stderr, "written envelope does not read back: %s\n", again.error().c_str());
    std::abort();
  }
  if (again->revision != read->revision) fault("written envelope reads back with another revision");
  if (!json::equal(again->data, read->data) || !json::equal(read->data, again->data)) {
    fault("written envelope reads back with other data");
  }
  if (corvalen::envelope_json(*again) != written) fault("writing again gives another text");
  // The text of `data` alone is the module's canonical text.
  std::string prefix = "{\"revision\":" + std::to_string(read->revision) + ",\"data\":";
  if (written != prefix + json::write(read->data) + "}") fault("envelope text differs from the canonical text");
  return 0;
}

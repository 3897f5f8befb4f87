// A file's bytes that a page sends in parts, before the command that takes
// them. WebKit holds about three copies of whatever a page posts while the
// native side reads it (48 MiB for a 16 MiB text, measured), so a large
// file crosses in parts of a megabyte and is put together here, once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "outcome.h"

namespace corvalen {

// The largest file that may cross in parts: twice the largest a command
// takes, so that the command, not the transfer, says what is too large.
inline constexpr std::uint64_t kMaxUploadSize = 64ull * 1024 * 1024;

// One window's file in transit; one at a time, since one page posts one
// part after another. A part at offset 0 starts a new file and drops an
// unfinished one (its page went away or gave up).
class PageUpload {
 public:
  // Adds the part at offset `at` of file `id`, `size` bytes in all. Fails,
  // dropping the file, when the part does not continue it exactly or would
  // take it past its size, or when the size is over the limit.
  Status add(std::string_view id, std::uint64_t size, std::uint64_t at, std::string_view bytes);

  // The whole file `id`, its last part `last` appended, when that makes
  // exactly its size; the file is gone either way.
  std::optional<std::string> finish(std::string_view id, std::string_view last);

 private:
  void drop();

  std::string id_;
  std::uint64_t size_ = 0;
  std::string bytes_;
};

}  // namespace corvalen

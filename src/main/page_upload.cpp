#include "page_upload.h"

#include <utility>

namespace corvalen {

Status PageUpload::add(std::string_view id, std::uint64_t size, std::uint64_t at, std::string_view bytes) {
  const Failure invalid{"Message invalide."};
  if (at == 0) {
    drop();
    if (size > kMaxUploadSize || id.empty()) return invalid;
    id_ = id;
    size_ = size;
    // The whole file once: growing by doubling would hold the old and the
    // new buffer together at the end, up to twice the file.
    bytes_.reserve(static_cast<std::size_t>(size));
  } else if (id_.empty() || id != id_ || size != size_ || at != bytes_.size()) {
    drop();
    return invalid;
  }
  if (bytes.size() > size_ - bytes_.size()) {
    drop();
    return invalid;
  }
  bytes_.append(bytes);
  return success();
}

std::optional<std::string> PageUpload::finish(std::string_view id, std::string_view last) {
  std::optional<std::string> whole;
  if (!id_.empty() && id == id_ && last.size() == size_ - bytes_.size()) {
    bytes_.append(last);
    whole = std::move(bytes_);
  }
  drop();
  return whole;
}

void PageUpload::drop() {
  id_.clear();
  size_ = 0;
  std::string().swap(bytes_);
}

}  // namespace corvalen

/*
 * Serves embedded files: a path is looked up by exact key, its Brotli bytes are decompressed into
 * a new string on every request, and every answer carries the same three security and cache
 * headers, whether it is 200, 404 or 500.
 */
#include "assets.h"

#include <brotli/decode.h>

#include "app_config.h"

namespace corvalen {

Outcome<std::string> decompress_asset(const AssetEntry& entry) {
  // The buffer is sized to the recorded size. A stream that fails to decode, or decodes to a
  // different length, is reported as damaged and never served truncated.
  std::string out(entry.size, '\0');
  std::size_t decoded = out.size();
  auto result =
      BrotliDecoderDecompress(entry.compressed_size, entry.data, &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.size)
    return fail("embedded file " + std::string(entry.key) + " is damaged");
  return out;
}

AssetAnswer serve_asset(std::span<const AssetEntry> table, std::string_view path, const std::string& policy) {
  AssetAnswer answer;
  answer.headers.emplace_back("Content-Security-Policy", policy);
  answer.headers.emplace_back("X-Content-Type-Options", "nosniff");
  answer.headers.emplace_back("Cache-Control", "no-store");
  for (const auto& entry : table) {
    if (entry.key != path) continue;
    auto bytes = decompress_asset(entry);
    if (!bytes) {
      answer.status = 500;
      answer.content_type = "text/plain; charset=utf-8";
      answer.body = bytes.error();
      return answer;
    }
    answer.status = 200;
    answer.content_type = std::string(content_type_for(path));
    answer.body = std::move(*bytes);
    return answer;
  }
  answer.status = 404;
  answer.content_type = "text/plain; charset=utf-8";
  answer.body = "Not found";
  return answer;
}

}  // namespace corvalen

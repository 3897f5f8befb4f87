// Base64 (RFC 4648, the standard alphabet), as a page's
// `Uint8Array.prototype.toBase64()` writes it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvalen {

// The bytes of `text`, or nothing when it is not canonical base64: a length
// that is a multiple of four, "=" padding only at the end, the unused bits of
// the last group zero, and no white space or other character.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace corvalen

#include "base64.h"

#include <array>
#include <cstdint>

namespace corvalen {
namespace {

constexpr std::uint8_t kNotBase64 = 0xFF;

constexpr std::array<std::uint8_t, 256> decoding_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = kNotBase64;
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = std::uint8_t(i);
  return table;
}

constexpr auto kDecoding = decoding_table();

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t groups = text.size() / 4;
  std::string out(groups * 3 - padding, '\0');
  char* write = out.data();
  const auto* read = reinterpret_cast<const unsigned char*>(text.data());
  // Whole groups first: the hot loop of a large file, four characters to
  // three bytes with a single check for a character outside the alphabet.
  const std::size_t whole = padding ? groups - 1 : groups;
  for (std::size_t g = 0; g < whole; ++g, read += 4) {
    const std::uint32_t a = kDecoding[read[0]], b = kDecoding[read[1]], c = kDecoding[read[2]], d = kDecoding[read[3]];
    if ((a | b | c | d) & 0xC0) return std::nullopt;  // kNotBase64 has these bits set
    const std::uint32_t bits = (a << 18) | (b << 12) | (c << 6) | d;
    *write++ = static_cast<char>(bits >> 16);
    *write++ = static_cast<char>(bits >> 8);
    *write++ = static_cast<char>(bits);
  }
  if (padding) {
    const std::uint32_t a = kDecoding[read[0]], b = kDecoding[read[1]];
    const std::uint32_t c = padding == 2 ? 0 : kDecoding[read[2]];
    if ((a | b | c) & 0xC0) return std::nullopt;
    // The bits past the last whole byte must be zero: one text per content.
    if (padding == 2 ? (b & 0x0F) : (c & 0x03)) return std::nullopt;
    const std::uint32_t bits = (a << 18) | (b << 12) | (c << 6);
    *write++ = static_cast<char>(bits >> 16);
    if (padding == 1) *write++ = static_cast<char>(bits >> 8);
  }
  return out;
}

}  // namespace corvalen

/*
 * Copies bytes, keeping well-formed UTF-8 sequences and replacing each ill-formed one with U+FFFD.
 * ASCII runs are copied in blocks.
 */
#include "utf8.h"

namespace corvalen {

std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size(), i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      std::size_t run = i + 1;
      while (run < n && p[run] < 0x80) ++run;
      out.append(bytes.data() + i, run - i);
      i = run;
      continue;
    }
    std::size_t need;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      // The narrowed second-byte ranges reject overlong forms after E0 and F0, surrogates after
      // ED, and code points above U+10FFFF after F4.
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool complete = true;
    for (std::size_t k = 0; k < need; ++k, ++j) {
      unsigned char lo = k == 0 ? low : 0x80, hi = k == 0 ? high : 0xBF;
      if (j >= n || p[j] < lo || p[j] > hi) {
        complete = false;
        break;
      }
    }
    if (complete) {
      out.append(bytes.data() + i, need + 1);
    } else {
      out += kReplacement;  // the maximal valid prefix becomes one U+FFFD
    }
    // On failure `j` stops at the offending byte, which is examined again as a lead: E2 82 41
    // gives one replacement, then "A".
    i = j;
  }
  return out;
}

}  // namespace corvalen

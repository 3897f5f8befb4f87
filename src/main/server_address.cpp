// Server address rule: a WHATWG URL parser reduced to what the rule looks at.
//
// The parser follows the URL Standard's basic URL parser with no base URL,
// so its notion of "is this a URL at all" and its host normalisation are the
// ones a browser (and the web client) uses. What it keeps is only what the
// rule needs: the scheme, whether a user name or password is present, the
// host as serialised by the standard, the port, the path segments, and
// whether a query or a fragment exists. User info, path, query and fragment
// are kept without percent-encoding: encoding never changes whether they are
// empty, and nothing else about them is looked at.
#include "server_address.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvalen {
namespace {

// kNotAUrl is returned when parse_url fails; kNotAServer is returned when the text parses as a URL
// but the rule refuses it.
constexpr std::string_view kNotAUrl = "Adresse du serveur invalide.";
constexpr std::string_view kNotAServer =
    "Utilisez l’adresse HTTPS du serveur, sans chemin. HTTP est accepté uniquement sur cet "
    "ordinateur.";

// No code point can take this value, because Unicode stops at 0x10FFFF; the at lambdas return it
// past either end of the input to mark the end.
constexpr char32_t kEof = 0xFFFFFFFF;
constexpr char32_t kReplacement = 0xFFFD;

// ---------------------------------------------------------------------------
// UTF-8

void append_utf8(std::string& out, char32_t c) {
  // The range of the code point picks one to four bytes. For example, U+00E9 is below 0x800, so it
  // becomes 0xC0|3 = 0xC3 followed by 0x80|0x29 = 0xA9.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  // One byte per code point is the smallest possible size; non-ASCII text grows the string beyond
  // it.
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

// Decodes UTF-8, turning every malformed sequence (overlong forms,
// surrogates, truncated or stray bytes) into U+FFFD, one per maximal
// ill-formed subpart, as the Encoding Standard's decoder does.
std::u32string from_utf8(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) {
      out += b0;
      ++i;
      continue;
    }
    int needed = 0;
    char32_t cp = 0;
    // These are the bounds for the first continuation byte only. E0 needs A0..BF (no overlongs),
    // ED needs 80..9F (no surrogates), F0 needs 90..BF and F4 needs 80..8F (nothing above
    // U+10FFFF). C0, C1, F5..FF and stray continuation bytes fall to the else branch.
    unsigned char lower = 0x80, upper = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      needed = 1;
      cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      if (b0 == 0xE0) lower = 0xA0;
      if (b0 == 0xED) upper = 0x9F;
      needed = 2;
      cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      if (b0 == 0xF0) lower = 0x90;
      if (b0 == 0xF4) upper = 0x8F;
      needed = 3;
      cp = b0 & 0x07;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool complete = true;
    for (int k = 0; k < needed; ++k, ++j) {
      if (j >= bytes.size()) {
        complete = false;
        break;
      }
      const auto b = static_cast<unsigned char>(bytes[j]);
      // A byte out of range is not consumed: j stays on it, so it is read again as the start of
      // the next sequence. For example, E2 41 gives U+FFFD and then 'A'.
      if (b < lower || b > upper) {
        complete = false;
        break;
      }
      lower = 0x80;
      upper = 0xBF;
      // For E2 82 AC, cp goes 0x2, then (0x2<<6)|0x02 = 0x82, then (0x82<<6)|0x2C = 0x20AC.
      cp = (cp << 6) | (b & 0x3F);
    }
    out += complete ? cp : kReplacement;
    i = j;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Character classes of the URL Standard

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex_digit(char32_t c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }
// This assumes a hex digit; every caller checks with is_ascii_hex_digit first.
int hex_value(char32_t c) {
  if (is_ascii_digit(c)) return static_cast<int>(c - '0');
  return static_cast<int>(ascii_lower(c) - 'a' + 10);
}

bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(char32_t c) {
  // A domain also refuses the C0 controls, '%' and DEL, which an opaque host may contain.
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// A port equal to the value returned here is dropped by the port state, so the origin shows no
// port for it.
std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// "file" has no default port but is still special: backslashes count as slashes and its host goes
// through the domain rules.
bool is_special(std::string_view scheme) { return scheme == "file" || default_port(scheme).has_value(); }

// ---------------------------------------------------------------------------
// Domain to ASCII, as the URL Standard runs it: UTS #46 ToASCII with
// CheckHyphens false, CheckBidi true, CheckJoiners true, UseSTD3ASCIIRules
// false, Transitional_Processing false and VerifyDnsLength false, on ICU's
// UTS #46 implementation (the one WebKit itself uses for URLs).
//
// ICU always checks hyphens and DNS lengths and reports them as errors of
// their own; with CheckHyphens and VerifyDnsLength false those are not
// errors, so they are left out of the verdict, as browsers do.

constexpr uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                        UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                        UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// One converter for the program's life: ICU's UTS #46 object is immutable
// once opened and may be used from several threads at once.
const UIDNA* uts46() {
  // This runs once, thread-safely, on the first call. If opening fails, the null is kept for the
  // program's life and domain_to_ascii refuses every special host.
  static const UIDNA* const converter = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  return converter;
}

std::optional<std::string> domain_to_ascii(std::u32string_view domain) {
  // ASCII is never mapped to anything but itself (or its lower case), so a
  // forbidden ASCII code point here is one in the result. U+FFFD (from
  // malformed percent-encoded UTF-8) is disallowed anyway.
  for (char32_t c : domain) {
    if ((c < 0x80 && is_forbidden_domain_code_point(c)) || c == kReplacement) return std::nullopt;
  }
  const UIDNA* converter = uts46();
  if (!converter) return std::nullopt;
  const std::string input = to_utf8(domain);
  // Inputs whose length times four would not fit in the int32_t lengths ICU takes are refused.
  if (input.size() > static_cast<size_t>(INT32_MAX / 4)) return std::nullopt;
  // Mapping may lengthen the name and Punycode adds "xn--" to each label:
  // four times the input and some more is room enough, and ICU says so
  // (U_BUFFER_OVERFLOW_ERROR) when it is not.
  std::string result(input.size() * 4 + 64, '\0');
  // If the first buffer is too small, ICU reports the length it needs, the buffer is resized to
  // it, and the second call fits. Should it still overflow, the buffer is left full of NUL bytes,
  // which the check below refuses.
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = uidna_nameToASCII_UTF8(converter, input.data(), static_cast<int32_t>(input.size()),
                                                  result.data(), static_cast<int32_t>(result.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      result.assign(static_cast<size_t>(length), '\0');
      continue;
    }
    // A failure status, or any error flag outside the ignored set, refuses the host.
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
    result.resize(static_cast<size_t>(length));
    break;
  }
  // A name made only of code points that UTS #46 maps to nothing, such as U+00AD, comes out empty
  // here.
  if (result.empty()) return std::nullopt;
  // Mapping can turn a non-ASCII code point into a forbidden ASCII one; for example, fullwidth
  // U+FF0F maps to '/'. The result is checked again for that reason.
  for (unsigned char c : result) {
    if (c >= 0x80 || is_forbidden_domain_code_point(c)) return std::nullopt;
  }
  return result;
}

// ---------------------------------------------------------------------------
// IPv4 and IPv6

std::vector<std::string_view> split_on_dots(std::string_view s) {
  // There is always at least one part, so callers may call back(). "a.b." gives "a", "b", "", and
  // an empty string gives one empty part.
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Values above 2^32 all fail in the end, so the result saturates there.
constexpr uint64_t kIpv4Saturated = uint64_t{1} << 33;

// "0x"/"0X" selects hex and any other leading 0 followed by more characters selects octal. So
// "010" is 8, "08" fails, "0x" alone is 0 and "0" is decimal 0.
std::optional<uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty()) return 0;
  uint64_t value = 0;
  for (char c : input) {
    unsigned digit;
    if (radix == 16 && is_ascii_hex_digit(static_cast<unsigned char>(c))) {
      digit = static_cast<unsigned>(hex_value(static_cast<unsigned char>(c)));
    } else if (c >= '0' && c <= '9' && static_cast<unsigned>(c - '0') < radix) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    // Saturating keeps value at or below 2^33, so value * 16 + 15 can never overflow 64 bits.
    value = std::min(value * radix + digit, kIpv4Saturated);
  }
  return value;
}

// One trailing dot is ignored, so "1.2.3.4." ends in a number while "example.com." does not. A
// lone "." yields two empty parts and ends in nothing.
bool ends_in_a_number(std::string_view host) {
  auto parts = split_on_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // The all-digits test catches parts that parse_ipv4_number refuses. "example.09" ends in "09",
  // which is invalid octal, so the host is sent to parse_ipv4 and fails there instead of passing
  // as a domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_on_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (shift != 24) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

std::optional<std::array<uint16_t, 8>> parse_ipv6(std::u32string_view input) {
  std::array<uint16_t, 8> address{};
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  auto at = [&](size_t i) { return i < input.size() ? input[i] : kEof; };
  // A leading colon must be "::". It counts as one empty piece, and compress points just past it,
  // so "::1" stores 1 in address[1].
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return std::nullopt;
    // A colon at the start of a piece means an empty piece between two colons, that is a "::"; a
    // second one is refused.
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    uint32_t value = 0;
    size_t length = 0;
    // At most four hex digits are read. A fifth leaves p on a hex digit, which is neither '.', ':'
    // nor the end, so it is refused below.
    while (length < 4 && is_ascii_hex_digit(at(p))) {
      value = value * 0x10 + static_cast<uint32_t>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        std::optional<uint32_t> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return std::nullopt;
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          const uint32_t number = at(p) - '0';
          if (!ipv4_piece) ipv4_piece = number;
          else if (*ipv4_piece == 0) return std::nullopt;
          else ipv4_piece = *ipv4_piece * 10 + number;
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single trailing colon, as in "1::2:", is refused.
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // The pieces read after "::" move to the end. For "1::2", piece is 3 and compress is 2, so one
    // swap moves address[2] into address[7], giving 1,0,0,0,0,0,0,2.
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces becomes "::".
  std::optional<size_t> compress;
  // best starts at 1, so only runs of two or more zeros are compressed, and the strict > keeps the
  // first of equal runs. For 1,0,0,2,0,0,3,4 the output is "[1::2:0:0:3:4]".
  size_t best = 1;
  for (size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore_zero = false;
  for (size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // At index 0 no earlier piece wrote a trailing colon, so both colons come from here;
      // elsewhere one is added to the previous piece's colon. So 1,0,...,0 gives "[1::]".
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    std::string digits;
    uint16_t v = address[i];
    // Each piece is written in lower-case hex without leading zeros, and zero is written as "0".
    do {
      digits.insert(digits.begin(), kHex[v & 0xF]);
      v = static_cast<uint16_t>(v >> 4);
    } while (v != 0);
    out += digits;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// ---------------------------------------------------------------------------
// Host parser

std::string percent_decode(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Only a '%' followed by two hex digits is decoded; "%4" and "%zz" are copied as they are.
    if (bytes[i] == '%' && i + 2 < bytes.size() && is_ascii_hex_digit(static_cast<unsigned char>(bytes[i + 1])) &&
        is_ascii_hex_digit(static_cast<unsigned char>(bytes[i + 2]))) {
      out += static_cast<char>(hex_value(static_cast<unsigned char>(bytes[i + 1])) * 16 +
                               hex_value(static_cast<unsigned char>(bytes[i + 2])));
      i += 2;
    } else {
      out += bytes[i];
    }
  }
  return out;
}

std::optional<std::string> parse_host(std::u32string_view input, bool special) {
  // Bracketed text is IPv6 only, and the closing bracket must be last. "[" alone and "[]" are both
  // refused.
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  if (!special) {
    // Opaque host: only the forbidden code points make it fail; its
    // serialisation does not matter to the rule.
    for (char32_t c : input) {
      if (is_forbidden_host_code_point(c)) return std::nullopt;
    }
    return to_utf8(input);
  }
  // The host is encoded to UTF-8, its bytes are percent-decoded, and the result is decoded back
  // with U+FFFD for malformed bytes. So "ex%41mple" reaches the converter as "exAmple", and UTS
  // #46 lower-cases it to "example".
  const std::u32string domain = from_utf8(percent_decode(to_utf8(input)));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// ---------------------------------------------------------------------------
// Basic URL parser (no base URL, no state override)

struct Url {
  std::string scheme;
  std::u32string username;
  std::u32string password;
  // host is absent for URLs without an authority; it is an empty string for a file URL with no
  // host or with "localhost".
  std::optional<std::string> host;
  // port is absent when no port was given or when it equals the scheme's default.
  std::optional<uint16_t> port;
  // When opaque_path is set, path holds exactly one string, path.front(), which the opaque-path
  // state appends to.
  bool opaque_path = false;
  std::vector<std::u32string> path;
  std::optional<std::u32string> query;
  std::optional<std::u32string> fragment;
};

bool is_c0_control_or_space(char32_t c) { return c <= 0x20; }
bool is_tab_or_newline(char32_t c) { return c == 0x09 || c == 0x0A || c == 0x0D; }

bool is_single_dot(std::u32string_view s) {
  if (s == U".") return true;
  // The percent-encoded forms count as dots, in either case: "%2E" and ".%2e" are single and
  // double dot segments too.
  return s.size() == 3 && s[0] == '%' && s[1] == '2' && ascii_lower(s[2]) == 'e';
}

bool is_double_dot(std::u32string_view s) {
  auto lowered = std::u32string(s);
  for (auto& c : lowered) c = ascii_lower(c);
  return lowered == U".." || lowered == U".%2e" || lowered == U"%2e." || lowered == U"%2e%2e";
}

bool is_windows_drive_letter(std::u32string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

enum class State {
  kSchemeStart,
  kScheme,
  kSpecialAuthoritySlashes,
  kPathOrAuthority,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

std::optional<Url> parse_url(std::string_view text) {
  std::u32string input = from_utf8(text);
  {
    size_t begin = 0, end = input.size();
    while (begin < end && is_c0_control_or_space(input[begin])) ++begin;
    while (end > begin && is_c0_control_or_space(input[end - 1])) --end;
    input = input.substr(begin, end - begin);
    std::erase_if(input, is_tab_or_newline);
  }

  Url url;
  State state = State::kSchemeStart;
  std::u32string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const auto n = static_cast<std::ptrdiff_t>(input.size());
  std::ptrdiff_t p = 0;
  // p may step back by one, so at() tolerates any index and returns kEof outside the input.
  auto at = [&](std::ptrdiff_t i) { return i >= 0 && i < n ? input[static_cast<size_t>(i)] : kEof; };
  auto remaining_starts_with = [&](char32_t c) { return at(p + 1) == c; };
  bool special = false;

  // Each pass handles c = at(p). A state that decrements p makes the next pass re-read the same
  // code point in its new state, and that includes the end: EOF may pass through several states
  // until one stops stepping back.
  for (;;) {
    const char32_t c = at(p);
    switch (state) {
      case State::kSchemeStart:
        // Without a base URL, a text that does not start with a scheme is
        // not a URL.
        if (!is_ascii_alpha(c)) return std::nullopt;
        buffer += ascii_lower(c);
        state = State::kScheme;
        break;

      case State::kScheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += ascii_lower(c);
        } else if (c == ':') {
          url.scheme = to_utf8(buffer);
          special = is_special(url.scheme);
          buffer.clear();
          if (url.scheme == "file") {
            state = State::kFile;
          } else if (special) {
            state = State::kSpecialAuthoritySlashes;
          } else if (remaining_starts_with('/')) {
            state = State::kPathOrAuthority;
            ++p;
          } else {
            // Any other non-special text, such as "mailto:x", has an opaque path.
            url.opaque_path = true;
            url.path.emplace_back();
            state = State::kOpaquePath;
          }
        } else {
          return std::nullopt;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        state = State::kSpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts_with('/')) ++p;
        else --p;
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          --p;
        }
        break;

      case State::kAuthority:
        if (c == '@') {
          // Each later '@' keeps the earlier one as "%40" in the user info. "a@b@host" gives the
          // username "a%40b", which the rule refuses anyway.
          if (at_sign_seen) buffer.insert(0, U"%40");
          at_sign_seen = true;
          for (char32_t code_point : buffer) {
            // Only the first ':' separates the username from the password; later colons stay in
            // the password.
            if (code_point == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            (password_token_seen ? url.password : url.username) += code_point;
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::kHost;
        } else {
          buffer += c;
        }
        break;

      case State::kHost:
        // Colons between brackets belong to an IPv6 address, not to a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, special);
          if (!host) return std::nullopt;
          url.host = std::move(host);
          buffer.clear();
          state = State::kPort;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, special);
          if (!host) return std::nullopt;
          url.host = std::move(host);
          buffer.clear();
          state = State::kPathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += c;
        }
        break;

      case State::kPort:
        if (is_ascii_digit(c)) {
          buffer += c;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            uint32_t port = 0;
            for (char32_t digit : buffer) {
              port = port * 10 + (digit - '0');
              if (port > 65535) return std::nullopt;
            }
            const auto fallback = default_port(url.scheme);
            if (fallback && *fallback == port) url.port.reset();
            else url.port = static_cast<uint16_t>(port);
            buffer.clear();
          }
          state = State::kPathStart;
          --p;
        } else {
          // Any other code point in a port, as in "h:80a", is refused.
          return std::nullopt;
        }
        break;

      case State::kFile:
        // Parsing file URLs only decides which of the two messages a file text gets; the scheme is
        // never acceptable to valid_server.
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // The drive letter stays in the buffer and starts the path.
            state = State::kPath;
          } else if (buffer.empty()) {
            url.host = "";
            state = State::kPathStart;
          } else {
            auto host = parse_host(buffer, true);
            if (!host) return std::nullopt;
            url.host = *host == "localhost" ? "" : std::move(*host);
            buffer.clear();
            state = State::kPathStart;
          }
        } else {
          buffer += c;
        }
        break;

      case State::kPathStart:
        if (special) {
          state = State::kPath;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query.emplace();
          state = State::kQuery;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::kFragment;
        } else if (c != kEof) {
          state = State::kPath;
          if (c != '/') --p;
        }
        break;

      case State::kPath:
        // File URLs' drive-letter quirks are left out: every file URL is
        // refused whatever its path.
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          if (is_double_dot(buffer)) {
            if (!url.path.empty()) url.path.pop_back();
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer)) {
            if (!slash) url.path.emplace_back();
          } else {
            url.path.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query.emplace();
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::kFragment;
          }
        } else {
          buffer += c;
        }
        break;

      case State::kOpaquePath:
        if (c == '?') {
          url.query.emplace();
          state = State::kQuery;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::kFragment;
        } else if (c != kEof) {
          url.path.front() += c;
        }
        break;

      case State::kQuery:
        if (c == '#') {
          url.fragment.emplace();
          state = State::kFragment;
        } else if (c != kEof) {
          *url.query += c;
        }
        break;

      case State::kFragment:
        if (c != kEof) *url.fragment += c;
        break;
    }
    // The pass that handles EOF at p == n is the last unless a state stepped back.
    if (p >= n) break;
    ++p;
  }
  return url;
}

bool path_is_root(const Url& url) {
  // An opaque path counts as the root only when it is empty, as in "mailto:". A hierarchical path
  // does when it has no segments or one empty segment.
  if (url.opaque_path) return url.path.front().empty();
  return url.path.empty() || (url.path.size() == 1 && url.path.front().empty());
}

}  // namespace

Outcome<std::string> valid_server(std::string_view text) {
  const auto url = parse_url(text);
  if (!url) return fail(std::string(kNotAUrl));

  const std::string host = url->host.value_or("");
  // HTTP passes only for loopback hosts, compared after serialisation, so "LOCALHOST", "127.1",
  // "0x7f.0.0.1" and "[0:0::1]" all match.
  const bool acceptable_scheme =
      url->scheme == "https" ||
      (url->scheme == "http" && (host == "localhost" || host == "127.0.0.1" || host == "[::1]"));
  // An empty user name or password is no credential: "https://:@host" is
  // the same URL as "https://host".
  const bool acceptable = acceptable_scheme && url->username.empty() && url->password.empty() && !url->query &&
                          !url->fragment && path_is_root(*url);
  if (!acceptable) return fail(std::string(kNotAServer));

  std::string origin = url->scheme + "://" + host;
  if (url->port) origin += ":" + std::to_string(*url->port);
  return origin;
}

}  // namespace corvalen

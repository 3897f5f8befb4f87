// The JSON reader and writer of the native side (see json.h).
//
// Speed matters here: the offline store reads, compares and writes documents
// of up to 16 MiB on the main thread. So:
// - the reader is one loop over the text with an explicit stack (no
//   recursion, whatever the depth); it builds every container in place,
//   reserving as many members as the last object of the same depth had (the
//   objects of one array are usually alike); strings are scanned sixteen
//   bytes at a time and, without escapes, copied in one piece;
// - the writer fills a small buffer of its own, copies runs of plain string
//   bytes at once, and sorts an object's members only when they are not
//   already in order, trying the order that the last object of that size
//   needed before sorting;
// - the comparison walks objects whose keys are in order side by side and
//   puts the others in canonical order the same way;
// - is_canonical checks a text against the writer's form without building
//   anything, so that a stored canonical text can be compared byte for byte.
#include "json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <tuple>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "utf8.h"

namespace corvalen::json {

namespace {

// ---------------------------------------------------------------------------
// Byte scanning.

// Bytes that end a plain run inside a string being read: the quote, the
// backslash, control characters and every byte of a multi-byte sequence
// (which is then checked as UTF-8).
inline bool ends_read_run(unsigned char c) { return c == '"' || c == '\\' || c < 0x20 || c >= 0x80; }

// Bytes that must be escaped when a string is written.
inline bool needs_escape(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

inline const char* scan_read_run(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A signed comparison with 0x20 catches both the control characters and
    // every byte from 0x80 up (negative as signed bytes).
    __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)), _mm_cmplt_epi8(x, space));
    int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && !ends_read_run(static_cast<unsigned char>(*p))) ++p;
  return p;
}

inline const char* scan_write_run(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // x <= 0x1F as unsigned bytes exactly when max(x, 0x1F) == 0x1F.
    __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(x, last_control), last_control);
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)), control);
    int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  // Eight bytes at a time for what is left (short keys and values): a byte
  // below 0x20, or equal to the quote or the backslash, stops the stride.
  constexpr std::uint64_t ones = 0x0101010101010101u;
  constexpr std::uint64_t highs = 0x8080808080808080u;
  while (end - p >= 8) {
    std::uint64_t x;
    std::memcpy(&x, p, sizeof x);
    std::uint64_t q = x ^ (ones * '"');
    std::uint64_t b = x ^ (ones * '\\');
    std::uint64_t hit = ((q - ones) & ~q) | ((b - ones) & ~b) | ((x - ones * 0x20) & ~x);
    if ((hit & highs) != 0) break;
    p += 8;
  }
  while (p < end && !needs_escape(static_cast<unsigned char>(*p))) ++p;
  return p;
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::size_t utf8_length(const char* p, const char* end) {
  return utf8_sequence_length(reinterpret_cast<const unsigned char*>(p), static_cast<std::size_t>(end - p));
}

// A finite double as the shortest text that reads back to it, with ".0" added
// when that text looks like an integer ("1" -> "1.0", "1e+21" stays), so that
// it reads back as a fractional number. `out` has room for 32 bytes.
char* write_double(char* out, double d) {
  char* end = std::to_chars(out, out + 32, d).ptr;
  for (const char* q = out; q < end; ++q) {
    if (*q == '.' || *q == 'e' || *q == 'E') return end;
  }
  *end++ = '.';
  *end++ = '0';
  return end;
}

// The escape of a byte that needs one (see needs_escape), at `out` (room for
// 6 bytes); answers its length.
std::size_t write_escape(char* out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  out[0] = '\\';
  switch (c) {
    case '"':
      out[1] = '"';
      return 2;
    case '\\':
      out[1] = '\\';
      return 2;
    case '\b':
      out[1] = 'b';
      return 2;
    case '\f':
      out[1] = 'f';
      return 2;
    case '\n':
      out[1] = 'n';
      return 2;
    case '\r':
      out[1] = 'r';
      return 2;
    case '\t':
      out[1] = 't';
      return 2;
    default:
      out[1] = 'u';
      out[2] = '0';
      out[3] = '0';
      out[4] = kHex[c >> 4];
      out[5] = kHex[c & 0xF];
      return 6;
  }
}

void append_utf8(std::string& out, std::uint32_t cp) {
  char buf[4];
  std::size_t n;
  if (cp < 0x80) {
    buf[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (cp >> 6));
    buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (cp >> 12));
    buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    buf[0] = static_cast<char>(0xF0 | (cp >> 18));
    buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  out.append(buf, n);
}

// Object keys in ascending order of their bytes (as unsigned values), a key
// that is a prefix of another first. Most keys differ in their first byte.
inline int compare_keys(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  if (n != 0) {
    unsigned char ca = static_cast<unsigned char>(a[0]);
    unsigned char cb = static_cast<unsigned char>(b[0]);
    if (ca != cb) return ca < cb ? -1 : 1;
    int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0) return c;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Strictly ascending keys: already in canonical order, and no key repeated.
bool strictly_sorted(const std::vector<Member>& members) {
  for (std::size_t i = 1; i < members.size(); ++i) {
    if (compare_keys(members[i - 1].first, members[i].first) >= 0) return false;
  }
  return true;
}

// Puts pointers to the members of an object in canonical order at the end of
// `order`: sorted by key, and only the last member of each key (the one that
// counts). Members sit in one vector, so their addresses give their input
// order among equal keys.
//
// The objects of one array usually list their keys in one same order (the
// page builds them alike), so the order found for the last object of each
// size is tried first: checking it costs one comparison per member, where
// sorting costs several.
class CanonicalOrder {
 public:
  void push(std::vector<const Member*>& order, const std::vector<Member>& members) {
    std::size_t n = members.size();
    std::vector<std::uint32_t>* memo = n < kMemoSizes ? &memo_[n] : nullptr;
    if (memo != nullptr && memo->size() == n && follows(members, *memo)) {
      for (std::uint32_t i : *memo) order.push_back(&members[i]);
      return;
    }
    std::size_t base = order.size();
    for (const Member& m : members) order.push_back(&m);
    std::sort(order.begin() + static_cast<std::ptrdiff_t>(base), order.end(), [](const Member* a, const Member* b) {
      int c = compare_keys(a->first, b->first);
      return c < 0 || (c == 0 && a < b);
    });
    std::size_t end = order.size();
    std::size_t kept = base;
    for (std::size_t i = base; i < end; ++i) {
      if (i + 1 < end && order[i + 1]->first == order[i]->first) continue;
      order[kept++] = order[i];
    }
    order.resize(kept);
    if (memo != nullptr && kept - base == n) {  // no repeated key: worth remembering
      memo->clear();
      for (std::size_t i = base; i < kept; ++i) memo->push_back(static_cast<std::uint32_t>(order[i] - members.data()));
    }
  }

 private:
  static constexpr std::size_t kMemoSizes = 48;
  std::vector<std::uint32_t> memo_[kMemoSizes];

  // True when `members` read in `permutation` order have strictly ascending keys.
  static bool follows(const std::vector<Member>& members, const std::vector<std::uint32_t>& permutation) {
    for (std::size_t i = 1; i < permutation.size(); ++i) {
      if (compare_keys(members[permutation[i - 1]].first, members[permutation[i]].first) >= 0) return false;
    }
    return true;
  }
};

std::string position_message(std::size_t offset, const char* what) {
  return "JSON invalide (octet " + std::to_string(offset) + ") : " + what;
}

}  // namespace

// ---------------------------------------------------------------------------
// Value.

Value::Value(const Value& other) {
  switch (other.type_) {
    case Type::Null:
      uint_ = 0;
      break;
    case Type::Bool:
      bool_ = other.bool_;
      break;
    case Type::Int:
      int_ = other.int_;
      break;
    case Type::UInt:
      uint_ = other.uint_;
      break;
    case Type::Double:
      double_ = other.double_;
      break;
    case Type::String:
      new (&str_) std::string(other.str_);
      break;
    case Type::Array:
      new (&items_) std::vector<Value>(other.items_);
      break;
    case Type::Object:
      new (&members_) std::vector<Member>(other.members_);
      break;
  }
  type_ = other.type_;
}

Value::Value(Value&& other) noexcept { take(std::move(other)); }

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    Value copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this == &other) return *this;
  if (type_ < Type::String) {
    take(std::move(other));  // a scalar holds nothing that `other` could live in
  } else {
    // `other` may live inside this value (v = std::move(v.items()[0])): take
    // it out before freeing what this value holds.
    Value held(std::move(other));
    destroy();
    take(std::move(held));
  }
  return *this;
}

void Value::destroy() noexcept {
  switch (type_) {
    case Type::String:
      str_.~basic_string();
      break;
    case Type::Array:
      items_.~vector();
      break;
    case Type::Object:
      members_.~vector();
      break;
    default:
      break;
  }
  type_ = Type::Null;
  uint_ = 0;
}

void Value::take(Value&& other) noexcept {
  switch (other.type_) {
    case Type::Null:
      uint_ = 0;
      break;
    case Type::Bool:
      bool_ = other.bool_;
      break;
    case Type::Int:
      int_ = other.int_;
      break;
    case Type::UInt:
      uint_ = other.uint_;
      break;
    case Type::Double:
      double_ = other.double_;
      break;
    case Type::String:
      new (&str_) std::string(std::move(other.str_));
      break;
    case Type::Array:
      new (&items_) std::vector<Value>(std::move(other.items_));
      break;
    case Type::Object:
      new (&members_) std::vector<Member>(std::move(other.members_));
      break;
  }
  type_ = other.type_;
  other.destroy();
}

Value Value::boolean(bool b) {
  Value v;
  v.bool_ = b;
  v.type_ = Type::Bool;
  return v;
}

Value Value::integer(std::int64_t i) {
  Value v;
  v.int_ = i;
  v.type_ = Type::Int;
  return v;
}

Value Value::unsigned_integer(std::uint64_t u) {
  if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return integer(static_cast<std::int64_t>(u));
  }
  Value v;
  v.uint_ = u;
  v.type_ = Type::UInt;
  return v;
}

Value Value::number(double d) {
  Value v;
  v.double_ = d;
  v.type_ = Type::Double;
  return v;
}

Value Value::string(std::string s) {
  Value v;
  new (&v.str_) std::string(std::move(s));
  v.type_ = Type::String;
  return v;
}

Value Value::array(std::vector<Value> items) {
  Value v;
  new (&v.items_) std::vector<Value>(std::move(items));
  v.type_ = Type::Array;
  return v;
}

Value Value::object(std::vector<Member> members) {
  Value v;
  new (&v.members_) std::vector<Member>(std::move(members));
  v.type_ = Type::Object;
  return v;
}

double Value::as_double() const {
  switch (type_) {
    case Type::Int:
      return static_cast<double>(int_);
    case Type::UInt:
      return static_cast<double>(uint_);
    case Type::Double:
      return double_;
    default:
      return 0;
  }
}

const std::string& Value::empty_string() {
  static const std::string empty;
  return empty;
}

const std::vector<Value>& Value::empty_items() {
  static const std::vector<Value> empty;
  return empty;
}

const std::vector<Member>& Value::empty_members() {
  static const std::vector<Member> empty;
  return empty;
}

std::string& Value::scratch_string() {
  thread_local std::string scratch;
  scratch.clear();
  return scratch;
}

std::vector<Value>& Value::scratch_items() {
  thread_local std::vector<Value> scratch;
  scratch.clear();
  return scratch;
}

std::vector<Member>& Value::scratch_members() {
  thread_local std::vector<Member> scratch;
  scratch.clear();
  return scratch;
}

const Value* Value::find(std::string_view key) const {
  if (type_ != Type::Object) return nullptr;
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

Value* Value::find(std::string_view key) { return const_cast<Value*>(static_cast<const Value*>(this)->find(key)); }

std::size_t Value::count(std::string_view key) const {
  if (type_ != Type::Object) return 0;
  return static_cast<std::size_t>(
      std::count_if(members_.begin(), members_.end(), [&](const Member& m) { return m.first == key; }));
}

void Value::set(std::string_view key, Value value) {
  if (type_ != Type::Object) *this = object();
  auto first = std::find_if(members_.begin(), members_.end(), [&](const Member& m) { return m.first == key; });
  if (first == members_.end()) {
    members_.emplace_back(std::string(key), std::move(value));
    return;
  }
  first->second = std::move(value);
  members_.erase(std::remove_if(first + 1, members_.end(), [&](const Member& m) { return m.first == key; }),
                 members_.end());
}

bool Value::erase(std::string_view key) {
  if (type_ != Type::Object) return false;
  auto kept = std::remove_if(members_.begin(), members_.end(), [&](const Member& m) { return m.first == key; });
  bool removed = kept != members_.end();
  members_.erase(kept, members_.end());
  return removed;
}

// ---------------------------------------------------------------------------
// Reading.

class Parser {
 public:
  Parser(std::string_view text, std::size_t max_depth)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), max_depth_(max_depth) {}

  Outcome<Value> run();
  // Stops after the first value instead of requiring the end of the text.
  void stop_after_value() { prefix_ = true; }
  std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }

 private:
  // Containers are built in place: an open container is always the last item
  // or member of its parent, whose vector does not grow until it closes, so
  // these pointers stay valid.
  std::vector<Value*> open_;

  // Per depth, the size of the last object and array closed there: the
  // objects of one array usually have the same members, so the next one
  // reserves that many at once.
  static constexpr std::size_t kHintCap = 64;
  std::vector<std::uint32_t> object_hints_;
  std::vector<std::uint32_t> array_hints_;

  const char* begin_;
  const char* p_;
  const char* end_;
  std::size_t max_depth_;
  bool prefix_ = false;
  std::string error_;

  bool fail_at(const char* where, const char* what) {
    error_ = position_message(static_cast<std::size_t>(where - begin_), what);
    return false;
  }
  bool fail(const char* what) { return fail_at(p_, what); }
  Failure failure() { return Failure{std::move(error_)}; }

  void skip_space() {
    while (p_ < end_) {
      char c = *p_;
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
      ++p_;
    }
  }

  void open(Value& slot, bool object);
  void close();
  bool read_member(Value& object);
  bool read_literal(const char* word, std::size_t n);
  bool scan_string(const char*& plain_end);
  bool read_escaped_rest(std::string& out, const char* start);
  bool read_utf8();
  bool read_escape(std::string& out);
  bool read_number(Value& slot);
};

// Turns the null `slot` into an empty container and opens it (p_ is past its
// opening bracket and the white space after it; the depth was checked).
void Parser::open(Value& slot, bool object) {
  std::size_t depth = open_.size();
  if (object_hints_.size() <= depth) {
    object_hints_.resize(depth + 1, 0);
    array_hints_.resize(depth + 1, 0);
  }
  if (object) {
    new (&slot.members_) std::vector<Member>();
    slot.type_ = Type::Object;
    slot.members_.reserve(object_hints_[depth]);
  } else {
    new (&slot.items_) std::vector<Value>();
    slot.type_ = Type::Array;
    slot.items_.reserve(array_hints_[depth]);
  }
  open_.push_back(&slot);
}

void Parser::close() {
  Value* container = open_.back();
  open_.pop_back();
  std::size_t depth = open_.size();
  auto settle = [](auto& vector, std::uint32_t& hint) {
    hint = static_cast<std::uint32_t>(std::min(vector.size(), kHintCap));
    // A reservation far above what came (after a larger sibling) is given back.
    if (vector.capacity() > 2 * vector.size() + 4) vector.shrink_to_fit();
  };
  if (container->type_ == Type::Object) {
    settle(container->members_, object_hints_[depth]);
  } else {
    settle(container->items_, array_hints_[depth]);
  }
}

// A member's key and its colon, p_ at the key's opening quote. The member is
// added with a null value that the next value fills in.
bool Parser::read_member(Value& object) {
  if (p_ == end_ || *p_ != '"') return fail("nom de membre attendu");
  ++p_;
  const char* start = p_;
  const char* plain_end;
  if (!scan_string(plain_end)) return false;
  auto& members = object.members_;
  if (plain_end != nullptr) {
    members.emplace_back(std::piecewise_construct, std::forward_as_tuple(start, plain_end), std::forward_as_tuple());
  } else {
    members.emplace_back(std::piecewise_construct, std::forward_as_tuple(start, p_), std::forward_as_tuple());
    if (!read_escaped_rest(members.back().first, start)) return false;
  }
  skip_space();
  if (p_ == end_ || *p_ != ':') return fail("« : » attendu");
  ++p_;
  skip_space();
  return true;
}

bool Parser::read_literal(const char* word, std::size_t n) {
  if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return fail("valeur invalide");
  p_ += n;
  return true;
}

bool Parser::read_utf8() {
  std::size_t n = utf8_length(p_, end_);
  if (n == 0) return fail("UTF-8 invalide");
  p_ += n;
  return true;
}

// An escape at p_ (the backslash), decoded onto `out`.
bool Parser::read_escape(std::string& out) {
  const char* start = p_;
  if (end_ - p_ < 2) return fail("chaîne non terminée");
  char c = p_[1];
  p_ += 2;
  switch (c) {
    case '"':
      out.push_back('"');
      return true;
    case '\\':
      out.push_back('\\');
      return true;
    case '/':
      out.push_back('/');
      return true;
    case 'b':
      out.push_back('\b');
      return true;
    case 'f':
      out.push_back('\f');
      return true;
    case 'n':
      out.push_back('\n');
      return true;
    case 'r':
      out.push_back('\r');
      return true;
    case 't':
      out.push_back('\t');
      return true;
    case 'u':
      break;
    default:
      return fail_at(start, "échappement invalide");
  }
  auto hex4 = [&](std::uint32_t& unit) {
    if (end_ - p_ < 4) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex_value(p_[i]);
      if (h < 0) return false;
      unit = unit << 4 | static_cast<std::uint32_t>(h);
    }
    p_ += 4;
    return true;
  };
  std::uint32_t unit;
  if (!hex4(unit)) return fail_at(start, "échappement \\u invalide");
  if (unit >= 0xDC00 && unit <= 0xDFFF) return fail_at(start, "demi-codet UTF-16 isolé");
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    std::uint32_t second;
    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return fail_at(start, "demi-codet UTF-16 isolé");
    p_ += 2;
    if (!hex4(second)) return fail_at(p_ - 2, "échappement \\u invalide");
    if (second < 0xDC00 || second > 0xDFFF) return fail_at(start, "demi-codet UTF-16 isolé");
    unit = 0x10000 + ((unit - 0xD800) << 10) + (second - 0xDC00);
  }
  append_utf8(out, unit);
  return true;
}

// Checks a string's content, p_ just after its opening quote. Without an
// escape (the usual case) `plain_end` is the closing quote and p_ is past it:
// the content can be copied as it stands. At an escape `plain_end` is null
// and p_ is at the backslash: read_escaped_rest goes on from there.
bool Parser::scan_string(const char*& plain_end) {
  const char* start = p_;
  for (;;) {
    p_ = scan_read_run(p_, end_);
    if (p_ == end_) return fail_at(start - 1, "chaîne non terminée");
    unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      plain_end = p_;
      ++p_;
      return true;
    }
    if (c >= 0x80) {
      if (!read_utf8()) return false;
      continue;
    }
    if (c == '\\') {
      plain_end = nullptr;
      return true;
    }
    return fail("caractère de contrôle dans une chaîne");
  }
}

// The rest of a string with escapes, appended to `out` (which holds the
// content up to p_); `start` is the content's first byte.
bool Parser::read_escaped_rest(std::string& out, const char* start) {
  for (;;) {
    unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      return true;
    }
    if (c == '\\') {
      if (!read_escape(out)) return false;
    } else if (c >= 0x80) {
      const char* s = p_;
      if (!read_utf8()) return false;
      out.append(s, p_);
    } else {
      return fail("caractère de contrôle dans une chaîne");
    }
    const char* run = p_;
    p_ = scan_read_run(p_, end_);
    out.append(run, p_);
    if (p_ == end_) return fail_at(start - 1, "chaîne non terminée");
  }
}

bool Parser::read_number(Value& slot) {
  const char* start = p_;
  bool negative = false;
  if (*p_ == '-') {
    negative = true;
    ++p_;
  }
  const char* int_begin = p_;
  std::uint64_t magnitude = 0;
  bool too_big = false;
  if (p_ < end_ && *p_ == '0') {
    ++p_;
    if (p_ < end_ && is_digit(*p_)) return fail_at(start, "zéro initial dans un nombre");
  } else if (p_ < end_ && is_digit(*p_)) {
    do {
      auto d = static_cast<std::uint64_t>(*p_ - '0');
      too_big |= __builtin_mul_overflow(magnitude, 10u, &magnitude);
      too_big |= __builtin_add_overflow(magnitude, d, &magnitude);
      ++p_;
    } while (p_ < end_ && is_digit(*p_));
  } else {
    return fail_at(start, "valeur invalide");
  }
  const char* int_end = p_;
  const char* frac_begin = nullptr;
  const char* frac_end = nullptr;
  bool fractional = false;
  std::int64_t exponent = 0;
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    frac_begin = p_;
    if (p_ == end_ || !is_digit(*p_)) return fail_at(start, "chiffre attendu après la virgule décimale");
    while (p_ < end_ && is_digit(*p_)) ++p_;
    frac_end = p_;
    fractional = true;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    bool exp_negative = false;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) {
      exp_negative = *p_ == '-';
      ++p_;
    }
    if (p_ == end_ || !is_digit(*p_)) return fail_at(start, "chiffre attendu dans l’exposant");
    while (p_ < end_ && is_digit(*p_)) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (*p_ - '0');
      ++p_;
    }
    if (exp_negative) exponent = -exponent;
    fractional = true;
  }

  if (!fractional && !too_big) {
    constexpr auto int_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative) {
      if (magnitude <= int_max) {
        slot.int_ = static_cast<std::int64_t>(magnitude);
        slot.type_ = Type::Int;
      } else {
        slot.uint_ = magnitude;
        slot.type_ = Type::UInt;
      }
      return true;
    }
    if (magnitude == 0) {  // "-0" has no integer form
      slot.double_ = -0.0;
      slot.type_ = Type::Double;
      return true;
    }
    if (magnitude <= int_max + 1) {
      slot.int_ = static_cast<std::int64_t>(0 - magnitude);
      slot.type_ = Type::Int;
      return true;
    }
  }

  double d = 0;
  auto [ptr, ec] = std::from_chars(start, p_, d);
  if (ec == std::errc::result_out_of_range) {
    // Out of range is either above the largest double (refused) or below the
    // smallest one (which reads as a zero). The literal's first significant
    // digit tells which: a value of 1 or more can only overflow.
    std::int64_t order = 0;
    bool found = false;
    for (const char* q = int_begin; q < int_end && !found; ++q) {
      if (*q != '0') {
        order = (int_end - q - 1) + exponent;
        found = true;
      }
    }
    for (const char* q = frac_begin; q != nullptr && q < frac_end && !found; ++q) {
      if (*q != '0') {
        order = -(q - frac_begin + 1) + exponent;
        found = true;
      }
    }
    if (order >= 0) return fail_at(start, "nombre hors des limites d’un double");
    d = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || ptr != p_) {
    return fail_at(start, "nombre invalide");
  }
  slot.double_ = d;
  slot.type_ = Type::Double;
  return true;
}

Outcome<Value> Parser::run() {
  Value result;
  Value* slot = &result;  // where the next value goes; it holds null until then
  skip_space();
  for (;;) {
    // One value into *slot, or the opening of a container.
    if (p_ == end_) {
      fail("valeur attendue");
      return failure();
    }
    bool ok = true;
    switch (*p_) {
      case '{':
        if (open_.size() >= max_depth_) {
          fail("imbrication trop profonde");
          return failure();
        }
        ++p_;
        skip_space();
        if (p_ < end_ && *p_ == '}') {
          ++p_;
          new (&slot->members_) std::vector<Member>();
          slot->type_ = Type::Object;
          break;
        }
        open(*slot, true);
        if (!read_member(*slot)) return failure();
        slot = &slot->members_.back().second;
        continue;
      case '[':
        if (open_.size() >= max_depth_) {
          fail("imbrication trop profonde");
          return failure();
        }
        ++p_;
        skip_space();
        if (p_ < end_ && *p_ == ']') {
          ++p_;
          new (&slot->items_) std::vector<Value>();
          slot->type_ = Type::Array;
          break;
        }
        open(*slot, false);
        slot = &slot->items_.emplace_back();
        continue;
      case '"': {
        ++p_;
        const char* start = p_;
        const char* plain_end;
        if (!scan_string(plain_end)) return failure();
        if (plain_end != nullptr) {
          new (&slot->str_) std::string(start, plain_end);
          slot->type_ = Type::String;
        } else {
          new (&slot->str_) std::string(start, p_);
          slot->type_ = Type::String;
          ok = read_escaped_rest(slot->str_, start);
        }
        break;
      }
      case 't':
        ok = read_literal("true", 4);
        slot->bool_ = true;
        slot->type_ = Type::Bool;
        break;
      case 'f':
        ok = read_literal("false", 5);
        slot->bool_ = false;
        slot->type_ = Type::Bool;
        break;
      case 'n':
        ok = read_literal("null", 4);
        break;
      default:
        if (*p_ == '-' || is_digit(*p_)) {
          ok = read_number(*slot);
        } else {
          ok = fail("valeur invalide");
        }
        break;
    }
    if (!ok) return failure();

    // The value is complete: go on with its container, closing as many
    // containers as end here.
    for (;;) {
      skip_space();
      if (open_.empty()) {
        if (p_ != end_ && !prefix_) {
          fail("texte après la valeur");
          return failure();
        }
        return result;
      }
      Value* container = open_.back();
      bool object = container->type_ == Type::Object;
      if (p_ == end_) {
        fail("fin inattendue du texte");
        return failure();
      }
      char c = *p_;
      if (c == ',') {
        ++p_;
        skip_space();
        if (object) {
          if (!read_member(*container)) return failure();
          slot = &container->members_.back().second;
        } else {
          slot = &container->items_.emplace_back();
        }
        break;
      }
      if (c != (object ? '}' : ']')) {
        fail(object ? "« , » ou « } » attendu" : "« , » ou « ] » attendu");
        return failure();
      }
      ++p_;
      close();
    }
  }
}

Outcome<Value> parse(std::string_view text, const ParseOptions& options) {
  Parser parser(text, std::min(options.max_depth, kDepthCap));
  return parser.run();
}

Outcome<Value> parse_prefix(std::string_view text, std::size_t& end, const ParseOptions& options) {
  Parser parser(text, std::min(options.max_depth, kDepthCap));
  parser.stop_after_value();
  auto value = parser.run();
  end = parser.offset();
  return value;
}

// ---------------------------------------------------------------------------
// Writing.

namespace {

// Writes into a small buffer of its own and appends that to the output
// string whenever it fills up: the string then grows by its usual doubling,
// without the zero filling of resize, and never touches capacity it does not
// use (a caller that knows the size can reserve it).
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}
  ~Writer() { flush(); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void value(const Value& v);
  void string(std::string_view s);

 private:
  static constexpr std::size_t kBuffer = 16 * 1024;
  std::string& out_;
  char buffer_[kBuffer];
  char* cur_ = buffer_;
  std::vector<const Member*> order_;  // scratch for members written out of order
  CanonicalOrder canonical_;

  void flush() {
    std::size_t n = static_cast<std::size_t>(cur_ - buffer_);
    if (out_.capacity() - out_.size() < n) grow(n);
    out_.append(buffer_, n);
    cur_ = buffer_;
  }
  void grow(std::size_t n) {
    std::size_t capacity = std::max<std::size_t>(out_.capacity(), kBuffer);
    while (capacity - out_.size() < n) capacity *= 2;
    out_.reserve(capacity);
  }
  // Room for n bytes at cur_ (n well below kBuffer).
  void need(std::size_t n) {
    if (static_cast<std::size_t>(buffer_ + kBuffer - cur_) < n) flush();
  }
  void put(char c) {
    need(1);
    *cur_++ = c;
  }
  void put(const char* s, std::size_t n) {
    if (static_cast<std::size_t>(buffer_ + kBuffer - cur_) < n) {
      flush();
      if (n > kBuffer / 2) {  // long runs of a long string go straight out
        if (out_.capacity() - out_.size() < n) grow(n);
        out_.append(s, n);
        return;
      }
    }
    std::memcpy(cur_, s, n);
    cur_ += n;
  }
  void number(double d);
  void member(const Member& m) {
    string(m.first);
    put(':');
    value(m.second);
  }
  void object(const std::vector<Member>& members);
};

void Writer::value(const Value& v) {
  switch (v.type()) {
    case Type::Null:
      put("null", 4);
      return;
    case Type::Bool:
      if (v.as_bool()) {
        put("true", 4);
      } else {
        put("false", 5);
      }
      return;
    case Type::Int:
      need(24);
      cur_ = std::to_chars(cur_, cur_ + 24, v.as_int()).ptr;
      return;
    case Type::UInt:
      need(24);
      cur_ = std::to_chars(cur_, cur_ + 24, v.as_uint()).ptr;
      return;
    case Type::Double:
      number(v.as_double());
      return;
    case Type::String:
      string(v.as_string());
      return;
    case Type::Array: {
      const auto& items = v.items();
      put('[');
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i != 0) put(',');
        value(items[i]);
      }
      put(']');
      return;
    }
    case Type::Object:
      object(v.members());
      return;
  }
}

void Writer::number(double d) {
  if (!std::isfinite(d)) {
    put("null", 4);
    return;
  }
  need(32);
  cur_ = write_double(cur_, d);
}

void Writer::string(std::string_view s) {
  put('"');
  const char* p = s.data();
  const char* end = p + s.size();
  for (;;) {
    const char* q = scan_write_run(p, end);
    put(p, static_cast<std::size_t>(q - p));
    if (q == end) break;
    need(6);
    cur_ += write_escape(cur_, static_cast<unsigned char>(*q));
    p = q + 1;
  }
  put('"');
}

void Writer::object(const std::vector<Member>& members) {
  put('{');
  if (strictly_sorted(members)) {
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i != 0) put(',');
      member(members[i]);
    }
  } else {
    std::size_t base = order_.size();
    canonical_.push(order_, members);
    std::size_t end = order_.size();
    // Writing a member may push onto order_ (and move its storage): index it.
    for (std::size_t i = base; i < end; ++i) {
      if (i != base) put(',');
      member(*order_[i]);
    }
    order_.resize(base);
  }
  put('}');
}

}  // namespace

void write_to(std::string& out, const Value& value) {
  Writer writer(out);
  writer.value(value);
}

std::string write(const Value& value) {
  std::string out;
  write_to(out, value);
  return out;
}

void quote_to(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  const char* p = text.data();
  const char* end = p + text.size();
  for (;;) {
    const char* q = scan_write_run(p, end);
    out.append(p, q);
    if (q == end) break;
    char escape[6];
    out.append(escape, write_escape(escape, static_cast<unsigned char>(*q)));
    p = q + 1;
  }
  out.push_back('"');
}

std::string quote(std::string_view text) {
  std::string out;
  quote_to(out, text);
  return out;
}

// ---------------------------------------------------------------------------
// Comparing.

namespace {

class Comparer {
 public:
  bool equal(const Value& a, const Value& b);

 private:
  std::vector<const Member*> order_;  // scratch: canonical views of objects out of order
  CanonicalOrder canonical_;

  bool objects(const std::vector<Member>& a, const std::vector<Member>& b);
};

bool integers_equal(const Value& a, const Value& b) {
  if (a.type() == Type::Int && b.type() == Type::Int) return a.as_int() == b.as_int();
  if (a.type() == Type::Int && a.as_int() < 0) return false;
  if (b.type() == Type::Int && b.as_int() < 0) return false;
  return a.as_uint() == b.as_uint();
}

bool doubles_equal(double x, double y) {
  if (x != x) return y != y;  // not-a-number (never read from text)
  return x == y && std::signbit(x) == std::signbit(y);
}

bool Comparer::equal(const Value& a, const Value& b) {
  if (&a == &b) return true;
  if (a.type() != b.type()) return a.is_integer() && b.is_integer() && integers_equal(a, b);
  switch (a.type()) {
    case Type::Null:
      return true;
    case Type::Bool:
      return a.as_bool() == b.as_bool();
    case Type::Int:
    case Type::UInt:
      return integers_equal(a, b);
    case Type::Double:
      return doubles_equal(a.as_double(), b.as_double());
    case Type::String:
      return a.as_string() == b.as_string();
    case Type::Array: {
      const auto& x = a.items();
      const auto& y = b.items();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!equal(x[i], y[i])) return false;
      }
      return true;
    }
    case Type::Object:
      return objects(a.members(), b.members());
  }
  return false;
}

bool Comparer::objects(const std::vector<Member>& a, const std::vector<Member>& b) {
  bool a_sorted = strictly_sorted(a);
  bool b_sorted = strictly_sorted(b);
  if (a_sorted && b_sorted) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i].first != b[i].first || !equal(a[i].second, b[i].second)) return false;
    }
    return true;
  }
  // Fewer members than the other's distinct keys: some key is missing.
  if ((a_sorted && b.size() < a.size()) || (b_sorted && a.size() < b.size())) return false;
  // Compare the canonical views: keys in order, the last of each repeated key.
  std::size_t base = order_.size();
  if (a_sorted) {
    for (const Member& m : a) order_.push_back(&m);
  } else {
    canonical_.push(order_, a);
  }
  std::size_t mid = order_.size();
  if (b_sorted) {
    for (const Member& m : b) order_.push_back(&m);
  } else {
    canonical_.push(order_, b);
  }
  std::size_t n = mid - base;
  bool same = order_.size() - mid == n;
  for (std::size_t i = 0; same && i < n; ++i) {
    // Comparing members may push onto order_ (and move its storage): index it.
    const Member* x = order_[base + i];
    const Member* y = order_[mid + i];
    same = x->first == y->first && equal(x->second, y->second);
  }
  order_.resize(base);
  return same;
}

}  // namespace

bool equal(const Value& a, const Value& b) {
  Comparer comparer;
  return comparer.equal(a, b);
}

// ---------------------------------------------------------------------------
// ObjectWriter.

void ObjectWriter::key(std::string_view k) {
  if (!first_) out_.push_back(',');
  first_ = false;
  quote_to(out_, k);
  out_.push_back(':');
}

ObjectWriter& ObjectWriter::raw(std::string_view key_text, std::string_view json_text) {
  key(key_text);
  out_.append(json_text);
  return *this;
}

ObjectWriter& ObjectWriter::string(std::string_view key_text, std::string_view text) {
  key(key_text);
  quote_to(out_, text);
  return *this;
}

ObjectWriter& ObjectWriter::boolean(std::string_view key_text, bool value) {
  key(key_text);
  out_.append(value ? "true" : "false");
  return *this;
}

ObjectWriter& ObjectWriter::integer(std::string_view key_text, std::int64_t value) {
  key(key_text);
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out_.append(buf, end);
  return *this;
}

ObjectWriter& ObjectWriter::null(std::string_view key_text) {
  key(key_text);
  out_.append("null");
  return *this;
}

std::string ObjectWriter::finish() {
  out_.push_back('}');
  std::string text = std::move(out_);
  out_ = "{";
  first_ = true;
  return text;
}

}  // namespace corvalen::json

// The JSON reader and writer of the native side.
//
// Every free-form JSON value that crosses the native side (request bodies, the
// server's answers handed to the page, the offline store's documents) is read
// here and written again in one canonical compact form: the keys of every
// object in ascending byte order, a key given twice keeps its last value,
// integers as integers and every other number as the shortest text that reads
// back to the same double. The offline store writes up to 16 MiB on the main
// thread, so parsing, comparing and writing are built for speed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "outcome.h"

namespace corvalen::json {

enum class Type : std::uint8_t {
  Null,
  Bool,
  Int,     // an integer literal that fits in int64 ("-0" is a Double)
  UInt,    // an integer literal above INT64_MAX that fits in uint64
  Double,  // a literal with a fraction or an exponent, or an integer too large for 64 bits
  String,
  Array,
  Object,
};

class Value;
using Member = std::pair<std::string, Value>;

class Value {
 public:
  Value() noexcept : uint_(0) {}  // null
  Value(const Value& other);
  Value(Value&& other) noexcept;  // leaves `other` null
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;  // leaves `other` null; `other` may be a part of this value
  ~Value() {
    if (type_ >= Type::String) destroy();
  }

  static Value null() { return Value(); }
  static Value boolean(bool b);
  static Value integer(std::int64_t i);
  // A value that fits in int64 becomes an Int, as the same literal would read.
  static Value unsigned_integer(std::uint64_t u);
  // Not-a-number and the infinities are written as null (JSON has no form for them).
  static Value number(double d);
  static Value string(std::string s);
  static Value array(std::vector<Value> items = {});
  static Value object(std::vector<Member> members = {});

  Type type() const { return type_; }
  bool is_null() const { return type_ == Type::Null; }
  bool is_bool() const { return type_ == Type::Bool; }
  bool is_string() const { return type_ == Type::String; }
  bool is_array() const { return type_ == Type::Array; }
  bool is_object() const { return type_ == Type::Object; }
  bool is_number() const { return type_ == Type::Int || type_ == Type::UInt || type_ == Type::Double; }
  bool is_integer() const { return type_ == Type::Int || type_ == Type::UInt; }

  // The accessors below answer a neutral value (false, 0, an empty string,
  // array or object) when the value is of another type; changes made through
  // such an empty stand-in go nowhere.
  bool as_bool() const { return type_ == Type::Bool && bool_; }
  std::int64_t as_int() const { return type_ == Type::Int ? int_ : 0; }
  // A UInt, or an Int that is not negative.
  std::uint64_t as_uint() const {
    return type_ == Type::UInt ? uint_ : (type_ == Type::Int && int_ >= 0 ? static_cast<std::uint64_t>(int_) : 0);
  }
  double as_double() const;  // any number, converted
  const std::string& as_string() const { return type_ == Type::String ? str_ : empty_string(); }
  std::string& as_string() { return type_ == Type::String ? str_ : scratch_string(); }

  // Arrays.
  const std::vector<Value>& items() const { return type_ == Type::Array ? items_ : empty_items(); }
  std::vector<Value>& items() { return type_ == Type::Array ? items_ : scratch_items(); }

  // Objects keep their members in the order read, repeated keys included.
  // `find` answers the last member of that name (the one that counts), or
  // nullptr; `set` replaces every member of that name by one new value (at
  // the place of the first one, or at the end), turning a value that is not
  // an object into an empty object first.
  const std::vector<Member>& members() const { return type_ == Type::Object ? members_ : empty_members(); }
  std::vector<Member>& members() { return type_ == Type::Object ? members_ : scratch_members(); }
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  std::size_t count(std::string_view key) const;
  void set(std::string_view key, Value value);
  bool erase(std::string_view key);  // removes every member of that name

 private:
  // One tag and one payload: 40 bytes, and no allocation for null, booleans,
  // numbers and strings of up to 15 bytes.
  union {
    std::uint64_t uint_;
    std::int64_t int_;
    double double_;
    bool bool_;
    std::string str_;
    std::vector<Value> items_;
    std::vector<Member> members_;
  };
  Type type_ = Type::Null;

  void destroy() noexcept;
  void take(Value&& other) noexcept;  // requires *this to hold nothing
  static const std::string& empty_string();
  static const std::vector<Value>& empty_items();
  static const std::vector<Member>& empty_members();
  static std::string& scratch_string();
  static std::vector<Value>& scratch_items();
  static std::vector<Member>& scratch_members();
  friend class Parser;
};

struct ParseOptions {
  // Nested arrays and objects deeper than this are refused (the outermost
  // value is level 1). Whatever is asked, more than kDepthCap levels are
  // always refused: writing, comparing, copying and freeing values recurse
  // once per level.
  std::size_t max_depth = 127;
};
inline constexpr std::size_t kDepthCap = 1024;

// Reads exactly one JSON value; white space (space, tab, line feed, carriage
// return) may surround it. Strings must be valid UTF-8 and escapes must not
// leave a lone surrogate. The error text is for diagnostics only.
Outcome<Value> parse(std::string_view text, const ParseOptions& options = {});

// Reads one JSON value at the start of `text` (white space around it
// skipped) and sets `end` to the offset after it and that white space; the
// rest of the text is left to the caller. For readers of a larger format
// that hold JSON values, so that each part of the text is read once.
Outcome<Value> parse_prefix(std::string_view text, std::size_t& end, const ParseOptions& options = {});

// Compact canonical form (see above). Repeated keys: the last one wins.
// Strings are written as they are held: a value read by `parse` always holds
// valid UTF-8, one built by hand must too for the text to read back.
std::string write(const Value& value);
// Appends to `out`. For a large document, reserving `out` first (the size of
// the text the value was read from is a good guess) spares it its regrowth.
void write_to(std::string& out, const Value& value);

// Equality as JSON values: objects by their keys (any order, last repeated
// key wins), arrays element by element, numbers equal in value and both
// integral or both fractional. Two values are equal exactly when `write`
// gives them the same text (not-a-number and the infinities aside), so 0.0
// and -0.0 differ here.
bool equal(const Value& a, const Value& b);

// A JSON string literal for `text` (quotes included), escaped as `write` does.
std::string quote(std::string_view text);
void quote_to(std::string& out, std::string_view text);

// A small writer for the native side's own records, whose fields keep their
// declared order: ObjectWriter w; w.string("a", "x").raw("b", "[1,2]").finish();
class ObjectWriter {
 public:
  ObjectWriter& raw(std::string_view key, std::string_view json_text);
  ObjectWriter& string(std::string_view key, std::string_view text);
  ObjectWriter& boolean(std::string_view key, bool value);
  ObjectWriter& integer(std::string_view key, std::int64_t value);
  ObjectWriter& null(std::string_view key);
  std::string finish();

 private:
  std::string out_ = "{";
  bool first_ = true;
  void key(std::string_view k);
};

}  // namespace corvalen::json

/*
 * Tests the corvalen::json reader, writer, equality and value type by feeding texts to parse,
 * rewriting them with write, and comparing the results with tables of expected texts, number kinds
 * and bit patterns. The helpers turn a text into a value, a text into its written form, and a
 * double into its raw 64-bit pattern. Reading tests cover grammar, white space, UTF-8, escaped
 * surrogates, number classification and the depth limit. Writing tests cover key sorting, repeated
 * keys, escaping and number forms. A seeded Generator builds random values whose written text must
 * read back equal and rewrite identically, also after reordered rearranges their objects.
 */
#include "json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace corvalen::json {
namespace {

using namespace std::string_literals;

// Records a non-fatal failure, with the text and the reader's error, when parsing fails, and then
// returns a default-constructed Value so that the test goes on and reports later mismatches as
// well.
Value must_parse(std::string_view text, ParseOptions options = {}) {
  auto parsed = parse(text, options);
  EXPECT_TRUE(parsed.ok()) << "text: " << text << "\nerror: " << parsed.error();
  // ok() is tested again because EXPECT_TRUE does not stop the test, and the value must not be
  // taken out of a failed result.
  return parsed.ok() ? std::move(parsed.value()) : Value();
}

// Parses and then writes, so the result is the writer's canonical form. If the parse fails, the
// failure is already recorded and the default Value is written instead.
std::string canonical(std::string_view text) { return write(must_parse(text)); }

// memcpy copies the object representation without breaking aliasing rules. Comparing patterns
// separates -0.0 from 0.0, which == treats as equal, and also exposes a difference of one unit in
// the last place.
std::uint64_t bits(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

// ---------------------------------------------------------------------------
// Reading

struct Rewrite {
  // The input handed to parse.
  std::string text;
  // The exact text write must produce for it.
  std::string written;
};

// Integers without a fraction or exponent keep every digit, while doubles gain ".0" or an exponent
// ("1E2" gives "100.0"). "-0" is read as a double and written "-0.0". "9007199254740993.0" rounds
// to the nearest double, 2^53. Integers above the uint64 maximum or below the int64 minimum become
// doubles, and underflow reads as a zero with the sign kept. Escapes decode to UTF-8, and only
// escapes the writer needs come back, with lower-case hex for control bytes.
TEST(JsonParse, AcceptsValidTextAndWritesItCanonically) {
  const std::vector<Rewrite> cases = {
      {"null", "null"},
      {"true", "true"},
      {"false", "false"},
      {" \t\r\n 1 \r\n\t ", "1"},
      {"0", "0"},
      {"-0", "-0.0"},
      {"-0.0", "-0.0"},
      {"1.0", "1.0"},
      {"1.5e3", "1500.0"},
      {"1E2", "100.0"},
      {"1e+2", "100.0"},
      {"1e-2", "0.01"},
      {"-1.25", "-1.25"},
      {"0.1", "0.1"},
      {"1e21", "1e+21"},
      {"0.000001", "1e-06"},
      {"5e-324", "5e-324"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"9007199254740993", "9007199254740993"},
      {"9007199254740993.0", "9007199254740992.0"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "18446744073709551616.0"},
      {"-9223372036854775809", "-9223372036854775808.0"},
      {"123456789012345678901234567890", "1.2345678901234568e+29"},
      {"1e-400", "0.0"},
      {"-1e-400", "-0.0"},
      {"0e999999999999999999999", "0.0"},
      {"0.00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001",
       "0.0"},
      {R"("")", R"("")"},
      {R"("\u0041\/\b\f\n\r\t\"\\")", R"("A/\b\f\n\r\t\"\\")"},
      {R"("\u00e9\u20AC")", "\"\xC3\xA9\xE2\x82\xAC\""},
      {R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
      {R"("\u0000")", R"("\u0000")"},
      {R"("\u001F\u007f")", "\"\\u001f\x7F\""},
      {"[ ]", "[]"},
      {"{ }", "{}"},
      {"[ 1 , [ 2 , { } ] , \"x\" ]", "[1,[2,{}],\"x\"]"},
      {"{ \"b\" : [ true , null ] , \"a\" : { \"d\" : 1 , \"c\" : 2 } }", R"({"a":{"c":2,"d":1},"b":[true,null]})"},
      {"[[[[[[]]]]]]", "[[[[[[]]]]]]"},
      {"{\"\":\"\"}", "{\"\":\"\"}"},
  };
  // A parse failure shows up twice: once from must_parse and once as a mismatch with the written
  // default value.
  for (const auto& c : cases) {
    EXPECT_EQ(canonical(c.text), c.written) << "text: " << c.text;
  }
}

// Each text must be refused with a non-empty message. The table covers non-values, numbers outside
// the grammar or beyond the double range (1e400 and 400 nines), broken arrays and objects,
// trailing data after one value, comments of any style, and strings with bad escapes, raw control
// bytes or no closing quote. The s suffix keeps embedded NUL bytes, which a plain literal would
// cut off.
TEST(JsonParse, RefusesTextThatIsNotExactlyOneJsonValue) {
  const std::vector<std::string> cases = {
      // Nothing, or not a value.
      "",
      " ",
      "\t\r\n",
      "nul",
      "tru",
      "fals",
      "True",
      "NULL",
      "undefined",
      "NaN",
      "-NaN",
      "Infinity",
      "-Infinity",
      "'a'",
      "x",
      // Numbers outside the grammar or the double range.
      "+1",
      "01",
      "-01",
      "00",
      "0.",
      "1.",
      ".1",
      "-.1",
      "1.e5",
      "1e",
      "1e+",
      "1E-",
      "-",
      "--1",
      "0x10",
      "1_000",
      "1,5",
      "1e400",
      "-1e400",
      "1.7976931348623159e308",
      std::string(400, '9'),
      // Structure.
      "[",
      "]",
      "{",
      "}",
      "[1,]",
      "[,1]",
      "[,]",
      "[1 2]",
      "[1}",
      "{\"a\":1]",
      "{\"a\":1,}",
      "{,}",
      "{\"a\"}",
      "{\"a\" 1}",
      "{\"a\"::1}",
      "{a:1}",
      "{'a':1}",
      "{1:1}",
      "{\"a\":}",
      "[1]]",
      "{}}",
      "[][]",
      "1 2",
      "[] x",
      "null null",
      "\"a\"\"b\"",
      "1\0"s,
      // Comments.
      "/*c*/1",
      "1 //c",
      "[1/*c*/]",
      "# c\n1",
      // Strings.
      "\"abc",
      "\"abc\\\"",
      "\"\\",
      "\"\\x\"",
      "\"\\a\"",
      "\"\\'\"",
      "\"\\U0041\"",
      "\"\\u12\"",
      "\"\\u12G4\"",
      "\"\\u\"",
      "\"\t\"",
      "\"\n\"",
      "\"\x01\"",
      "\"\x1F\"",
      "\"a\0b\""s,
  };
  for (const auto& text : cases) {
    auto parsed = parse(text);
    // write is called only when the parse wrongly succeeded, so the message shows what the text
    // was taken for.
    EXPECT_FALSE(parsed.ok()) << "text: " << text << " read as " << (parsed.ok() ? write(*parsed) : "");
    if (!parsed.ok()) {
      // Checked only on refusal, since an unexpected success has already been reported above.
      EXPECT_FALSE(parsed.error().empty());
    }
  }
}

// Unicode spaces, a byte order mark, form feed, vertical tab and NUL must all be refused before,
// after and inside a value. The last check puts all four permitted characters at every place where
// white space may stand.
TEST(JsonParse, WhiteSpaceIsOnlySpaceTabLineFeedAndCarriageReturn) {
  const std::vector<std::string> others = {
      "\f",            // form feed
      "\v",            // vertical tab
      "\xC2\xA0",      // no-break space
      "\xE2\x80\xA8",  // line separator
      "\xEF\xBB\xBF",  // byte order mark
      "\0"s,
  };
  for (const auto& ws : others) {
    // The message gives the byte count rather than the bytes, because they are invisible or NUL.
    EXPECT_FALSE(parse(ws + "1").ok()) << "before, bytes: " << ws.size();
    EXPECT_FALSE(parse("1" + ws).ok()) << "after, bytes: " << ws.size();
    EXPECT_FALSE(parse("[1," + ws + "2]").ok()) << "inside, bytes: " << ws.size();
  }
  EXPECT_EQ(canonical(" \t\n\r[ \t\n\r1 \t\n\r, \t\n\r{ \t\n\r\"a\" \t\n\r: \t\n\r2 \t\n\r} \t\n\r] \t\n\r"),
            R"([1,{"a":2}])");
}

// The cases mark the UTF-8 boundaries: the smallest and largest code point of each length, and the
// surrogate range led by ED A0 through ED BF. They also cover overlong forms (leads C0 and C1, or
// E0 and F0 followed by a too-small second byte), code points above U+10FFFF (F4 90, or leads from
// F5 up), truncated sequences and second bytes that are not continuations.
TEST(JsonParse, StringsMustBeValidUtf8) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"\x7F", true},              // DEL is not a control character here
      {"\xC3\xA9", true},          // é
      {"\xE2\x82\xAC", true},      // €
      {"\xF0\x9F\x98\x80", true},  // 😀
      {"\xC2\x80", true},          // U+0080, smallest two-byte
      {"\xED\x9F\xBF", true},      // U+D7FF, just below the surrogates
      {"\xEE\x80\x80", true},      // U+E000, just above them
      {"\xEF\xBF\xBF", true},      // U+FFFF
      {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
      {"\x80", false},             // lone continuation byte
      {"\xBF", false},
      {"\xC0\xAF", false},                  // overlong "/"
      {"\xC1\xBF", false},                  // overlong
      {"\xE0\x80\xAF", false},              // overlong, three bytes
      {"\xE0\x9F\xBF", false},              // overlong U+07FF
      {"\xF0\x80\x80\xAF", false},          // overlong, four bytes
      {"\xF0\x8F\xBF\xBF", false},          // overlong U+FFFF
      {"\xED\xA0\x80", false},              // U+D800 encoded
      {"\xED\xBF\xBF", false},              // U+DFFF encoded
      {"\xED\xA0\xBD\xED\xB8\x80", false},  // a surrogate pair encoded as two sequences
      {"\xF4\x90\x80\x80", false},          // U+110000
      {"\xF5\x80\x80\x80", false},
      {"\xFE", false},
      {"\xFF", false},
      {"\xC3", false},  // cut short before the quote
      {"\xE2\x82", false},
      {"\xF0\x9F\x98", false},
      {"\xC3\x28", false},  // second byte not a continuation
      {"\xE2\x28\xA1", false},
      {"\xF0\x9F\x28\x80", false},
  };
  for (const auto& c : cases) {
    // Alone, after a long ASCII run (the block scan) and after an escape (the
    // copying path); in a value and in a key.
    const std::vector<std::string> texts = {
        "\"" + c.bytes + "\"",
        "\"" + std::string(37, 'a') + c.bytes + "z\"",
        "\"\\n" + c.bytes + "\"",
        "{\"" + c.bytes + "\":1}",
    };
    // The trailing z keeps the bytes under test away from the closing quote in the long-run text,
    // so a truncated sequence meets a letter rather than a quote.
    for (const auto& text : texts) {
      auto parsed = parse(text);
      EXPECT_EQ(parsed.ok(), c.valid) << "text: " << text;
    }
    // Valid bytes must come through unchanged both in the decoded string and in the written text,
    // because the writer leaves bytes from 0x7F upward raw.
    if (c.valid) {
      EXPECT_EQ(must_parse("\"" + c.bytes + "\"").as_string(), c.bytes);
      EXPECT_EQ(canonical("\"" + c.bytes + "\""), "\"" + c.bytes + "\"");
    }
  }
  // Cut off in the middle of a sequence at the very end of the text.
  EXPECT_FALSE(parse("\"\xE2\x82").ok());
  EXPECT_FALSE(parse("\"\xE2").ok());
}

TEST(JsonParse, EscapedSurrogatesMustPair) {
  struct Case {
    std::string text;
    // No accepted case decodes to an empty string, so emptiness can safely mean refusal.
    std::string decoded;  // empty: refused
  };
  const std::vector<Case> cases = {
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\uD800\uDC00")", "\xF0\x90\x80\x80"},  // U+10000
      {R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"},  // U+10FFFF
      {R"("a\uD834\uDD1Eb")",
       "a\xF0\x9D\x84\x9E"
       "b"},
      {R"("\ud800")", ""},
      {R"("\udbff")", ""},
      {R"("\udc00")", ""},
      {R"("\udfff")", ""},
      {R"("\ud800x")", ""},
      {R"("\ud800\n")", ""},
      {R"("\ud800\u0041")", ""},
      {R"("\ud800\ud800")", ""},
      {R"("\udc00\ud800")", ""},
      {R"("\ud800\u")", ""},
      {R"("\ud800\udc0")", ""},
      {R"("\ud800\")", ""},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.text);
    if (c.decoded.empty()) {
      EXPECT_FALSE(parsed.ok()) << "text: " << c.text;
    } else {
      // ASSERT stops the test here, so the next line never dereferences a failed result.
      ASSERT_TRUE(parsed.ok()) << "text: " << c.text << ": " << parsed.error();
      EXPECT_EQ(parsed->as_string(), c.decoded) << "text: " << c.text;
    }
  }
}

// The cases show the rule. Text with no dot and no exponent becomes Int if it fits int64, UInt if
// only uint64 holds it, and Double otherwise. Any dot or exponent, and also "-0", gives Double.
// For example, 9223372036854775808 is one above the int64 maximum, so it becomes UInt, while
// -9223372036854775809 fits neither type and is read as the double -2^63.
TEST(JsonParse, ClassifiesNumbers) {
  struct Case {
    std::string text;
    Type type;
    // Only the field matching type is checked; the other two stay zero.
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double d = 0;
  };
  constexpr auto i64_min = std::numeric_limits<std::int64_t>::min();
  constexpr auto i64_max = std::numeric_limits<std::int64_t>::max();
  constexpr auto u64_max = std::numeric_limits<std::uint64_t>::max();
  const std::vector<Case> cases = {
      {"0", Type::Int, 0},
      {"7", Type::Int, 7},
      {"-7", Type::Int, -7},
      {"9007199254740993", Type::Int, 9007199254740993},  // 2^53 + 1, exact
      {"9223372036854775807", Type::Int, i64_max},
      {"-9223372036854775808", Type::Int, i64_min},
      {"9223372036854775808", Type::UInt, 0, 9223372036854775808u},
      {"18446744073709551615", Type::UInt, 0, u64_max},
      {"18446744073709551616", Type::Double, 0, 0, 18446744073709551616.0},
      {"99999999999999999999", Type::Double, 0, 0, 1e20},
      {"-9223372036854775809", Type::Double, 0, 0, -9223372036854775808.0},
      {"-18446744073709551616", Type::Double, 0, 0, -18446744073709551616.0},
      {"-0", Type::Double, 0, 0, -0.0},
      {"0.0", Type::Double, 0, 0, 0.0},
      {"1.0", Type::Double, 0, 0, 1.0},
      {"1e0", Type::Double, 0, 0, 1.0},
      {"1E+0", Type::Double, 0, 0, 1.0},
      {"0.1", Type::Double, 0, 0, 0.1},
      {"2.5e-3", Type::Double, 0, 0, 0.0025},
      {"5e-324", Type::Double, 0, 0, 5e-324},
      {"2.4703282292062328e-324", Type::Double, 0, 0, 5e-324},  // just above half the smallest: rounds up
      {"2e-324", Type::Double, 0, 0, 0.0},                      // below half: rounds to zero
      {"-2e-324", Type::Double, 0, 0, -0.0},
      {"1.7976931348623157e308", Type::Double, 0, 0, 1.7976931348623157e308},
      {"1.7976931348623158e308", Type::Double, 0, 0, 1.7976931348623157e308},  // rounds down to the largest
  };
  for (const auto& c : cases) {
    Value v = must_parse(c.text);
    EXPECT_EQ(v.type(), c.type) << "text: " << c.text;
    EXPECT_TRUE(v.is_number()) << "text: " << c.text;
    switch (c.type) {
      case Type::Int:
        EXPECT_EQ(v.as_int(), c.i) << "text: " << c.text;
        break;
      case Type::UInt:
        EXPECT_EQ(v.as_uint(), c.u) << "text: " << c.text;
        break;
      default:
        // Doubles are compared by bit pattern, so a sign on zero and a one-ulp rounding both
        // count.
        EXPECT_EQ(bits(v.as_double()), bits(c.d)) << "text: " << c.text << " read " << v.as_double();
        break;
    }
  }
}

// Each double must read back to the same bits and stay a Double. Its text must equal the shortest
// round-trip form from std::to_chars, with ".0" added when that form has neither a dot nor an
// exponent. For example, 9007199254740992.0 comes out of to_chars as "9007199254740992", and the
// expected text is "9007199254740992.0". Without the added ".0", the text would read back as an
// Int.
TEST(JsonParse, DoublesReadBackExactlyFromTheirWrittenForm) {
  const std::vector<double> values = {
      0.1,
      0.2,
      0.30000000000000004,
      1.0 / 3,
      -2.5,
      1e21,
      1e22,
      1e-7,
      123456.789,
      5e-324,
      2.2250738585072014e-308,  // smallest normal
      2.2250738585072009e-308,  // largest subnormal
      1.7976931348623157e308,
      9007199254740992.0,
      9007199254740994.0,
      -0.0,
      std::nextafter(1.0, 2.0),
      std::nextafter(1.0, 0.0),
      3.14159265358979,
  };
  for (double d : values) {
    std::string text = write(Value::number(d));
    Value back = must_parse(text);
    ASSERT_EQ(back.type(), Type::Double) << text;
    EXPECT_EQ(bits(back.as_double()), bits(d)) << text;
    // The shortest form that reads back, as the standard library finds it.
    char buf[64];
    // to_chars without a format argument yields the shortest text that round-trips, choosing fixed
    // or scientific notation, and 64 bytes is more than any double needs.
    auto end = std::to_chars(buf, buf + sizeof buf, d).ptr;
    std::string shortest(buf, end);
    if (shortest.find_first_of(".eE") == std::string::npos) shortest += ".0";
    EXPECT_EQ(text, shortest);
  }
}

// Depth counts the containers around the deepest point. The default allows 127 and refuses 128;
// nested_objects(n) puts n objects around the 1.
TEST(JsonParse, DepthLimit) {
  auto nested_arrays = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  auto nested_objects = [](std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "{\"k\":";
    text += "1";
    text += std::string(depth, '}');
    return text;
  };
  EXPECT_TRUE(parse(nested_arrays(127)).ok());
  EXPECT_FALSE(parse(nested_arrays(128)).ok());
  EXPECT_TRUE(parse(nested_objects(127)).ok());
  EXPECT_FALSE(parse(nested_objects(128)).ok());
  // Mixed nesting counts both kinds; a value deep inside counts, not the
  // number of containers overall.
  EXPECT_TRUE(parse("[" + nested_objects(126) + "," + nested_arrays(126) + "]").ok());
  EXPECT_FALSE(parse("[1,[2,[]]," + nested_objects(127) + "]").ok());
  std::string wide;
  for (int i = 0; i < 1000; ++i) wide += (i ? ",[[]]" : "[[]]");
  EXPECT_TRUE(parse("[" + wide + "]").ok());

  // max_depth is an inclusive bound, and 0 admits scalars only.
  EXPECT_TRUE(parse(nested_arrays(3), {.max_depth = 3}).ok());
  EXPECT_FALSE(parse(nested_arrays(4), {.max_depth = 3}).ok());
  EXPECT_TRUE(parse("1", {.max_depth = 0}).ok());
  EXPECT_FALSE(parse("[]", {.max_depth = 0}).ok());
  EXPECT_FALSE(parse("{}", {.max_depth = 0}).ok());

  // Deep input never exhausts the stack, whatever depth is allowed.
  EXPECT_TRUE(parse(nested_arrays(kDepthCap), {.max_depth = SIZE_MAX}).ok());
  EXPECT_FALSE(parse(nested_arrays(kDepthCap + 1), {.max_depth = SIZE_MAX}).ok());
  EXPECT_FALSE(parse(std::string(2'000'000, '['), {.max_depth = SIZE_MAX}).ok());
  EXPECT_FALSE(parse(nested_arrays(1'000'000)).ok());
}

// The reader keeps every member, repeats included, in input order. count counts all members with a
// name, find returns the last one (here 5), and write keeps only that last one, sorted by key.
TEST(JsonParse, KeepsRepeatedKeysInOrder) {
  Value v = must_parse(R"({"a":1,"b":2,"a":3,"c":4,"a":5})");
  ASSERT_TRUE(v.is_object());
  ASSERT_EQ(v.members().size(), 5u);
  std::vector<std::string> keys;
  for (const auto& m : v.members()) keys.push_back(m.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "a", "c", "a"}));
  EXPECT_EQ(v.count("a"), 3u);
  EXPECT_EQ(v.count("b"), 1u);
  EXPECT_EQ(v.count("z"), 0u);
  ASSERT_NE(v.find("a"), nullptr);
  EXPECT_EQ(v.find("a")->as_int(), 5);
  EXPECT_EQ(v.find("z"), nullptr);
  EXPECT_EQ(write(v), R"({"a":5,"b":2,"c":4})");
}

// ---------------------------------------------------------------------------
// Writing

TEST(JsonWrite, SortsKeysByTheirBytes) {
  // "é" (C3 A9) sorts after every ASCII key; a prefix sorts before the longer
  // key; upper case before lower case; the empty key first.
  Value v =
      must_parse("{\"z\":1,\"\xC3\xA9\":2,\"a\":3,\"Z\":4,\"\":5,\"ab\":6,\"a\\u0000\":7,\"\xE2\x82\xAC\":8,\"~\":9}");
  EXPECT_EQ(write(v),
            "{\"\":5,\"Z\":4,\"a\":3,\"a\\u0000\":7,\"ab\":6,\"z\":1,\"~\":9,\"\xC3\xA9\":2,\"\xE2\x82\xAC\":8}");
  // At every level, and inside arrays.
  EXPECT_EQ(canonical(R"({"b":{"y":[{"q":1,"p":2}],"x":0},"a":null})"),
            R"({"a":null,"b":{"x":0,"y":[{"p":2,"q":1}]}})");
}

// The last repeat wins at every nesting level. In the last case, c:2 replaces c:1 yet is still
// written after b, because keys are sorted after the repeats are reduced.
TEST(JsonWrite, LastRepeatedKeyWins) {
  const std::vector<Rewrite> cases = {
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {R"({"b":0,"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {R"({"a":{"x":1},"a":{"y":2}})", R"({"a":{"y":2}})"},
      {R"({"a":[1,{"k":1,"k":[2]}]})", R"({"a":[1,{"k":[2]}]})"},
      {R"({"c":1,"b":1,"a":1,"c":2})", R"({"a":1,"b":1,"c":2})"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical(c.text), c.written) << "text: " << c.text;
}

TEST(JsonWrite, EscapesStrings) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"\x01", R"("\u0001")"},
      {"\x1F", R"("\u001f")"},
      {"\x0B", R"("\u000b")"},
      {"\0"s, R"("\u0000")"},
      {"/", R"("/")"},
      {"\x7F", "\"\x7F\""},
      {"\xC3\xA9\xE2\x80\xA8", "\"\xC3\xA9\xE2\x80\xA8\""},
      // Escapes around the 16-byte block boundaries of the scan.
      {std::string(15, 'a') + "\"" + std::string(16, 'b') + "\n",
       "\"" + std::string(15, 'a') + "\\\"" + std::string(16, 'b') + "\\n\""},
      {std::string(16, 'a') + "\x1F", "\"" + std::string(16, 'a') + "\\u001f\""},
      {std::string(40, '\n'), "\"" +
                                  [] {
                                    std::string s;
                                    for (int i = 0; i < 40; ++i) s += "\\n";
                                    return s;
                                  }() +
                                  "\""},
  };
  for (const auto& [text, written] : cases) {
    // quote_to must append after existing content without clearing it.
    EXPECT_EQ(quote(text), written);
    EXPECT_EQ(write(Value::string(text)), written);
    std::string appended = "x";
    quote_to(appended, text);
    EXPECT_EQ(appended, "x" + written);
    // And back.
    EXPECT_EQ(must_parse(written).as_string(), text);
  }
}

// Non-finite doubles are written as null. 1e16 becomes "1e+16" while 123456789012.0 stays in fixed
// notation, following to_chars' choice of the shorter form.
TEST(JsonWrite, Numbers) {
  const std::vector<std::pair<Value, std::string>> cases = {
      {Value::integer(0), "0"},
      {Value::integer(-42), "-42"},
      {Value::integer(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Value::unsigned_integer(18446744073709551615u), "18446744073709551615"},
      {Value::unsigned_integer(5), "5"},
      {Value::number(1.0), "1.0"},
      {Value::number(100.0), "100.0"},
      {Value::number(-0.0), "-0.0"},
      {Value::number(0.0), "0.0"},
      {Value::number(123456789012.0), "123456789012.0"},
      {Value::number(1e16), "1e+16"},
      {Value::number(1e21), "1e+21"},
      {Value::number(1.5e-10), "1.5e-10"},
      {Value::number(0.1), "0.1"},
      {Value::number(std::numeric_limits<double>::quiet_NaN()), "null"},
      {Value::number(std::numeric_limits<double>::infinity()), "null"},
      {Value::number(-std::numeric_limits<double>::infinity()), "null"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(write(value), text);
  // An unsigned value that fits int64 is stored as Int, so equal integers share one kind.
  EXPECT_EQ(Value::unsigned_integer(5).type(), Type::Int);
  EXPECT_EQ(Value::unsigned_integer(9223372036854775808u).type(), Type::UInt);
}

// write_to appends to the existing string without clearing it.
TEST(JsonWrite, AppendsToWhatIsThere) {
  std::string out = "prefix:";
  write_to(out, must_parse(R"({"b":[1,2],"a":"x"})"));
  EXPECT_EQ(out, R"(prefix:{"a":"x","b":[1,2]})");
  // A large text grows the buffer several times.
  std::string big = "[";
  for (int i = 0; i < 20000; ++i) big += (i ? ",\"" : "\"") + std::to_string(i) + "\\u0001\"";
  big += "]";
  std::string written = canonical(big);
  EXPECT_EQ(written.size(), big.size());
  EXPECT_EQ(canonical(written), written);
}

// ObjectWriter emits fields in call order, with no sorting and no removal of repeats. raw inserts
// its text verbatim, so the inner "b" stays before "a". Keys and strings are escaped as quote
// escapes them, and each call returns the writer so that calls chain. A writer with no fields
// finishes as "{}".
TEST(JsonWrite, ObjectWriterKeepsFieldOrder) {
  ObjectWriter w;
  w.raw("z", R"({"b":1,"a":2})").string("a", "q\"\n\xC3\xA9").boolean("t", true).boolean("f", false);
  w.integer("n", -12).null("nothing").string("k\"ey", "");
  EXPECT_EQ(w.finish(),
            "{\"z\":{\"b\":1,\"a\":2},\"a\":\"q\\\"\\n\xC3\xA9\",\"t\":true,\"f\":false,\"n\":-12,"
            "\"nothing\":null,\"k\\\"ey\":\"\"}");
  EXPECT_EQ(ObjectWriter().finish(), "{}");
  EXPECT_TRUE(parse(ObjectWriter().integer("a", 1).raw("b", "[]").finish()).ok());
}

// ---------------------------------------------------------------------------
// Canonical check

TEST(JsonCanonical, TellsTextsThatAreExactlyTheirWrittenForm) {
  struct Case {
    std::string text;
    bool canonical;
  };
  const std::vector<Case> cases = {
      {"null", true},
      {"true", true},
      {"0", true},
      {"-1", true},
      {"18446744073709551615", true},
      {"-9223372036854775808", true},
      {"1.0", true},
      {"-0.0", true},
      {"0.1", true},
      {"1e+21", true},
      {"5e-324", true},
      {"1.7976931348623157e+308", true},
      {"18446744073709551616.0", true},
      {R"("")", true},
      {"\"a\\u001fb\\n\\\"\\\\/\x7F\xC3\xA9\"", true},
      {R"({"a":1,"b":[true,{}],"c":{"d":null}})", true},
      {R"([[],{},[{}]])", true},
      // Key order is that of the decoded bytes, not of the escaped text.
      {R"({"a\u0000":1,"a\n":2})", true},
      {R"({"a\n":2,"a\u0000":1})", false},
      {R"({"\"":1,"#":2})", true},
      {R"({"#":2,"\"":1})", false},
      {"{\"z\":1,\"\xC3\xA9\":2}", true},
      // Not the written form.
      {"", false},
      {" 1", false},
      {"1 ", false},
      {"[1, 2]", false},
      {"{\"a\": 1}", false},
      {"1.00", false},
      {"1e21", false},
      {"1E+21", false},
      {"1.5E3", false},
      {"1500", true},
      {"1500.0", true},
      {"1.5e3", false},
      {"-0", false},
      {"0.0e0", false},
      {"1e-400", false},
      {"18446744073709551616", false},
      {"-9223372036854775809", false},
      {R"("\/")", false},
      {R"("\u0041")", false},
      {R"("\u001F")", false},
      {R"("\u0008")", false},
      {R"("\u000a")", false},
      {R"("\ud83d\ude00")", false},
      {R"({"b":1,"a":2})", false},
      {R"({"a":1,"a":1})", false},
      // Not JSON at all.
      {"nul", false},
      {"\"\xC0\xAF\"", false},
      {"\"\t\"", false},
      {"[1,]", false},
      {"1e400", false},
      {"01", false},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.text);
    // The table's flag is checked against parse followed by write, so a failure points at a wrong
    // table entry.
    EXPECT_EQ(c.canonical, parsed.ok() && write(*parsed) == c.text) << "case table wrong for: " << c.text;
  }
}

// ---------------------------------------------------------------------------
// Comparing

TEST(JsonEqual, ComparesAsJsonValues) {
  // Objects are compared after reducing repeated keys to their last value and ignoring member
  // order. For example, {"b":1,"a":0,"a":2} and {"a":2,"b":1,"b":1} both reduce to a:2, b:1.
  // Integers never equal doubles, so 1 differs from 1.0. Doubles compare by value as read, so
  // "0.1" equals "0.10", but 0.0 and -0.0 differ.
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"null", "null", true},
      {"null", "false", false},
      {"true", "true", true},
      {"true", "false", false},
      {"1", "1", true},
      {"1", "2", false},
      {"1", "1.0", false},  // integral and fractional differ
      {"1.0", "1e0", true},
      {"0.1", "0.10", true},
      {"0.0", "-0.0", false},  // different texts when written
      {"-0", "-0.0", true},
      {"0", "-0", false},
      {"18446744073709551615", "18446744073709551615", true},
      {"18446744073709551615", "18446744073709551614", false},
      {"-1", "18446744073709551615", false},
      {"9007199254740993", "9007199254740992", false},
      {"9007199254740993", "9007199254740993.0", false},
      {R"("a")", R"("a")", true},
      {R"("a")", R"("b")", false},
      {R"("\u00e9")", "\"\xC3\xA9\"", true},
      {R"("a")", R"(["a"])", false},
      {"[]", "{}", false},
      {"[1,2]", "[1,2]", true},
      {"[1,2]", "[2,1]", false},
      {"[1,2]", "[1,2,3]", false},
      {"[[1],{}]", "[[1],{}]", true},
      {R"({"a":1,"b":2})", R"({"b":2,"a":1})", true},
      {R"({"a":1,"b":2})", R"({"a":1,"b":3})", false},
      {R"({"a":1,"b":2})", R"({"a":1})", false},
      {R"({"a":1,"b":2})", R"({"a":1,"c":2})", false},
      {R"({"b":2,"a":1})", R"({"a":1,"c":2})", false},
      {R"({"b":2,"a":1})", R"({"c":2,"a":1})", false},
      // Repeated keys: only the last counts.
      {R"({"a":1,"a":2})", R"({"a":2})", true},
      {R"({"a":1,"a":2})", R"({"a":1})", false},
      {R"({"a":2,"b":1,"a":1})", R"({"a":1,"b":1})", true},
      {R"({"a":1,"a":1})", R"({"a":1,"b":1})", false},
      {R"({"b":1,"a":1})", R"({"a":1,"a":1})", false},
      {R"({"b":1,"a":0,"a":2})", R"({"b":1,"a":2})", true},
      {R"({"b":1,"a":0,"a":2})", R"({"a":2,"b":1,"b":1})", true},
      {R"({"b":1,"a":0,"a":2})", R"({"a":0,"b":1,"b":1})", false},
      {R"({"x":{"b":1,"a":[1.5]}})", R"({"x":{"a":[1.5],"b":1}})", true},
      {R"({"x":{"b":1,"a":[1.5]}})", R"({"x":{"a":[1.50001],"b":1}})", false},
      {R"({"x":{"b":1,"a":[1]}})", R"({"x":{"a":[1.0],"b":1}})", false},
  };
  for (const auto& c : cases) {
    Value a = must_parse(c.a);
    Value b = must_parse(c.b);
    // Each case is checked in both argument orders, so equal must be symmetric.
    EXPECT_EQ(equal(a, b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(equal(b, a), c.equal) << c.b << " vs " << c.a;
    // Equal exactly when written alike.
    EXPECT_EQ(write(a) == write(b), c.equal) << c.a << " vs " << c.b;
  }
}

// Int and UInt compare by numeric value. -1 and the uint64 maximum share a bit pattern but are
// unequal, and integer 1 is unequal to double 1.0.
TEST(JsonEqual, IntegersCompareByValueWhateverTheirKind) {
  EXPECT_TRUE(equal(Value::integer(5), Value::unsigned_integer(5)));
  EXPECT_FALSE(equal(Value::integer(-1), Value::unsigned_integer(18446744073709551615u)));
  EXPECT_TRUE(equal(Value::unsigned_integer(18446744073709551615u), must_parse("18446744073709551615")));
  EXPECT_FALSE(equal(Value::integer(1), Value::number(1.0)));
}

// ---------------------------------------------------------------------------
// The value itself

TEST(JsonValue, SetAndEraseActOnEveryMemberOfAName) {
  // set removes every member with the name and leaves one at the position of the first. A new name
  // is appended at the end.
  Value v = must_parse(R"({"a":1,"b":2,"a":3})");
  v.set("a", Value::string("x"));
  EXPECT_EQ(v.count("a"), 1u);
  ASSERT_EQ(v.members().size(), 2u);
  EXPECT_EQ(v.members()[0].first, "a");  // at the place of the first one
  EXPECT_EQ(v.find("a")->as_string(), "x");
  v.set("c", Value::boolean(true));
  EXPECT_EQ(v.members().back().first, "c");
  EXPECT_EQ(write(v), R"({"a":"x","b":2,"c":true})");

  Value dup = must_parse(R"({"k":1,"j":0,"k":2})");
  // erase removes every member with the name and reports whether there was any, so a second call
  // returns false.
  EXPECT_TRUE(dup.erase("k"));
  EXPECT_FALSE(dup.erase("k"));
  EXPECT_EQ(write(dup), R"({"j":0})");

  Value not_object = Value::integer(3);
  // set on a non-object replaces it with an object holding just that member, and the integer 3 is
  // lost.
  not_object.set("native", Value::boolean(true));
  EXPECT_EQ(write(not_object), R"({"native":true})");
  EXPECT_FALSE(Value::array().erase("x"));
  EXPECT_EQ(Value::array().find("x"), nullptr);
  EXPECT_EQ(Value::string("x").count("x"), 0u);
}

// Accessors of another type answer empty containers, zero, false or an empty string.
TEST(JsonValue, AccessorsOfAnotherTypeAnswerNeutralValues) {
  Value s = Value::string("text");
  const Value& cs = s;
  EXPECT_TRUE(cs.items().empty());
  EXPECT_TRUE(cs.members().empty());
  EXPECT_EQ(cs.as_int(), 0);
  EXPECT_EQ(cs.as_double(), 0.0);
  EXPECT_FALSE(cs.as_bool());
  // Through a non-const value too, and changes to the stand-in go nowhere.
  s.items().push_back(Value::integer(1));
  s.members().emplace_back("k", Value());
  EXPECT_TRUE(s.items().empty());
  EXPECT_EQ(write(s), R"("text")");
  Value n = Value::integer(-4);
  // Assigning through as_string on an integer changes nothing. as_uint of a negative Int answers
  // 0, an Int that fits converts, and as_int of a UInt above the int64 maximum answers 0.
  n.as_string() = "lost";
  EXPECT_EQ(n.as_string(), "");
  EXPECT_EQ(n.as_uint(), 0u);
  EXPECT_EQ(Value::integer(4).as_uint(), 4u);
  EXPECT_EQ(Value::integer(4).as_double(), 4.0);
  EXPECT_EQ(Value::unsigned_integer(18446744073709551615u).as_int(), 0);
}

TEST(JsonValue, CopiesAreIndependentAndMovesLeaveNull) {
  // The copy must be deep, so changing a nested string in it leaves the original alone.
  Value original = must_parse(R"({"a":[1,"long string beyond the short buffer",{"b":null}]})");
  Value copy = original;
  copy.find("a")->items()[1].as_string() = "changed";
  EXPECT_EQ(original.find("a")->items()[1].as_string(), "long string beyond the short buffer");
  EXPECT_FALSE(equal(original, copy));
  copy = original;
  EXPECT_TRUE(equal(original, copy));

  Value moved = std::move(copy);
  EXPECT_TRUE(copy.is_null());  // NOLINT: checking the moved-from state on purpose
  EXPECT_TRUE(equal(moved, original));

  // Taking a part of a value over the whole value.
  Value whole = must_parse(R"([[1,2],"x"])");
  // Move-assigning one of its own elements into a value must keep that element's content although
  // the old content is released. The same holds for copy-assigning from a child and for
  // self-assignment through a reference.
  whole = std::move(whole.items()[0]);
  EXPECT_EQ(write(whole), "[1,2]");
  Value other = must_parse(R"({"k":{"deep":[true]}})");
  other = *other.find("k");
  EXPECT_EQ(write(other), R"({"deep":[true]})");
  Value self = must_parse("[1]");
  Value& alias = self;
  self = alias;
  EXPECT_EQ(write(self), "[1]");
}

// ---------------------------------------------------------------------------
// Randomized round trip

class Generator {
 public:
  // A fixed seed makes every run produce the same sequence of values.
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  Value value(int depth) {
    // At depth zero or below, only kinds 0 to 5 (scalars) are drawn, which ends the recursion.
    // value(5) nests at most five containers, far below the default depth limit.
    int kind = pick(depth <= 0 ? 6 : 8);
    switch (kind) {
      case 0:
        return Value();
      case 1:
        return Value::boolean(pick(2) == 1);
      case 2:
        return Value::integer(integer());
      case 3:
        // Setting the top bit makes every value at least 2^63, so it never fits int64 and is
        // stored as UInt.
        return Value::unsigned_integer(rng_() | (1ull << 63));
      case 4:
        return Value::number(number());
      case 5:
        return Value::string(text());
      case 6: {
        std::vector<Value> items;
        // Arrays get 0 to 5 items and objects 0 to 6 members, and both may be empty.
        int n = pick(6);
        for (int i = 0; i < n; ++i) items.push_back(value(depth - 1));
        return Value::array(std::move(items));
      }
      default: {
        std::vector<Member> members;
        int n = pick(7);
        for (int i = 0; i < n; ++i) members.emplace_back(key(), value(depth - 1));
        return Value::object(std::move(members));
      }
    }
  }

 private:
  std::mt19937_64 rng_;

  // Returns a number from 0 to n-1, the remainder of a 64-bit draw.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }

  // Mixes small values around zero, full-range values, the two int64 extremes and moderate
  // non-negative values.
  std::int64_t integer() {
    switch (pick(4)) {
      case 0:
        return pick(21) - 10;
      case 1:
        return static_cast<std::int64_t>(rng_());
      case 2:
        return pick(2) ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
      default:
        return static_cast<std::int64_t>(rng_() % 100000);
    }
  }

  double number() {
    switch (pick(4)) {
      case 0: {
        double d;
        // Random bit patterns are redrawn until finite, because NaN and infinity are written as
        // null and would not read back as numbers.
        do {
          std::uint64_t b = rng_();
          std::memcpy(&d, &b, sizeof d);
        } while (!std::isfinite(d));
        return d;
      }
      case 1:
        // Multiples of 1/8 from -125 to 125 are exact in binary, and many are whole, which tests
        // the ".0" form.
        return static_cast<double>(pick(2001) - 1000) / 8;  // often whole
      case 2: {
        const double special[] = {0.0, -0.0, 0.1, 1e21, 1e-7, 5e-324, 1.7976931348623157e308, 9007199254740993.0};
        return special[pick(8)];
      }
      default:
        // rng_() >> 11 leaves 53 bits, which fit a double's significand exactly, and they are
        // scaled by a power of two from -100 to 99.
        return std::ldexp(static_cast<double>(rng_() >> 11), pick(200) - 100);
    }
  }

  std::string text() {
    static const char* const pieces[] = {
        "a",
        "Z",
        "0",
        " ",
        "\"",
        "\\",
        "/",
        "\n",
        "\t",
        "\x01",
        "\x1F",
        "\x7F",
        "\0",
        "\xC3\xA9",
        "\xE2\x82\xAC",
        "\xF0\x9F\x98\x80",
        "\xEF\xBF\xBF",
        "\xF4\x8F\xBF\xBF",
        "entries",
        "2025-01-01T09:00:00Z",
    };
    std::string s;
    // One time in four, a string gets up to 59 pieces; otherwise it gets up to 7.
    int n = pick(4) == 0 ? pick(60) : pick(8);
    for (int i = 0; i < n; ++i) {
      const char* piece = pieces[pick(20)];
      // strlen of the NUL piece is 0, so that piece is appended as one byte to keep the NUL.
      s.append(piece, piece[0] == '\0' ? 1 : std::strlen(piece));
    }
    return s;
  }

  // Few distinct keys, so that objects often repeat one.
  std::string key() {
    static const char* const keys[] = {"a", "b", "id", "\xC3\xA9t\xC3\xA9", "z", "", "a\nb", "segments"};
    // The set includes the empty key, multi-byte bytes and an embedded newline.
    return keys[pick(8)];
  }
};

// The same value with every object reduced to its last members, in reverse
// order of their keys: a different member order that means the same.
Value reordered(const Value& v) {
  // Arrays keep their order, and only the objects inside them are rearranged.
  if (v.is_array()) {
    std::vector<Value> items;
    for (const auto& item : v.items()) items.push_back(reordered(item));
    return Value::array(std::move(items));
  }
  if (!v.is_object()) return v;
  std::vector<Member> members;
  for (const auto& m : v.members()) {
    // A member is kept only when find returns that very member, which is the last one with its
    // name. This drops repeats the same way the writer does.
    if (v.find(m.first) == &m.second) members.emplace_back(m.first, reordered(m.second));
  }
  // Descending key order, so the writer must sort the keys itself to match. After the repeats are
  // dropped, no two keys compare equal.
  std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.first > b.first; });
  return Value::object(std::move(members));
}

// Each random value must read back equal in both directions, and its text must be unchanged by a
// rewrite. Its reordered twin must be equal to it and be written identically.
TEST(JsonRoundTrip, RandomValuesReadBackEqualAndWriteIdentically) {
  Generator generator(20250101);
  for (int i = 0; i < 3000; ++i) {
    Value v = generator.value(5);
    std::string text = write(v);
    auto back = parse(text);
    ASSERT_TRUE(back.ok()) << text << "\n" << back.error();
    ASSERT_TRUE(equal(*back, v)) << text;
    ASSERT_TRUE(equal(v, *back)) << text;
    ASSERT_EQ(write(*back), text);

    Value other = reordered(v);
    ASSERT_TRUE(equal(v, other)) << text << "\nvs " << write(other);
    ASSERT_TRUE(equal(other, *back)) << text;
    ASSERT_EQ(write(other), text);
  }
}

}  // namespace
}  // namespace corvalen::json

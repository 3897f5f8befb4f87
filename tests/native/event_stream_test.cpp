#include "event_stream.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace corvalen {

std::ostream& operator<<(std::ostream& out, const StreamEvent& e) {
  return out << "{" << e.type << "|" << e.data << "|" << e.id << "}";
}

namespace {

struct Read {
  std::vector<StreamEvent> events;
  bool overflowed = false;
};

Read read_pieces(const std::vector<std::string>& pieces) {
  Read out;
  EventStreamReader reader;
  for (const auto& piece : pieces) {
    if (!reader.feed(piece, [&](const StreamEvent& e) { out.events.push_back(e); })) {
      out.overflowed = true;
      break;
    }
  }
  return out;
}

std::size_t changes(const std::vector<StreamEvent>& events) {
  std::size_t n = 0;
  for (const auto& e : events) n += e.type == "change";
  return n;
}

// ------------------------------------------------------------ what is read

TEST(EventStreamReader, ReadsEveryFormTheStandardAllows) {
  struct Case {
    std::string label;
    std::string stream;
    std::size_t change_events;
  };
  const std::vector<Case> cases = {
      {"LF line ends", "event: change\ndata: 1\n\n", 1},
      {"CRLF line ends", "event: change\r\ndata: 1\r\n\r\n", 1},
      {"CR line ends", "event: change\rdata: 1\r\r", 1},
      {"line ends mixed in one event", "event: change\rdata: 1\r\n\n", 1},
      {"no space after the colon", "event:change\ndata:1\n\n", 1},
      {"two spaces: only one is taken off", "event:  change\ndata: 1\n\n", 0},
      {"a space before the colon names another field", "event : change\ndata: 1\n\n", 0},
      {"field names are case-sensitive", "Event: change\ndata: 1\n\n", 0},
      {"comments between fields", ": ping\nevent: change\n: still here\ndata: 1\n\n", 1},
      {"a comment alone dispatches nothing", ": keep-alive\n\n", 0},
      {"multi-line data", "event: change\ndata: a\ndata: b\n\n", 1},
      {"a data line without colon is empty data", "event: change\ndata\n\n", 1},
      {"an event without data is not dispatched", "event: change\n\n", 0},
      {"the type does not outlive an undispatched event", "event: change\n\ndata: 1\n\n", 0},
      {"the type does not outlive a dispatched event", "event: change\ndata: 1\n\ndata: 2\n\n", 1},
      {"a byte order mark at the start",
       "\xEF\xBB\xBF"
       "event: change\ndata: 1\n\n",
       1},
      {"a byte order mark later is text",
       "data: 0\n\n\xEF\xBB\xBF"
       "event: change\ndata: 1\n\n",
       0},
      {"two byte order marks: the second is text",
       "\xEF\xBB\xBF\xEF\xBB\xBF"
       "event: change\ndata: 1\n\n",
       0},
      {"id, retry and unknown fields pass", "id: 7\nretry: 3000\nfoo: bar\nevent: change\ndata: 1\n\n", 1},
      {"several events in one stream",
       "event: connected\ndata: {}\n\nevent: change\ndata: 1\n\nevent: change\ndata: 2\n\n", 2},
      {"an event the stream never ends is not dispatched", "event: change\ndata: 1\n", 0},
      {"a blank line of several line ends dispatches once", "event: change\ndata: 1\n\n\r\n\r\r\n", 1},
      {"an event named message", "event: message\ndata: change\n\n", 0},
  };
  for (const auto& c : cases) {
    auto read = read_pieces({c.stream});
    EXPECT_FALSE(read.overflowed) << c.label;
    EXPECT_EQ(changes(read.events), c.change_events) << c.label;
  }
}

TEST(EventStreamReader, GivesTypeDataAndIdAsTheStandardDoes) {
  auto read =
      read_pieces({"\xEF\xBB\xBF: hello\r\n"
                   "data: first\r\n"
                   "data:second\r\n"
                   "data\r\n"
                   "id: 42\r\n"
                   "\r\n"
                   "event:change\r"
                   "data:  padded\r"
                   "\r"
                   "id\n"
                   "event: other\n"
                   "data: x\n"
                   "\n"});
  EventStreamReader reader;
  std::vector<StreamEvent> events;
  std::string stream = "id: 5\ndata: y\n\nid: a";
  stream.push_back('\0');
  stream += "b\ndata: z\n\n";
  ASSERT_TRUE(reader.feed(stream, [&](const StreamEvent& e) { events.push_back(e); }));

  EXPECT_EQ(read.events, (std::vector<StreamEvent>{
                             {"message", "first\nsecond\n", "42"}, {"change", " padded", "42"}, {"other", "x", ""}}));
  // An id holding a NUL is ignored; the one before it stays.
  EXPECT_EQ(events, (std::vector<StreamEvent>{{"message", "y", "5"}, {"message", "z", "5"}}));
}

TEST(EventStreamReader, ReadsRetryOnlyWhenItIsDigits) {
  EventStreamReader reader;
  auto ignore = [](const StreamEvent&) {};
  EXPECT_EQ(reader.retry(), -1);
  ASSERT_TRUE(reader.feed("retry: 2500\n", ignore));
  EXPECT_EQ(reader.retry(), 2500);
  ASSERT_TRUE(reader.feed("retry: 1s\nretry: -1\nretry:\n", ignore));
  EXPECT_EQ(reader.retry(), 2500);
}

TEST(EventStreamReader, DecodesTheStreamAsOneUtf8Text) {
  // A character cut between pieces is decoded whole; invalid bytes become
  // U+FFFD, and a cut sequence that can no longer be valid is not held back.
  auto cut = read_pieces({"data: \xC3", "\xA9t\xC3\xA9 \xF0\x9F", "\x98\x80\n\n"});
  ASSERT_EQ(cut.events.size(), 1u);
  EXPECT_EQ(cut.events[0].data, "été 😀");
  auto invalid = read_pieces({"data: a\xFF", "\xE2\x28", "\n\n"});
  ASSERT_EQ(invalid.events.size(), 1u);
  EXPECT_EQ(invalid.events[0].data, "a\xEF\xBF\xBD\xEF\xBF\xBD(");
  // A byte order mark cut between the first pieces is still skipped.
  auto mark = read_pieces({"\xEF", "\xBB",
                           "\xBF"
                           "event: change\ndata: 1\n\n"});
  EXPECT_EQ(changes(mark.events), 1u);
}

TEST(Utf8CutTail, HoldsBackOnlyTheStartOfACharacterThatCanStillBeValid) {
  struct Case {
    std::string bytes;
    std::size_t tail;
  };
  const std::vector<Case> cases = {
      {"", 0},         {"abc", 0},      {"a\xC3", 1},        {"\xC3\xA9", 0},
      {"\xE2\x82", 2}, {"\xE2", 1},     {"\xF0\x9F\x98", 3}, {"\xF0\x9F\x98\x80", 0},
      {"\xE0\x80", 0}, {"\xED\xA0", 0}, {"\xF4\x90", 0},     {"\xFF", 0},
      {"\x80", 0},     {"\xC0", 0},     {"a\xF0", 1},        {"\xE2\x82\xAC", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_cut_tail(c.bytes), c.tail) << ::testing::PrintToString(c.bytes);
}

// ------------------------------------------------------------ any pieces

// Carriage returns and line feeds of every kind, a CR LF pair, a character of
// two, three and four bytes, a byte order mark, comments and a field without
// colon: every way of cutting it must read like the whole.
const std::string kStream =
    "\xEF\xBB\xBF: hello\r\n"
    "event: connected\r\ndata: {}\r\n\r\n"
    "event:change\rdata: \xC3\xA9t\xC3\xA9\rdata: \xE2\x82\xAC \xF0\x9F\x98\x80\r\r"
    "id: 9\nevent: change\ndata\n: ping\n\n"
    "event: change\r\ndata: last\r\n\r\n"
    "event: change\ndata: never ended\n";

TEST(EventStreamReader, EveryCutOfAStreamReadsLikeTheWhole) {
  auto whole = read_pieces({kStream});
  ASSERT_EQ(changes(whole.events), 3u);
  ASSERT_EQ(whole.events.size(), 4u);
  EXPECT_EQ(whole.events[1].data, "été\n€ 😀");
  EXPECT_EQ(whole.events[2], (StreamEvent{"change", "", "9"}));

  const std::size_t n = kStream.size();
  // Every cut into two and three pieces (empty pieces included).
  for (std::size_t i = 0; i <= n; ++i) {
    for (std::size_t j = i; j <= n; ++j) {
      auto read = read_pieces({kStream.substr(0, i), kStream.substr(i, j - i), kStream.substr(j)});
      ASSERT_EQ(read.events, whole.events) << "cut at " << i << " and " << j;
    }
  }
  // Many random cuts into many pieces, down to one byte each.
  std::mt19937 random(20251212);
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> pieces;
    std::uniform_int_distribution<std::size_t> length(0, round % 2 == 0 ? 3 : 24);
    for (std::size_t at = 0; at < n;) {
      std::size_t take = std::min(length(random), n - at);
      pieces.push_back(kStream.substr(at, take));
      at += take;
    }
    ASSERT_EQ(read_pieces(pieces).events, whole.events) << "round " << round;
  }
}

// ------------------------------------------------------------ the limit

TEST(EventStreamReader, KeepsAtMostTheLimitWhereverThePiecesEnd) {
  {
    // An unended line of exactly the limit passes; one more byte does not.
    auto at_limit = read_pieces({std::string(kRelayBufferLimit, 'a')});
    EXPECT_FALSE(at_limit.overflowed);
    EXPECT_TRUE(read_pieces({std::string(kRelayBufferLimit, 'a'), "b"}).overflowed);
    EXPECT_TRUE(read_pieces({std::string(kRelayBufferLimit + 1, 'a')}).overflowed);
  }
  {
    // Invalid bytes count as their replacement characters (three bytes each).
    EXPECT_FALSE(read_pieces({std::string(21'845, '\xFF')}).overflowed);
    EXPECT_TRUE(read_pieces({std::string(21'845, '\xFF'), "\xFF"}).overflowed);
  }
  {
    // The data gathered for an event counts until it is dispatched; what
    // earlier events took no longer does.
    std::string half(kRelayBufferLimit / 2, 'x');
    EXPECT_TRUE(read_pieces({"data: " + half + "\ndata: " + half + "\n"}).overflowed);
    EXPECT_FALSE(read_pieces({"data: " + half + "\n\ndata: " + half + "\n\n"}).overflowed);
  }
  {
    // Events completed before the limit is passed are handed over, however
    // the stream is cut.
    std::string stream = "event: change\r\ndata: 1\r\n\r\n" + std::string(kRelayBufferLimit + 10, 'z');
    for (std::size_t cut : {std::size_t{0}, std::size_t{5}, std::size_t{14}, std::size_t{26}, stream.size() - 3}) {
      auto read = read_pieces({stream.substr(0, cut), stream.substr(cut)});
      EXPECT_TRUE(read.overflowed) << cut;
      EXPECT_EQ(changes(read.events), 1u) << cut;
    }
    EventStreamReader reader;
    auto ignore = [](const StreamEvent&) {};
    EXPECT_FALSE(reader.feed(stream, ignore));
    EXPECT_FALSE(reader.feed("\n\n", ignore)) << "nothing is read after the limit was passed";
  }
}

}  // namespace
}  // namespace corvalen

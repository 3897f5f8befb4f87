/*
 * Exercises the offline store: offline_read and offline_write on a TestApp, plus offline_path,
 * read_local_file, parse_envelope and envelope_json called directly. Each store lives in one
 * envelope file in the configuration directory, with a ".bak" copy of the previous envelope and a
 * ".part" scratch file beside it. A write names the revision the caller last read: a matching
 * revision stores revision+1, any other revision fails with "LOCAL_CONFLICT", and an unchanged
 * document touches no file. Table-driven cases cover canonical comparison, envelope syntax and the
 * member check of team stores, while threaded, forking and randomised tests cover racing writers,
 * killed writers and generated or damaged envelopes.
 */
#include "offline_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fakes.h"

namespace corvalen {
namespace {

namespace fs = std::filesystem;
using testing::TestApp;

// SHA-256 of the store keys, worked out apart from the program.
constexpr const char* kPersonalHash = "4a0a339b0c6d0553897752a84115adc81c75812e1743eb2519258e5000f70deb";
constexpr const char* kTeamHash =
    "24e0a2c419dc5cc6f6b1dc60ad2790193ba83630e74ef0081835d3f23d6ebb30";  // https://a.example:m-1

// Failure texts are compared verbatim against the store's own messages, so any change to their
// wording must be repeated here.
constexpr const char* kDamaged = "Le cache local est endommagé. Conservez ses fichiers pour récupération.";
constexpr const char* kTooBig = "Le cache local est trop volumineux.";
constexpr const char* kInvalid = "Données locales invalides.";

// Throws rather than returning an empty value, so a malformed literal in a test fails at once
// instead of reaching the store as something else.
json::Value parse(const std::string& text) {
  auto parsed = json::parse(text);
  if (!parsed) throw std::runtime_error("test JSON: " + parsed.error());
  return std::move(*parsed);
}

// Builds the text the store writes: revision before data, no blanks. For example, envelope_text(2,
// "{\"n\":2}") gives {"revision":2,"data":{"n":2}}, so tests can compare file bytes exactly.
std::string envelope_text(std::uint64_t revision, const std::string& data) {
  return "{\"revision\":" + std::to_string(revision) + ",\"data\":" + data + "}";
}

// The identity of a file: replaced or rewritten files change it.
struct Identity {
  // The inode changes when a file is replaced by a rename, and mtime or size change when it is
  // rewritten in place. Equal identities therefore show that the store neither renamed nor rewrote
  // the file.
  ino_t inode = 0;
  std::int64_t mtime_ns = 0;
  off_t size = 0;
  bool operator==(const Identity&) const = default;
};

// A missing file gives nullopt, so comparing identities also catches a file that appeared or
// vanished.
std::optional<Identity> identity(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  // Seconds and nanoseconds are folded into one count: 3 s and 5 ns become 3000000005, so two
  // writes within the same second still differ.
  return Identity{info.st_ino, info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec, info.st_size};
}

// The sorted set makes equality independent of directory order, and it shows any stray ".part" or
// ".bak" left behind by a step that should have touched nothing.
std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// An application whose start-up step has run: the configuration directory
// exists and the session is signed out, with no member.
class Store : public ::testing::Test {
 protected:
  TestApp t;
  fs::path dir;

  // Builds NativeState by hand instead of running the start-up step. The credentials keep their
  // defaults, so the session has no token and no member until sign_in is called.
  Store() {
    dir = *t.shell.dir;
    fs::create_directories(dir);
    t.app.state = std::make_unique<NativeState>();
    state().preferences_path = dir / "connection.json";
  }

  // Valid only after the constructor has installed the state.
  NativeState& state() { return *t.app.state; }

  // Sets all three fields under one hold of the credentials lock, so the store never sees a
  // half-updated session. Passing nullopt clears the token or the member, which lets tests sign
  // out partly.
  void sign_in(std::optional<std::string> token, std::optional<std::string> member,
               std::string server = "https://a.example") {
    auto credentials = state().credentials_lock.lock();
    (*credentials)->server_url = std::move(server);
    (*credentials)->token = std::move(token);
    (*credentials)->member_id = std::move(member);
  }

  // The name is "offline-" plus a hash fixed in advance, so any change in how the store key is
  // derived makes these tests fail.
  fs::path personal() const { return dir / (std::string("offline-") + kPersonalHash + ".json"); }
  fs::path team() const { return dir / (std::string("offline-") + kTeamHash + ".json"); }
  // replace_extension swaps ".json" for ".bak" or ".part", so the side files share the store
  // file's stem.
  static fs::path with(const fs::path& file, const char* extension) {
    fs::path p = file;
    p.replace_extension(extension);
    return p;
  }

  // true selects the personal store, false the team store of the signed-in member.
  Outcome<std::string> read(bool personal_store = true) { return offline_read(t.app, personal_store); }
  Outcome<std::string> write(std::uint64_t revision, const std::string& data, bool notify = false,
                             bool personal_store = true) {
    // The data is parsed here first, so a malformed literal throws in the test before
    // offline_write is ever called.
    return offline_write(t.app, personal_store, revision, parse(data), notify);
  }
  // Answers the text or the failure, to compare either in one expectation.
  static std::string text(const Outcome<std::string>& outcome) {
    // Prefixing failures lets one EXPECT_EQ print either the envelope or the failure message when
    // they differ.
    return outcome ? *outcome : "échec : " + outcome.error();
  }
  static std::string failure(const std::string& message) { return "échec : " + message; }
};

// ---------------------------------------------------------------------------
// Files and revisions.

TEST_F(Store, FileNamesFollowTheStoreKey) {
  // The personal path needs nothing from the session, so it resolves while signed out.
  auto own = offline_path(state(), true);
  ASSERT_TRUE(own);
  EXPECT_EQ(*own, personal());

  // The team path resolves only once a token and a member are set.
  sign_in("token", "m-1");
  auto member = offline_path(state(), false);
  ASSERT_TRUE(member);
  EXPECT_EQ(*member, team());

  // Only the port differs from the earlier sign-in, yet the name changes while the directory stays
  // the same.
  sign_in("token", "m-1", "https://a.example:8443");
  auto other_port = offline_path(state(), false);
  ASSERT_TRUE(other_port);
  EXPECT_NE(*other_port, team());
  EXPECT_EQ(other_port->parent_path(), dir);
}

// An empty store reads as revision 0 with null data and creates no file; its first write must
// therefore pass revision 0.
TEST_F(Store, NeverWrittenStoreReadsEmptyAndFirstWriteMakesRevisionOne) {
  EXPECT_EQ(text(read()), R"({"revision":0,"data":null})");
  EXPECT_TRUE(listing(dir).empty());

  EXPECT_EQ(text(write(0, R"({"n":1})")), R"({"revision":1,"data":{"n":1}})");
  EXPECT_EQ(listing(dir), std::set<std::string>{personal().filename().string()});
  EXPECT_EQ(testing::read_file(personal()), R"({"revision":1,"data":{"n":1}})");
  // The stored file is readable by its owner only.
  EXPECT_EQ(testing::mode_of(personal()), 0600u);
  EXPECT_EQ(text(read()), R"({"revision":1,"data":{"n":1}})");
}

// Only one generation is kept: after the third write ".bak" holds revision 2, and revision 1 is
// gone.
TEST_F(Store, EachWriteKeepsThePreviousEnvelopeInBak) {
  ASSERT_TRUE(write(0, R"({"n":1})"));
  ASSERT_TRUE(write(1, R"({"n":2})"));
  EXPECT_EQ(testing::read_file(personal()), envelope_text(2, R"({"n":2})"));
  EXPECT_EQ(testing::read_file(with(personal(), ".bak")), envelope_text(1, R"({"n":1})"));
  ASSERT_TRUE(write(2, R"({"n":3})"));
  EXPECT_EQ(testing::read_file(with(personal(), ".bak")), envelope_text(2, R"({"n":2})"));
  EXPECT_EQ(testing::mode_of(personal()), 0600u);
  EXPECT_EQ(testing::mode_of(with(personal(), ".bak")), 0600u);
  // The scratch file is consumed by the rename, so a finished write leaves none behind.
  EXPECT_FALSE(fs::exists(with(personal(), ".part")));
}

// Only the stored revision, 2, is accepted. Here 0 and 1 are stale, while 3 and the largest value
// are ahead; all four conflict without renaming, rewriting or notifying.
TEST_F(Store, StaleOrFutureRevisionIsAConflictAndChangesNothing) {
  ASSERT_TRUE(write(0, R"({"n":1})"));
  ASSERT_TRUE(write(1, R"({"n":2})"));
  auto before = identity(personal());
  auto backup = identity(with(personal(), ".bak"));
  for (std::uint64_t revision :
       {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{3}, std::numeric_limits<std::uint64_t>::max()}) {
    // Names the failing revision in the output, since the loop shares one assertion.
    SCOPED_TRACE(revision);
    EXPECT_EQ(text(write(revision, R"({"n":9})", true)), failure("LOCAL_CONFLICT"));
  }
  EXPECT_EQ(identity(personal()), before);
  EXPECT_EQ(identity(with(personal(), ".bak")), backup);
  EXPECT_TRUE(t.shell.take_events().empty());
  EXPECT_EQ(text(read()), envelope_text(2, R"({"n":2})"));
}

// One comparison case: the stored text, the incoming text, and whether the store must treat the
// incoming text as a change.
struct SameOrChanged {
  const char* name;
  const char* stored;
  const char* incoming;
  bool changed;
};

class StoreComparison : public Store, public ::testing::WithParamInterface<SameOrChanged> {};

// An unchanged document touches no file and sends nothing, whether the
// stored text is the one the store wrote or a file it has to parse.
TEST_P(StoreComparison, OnlyAChangedDocumentIsWritten) {
  const auto& c = GetParam();
  // In the hand-written pass, the stored file is an array-form envelope with blanks. Its bytes
  // never equal the store's own output, so an unchanged verdict there must come from comparing
  // parsed values.
  for (bool hand_written : {false, true}) {
    SCOPED_TRACE(hand_written ? "file written by hand" : "file written by the store");
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (hand_written) {
      // Array form " [2, data]\n" holds revision 2. The ".bak" is written too, so both passes
      // start with the same set of files.
      testing::write_file(personal(), std::string(" [2, ") + c.stored + "]\n");
      testing::write_file(with(personal(), ".bak"), envelope_text(1, "0"));
    } else {
      ASSERT_TRUE(write(0, "0"));
      ASSERT_TRUE(write(1, c.stored));
    }
    (void)t.shell.take_events();
    // Snapshots taken after setup, so the checks below see only what the comparing write did.
    auto file = identity(personal());
    auto backup = identity(with(personal(), ".bak"));
    auto names = listing(dir);
    // Revision 2 matches the stored one in both passes, so the outcome depends only on the
    // comparison.
    auto answer = write(2, c.incoming, true);
    ASSERT_TRUE(answer) << answer.error();
    if (c.changed) {
      // A change stores revision 3, whose data is the canonical text of the incoming document.
      EXPECT_EQ(*answer, envelope_text(3, json::write(parse(c.incoming))));
      EXPECT_NE(identity(personal()), file);
      EXPECT_EQ(t.shell.take_events(), (std::vector<testing::Event>{{"local-change", "null"}}));
    } else {
      // When nothing changed, the answer keeps revision 2 and returns the stored data in canonical
      // form, not the incoming spelling.
      EXPECT_EQ(*answer, envelope_text(2, json::write(parse(c.stored))));
      EXPECT_EQ(identity(personal()), file);
      EXPECT_EQ(identity(with(personal(), ".bak")), backup);
      EXPECT_EQ(listing(dir), names);
      EXPECT_TRUE(t.shell.take_events().empty());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoreComparison,
    ::testing::Values(SameOrChanged{"same_text", R"({"a":1,"b":[true,null]})", R"({"a":1,"b":[true,null]})", false},
                      SameOrChanged{"keys_in_another_order", R"({"a":1,"b":{"x":"é","y":2}})",
                                    R"({"b":{"y":2,"x":"é"},"a":1})", false},
                      SameOrChanged{"repeated_key_last_counts", R"({"a":2})", R"({"a":1,"a":2})", false},
                      SameOrChanged{"same_fraction_written_otherwise", R"({"o":1.5})", R"({"o":15e-1})", false},
                      SameOrChanged{"integer_against_fraction", R"({"o":1})", R"({"o":1.0})", true},
                      SameOrChanged{"fraction_against_integer", R"({"o":1.0})", R"({"o":1})", true},
                      SameOrChanged{"escape_against_character", R"({"s":"é"})", R"({"s":"\u00e9"})", false},
                      SameOrChanged{"one_item_more", R"([1,2])", R"([1,2,3])", true},
                      SameOrChanged{"item_order", R"([1,2])", R"([2,1])", true},
                      SameOrChanged{"last_character_of_a_long_text",
                                    R"({"s":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})",
                                    R"({"s":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab"})",
                                    true},
                      SameOrChanged{"null_against_object", R"({"a":null})", R"({})", true},
                      SameOrChanged{"zero_against_negative_zero", R"({"z":0.0})", R"({"z":-0.0})", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Null on an empty store equals what that store already reads, so it is an unchanged write: no
// file, no event, and revision 0 stays.
TEST_F(Store, NullOnAnEmptyStoreStoresNothing) {
  EXPECT_EQ(text(write(0, "null", true)), R"({"revision":0,"data":null})");
  EXPECT_TRUE(listing(dir).empty());
  EXPECT_TRUE(t.shell.take_events().empty());
}

TEST_F(Store, OutputIsCanonicalCompactText) {
  auto answer = write(0, R"( { "b" : [ { "z" : 1 , "a" : "é\n\u0001\"" } ] , "a" : 1.50 , "c" : -0.0 ,
                               "b2" : 1E2 , "a" : 2 , "big" : 18446744073709551615 , "neg" : -9223372036854775808 ,
                               "tiny" : 5e-324, "\u00e9" : "\ud83d\ude00" } )");
  const std::string expected =
      R"({"revision":1,"data":{"a":2,"b":[{"a":"é\n\u0001\"","z":1}],"b2":100.0,"big":18446744073709551615,)"
      R"("c":-0.0,"neg":-9223372036854775808,"tiny":5e-324,"é":"😀"}})";
  EXPECT_EQ(text(answer), expected);
  // The file bytes and a later read both equal the answer, so the store hands back exactly what it
  // wrote.
  EXPECT_EQ(testing::read_file(personal()), expected);
  EXPECT_EQ(text(read()), expected);
}

// A "local-change" event with null payload is sent only when notify is set and a new revision is
// stored. Unchanged writes, conflicts and reads send nothing.
TEST_F(Store, LocalChangeIsSentOnlyForAStoredChangeWithNotify) {
  ASSERT_TRUE(write(0, R"({"n":1})", false));
  EXPECT_TRUE(t.shell.take_events().empty());
  ASSERT_TRUE(write(1, R"({"n":2})", true));
  EXPECT_EQ(t.shell.take_events(), (std::vector<testing::Event>{{"local-change", "null"}}));
  ASSERT_TRUE(write(2, R"({"n":2})", true));   // unchanged
  EXPECT_FALSE(write(0, R"({"n":3})", true));  // conflict
  ASSERT_TRUE(read());
  EXPECT_TRUE(t.shell.take_events().empty());
}

// A leftover ".part" that is longer and world-readable must not leak into the result: the new file
// holds only the new envelope and is 0600.
TEST_F(Store, LeftoverPartIsReplacedAndTheStoreStaysOwnerOnly) {
  testing::write_file(with(personal(), ".part"), std::string(5000, 'x'));
  ::chmod(with(personal(), ".part").c_str(), 0644);
  ASSERT_TRUE(write(0, R"({"n":1})"));
  EXPECT_EQ(testing::read_file(personal()), envelope_text(1, R"({"n":1})"));
  EXPECT_EQ(testing::mode_of(personal()), 0600u);
  EXPECT_FALSE(fs::exists(with(personal(), ".part")));
}

// A file changed behind the program's back, with its size and dates put
// back as they were, is still read afresh, by a read as by a write.
TEST_F(Store, FileRewrittenInPlaceIsReadAfresh) {
  // Runs once where a read meets the edited file first and once where a write does, since both
  // paths must ignore any cached view.
  for (bool read_first : {true, false}) {
    SCOPED_TRACE(read_first ? "read first" : "write first");
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_TRUE(write(0, R"({"n":1})"));
    struct stat before {};
    ::stat(personal().c_str(), &before);
    {
      // Overwrites the digit after "n": in place, turning 1 into 7. Size and inode stay the same.
      std::fstream file(personal(), std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(static_cast<std::streamoff>(std::string(R"({"revision":1,"data":{"n":)").size()));
      file.put('7');
    }
    // Restores the old times, so the assertion below proves the file looks untouched to stat even
    // though its content differs.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, personal().c_str(), times, 0), 0);
    ASSERT_EQ(
        identity(personal()),
        (Identity{before.st_ino, before.st_mtim.tv_sec * 1'000'000'000LL + before.st_mtim.tv_nsec, before.st_size}));
    if (read_first) {
      // The read returns the edited value, so it did not answer from memory keyed on size and
      // times.
      EXPECT_EQ(text(read()), envelope_text(1, R"({"n":7})"));
      // Writing what the file now holds changes nothing.
      auto file = identity(personal());
      // The edited content counts as the stored document: sending it back at revision 1 is
      // unchanged and leaves the file alone.
      EXPECT_EQ(text(write(1, R"({"n":7})")), envelope_text(1, R"({"n":7})"));
      EXPECT_EQ(identity(personal()), file);
    }
    // What the store wrote last is now a change again.
    EXPECT_EQ(text(write(1, R"({"n":1})")), envelope_text(2, R"({"n":1})"));
    // ".bak" holds the edited 7, showing the write compared against the file's current bytes and
    // then moved them aside.
    EXPECT_EQ(testing::read_file(with(personal(), ".bak")), envelope_text(1, R"({"n":7})"));
  }
}

// Large documents are made and compared in parts by several threads; the
// revision 9 -> 10 moves the text of `data` by one byte against the stored one.
TEST_F(Store, LargeDocumentsAreStoredAndRecognised) {
  // The two variants differ only in the last entry's description, so a comparison that stopped
  // early or sampled parts would call them equal.
  auto document = [](int variant) {
    std::vector<json::Value> entries;
    for (int i = 0; i < 12000; ++i) {
      entries.push_back(json::Value::object(
          {{"id", json::Value::string("entry-" + std::to_string(i))},
           {"description", json::Value::string(i == 11999 ? "last " + std::to_string(variant) : "réunion")},
           {"seconds", json::Value::integer(i)},
           {"segments", json::Value::array({json::Value::object(
                            {{"startedAt", json::Value::string("2025-01-01")}, {"endedAt", json::Value::null()}})})}}));
    }
    return json::Value::object(
        {{"schema", json::Value::integer(1)}, {"entries", json::Value::array(std::move(entries))}});
  };
  const json::Value a = document(0), b = document(1);
  const std::string a_text = json::write(a), b_text = json::write(b);
  // Keeps the test honest: if the entry shape were trimmed, the document must still exceed 1 MiB.
  ASSERT_GT(a_text.size(), 1024u * 1024u);

  std::uint64_t revision = 0;
  for (; revision < 9; ++revision) {
    // Revisions 0, 2, 4, 6 and 8 write a, while 1, 3, 5 and 7 write b. Each write is a change, so
    // nine events follow and revision 9 holds a.
    auto answer = offline_write(t.app, true, revision, revision % 2 ? b : a, true);
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_EQ(*answer, envelope_text(revision + 1, revision % 2 ? b_text : a_text));
  }
  EXPECT_EQ(testing::read_file(personal()), envelope_text(9, a_text));
  EXPECT_EQ(text(read()), envelope_text(9, a_text));
  EXPECT_EQ(t.shell.take_events().size(), 9u);

  auto file = identity(personal());
  // Same revision and same document: no file identity change and no event.
  EXPECT_EQ(text(offline_write(t.app, true, 9, a, true)), envelope_text(9, a_text));
  EXPECT_EQ(identity(personal()), file);
  EXPECT_TRUE(t.shell.take_events().empty());

  // A different document at the current revision stores 10, and the old revision 9 moves to
  // ".bak".
  EXPECT_EQ(text(offline_write(t.app, true, 9, b, true)), envelope_text(10, b_text));
  EXPECT_EQ(testing::read_file(with(personal(), ".bak")), envelope_text(9, a_text));
  // Revision 9 is now stale, so it conflicts even though its data equals the backup.
  EXPECT_EQ(text(offline_write(t.app, true, 9, a, true)), failure("LOCAL_CONFLICT"));
  file = identity(personal());
  // b at revision 10 equals what is stored, so the file stays as it is.
  EXPECT_EQ(text(offline_write(t.app, true, 10, b, true)), envelope_text(10, b_text));
  EXPECT_EQ(identity(personal()), file);
}

// ---------------------------------------------------------------------------
// Damaged and oversized files.

TEST_F(Store, DamagedFileWithSoundBakReadsBakAndTheNextWriteReplacesIt) {
  // The main file is cut off mid-value, so the read falls back to the sound ".bak" at revision 3.
  testing::write_file(personal(), R"({"revision":4,"data":{"n":)");
  testing::write_file(with(personal(), ".bak"), envelope_text(3, R"({"n":3})"));
  EXPECT_EQ(text(read()), envelope_text(3, R"({"n":3})"));
  EXPECT_EQ(testing::read_file(personal()), R"({"revision":4,"data":{"n":)");  // reading repairs nothing

  // The write must name the backup's revision, 3. It stores 4 but does not move the damaged file
  // into ".bak", which keeps revision 3.
  ASSERT_TRUE(write(3, R"({"n":4})"));
  EXPECT_EQ(testing::read_file(personal()), envelope_text(4, R"({"n":4})"));
  EXPECT_EQ(testing::read_file(with(personal(), ".bak")), envelope_text(3, R"({"n":3})"));
  // With a sound main file again, the normal rotation resumes.
  ASSERT_TRUE(write(4, R"({"n":5})"));
  EXPECT_EQ(testing::read_file(with(personal(), ".bak")), envelope_text(4, R"({"n":4})"));
}

TEST_F(Store, MissingFileWithBakReadsBakAndTheNextWriteKeepsIt) {
  // As left by a stop between the two renames of a write.
  testing::write_file(with(personal(), ".bak"), envelope_text(3, R"({"n":3})"));
  // The ".bak" alone is read as the current envelope.
  EXPECT_EQ(text(read()), envelope_text(3, R"({"n":3})"));
  ASSERT_TRUE(write(3, R"({"n":4})"));
  EXPECT_EQ(testing::read_file(personal()), envelope_text(4, R"({"n":4})"));
  EXPECT_EQ(testing::read_file(with(personal(), ".bak")), envelope_text(3, R"({"n":3})"));
}

// "{}" parses but has neither revision nor data, so it counts as damaged like a missing ".bak".
// Both the read and the write fail, and no file is created, removed or repaired.
TEST_F(Store, BothDamagedFailsAndDeletesNothing) {
  for (const char* backup : {static_cast<const char*>("{}"), static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(backup ? "damaged .bak" : "no .bak");
    // Clears the backup of the previous pass, so the nullptr pass really has none.
    fs::remove(with(personal(), ".bak"));
    testing::write_file(personal(), "not json");
    if (backup) testing::write_file(with(personal(), ".bak"), backup);
    auto names = listing(dir);
    EXPECT_EQ(text(read()), failure(kDamaged));
    EXPECT_EQ(text(write(0, R"({"n":1})")), failure(kDamaged));
    EXPECT_EQ(listing(dir), names);
    EXPECT_EQ(testing::read_file(personal()), "not json");
  }
}

TEST_F(Store, SizeLimitOnReading) {
  const std::string head = envelope_text(5, R"("x")");
  // Trailing blanks are allowed, so padding to exactly the limit still reads as head. One more
  // byte, added below, crosses it.
  const std::string exact = head + std::string(kOfflineStoreLimit - head.size(), ' ');
  testing::write_file(personal(), exact);
  testing::write_file(with(personal(), ".bak"), envelope_text(4, "1"));
  EXPECT_EQ(text(read()), head);

  testing::write_file(personal(), exact + " ");
  // An oversized main file fails at once; unlike a damaged one, it gets no fallback to ".bak".
  EXPECT_EQ(text(read()), failure(kTooBig));
  // Both a matching and a stale revision fail with the size message, so the size check comes
  // before the revision check, and neither file is touched.
  EXPECT_EQ(text(write(5, R"("y")")), failure(kTooBig));
  EXPECT_EQ(text(write(4, R"("y")")), failure(kTooBig));
  EXPECT_EQ(fs::file_size(personal()), kOfflineStoreLimit + 1);
  EXPECT_EQ(testing::read_file(with(personal(), ".bak")), envelope_text(4, "1"));

  // Behind a damaged file, a ".bak" over the limit ends the read the same way.
  testing::write_file(personal(), "damaged");
  // An oversized backup behind a damaged main file gives the size message, not the damaged one.
  testing::write_file(with(personal(), ".bak"), exact + " ");
  EXPECT_EQ(text(read()), failure(kTooBig));

  fs::remove(personal());
  fs::remove(with(personal(), ".bak"));
  // With both files gone, the store is empty again.
  EXPECT_EQ(text(read()), R"({"revision":0,"data":null})");
}

TEST_F(Store, SizeLimitOnWriting) {
  // The envelope with an empty string at revision 1 is {"revision":1,"data":""}, 24 bytes. A
  // string of limit minus 24 characters therefore yields an envelope of exactly the limit.
  const std::size_t room = kOfflineStoreLimit - envelope_text(1, R"("")").size();
  auto answer = offline_write(t.app, true, 0, json::Value::string(std::string(room, 'a')), false);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->size(), kOfflineStoreLimit);
  EXPECT_EQ(fs::file_size(personal()), kOfflineStoreLimit);
  ASSERT_EQ(text(read()).size(), kOfflineStoreLimit);

  auto file = identity(personal());
  auto names = listing(dir);
  // One character more pushes the canonical text one byte past the limit, which has its own
  // message and touches nothing.
  auto over = offline_write(t.app, true, 1, json::Value::string(std::string(room, 'b') + "b"), true);
  EXPECT_EQ(text(over), failure("Le stockage local dépasse 16 Mio. Exportez vos archives."));
  EXPECT_EQ(identity(personal()), file);
  EXPECT_EQ(listing(dir), names);
  EXPECT_TRUE(t.shell.take_events().empty());
}

// ---------------------------------------------------------------------------
// The envelope reader, through the file.

struct FileCase {
  const char* name;
  std::string bytes;
  std::string answer;  // the canonical envelope, or empty when the file is unusable
};

// Each FileCase is written as the personal file and read both through the store and through
// read_local_file.
class StoreFile : public Store, public ::testing::WithParamInterface<FileCase> {};

TEST_P(StoreFile, ReadsOrCountsAsDamaged) {
  const auto& c = GetParam();
  // Written directly, so the store has to parse bytes it never produced.
  testing::write_file(personal(), c.bytes);
  auto answer = read();
  if (c.answer.empty()) {
    EXPECT_EQ(text(answer), failure(kDamaged));
    // The file reader alone also refuses, so the store's refusal does not come from some other
    // step.
    auto direct = read_local_file(personal());
    EXPECT_FALSE(direct);
  } else {
    EXPECT_EQ(text(answer), c.answer);
    auto direct = read_local_file(personal());
    ASSERT_TRUE(direct) << direct.error();
    // Re-serialising the directly parsed envelope must give the same canonical text that the store
    // answered.
    EXPECT_EQ(envelope_json(*direct), c.answer);
  }
  // Reading never rewrites the file, whether it was accepted or refused.
  EXPECT_EQ(testing::read_file(personal()), c.bytes);
}

// Builds n nested empty arrays: nested(2) is "[[]]". Inside an envelope object this adds one
// level, so nested(126) makes 127.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Accepted: blanks limited to space, tab, CR and LF; an object or a two-element array; extra keys,
// even repeated. Refused: a byte order mark, a form feed, trailing text, truncation, bad UTF-8, a
// lone surrogate, a repeated revision or data, and any revision that is not plain unsigned digits
// fitting 64 bits. Depth counts everywhere, including ignored keys.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreFile,
    ::testing::Values(
        FileCase{"canonical", R"({"revision":2,"data":{"a":1}})", R"({"revision":2,"data":{"a":1}})"},
        FileCase{"white_space_around_and_inside", " \t\r\n{ \"data\" : { \"b\":1,\"a\":2 } ,\n\"revision\" : 2 }\r\n",
                 R"({"revision":2,"data":{"a":2,"b":1}})"},
        FileCase{"array_form", R"([3,{"a":1}])", R"({"revision":3,"data":{"a":1}})"},
        FileCase{"array_form_null_data", "[0,null]", R"({"revision":0,"data":null})"},
        FileCase{"extra_keys_skipped", R"({"x":[1,{"y":2}],"revision":1,"x":0,"data":[],"z":null})",
                 R"({"revision":1,"data":[]})"},
        FileCase{"largest_revision", R"({"revision":18446744073709551615,"data":1})",
                 R"({"revision":18446744073709551615,"data":1})"},
        FileCase{"revision_zero_with_data", R"({"revision":0,"data":"x"})", R"({"revision":0,"data":"x"})"},
        FileCase{"127_levels", envelope_text(1, nested(126)), envelope_text(1, nested(126))},
        FileCase{"127_levels_in_an_extra_key", R"({"revision":1,"data":0,"x":)" + nested(126) + "}",
                 envelope_text(1, "0")},
        FileCase{"128_levels", envelope_text(1, nested(127)), ""},
        FileCase{"128_levels_in_an_extra_key", R"({"revision":1,"data":0,"x":)" + nested(127) + "}", ""},
        FileCase{"only_revision", R"({"revision":1})", ""}, FileCase{"only_data", R"({"data":1})", ""},
        FileCase{"repeated_revision", R"({"revision":1,"data":1,"revision":1})", ""},
        FileCase{"repeated_data", R"({"revision":1,"data":1,"data":1})", ""},
        FileCase{"revision_above_64_bits", R"({"revision":18446744073709551616,"data":1})", ""},
        FileCase{"negative_revision", R"({"revision":-1,"data":1})", ""},
        FileCase{"negative_zero_revision", R"({"revision":-0,"data":1})", ""},
        FileCase{"fraction_revision", R"({"revision":3.0,"data":1})", ""},
        FileCase{"exponent_revision", R"({"revision":3e0,"data":1})", ""},
        FileCase{"text_revision", R"({"revision":"3","data":1})", ""},
        FileCase{"null_revision", R"({"revision":null,"data":1})", ""}, FileCase{"array_of_one", "[1]", ""},
        FileCase{"array_of_three", "[1,null,null]", ""}, FileCase{"array_with_text_revision", R"(["1",null])", ""},
        FileCase{"not_a_container", "1", ""}, FileCase{"empty_file", "", ""},
        FileCase{"byte_order_mark", "\xEF\xBB\xBF{\"revision\":1,\"data\":1}", ""},
        FileCase{"form_feed_around", "\f{\"revision\":1,\"data\":1}", ""},
        FileCase{"text_after", R"({"revision":1,"data":1}x)", ""},
        FileCase{"two_envelopes", R"({"revision":1,"data":1}{"revision":2,"data":1})", ""},
        FileCase{"truncated", R"({"revision":1,"data":[1,2)", ""},
        FileCase{"invalid_utf8", "{\"revision\":1,\"data\":\"\xC3\"}", ""},
        FileCase{"lone_surrogate", R"({"revision":1,"data":"\ud800"})", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// What is refused before or while writing.

TEST_F(Store, DataNestedBeyondWhatCanBeReadBackIsRefused) {
  // 126 levels in `data` make 127 with the envelope: stored and read back.
  auto deepest = write(0, nested(126));
  // The deepest document that can be read back is still accepted.
  ASSERT_TRUE(deepest) << deepest.error();
  EXPECT_EQ(text(read()), envelope_text(1, nested(126)));

  auto names = listing(dir);
  auto file = identity(personal());
  // 127 levels in data make 128 with the envelope; this is refused before any file is touched.
  EXPECT_EQ(text(write(1, nested(127), true)), failure(kInvalid));
  // The same depth reached through an object is refused too, so objects and arrays count alike.
  json::Value deeper = json::Value::object({{"k", parse(nested(126))}});
  EXPECT_EQ(text(offline_write(t.app, true, 1, deeper, true)), failure(kInvalid));
  EXPECT_EQ(identity(personal()), file);
  EXPECT_EQ(listing(dir), names);
}

TEST_F(Store, TextThatIsNotUtf8IsRefused) {
  // Three byte strings that are not valid UTF-8, each placed both as a value and as a key.
  for (const char* bad : {"\xC3", "\xED\xA0\x80", "a\xFF"}) {
    SCOPED_TRACE(bad);
    auto as_value = json::Value::object({{"s", json::Value::string(bad)}});
    EXPECT_EQ(text(offline_write(t.app, true, 0, as_value, false)), failure(kInvalid));
    auto as_key = json::Value::object({{bad, json::Value::null()}});
    EXPECT_EQ(text(offline_write(t.app, true, 0, as_key, false)), failure(kInvalid));
  }
  // Refused documents never create a store file.
  EXPECT_TRUE(listing(dir).empty());
}

TEST_F(Store, LargestRevisionCannotBeFollowed) {
  testing::write_file(personal(), R"({"revision":18446744073709551615,"data":1})");
  // At the largest revision, an unchanged document is still answered, since no new revision is
  // needed.
  EXPECT_EQ(text(write(std::numeric_limits<std::uint64_t>::max(), "1")),
            R"({"revision":18446744073709551615,"data":1})");
  // A changed document would need one past the largest revision. It is refused as invalid rather
  // than as a conflict, and the file is kept.
  EXPECT_EQ(text(write(std::numeric_limits<std::uint64_t>::max(), "2")), failure(kInvalid));
  EXPECT_EQ(testing::read_file(personal()), R"({"revision":18446744073709551615,"data":1})");
}

TEST_F(Store, FailuresOfTheFileStepsKeepTheStoredEnvelope) {
  ASSERT_TRUE(write(0, R"({"n":1})"));
  ASSERT_TRUE(write(1, R"({"n":2})"));
  const fs::path part = with(personal(), ".part"), backup = with(personal(), ".bak");

  // ".part" cannot be opened for writing.
  fs::create_directory(part);
  // A directory named ".part" cannot be opened as a file, so the write fails before touching the
  // main file or ".bak".
  EXPECT_EQ(text(write(2, R"({"n":3})")), failure("Impossible de créer le journal local."));
  fs::remove(part);

  // The old ".bak" cannot be removed.
  fs::remove(backup);
  // A non-empty directory named ".bak" cannot be removed. The main file still holds revision 2, so
  // the failure happens before it is moved.
  fs::create_directories(backup / "inside");
  EXPECT_EQ(text(write(2, R"({"n":3})", true)), failure("Sauvegarde locale occupée."));
  EXPECT_EQ(testing::read_file(personal()), envelope_text(2, R"({"n":2})"));
  fs::remove_all(backup);

  // The file is unusable (a directory here) and cannot be removed: ".bak" stays.
  testing::write_file(backup, envelope_text(2, R"({"n":2})"));
  fs::remove(personal());
  // A non-empty directory at the main path is unreadable, so a read falls back to ".bak", but a
  // write cannot clear the path.
  fs::create_directories(personal() / "inside");
  EXPECT_EQ(text(read()), envelope_text(2, R"({"n":2})"));
  EXPECT_EQ(text(write(2, R"({"n":3})", true)), failure("Impossible de remplacer le cache endommagé."));
  // The failed write keeps the backup, so that revision is not lost.
  EXPECT_EQ(testing::read_file(backup), envelope_text(2, R"({"n":2})"));
  fs::remove_all(personal());

  // Writing ".part" fails: the file size limit of the process stands in for
  // a full disk.
  ASSERT_TRUE(write(2, R"({"n":3})"));
  // Saves the soft and hard limits, so the process can be restored after the forced failure.
  struct rlimit saved {};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // Ignoring SIGXFSZ makes a write past RLIMIT_FSIZE fail with an error instead of killing the
  // test process.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Sixteen bytes is far below any envelope, so writing ".part" fails partway through.
  small.rlim_cur = 16;
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto full = write(3, R"({"n":4,"pad":"0123456789012345678901234567890123456789"})", true);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_handler);
  // The write fails at ".part" while the stored revision 3 and its ".bak" are kept.
  EXPECT_EQ(text(full), failure("Impossible d’enregistrer le journal local."));
  EXPECT_TRUE(fs::exists(part));  // left for the next write to truncate

  // None of the failures above sent an event, even the ones called with notify.
  EXPECT_TRUE(t.shell.take_events().empty());
  EXPECT_EQ(text(read()), envelope_text(3, R"({"n":3})"));
  EXPECT_EQ(testing::read_file(backup), envelope_text(2, R"({"n":2})"));
  // The next write truncates the leftover ".part" and removes it.
  ASSERT_TRUE(write(3, R"({"n":4})"));
  EXPECT_FALSE(fs::exists(part));
}

// ---------------------------------------------------------------------------
// Team stores and the session.

TEST_F(Store, TeamStoreFollowsTheSession) {
  sign_in("token", "m-1");
  const std::string mine = R"({"n":1,"session":{"member":{"id":"m-1"}}})";
  ASSERT_TRUE(write(0, mine, false, false));
  EXPECT_EQ(testing::read_file(team()), envelope_text(1, mine));
  EXPECT_EQ(text(read(false)), envelope_text(1, mine));
  // The personal store is a separate file, still empty.
  EXPECT_EQ(text(read(true)), R"({"revision":0,"data":null})");

  // Another server: another store.
  sign_in("token", "m-1", "https://b.example");
  // A different origin names another team store, which is empty.
  EXPECT_EQ(text(read(false)), R"({"revision":0,"data":null})");
}

struct MemberCase {
  const char* name;
  std::optional<std::string> remembered;
  const char* data;
  const char* expected;  // the failure, or nullptr when the write is stored
};

class TeamMember : public Store, public ::testing::WithParamInterface<MemberCase> {};

TEST_P(TeamMember, DocumentMustBelongToTheRememberedMember) {
  const auto& c = GetParam();
  // The token is always present, so each case tests only the remembered member against the
  // document.
  sign_in("token", c.remembered);
  auto answer = write(0, c.data, true, false);
  if (c.expected == nullptr) {
    ASSERT_TRUE(answer) << answer.error();
    // Exactly one file exists: the team store.
    EXPECT_EQ(listing(dir).size(), 1u);
  } else {
    EXPECT_EQ(text(answer), failure(c.expected));
    EXPECT_TRUE(listing(dir).empty());
    // Refused writes send no event even with notify.
    EXPECT_TRUE(t.shell.take_events().empty());
  }
}

constexpr const char* kChanged = "Le compte actif a changé. Réessayez.";

// The document's session.member.id must equal the remembered member byte for byte, and the last
// repeated key counts. A missing or numeric id, no session, or null data are refused while a
// member is remembered. With none remembered, a document that names one is also refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, TeamMember,
    ::testing::Values(
        MemberCase{"same_member", "m-1", R"({"session":{"member":{"id":"m-1"}}})", nullptr},
        MemberCase{"other_member", "m-1", R"({"session":{"member":{"id":"m-2"}}})", kChanged},
        MemberCase{"differs_in_case_only", "m-1", R"({"session":{"member":{"id":"M-1"}}})", kChanged},
        MemberCase{"last_repeated_id_counts", "m-1", R"({"session":{"member":{"id":"m-1","id":"m-2"}}})", kChanged},
        MemberCase{"id_missing_with_a_member", "m-1", R"({"session":{"member":{}}})", kChanged},
        MemberCase{"id_a_number_with_a_member", "m-1", R"({"session":{"member":{"id":1}}})", kChanged},
        MemberCase{"no_session_with_a_member", "m-1", R"({"n":1})", kChanged},
        MemberCase{"null_data_with_a_member", "m-1", "null", kChanged},
        MemberCase{"document_member_without_one", std::nullopt, R"({"session":{"member":{"id":"m-1"}}})", kChanged},
        // Passes the member check, then no store can be named.
        MemberCase{"neither", std::nullopt, R"({"session":null})", "Une première connexion en ligne est nécessaire."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Store, PersonalWriteSkipsTheMemberCheck) {
  sign_in("token", "m-1");
  // The personal store ignores session.member.id, whether signed in or not.
  ASSERT_TRUE(write(0, R"({"session":{"member":{"id":"m-2"}}})"));
  sign_in(std::nullopt, std::nullopt);
  ASSERT_TRUE(write(1, R"({"session":{"member":{"id":"m-3"}}})"));
}

TEST_F(Store, TeamStoreNeedsATokenAndAMember) {
  const std::string mine = R"({"session":{"member":{"id":"m-1"}}})";
  sign_in("token", "m-1");
  ASSERT_TRUE(write(0, mine, false, false));
  const std::string stored = testing::read_file(team());

  // Without a token the team store asks for a new sign-in, on read and on write, while the
  // personal store still works.
  sign_in(std::nullopt, "m-1");
  const std::string relogin = failure("Reconnectez-vous pour ouvrir cet espace d’équipe.");
  EXPECT_EQ(text(read(false)), relogin);
  EXPECT_EQ(text(write(1, mine, false, false)), relogin);
  EXPECT_EQ(text(write(0, R"({"n":1})", false, true)), R"({"revision":1,"data":{"n":1}})");
  EXPECT_EQ(text(read(true)), R"({"revision":1,"data":{"n":1}})");

  sign_in("token", std::nullopt);
  // Without a member no team store can be named; the earlier team file stays untouched.
  EXPECT_EQ(text(read(false)), failure("Une première connexion en ligne est nécessaire."));
  EXPECT_EQ(testing::read_file(team()), stored);
}

TEST_F(Store, PoisonedLocksAnswerTheirMessages) {
  sign_in("token", "m-1");
  const std::string mine = R"({"session":{"member":{"id":"m-1"}}})";
  ASSERT_TRUE(write(0, R"({"n":1})"));

  // With the credentials lock poisoned, every team operation and offline_path report the session
  // message.
  state().credentials_lock.poison();
  EXPECT_EQ(text(read(false)), failure("Session indisponible."));
  EXPECT_EQ(text(write(0, mine, false, false)), failure("Session indisponible."));
  auto path = offline_path(state(), false);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(), "Session indisponible.");
  // The personal store needs nothing of the session.
  EXPECT_EQ(text(read(true)), R"({"revision":1,"data":{"n":1}})");
  EXPECT_TRUE(write(1, R"({"n":2})"));

  // Once the cache lock is poisoned, even the team read answers "Cache occupé." although
  // credentials are poisoned too, so the cache lock is checked first.
  state().cache_lock.poison();
  EXPECT_EQ(text(read(true)), failure("Cache occupé."));
  EXPECT_EQ(text(write(2, R"({"n":3})")), failure("Cache occupé."));
  EXPECT_EQ(text(read(false)), failure("Cache occupé."));
  // The last successful write, revision 2, is still on disk.
  EXPECT_EQ(testing::read_file(personal()), envelope_text(2, R"({"n":2})"));
}

// ---------------------------------------------------------------------------
// Two writers and a writer that is killed.

// Each writer reads, increments a counter in the document and writes back,
// starting again after "LOCAL_CONFLICT". The rounds make both writers read
// the same revision before either writes: exactly one of them wins each time.
TEST_F(Store, RacingWritersLoseNoUpdate) {
  // The counter starts at 0 in revision 1.
  ASSERT_TRUE(write(0, R"({"counter":0})"));
  constexpr int kRounds = 60;
  // Both threads meet here twice per round. The first wait makes them read before either writes;
  // the second stops a loser's next read from running ahead of the winner's write.
  std::barrier both(2);
  std::atomic<int> wins{0}, conflicts{0};
  std::vector<std::string> other_failures;
  std::mutex failures_mutex;

  // Returns data with counter+1 and sets revision to the one read, so the write states what it was
  // based on.
  auto increment = [&](const std::string& envelope, std::uint64_t& revision) {
    json::Value document = parse(envelope);
    revision = document.find("revision")->as_uint();
    json::Value data = *document.find("data");
    data.set("counter", json::Value::integer(data.find("counter")->as_int() + 1));
    return data;
  };
  auto lockstep = [&] {
    for (int round = 0; round < kRounds; ++round) {
      std::uint64_t revision = 0;
      json::Value data = increment(*offline_read(t.app, true), revision);
      both.arrive_and_wait();
      // Both threads name the same revision, so one stores it and the other conflicts.
      auto answer = offline_write(t.app, true, revision, data, false);
      if (answer) {
        ++wins;
      } else if (answer.error() == "LOCAL_CONFLICT") {
        ++conflicts;
      } else {
        std::lock_guard guard(failures_mutex);
        other_failures.push_back(answer.error());
      }
      both.arrive_and_wait();
    }
  };
  // Retries after each conflict until it has made the requested number of increments; any other
  // failure records it and stops this thread.
  auto free_running = [&](int increments) {
    for (int done = 0; done < increments;) {
      std::uint64_t revision = 0;
      json::Value data = increment(*offline_read(t.app, true), revision);
      auto answer = offline_write(t.app, true, revision, data, false);
      if (answer) {
        ++wins;
        ++done;
      } else if (answer.error() != "LOCAL_CONFLICT") {
        std::lock_guard guard(failures_mutex);
        other_failures.push_back(answer.error());
        return;
      }
    }
  };

  std::thread a(lockstep), b(lockstep);
  a.join();
  b.join();
  EXPECT_EQ(wins.load(), kRounds);
  // Sixty rounds give exactly sixty wins and sixty conflicts.
  EXPECT_EQ(conflicts.load(), kRounds);

  // Free running: every increment lands exactly once.
  wins = 0;
  std::thread c(free_running, 100), d(free_running, 100);
  c.join();
  d.join();
  EXPECT_TRUE(other_failures.empty()) << other_failures.front();
  EXPECT_EQ(wins.load(), 200);
  auto last = parse(*offline_read(t.app, true));
  // The counter is 60 + 200 = 260 and the revision 1 + 60 + 200 = 261, so no increment was lost or
  // applied twice.
  EXPECT_EQ(last.find("data")->find("counter")->as_int(), kRounds + 200);
  EXPECT_EQ(last.find("revision")->as_uint(), 1u + kRounds + 200);
}

// The document of revision `r` carries `r`, so that a mix-up shows.
json::Value crash_document(std::uint64_t revision, std::size_t pad) {
  // The pad letter cycles with the revision: revision 27 gives 'b'. A file mixing two revisions
  // shows up in the data.
  return json::Value::object({{"r", json::Value::unsigned_integer(revision)},
                              {"pad", json::Value::string(std::string(pad, static_cast<char>('a' + revision % 26)))}});
}

// A child process writes revision after revision through the store and
// reports each acknowledged one through a pipe; it is killed at a random
// moment. The store must then answer an envelope at least as new as the last
// acknowledged one (and at most one newer), never the damaged-store message,
// and take the next write.
TEST_F(Store, WriterKilledAtAnyMomentLosesNoAcknowledgedRevision) {
  // A fixed seed repeats the same pad sizes and kill delays on every run.
  std::mt19937_64 random(20240611);
  std::uint64_t acknowledged = 0;
  // Stores revision 1 before any child starts, so each round begins from a known revision.
  ASSERT_TRUE(offline_write(t.app, true, 0, crash_document(1, 1000), false));
  acknowledged = 1;

  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // Sizes vary so that the kills meet every step of a write.
    const std::size_t pad = 1000 + random() % 200'000;
    // The child starts from the last revision the parent confirmed, so its first write does not
    // conflict.
    const std::uint64_t start = acknowledged;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child writes forever and reports revision+1 only after offline_write has returned. _exit
    // skips the test framework's cleanup in the child.
    if (child == 0) {
      ::close(pipe_fds[0]);
      for (std::uint64_t revision = start;; ++revision) {
        auto answer = offline_write(t.app, true, revision, crash_document(revision + 1, pad), false);
        // Exit code 3 marks a failed write, so a kill is told apart from a store error.
        if (!answer) ::_exit(3);
        std::uint64_t stored = revision + 1;
        if (::write(pipe_fds[1], &stored, sizeof stored) != sizeof stored) ::_exit(4);
      }
    }
    ::close(pipe_fds[1]);
    // Once the child has stored one revision, the kill falls anywhere in
    // the writes that follow.
    std::uint64_t reported = 0;
    // Blocks until the child has stored one revision, so the kill always lands after a completed
    // write.
    bool first = ::read(pipe_fds[0], &reported, sizeof reported) == sizeof reported;
    if (first) acknowledged = reported;
    ::usleep(static_cast<useconds_t>(random() % 3000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child must have died from the signal; exiting by itself means a write or the pipe
    // failed.
    ASSERT_TRUE(first && WIFSIGNALED(status)) << "the writer stopped by itself: " << WEXITSTATUS(status);
    // Drains reports sent before the kill. Once the pipe is empty, read returns 0, since no writer
    // remains.
    while (::read(pipe_fds[0], &reported, sizeof reported) == sizeof reported) {
      acknowledged = std::max(acknowledged, reported);
    }
    ::close(pipe_fds[0]);

    auto envelope = offline_read(t.app, true);
    ASSERT_TRUE(envelope) << envelope.error();
    json::Value read_back = parse(*envelope);
    std::uint64_t revision = read_back.find("revision")->as_uint();
    // The stored revision lies between the last acknowledged one and one more, which covers a
    // write that finished but was killed before its report.
    ASSERT_GE(revision, acknowledged);
    ASSERT_LE(revision, acknowledged + 1);
    // The data's r equals the envelope's revision, so the envelope and its data come from the same
    // write.
    ASSERT_EQ(read_back.find("data")->find("r")->as_uint(), revision);

    // The store must still accept the next write after the kill.
    auto next = offline_write(t.app, true, revision, crash_document(revision + 1, 500), false);
    ASSERT_TRUE(next) << next.error();
    acknowledged = revision + 1;
  }
}

// ---------------------------------------------------------------------------
// Randomised: the envelope reader against envelopes built with a known verdict.

class EnvelopeMaker {
 public:
  // One seed gives one repeatable sequence of envelopes.
  explicit EnvelopeMaker(std::uint64_t seed) : random_(seed) {}

  struct Made {
    std::string text;
    bool valid = true;
    std::uint64_t revision = 0;
    // The data text as generated, compared by parsed value with what the reader returns.
    std::string data;  // the data's own text
  };

  Made make() {
    Made made;
    struct Token {
      const char* text;
      bool valid;
      std::uint64_t value;
    };
    // Only plain unsigned digits up to the largest 64-bit value are valid, including both sides of
    // the largest signed 64-bit value. Signs, fractions, exponents, strings, null, booleans and
    // arrays are not.
    static const Token kRevisions[] = {
        {"0", true, 0},
        {"7", true, 7},
        {"9223372036854775807", true, 9223372036854775807ULL},
        {"9223372036854775808", true, 9223372036854775808ULL},
        {"18446744073709551615", true, 18446744073709551615ULL},
        {"18446744073709551616", false, 0},
        {"-1", false, 0},
        {"-0", false, 0},
        {"3.0", false, 0},
        {"1e3", false, 0},
        {"\"3\"", false, 0},
        {"null", false, 0},
        {"true", false, 0},
        {"[1]", false, 0},
    };
    const Token& revision = kRevisions[pick(std::size(kRevisions))];
    made.revision = revision.value;
    made.valid = revision.valid;

    // Raised by every generated value, including those under ignored keys, since depth counts
    // everywhere.
    std::size_t deepest = 0;  // levels inside the envelope
    made.data = value(deepest);
    std::string revision_text = revision.text;

    // About one in four envelopes uses the array form. Shape 0 drops the data and shape 1 adds a
    // third element, both invalid; shapes 2 to 5 keep two elements.
    if (pick(4) == 0) {
      // The array form, sometimes with another number of elements.
      std::vector<std::string> items = {revision_text, made.data};
      int shape = static_cast<int>(pick(6));
      if (shape == 0) items.pop_back();
      if (shape == 1) items.push_back(value(deepest));
      if (shape <= 1) made.valid = false;
      made.text = "[";
      // Random blanks around each element check that blanks inside the array are skipped.
      for (std::size_t i = 0; i < items.size(); ++i) made.text += (i ? "," : "") + space() + items[i] + space();
      made.text += "]";
    } else {
      std::vector<std::pair<std::string, std::string>> members;
      // One time in eight the key count is 0, 1 or 2 instead of 1. Validity is decided by the
      // final counts, so a pick of 1 stays valid.
      std::size_t revisions = pick(8) == 0 ? pick(3) : 1;
      std::size_t datas = pick(8) == 0 ? pick(3) : 1;
      if (revisions != 1 || datas != 1) made.valid = false;
      for (std::size_t i = 0; i < revisions; ++i) members.emplace_back("revision", revision_text);
      for (std::size_t i = 0; i < datas; ++i) members.emplace_back("data", made.data);
      // Extra keys resemble "revision" or "data" without being equal, so the reader must skip
      // them; their values still count for depth.
      for (std::size_t extra = pick(4); extra > 0; --extra) {
        static const char* const kKeys[] = {"x", "revisions", "Data", "", "r\u00e9vision", "revision "};
        members.emplace_back(kKeys[pick(std::size(kKeys))], value(deepest));
      }
      // Member order is shuffled, so validity and result must not depend on where revision or data
      // appears.
      std::shuffle(members.begin(), members.end(), random_);
      made.text = "{";
      for (std::size_t i = 0; i < members.size(); ++i) {
        made.text += (i ? "," : "") + space() + json::quote(members[i].first) + space() + ":" + space() +
                     members[i].second + space();
      }
      made.text += "}";
    }
    // The envelope itself is one level, so the document is valid only if 1 plus the deepest value
    // fits the store's level limit.
    if (1 + deepest > kOfflineStoreLevels) made.valid = false;

    // Leading and trailing blanks are allowed and change nothing.
    made.text = space() + made.text + space();
    // Three cases in twenty spoil an otherwise valid text: a byte order mark in front, a vertical
    // tab after, or a trailing digit.
    switch (pick(20)) {
      case 0:
        made.text = "\xEF\xBB\xBF" + made.text, made.valid = false;
        break;
      case 1:
        made.text += "\v", made.valid = false;
        break;
      case 2:
        made.text += "0", made.valid = false;
        break;
      default:
        break;
    }
    return made;
  }

  // Requires n > 0. It is public so the test can choose a cut point from the same sequence.
  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(random_() % n); }

 private:
  std::mt19937_64 random_;

  std::string space() {
    static const char kSpaces[] = {' ', '\t', '\n', '\r'};
    std::string s;
    // One time in six, emits zero to two characters from the four allowed blanks.
    for (std::size_t n = pick(6) == 0 ? pick(3) : 0; n > 0; --n) s += kSpaces[pick(4)];
    return s;
  }

  // A random value; `deepest` grows to the levels it uses (plus the one of
  // the envelope around it).
  std::string value(std::size_t& deepest) {
    // One value in thirty is deep: 124 to 128 levels inside it, which is 125 to 129 with the
    // envelope, on both sides of the limit.
    if (pick(30) == 0) {
      // Deep values around the limit: the envelope is level 1.
      std::size_t levels = 124 + pick(5);
      deepest = std::max(deepest, levels);
      bool object = pick(2) == 0;
      std::string open = object ? "{\"k\":" : "[", close = object ? "}" : "]";
      std::string s;
      // levels-1 openers around "[]" give exactly `levels` levels: for 3 as objects,
      // {"k":{"k":[]}}.
      for (std::size_t i = 0; i < levels - 1; ++i) s += open;
      s += "[]";
      for (std::size_t i = 0; i < levels - 1; ++i) s += close;
      return s;
    }
    std::size_t levels = 0;
    std::string s = small_value(3, levels);
    deepest = std::max(deepest, levels);
    return s;
  }

  // The budget caps nesting at three containers. Kind 0 is an array, 1 and 2 objects, 3 a scalar;
  // levels is 1 plus the deepest child, and 0 for a scalar.
  std::string small_value(int budget, std::size_t& levels) {
    static const char* const kScalars[] = {"0",
                                           "-12",
                                           "1.5",
                                           "-0.0",
                                           "2e-3",
                                           "true",
                                           "false",
                                           "null",
                                           "\"\"",
                                           "\"é\\n\\u00e9\"",
                                           "\"\\ud83d\\ude00\"",
                                           "123456789012345678901234"};
    // With no budget left only scalars remain, so recursion always ends.
    std::size_t kind = budget > 0 ? pick(4) : 3;
    if (kind == 3) return kScalars[pick(std::size(kScalars))];
    std::size_t inner = 0;
    std::string s = kind == 0 ? "[" : "{";
    for (std::size_t n = pick(4), i = 0; i < n; ++i) {
      std::size_t child = 0;
      if (i) s += ",";
      // Keys come from just three letters, so repeated keys appear often and exercise last-wins
      // reading.
      if (kind != 0) s += json::quote(std::string(1, static_cast<char>('a' + pick(3)))) + ":";
      s += small_value(budget - 1, child);
      inner = std::max(inner, child);
    }
    s += kind == 0 ? "]" : "}";
    levels = 1 + inner;
    return s;
  }
};

TEST(EnvelopeReader, AcceptsExactlyTheEnvelopesTheRulesAccept) {
  // Four seeds of 1500 envelopes each, all reproducible.
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    EnvelopeMaker maker(seed);
    for (int i = 0; i < 1500; ++i) {
      auto made = maker.make();
      SCOPED_TRACE(made.text.size() < 400 ? made.text : made.text.substr(0, 400));
      auto read = parse_envelope(made.text);
      ASSERT_EQ(read.ok(), made.valid) << (read ? "" : read.error());
      if (!made.valid) continue;
      EXPECT_EQ(read->revision, made.revision);
      // Data is compared by value because the generated text need not be canonical.
      EXPECT_TRUE(json::equal(read->data, parse(made.data)));
      // Written again, it reads back the same.
      std::string written = envelope_json(*read);
      auto again = parse_envelope(written);
      ASSERT_TRUE(again);
      EXPECT_EQ(again->revision, read->revision);
      // Writing twice gives the same text, so canonical output is a fixed point.
      EXPECT_EQ(envelope_json(*again), written);

      // Cut anywhere inside its non-blank part, it is never an envelope.
      std::size_t first = made.text.find_first_not_of(" \t\r\n");
      std::size_t last = made.text.find_last_not_of(" \t\r\n");
      // The cut lies between the first non-blank character and the last one, which is always
      // excluded; every such prefix lacks at least the closing bracket.
      std::size_t cut = first + maker.pick(last - first + 1);
      EXPECT_FALSE(parse_envelope(std::string_view(made.text).substr(0, cut)));
    }
  }
}

TEST(EnvelopeReader, DamagedBytesNeverCrashAndWhatIsAcceptedReadsBack) {
  std::mt19937_64 random(7);
  EnvelopeMaker maker(11);
  // The literal's terminating NUL is excluded by sizeof - 1 wherever a byte is picked.
  static const char kBytes[] = "{}[]\",:0123456789-.eE \\utrnfa\x80\xC3\xA9\xFF";
  for (int i = 0; i < 4000; ++i) {
    std::string text = maker.make().text;
    // Applies one to three random replacements, deletions or insertions, skipped if the text is
    // already empty.
    for (int n = 1 + static_cast<int>(random() % 3); n > 0 && !text.empty(); --n) {
      std::size_t at = random() % text.size();
      switch (random() % 3) {
        case 0:
          text[at] = kBytes[random() % (sizeof kBytes - 1)];
          break;
        case 1:
          text.erase(at, 1);
          break;
        default:
          text.insert(at, 1, kBytes[random() % (sizeof kBytes - 1)]);
          break;
      }
    }
    auto read = parse_envelope(text);
    // Only texts the reader accepts are checked; for the rest, what matters is that parsing
    // returns without crashing.
    if (!read) continue;
    std::string written = envelope_json(*read);
    auto again = parse_envelope(written);
    // Whatever was accepted must be written canonically and accepted again with the same revision
    // and equal data.
    ASSERT_TRUE(again) << text;
    EXPECT_EQ(again->revision, read->revision);
    EXPECT_TRUE(json::equal(again->data, read->data));
  }
}

// Large documents are written by several threads in pieces: the joined text
// must be exactly the one-piece canonical text.
TEST(EnvelopeWriter, LargeDocumentsGiveTheCanonicalText) {
  // A fixed seed keeps the generated documents the same on every run.
  std::mt19937_64 random(3);
  // The lambda takes itself as an argument so it can recurse.
  auto small = [&](auto& self, int budget) -> json::Value {
    switch (budget > 0 ? random() % 6 : 5) {
      case 0: {
        std::vector<json::Member> members;
        for (int n = static_cast<int>(random() % 6); n > 0; --n) {
          members.emplace_back(std::string(1, static_cast<char>('a' + random() % 5)), self(self, budget - 1));
        }
        return json::Value::object(std::move(members));
      }
      case 1: {
        std::vector<json::Value> items;
        for (int n = static_cast<int>(random() % 4); n > 0; --n) items.push_back(self(self, budget - 1));
        return json::Value::array(std::move(items));
      }
      case 2:
        // Multiples of 1/8 are exact in binary, so their written text is the same however the work
        // is split.
        return json::Value::number(static_cast<double>(random() % 1000) / 8);
      case 3:
        return json::Value::string("é\"\n" + std::to_string(random()));
      case 4:
        return json::Value::integer(static_cast<std::int64_t>(random() % 100) - 50);
      default:
        return json::Value::null();
    }
  };
  for (int round = 0; round < 6; ++round) {
    std::vector<json::Value> entries;
    // Enough pieces for several threads to share the work.
    for (int n = 9000 + static_cast<int>(random() % 3000); n > 0; --n) entries.push_back(small(small, 4));
    std::vector<json::Member> top;
    top.emplace_back("entries", json::Value::array(std::move(entries)));
    top.emplace_back("b", small(small, 3));
    // The second "entries" key makes the canonical writer keep only the later value.
    top.emplace_back("entries", json::Value::array({json::Value::integer(1)}));  // repeated key
    std::vector<json::Value> many;
    for (int n = 1200; n > 0; --n) many.push_back(small(small, 2));
    top.emplace_back("a", json::Value::array(std::move(many)));
    // Odd rounds swap the two "entries" members, so the large array is the later one and is kept;
    // even rounds drop it.
    if (round % 2 == 1) std::swap(top[0], top[2]);
    json::Value data = json::Value::object(std::move(top));
    // Revisions of round*1000 give numbers of several digits. The expected text is built from the
    // single-piece json::write.
    LocalEnvelope envelope{static_cast<std::uint64_t>(round) * 1000, data};
    EXPECT_EQ(envelope_json(envelope),
              "{\"revision\":" + std::to_string(round * 1000) + ",\"data\":" + json::write(data) + "}");
    // Also when the large container is `data` itself.
    LocalEnvelope bare{1, *data.find("a")};
    // The large array becomes the whole of data, so the split path must also work when data itself
    // is the large container.
    EXPECT_EQ(envelope_json(bare), "{\"revision\":1,\"data\":" + json::write(*data.find("a")) + "}");
  }
}

}  // namespace
}  // namespace corvalen

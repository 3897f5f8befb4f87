#include "preferences.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "fakes.h"

namespace corvalen {
namespace {

struct ParseCase {
  const char* name;
  const char* text;
  bool ok;
  Preferences expected{};
};

class ParsePreferences : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParsePreferences, ReadsOrRefuses) {
  const auto& c = GetParam();
  auto parsed = parse_preferences(c.text);
  ASSERT_EQ(parsed.ok(), c.ok) << c.text << " " << (parsed ? "" : parsed.error());
  if (!c.ok) return;
  EXPECT_EQ(parsed->serverUrl, c.expected.serverUrl);
  EXPECT_EQ(parsed->memberId, c.expected.memberId);
  EXPECT_EQ(parsed->local, c.expected.local);
  EXPECT_EQ(parsed->language, c.expected.language);
}

const std::optional<std::string> none;

INSTANTIATE_TEST_SUITE_P(
    Cases, ParsePreferences,
    ::testing::Values(
        ParseCase{"full",
                  R"({"serverUrl":"https://a.example","memberId":"m1","local":true,"language":"de"})",
                  true,
                  {"https://a.example", "m1", true, "de"}},
        ParseCase{"only_server", R"({"serverUrl":"https://a.example"})", true, {"https://a.example", none, false, ""}},
        ParseCase{"white_space_around",
                  " \t\r\n{\"serverUrl\" : \"x\" , \"memberId\" : null}\n ",
                  true,
                  {"x", none, false, ""}},
        ParseCase{"extra_key_skipped",
                  R"({"extra":{"deep":[1,2,{"a":null}]},"serverUrl":"x","language":"en"})",
                  true,
                  {"x", none, false, "en"}},
        ParseCase{"positional_one", R"(["x"])", true, {"x", none, false, ""}},
        ParseCase{"positional_four", R"(["x","m",true,"fr"])", true, {"x", "m", true, "fr"}},
        ParseCase{"positional_null_member", R"(["x",null,false])", true, {"x", none, false, ""}},
        ParseCase{"escapes", R"({"serverUrl":"h\u00e9\"\\"})", true, {"h\xC3\xA9\"\\", none, false, ""}},
        ParseCase{"positional_five", R"(["x",null,false,"fr",1])", false}, ParseCase{"positional_empty", "[]", false},
        ParseCase{"server_twice", R"({"serverUrl":"a","serverUrl":"b"})", false},
        ParseCase{"member_twice", R"({"serverUrl":"a","memberId":null,"memberId":"b"})", false},
        ParseCase{"server_missing", R"({"memberId":"m"})", false},
        ParseCase{"member_number", R"({"serverUrl":"a","memberId":7})", false},
        ParseCase{"local_string", R"({"serverUrl":"a","local":"true"})", false},
        ParseCase{"language_null", R"({"serverUrl":"a","language":null})", false},
        ParseCase{"trailing_text", R"({"serverUrl":"a"} x)", false},
        ParseCase{"two_values", R"({"serverUrl":"a"}{})", false}, ParseCase{"not_json", "serverUrl=a", false},
        ParseCase{"empty", "", false}, ParseCase{"string_root", R"("a")", false},
        ParseCase{"bad_utf8", "{\"serverUrl\":\"\xFF\"}", false},
        ParseCase{"bad_extra_value", R"({"serverUrl":"a","x":[1,}")", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SavePreferences, WritesTheFourKeysCompactInOrder) {
  testing::TempDir dir;
  NativeState state;
  state.preferences_path = dir.path() / "connection.json";
  Credentials credentials{"https://a.example", "de", std::string("secret-token"), std::nullopt, true, true};
  ASSERT_TRUE(save_preferences(state, credentials));
  EXPECT_EQ(testing::read_file(state.preferences_path),
            R"({"serverUrl":"https://a.example","memberId":null,"local":true,"language":"de"})");

  credentials.member_id = "m-1";
  credentials.local = false;
  ASSERT_TRUE(save_preferences(state, credentials));
  EXPECT_EQ(testing::read_file(state.preferences_path),
            R"({"serverUrl":"https://a.example","memberId":"m-1","local":false,"language":"de"})");
}

TEST(SavePreferences, ReplacesWholeFileAndDropsUnknownKeys) {
  testing::TempDir dir;
  NativeState state;
  state.preferences_path = dir.path() / "connection.json";
  testing::write_file(state.preferences_path,
                      R"({"serverUrl":"https://old.example","extra":"a long value that must disappear"})");
  auto before = parse_preferences(testing::read_file(state.preferences_path));
  ASSERT_TRUE(before);
  ASSERT_TRUE(save_preferences(state, Credentials{before->serverUrl, "", {}, {}, true, false}));
  EXPECT_EQ(testing::read_file(state.preferences_path),
            R"({"serverUrl":"https://old.example","memberId":null,"local":false,"language":""})");
}

TEST(SavePreferences, NeverWritesTheToken) {
  testing::TempDir dir;
  NativeState state;
  state.preferences_path = dir.path() / "connection.json";
  ASSERT_TRUE(save_preferences(state, Credentials{"https://a", "fr", std::string("TOKEN-XYZ"), "m", false, false}));
  EXPECT_EQ(testing::read_file(state.preferences_path).find("TOKEN-XYZ"), std::string::npos);
}

TEST(SavePreferences, UnwritablePathAnswersItsMessage) {
  testing::TempDir dir;
  NativeState state;
  state.preferences_path = dir.path() / "missing-dir" / "connection.json";
  auto saved = save_preferences(state, Credentials{"https://a", "", {}, {}, true, false});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Impossible d’enregistrer les préférences.");
}

TEST(SavePreferences, WrittenFileReadsBack) {
  testing::TempDir dir;
  auto path = dir.path() / "connection.json";
  Preferences written{"http://[::1]:8080", "é-member", true, "en"};
  ASSERT_EQ(write_preferences(path, written), PreferencesWrite::Written);
  auto read = parse_preferences(testing::read_file(path));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->serverUrl, written.serverUrl);
  EXPECT_EQ(read->memberId, written.memberId);
  EXPECT_EQ(read->local, written.local);
  EXPECT_EQ(read->language, written.language);
}

// Writers at once (a server chosen on a task while the language changes on
// the main thread): a reader meanwhile, and the next start, find one whole
// text of one of them, and nothing is left beside the file.
TEST(SavePreferences, WritersAtOnceLeaveOneWholeFile) {
  testing::TempDir dir;
  auto path = dir.path() / "connection.json";
  const std::vector<Preferences> texts = {
      {"https://a-much-longer-server-name.example.test:8443", "member-with-a-long-identifier", false, "de"},
      {"https://b.example", std::nullopt, true, ""},
  };
  const std::string first = preferences_json(texts[0]);
  const std::string second = preferences_json(texts[1]);
  ASSERT_EQ(write_preferences(path, texts[0]), PreferencesWrite::Written);
  std::atomic<bool> writing{true};
  std::atomic<int> broken{0};
  std::thread reader([&] {
    while (writing) {
      const std::string found = testing::read_file(path);
      if (found != first && found != second) ++broken;
    }
  });
  std::vector<std::thread> writers;
  for (const auto& text : texts) {
    writers.emplace_back([&path, text] {
      for (int round = 0; round < 500; ++round) EXPECT_EQ(write_preferences(path, text), PreferencesWrite::Written);
    });
  }
  for (auto& writer : writers) writer.join();
  writing = false;
  reader.join();
  EXPECT_EQ(broken, 0);
  const std::string found = testing::read_file(path);
  EXPECT_TRUE(found == first || found == second) << found;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

}  // namespace
}  // namespace corvalen

#include "page_protocol.h"

#include <gtest/gtest.h>

#include <vector>

#include "builtin_operations.h"
#include "fakes.h"

namespace corvalen {
namespace {

using testing::FakePageWindow;
using testing::RecordingReply;
using Flag = PageWindow::Flag;

// One message through the protocol, with the commands recorded instead of
// run: the dispatcher takes the names in `commands`.
struct Protocol {
  FakePageWindow window;
  PageUpload upload;
  std::vector<Invocation> dispatched;
  std::vector<std::string> commands = {"show_main", "save_local_file"};

  std::pair<bool, std::string> send(std::string_view text, std::string_view label = "main", bool own_page = true,
                                    std::optional<std::string_view> bytes_base64 = std::nullopt) {
    auto reply = std::make_shared<RecordingReply>();
    handle_page_message(
        text, PageCaller{label, own_page, window, upload}, reply,
        [&](Invocation call) {
          if (std::find(commands.begin(), commands.end(), call.command) == commands.end()) return false;
          call.reply->resolve("\"dispatched\"");
          dispatched.push_back(std::move(call));
          return true;
        },
        bytes_base64);
    EXPECT_EQ(reply->answers(), 1) << text;
    return reply->wait();
  }
};

TEST(PageProtocol, RoutesEachMessageAndAnswersOnce) {
  struct Case {
    const char* message;
    bool ok;
    const char* answer;
  };
  const Case cases[] = {
      // The program's commands, by exact name.
      {R"({"cmd":"show_main","args":{}})", true, "\"dispatched\""},
      {R"({"cmd":"Show_main","args":{}})", false, "Commande inconnue : Show_main"},
      {R"({"cmd":"","args":{}})", false, "Commande inconnue : "},
      // The shell's own operations.
      {R"({"cmd":"event:listen","args":{"event":"local-change"}})", true, "null"},
      {R"({"cmd":"event:unlisten","args":{"event":"x"}})", true, "null"},
      {R"({"cmd":"event:listen","args":{}})", false, "Argument invalide : event"},
      {R"({"cmd":"event:listen","args":{"event":3}})", false, "Argument invalide : event"},
      {R"({"cmd":"window:title","args":{}})", true, "\"Corvalen\""},
      {R"({"cmd":"window:inner_size","args":{}})", true, R"({"width":1280,"height":860})"},
      {R"({"cmd":"window:scale_factor","args":{}})", true, "1"},
      {R"({"cmd":"window:is_visible","args":{}})", true, "true"},
      {R"({"cmd":"window:is_minimized","args":{}})", true, "false"},
      {R"({"cmd":"app:name","args":{}})", true, "\"Corvalen\""},
      {R"({"cmd":"app:version","args":{}})", true, "\"0.1.0\""},
      {R"({"cmd":"app:identifier","args":{}})", true, "\"com.corvalen.desktop\""},
      {R"({"cmd":"app:shell_version","args":{}})", true, "\"2.50.1\""},
      {R"({"cmd":"window:start_dragging","args":{}})", false, "Aucun bouton enfoncé."},
      // Operations that are not implemented are not allowed either.
      {R"({"cmd":"window:set_size","args":{"width":1}})", false, "Opération non autorisée : window:set_size"},
      {R"({"cmd":"fs:write_file","args":{}})", false, "Opération non autorisée : fs:write_file"},
      {R"({"cmd":"menu:new","args":{}})", false, "Opération non autorisée : menu:new"},
      {R"({"cmd":"Event:listen","args":{"event":"x"}})", false, "Opération non autorisée : Event:listen"},
      {R"({"cmd":"event:listen ","args":{"event":"x"}})", false, "Opération non autorisée : event:listen "},
      // Messages that are not one object with a string "cmd" and "args".
      {"", false, "Message invalide."},
      {"null", false, "Message invalide."},
      {R"(["show_main",{}])", false, "Message invalide."},
      {R"({"cmd":"show_main"})", false, "Message invalide."},
      {R"({"args":{}})", false, "Message invalide."},
      {R"({"cmd":7,"args":{}})", false, "Message invalide."},
      {R"({"cmd":"show_main","args":{}} x)", false, "Message invalide."},
      {R"({"cmd":"show_main","args":{})", false, "Message invalide."},
      {R"({"cmd":"show_main","args":{"a":[1,]}})", false, "Message invalide."},
      {R"({"cmd":"show_main" "args":{}})", false, "Message invalide."},
      {"{\"cmd\":\"show_\xFF\",\"args\":{}}", false, "Message invalide."},
  };
  for (const auto& c : cases) {
    Protocol protocol;
    protocol.window.flags[Flag::Visible] = true;
    auto [ok, answer] = protocol.send(c.message);
    EXPECT_EQ(ok, c.ok) << c.message;
    EXPECT_EQ(answer, c.answer) << c.message;
  }
}

TEST(PageProtocol, OnlyTheEmbeddedClientOfTheTwoWindowsIsHeard) {
  Protocol protocol;
  EXPECT_EQ(protocol.send(R"({"cmd":"show_main","args":{}})", "main", false).second, "Origine refusée.");
  EXPECT_EQ(protocol.send("not even json", "main", false).second, "Origine refusée.");
  EXPECT_TRUE(protocol.dispatched.empty());
  // Commands do not depend on the window; built-in operations only answer
  // the program's two windows.
  EXPECT_EQ(protocol.send(R"({"cmd":"app:name","args":{}})", "quick").second, "\"Corvalen\"");
  EXPECT_EQ(protocol.send(R"({"cmd":"app:name","args":{}})", "other").second, "Opération non autorisée : app:name");
  EXPECT_EQ(protocol.send(R"({"cmd":"show_main","args":{}})", "quick").second, "\"dispatched\"");
  ASSERT_EQ(protocol.dispatched.size(), 1u);
  EXPECT_EQ(protocol.dispatched[0].window_label, "quick");
}

TEST(PageProtocol, EveryAllowedOperationIsImplemented) {
  const auto names = builtin_operation_names();
  EXPECT_EQ(names.size(), 19u);
  for (auto name : names) {
    for (std::string_view label : {"main", "quick"}) EXPECT_TRUE(operation_allowed(label, name)) << name;
    Protocol protocol;
    protocol.window.button_pressed = true;
    auto [ok, answer] = protocol.send(R"({"cmd":")" + std::string(name) + R"(","args":{"event":"e"}})");
    EXPECT_TRUE(ok) << name << ": " << answer;
  }
}

TEST(PageProtocol, TitleBarGesturesReachTheWindow) {
  Protocol protocol;
  protocol.window.button_pressed = true;
  EXPECT_TRUE(protocol.send(R"({"cmd":"window:start_dragging","args":{}})").first);
  EXPECT_TRUE(protocol.send(R"({"cmd":"window:toggle_maximize","args":{}})").first);
  EXPECT_EQ(protocol.window.drags, 1);
  EXPECT_EQ(protocol.window.maximize_toggles, 1);
  protocol.window.title_text = "Un \"titre\"";
  EXPECT_EQ(protocol.send(R"({"cmd":"window:title","args":{}})").second, R"("Un \"titre\"")");
}

TEST(PageMessage, ArgumentsAreReadOnceWithTheBytesAsBytes) {
  Protocol protocol;
  auto [ok, answer] = protocol.send(
      " {\"other\":[1,{\"x\":2}], \"args\" : {\"filename\":\"a.csv\",\"bytes\":[0, 255,10],\"n\":{\"deep\":[true]}},"
      "\"cmd\":\"save_local_file\"} ");
  ASSERT_TRUE(ok) << answer;
  ASSERT_EQ(protocol.dispatched.size(), 1u);
  const Invocation& call = protocol.dispatched[0];
  EXPECT_EQ(call.command, "save_local_file");
  EXPECT_EQ(call.window_label, "main");
  ASSERT_TRUE(call.args.bytes.has_value());
  EXPECT_EQ(call.args.bytes, std::string("\x00\xFF\n", 3));
  EXPECT_EQ(json::write(call.args.object), R"({"bytes":null,"filename":"a.csv","n":{"deep":[true]}})");
}

// A file's bytes arrive beside the text, in base64, and reach the command
// as the argument "bytes".
TEST(PageMessage, BytesBesideTheTextReachTheCommandAsBytes) {
  struct Case {
    const char* base64;
    std::string bytes;
  };
  const Case cases[] = {
      {"", ""},
      {"AA==", std::string(1, '\0')},
      {"AP8=", std::string("\x00\xFF", 2)},
      {"AP8K", std::string("\x00\xFF\n", 3)},
      {"+/+/", "\xFB\xFF\xBF"},
      {"aGkgdGhlcmUh", "hi there!"},
  };
  for (const auto& c : cases) {
    Protocol protocol;
    auto [ok, answer] =
        protocol.send(R"({"cmd":"save_local_file","args":{"filename":"a.zip"}})", "main", true, c.base64);
    ASSERT_TRUE(ok) << c.base64 << ": " << answer;
    ASSERT_EQ(protocol.dispatched.size(), 1u);
    EXPECT_EQ(protocol.dispatched[0].args.bytes, c.bytes) << c.base64;
    EXPECT_EQ(json::write(protocol.dispatched[0].args.object), R"({"bytes":null,"filename":"a.zip"})");
  }

  // A large file, every byte value in every position of a group.
  std::string bytes(24u << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + (i >> 12)) & 0xFF);
  const std::string base64 = testing::base64(bytes);
  Protocol protocol;
  ASSERT_TRUE(protocol.send(R"({"cmd":"save_local_file","args":{}})", "main", true, base64).first);
  EXPECT_TRUE(protocol.dispatched.at(0).args.bytes == bytes);
}

// A large file crosses in parts, {"upload", "size", "at"} with the bytes
// beside, and the command that names the upload brings the last part.
TEST(PageMessage, AFileInPartsIsPutTogetherForTheCommand) {
  std::string file(24u << 20, '\0');
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>((i * 31 + (i >> 10)) & 0xFF);
  const std::size_t part = 1u << 20;
  Protocol protocol;
  const std::string size = std::to_string(file.size());
  for (std::size_t at = 0; at + part < file.size(); at += part) {
    auto [ok, answer] = protocol.send(R"({"upload":"u1","size":)" + size + R"(,"at":)" + std::to_string(at) + "}",
                                      "main", true, testing::base64(std::string_view(file).substr(at, part)));
    ASSERT_TRUE(ok) << at << ": " << answer;
    EXPECT_EQ(answer, "null");
  }
  EXPECT_TRUE(protocol.dispatched.empty());
  auto [ok, answer] = protocol.send(R"({"cmd":"save_local_file","args":{"filename":"a.zip"},"upload":"u1"})", "main",
                                    true, testing::base64(std::string_view(file).substr(file.size() - part)));
  ASSERT_TRUE(ok) << answer;
  ASSERT_EQ(protocol.dispatched.size(), 1u);
  EXPECT_TRUE(protocol.dispatched[0].args.bytes == file);
  EXPECT_EQ(json::write(protocol.dispatched[0].args.object), R"({"bytes":null,"filename":"a.zip"})");
  // The upload is gone with its command.
  EXPECT_EQ(protocol.send(R"({"cmd":"save_local_file","args":{},"upload":"u1"})", "main", true, "").second,
            "Message invalide.");
}

// Parts that do not make the file they announce are refused, the file is
// dropped, and no command ever sees part of a file.
TEST(PageMessage, PartsThatDoNotMakeTheirFileAreRefused) {
  const std::string ab = testing::base64("ab"), cd = testing::base64("cd");
  auto part = [](std::string_view id, std::uint64_t size, std::uint64_t at) {
    return R"({"upload":")" + std::string(id) + R"(","size":)" + std::to_string(size) + R"(,"at":)" +
           std::to_string(at) + "}";
  };
  const std::string finish = R"({"cmd":"save_local_file","args":{},"upload":"u"})";
  struct Post {
    std::string text;
    std::optional<std::string> base64;
    const char* answer;  // nullptr: accepted
  };
  struct Case {
    const char* name;
    std::vector<Post> posts;
    std::optional<std::string> saved;  // the bytes the command got; none: it never ran
  };
  const std::vector<Case> cases = {
      {"the whole file", {{part("u", 4, 0), ab, nullptr}, {finish, cd, nullptr}}, "abcd"},
      {"the last part empty", {{part("u", 2, 0), ab, nullptr}, {finish, "", nullptr}}, "ab"},
      {"no bytes with the command", {{part("u", 2, 0), ab, nullptr}, {finish, std::nullopt, nullptr}}, "ab"},
      {"a part skipped", {{part("u", 6, 0), ab, nullptr}, {part("u", 6, 4), cd, "Message invalide."}}, {}},
      {"a part twice",
       {{part("u", 6, 0), ab, nullptr}, {part("u", 6, 0), ab, nullptr}, {finish, cd, "Message invalide."}},
       {}},
      {"another size", {{part("u", 6, 0), ab, nullptr}, {part("u", 8, 2), cd, "Message invalide."}}, {}},
      {"another upload", {{part("u", 6, 0), ab, nullptr}, {part("v", 6, 2), cd, "Message invalide."}}, {}},
      {"past the size", {{part("u", 3, 0), ab, nullptr}, {part("u", 3, 2), cd, "Message invalide."}}, {}},
      {"short of the size", {{part("u", 6, 0), ab, nullptr}, {finish, cd, "Message invalide."}}, {}},
      {"over the limit", {{part("u", kMaxUploadSize + 1, 0), ab, "Message invalide."}}, {}},
      {"a part without bytes", {{part("u", 2, 0), std::nullopt, "Message invalide."}}, {}},
      {"a part not in base64", {{part("u", 2, 0), "YWI", "Message invalide."}}, {}},
      {"an empty upload name", {{part("", 2, 0), ab, "Message invalide."}}, {}},
      {"a negative offset", {{R"({"upload":"u","size":2,"at":-1})", ab, "Message invalide."}}, {}},
      {"a fraction", {{R"({"upload":"u","size":2.0,"at":0})", ab, "Message invalide."}}, {}},
      {"a command with a size",
       {{R"({"cmd":"save_local_file","args":{},"upload":"u","size":2})", ab, "Message invalide."}},
       {}},
      {"a part with a command", {{R"({"cmd":"x","upload":"u","size":2,"at":0})", ab, "Message invalide."}}, {}},
      {"an upload that is not text",
       {{R"({"cmd":"save_local_file","args":{},"upload":1})", ab, "Message invalide."}},
       {}},
      {"a command naming no upload sent", {{finish, ab, "Message invalide."}}, {}},
      {"a command naming another upload",
       {{part("u", 2, 0), ab, nullptr},
        {R"({"cmd":"save_local_file","args":{},"upload":"v"})", "", "Message invalide."},
        {finish, "", "Message invalide."}},
       {}},
      {"a restart drops the unfinished file",
       {{part("u", 4, 0), cd, nullptr},
        {part("u", 4, 0), ab, nullptr},
        {part("u", 4, 2), cd, nullptr},
        {finish, "", nullptr}},
       "abcd"},
      {"a refused part drops the file",
       {{part("u", 4, 0), ab, nullptr},
        {part("u", 4, 3), cd, "Message invalide."},
        {part("u", 4, 2), cd, "Message invalide."}},
       {}},
  };
  for (const auto& c : cases) {
    Protocol protocol;
    for (const auto& post : c.posts) {
      auto [ok, answer] = protocol.send(post.text, "main", true, post.base64);
      if (post.answer) {
        EXPECT_FALSE(ok) << c.name << ": " << post.text;
        EXPECT_EQ(answer, post.answer) << c.name << ": " << post.text;
      } else {
        EXPECT_TRUE(ok) << c.name << ": " << post.text << " " << answer;
      }
    }
    if (c.saved) {
      ASSERT_EQ(protocol.dispatched.size(), 1u) << c.name;
      EXPECT_EQ(protocol.dispatched[0].args.bytes, c.saved) << c.name;
    } else {
      EXPECT_TRUE(protocol.dispatched.empty()) << c.name;
    }
  }
}

// Bytes beside the text are one more argument in base64 as a page writes
// it: never a second value for "bytes", never for arguments that are not an
// object, never past the checks of the caller.
TEST(PageMessage, BytesBesideTheTextAreRefusedWhereTheyCannotBelong) {
  struct Case {
    const char* message;
    const char* base64;
    bool own_page;
    const char* answer;
  };
  const Case cases[] = {
      {R"({"cmd":"save_local_file","args":{"filename":"a","bytes":[1,2]}})", "AQI=", true, "Message invalide."},
      {R"({"cmd":"save_local_file","args":{"filename":"a","bytes":null}})", "AQI=", true, "Message invalide."},
      {R"({"cmd":"save_local_file","args":{"bytes":"x","filename":"a"}})", "AQI=", true, "Message invalide."},
      {R"({"cmd":"save_local_file","args":[1,2]})", "AQI=", true, "Message invalide."},
      {R"({"cmd":"save_local_file","args":"bytes"})", "AQI=", true, "Message invalide."},
      {R"({"cmd":"save_local_file"})", "AQI=", true, "Message invalide."},
      {R"(not json)", "AQI=", true, "Message invalide."},
      {R"({"cmd":"save_local_file","args":{"filename":"a"}})", "AQI=", false, "Origine refusée."},
      // Not base64 as a page writes it.
      {R"({"cmd":"save_local_file","args":{}})", "AQI", true, "Message invalide."},
      {R"({"cmd":"save_local_file","args":{}})", "AQ==AQ==", true, "Message invalide."},
      {R"({"cmd":"save_local_file","args":{}})", "AQ=I", true, "Message invalide."},
      {R"({"cmd":"save_local_file","args":{}})", "====", true, "Message invalide."},
      {R"({"cmd":"save_local_file","args":{}})", "AQ I", true, "Message invalide."},
      {R"({"cmd":"save_local_file","args":{}})", "AQI=\n", true, "Message invalide."},
      {R"({"cmd":"save_local_file","args":{}})", "AQ-_", true, "Message invalide."},
      {R"({"cmd":"save_local_file","args":{}})", "AR==", true, "Message invalide."},  // bits past the byte
      {R"({"cmd":"save_local_file","args":{}})", "AQJ=", true, "Message invalide."},
  };
  for (const auto& c : cases) {
    Protocol protocol;
    auto [ok, answer] = protocol.send(c.message, "main", c.own_page, c.base64);
    EXPECT_FALSE(ok) << c.message << " " << c.base64;
    EXPECT_EQ(answer, c.answer) << c.message << " " << c.base64;
    EXPECT_TRUE(protocol.dispatched.empty()) << c.message;
  }
  // The shell's operations take no bytes and run as without them; a window
  // other than the program's two is still refused.
  Protocol protocol;
  EXPECT_EQ(protocol.send(R"({"cmd":"window:title","args":{}})", "main", true, "AQI=").second, "\"Corvalen\"");
  EXPECT_EQ(protocol.send(R"({"cmd":"window:title","args":{}})", "elsewhere", true, "AQI=").second,
            "Opération non autorisée : window:title");
}

TEST(PageMessage, RepeatedMembersKeepTheLastOne) {
  struct Case {
    const char* args;
    std::optional<std::string> bytes;
    const char* object;
  };
  const Case cases[] = {
      {R"({"bytes":[1],"bytes":[2,3]})", "\x02\x03", R"({"bytes":null})"},
      {R"({"bytes":[1],"bytes":"x"})", std::nullopt, R"({"bytes":"x"})"},
      {R"({"bytes":[300],"bytes":[4]})", "\x04", R"({"bytes":null})"},
      {R"({"bytes":[1],"bytes":[300]})", std::nullopt, R"({"bytes":[300]})"},
      {R"({"bytes":[]})", "", R"({"bytes":null})"},
      {R"({"nested":{"bytes":[1]}})", std::nullopt, R"({"nested":{"bytes":[1]}})"},
      {R"([1,2])", std::nullopt, R"([1,2])"},
  };
  for (const auto& c : cases) {
    auto args = read_command_args(c.args);
    ASSERT_TRUE(args) << c.args;
    EXPECT_EQ(args->bytes, c.bytes) << c.args;
    EXPECT_EQ(json::write(args->object), c.object) << c.args;
  }
  auto message = read_page_message(R"({"cmd":"a","cmd":"b","args":{"x":1},"args":{"y":2}})");
  ASSERT_TRUE(message);
  EXPECT_EQ(message->command, "b");
  EXPECT_EQ(json::write(message->args.object), R"({"y":2})");
}

TEST(PageMessage, NestingIsLimitedAsForAnyJson) {
  auto nested = [](int levels) {
    return R"({"cmd":"x","args":{"data":)" + std::string(levels, '[') + std::string(levels, ']') + "}}";
  };
  EXPECT_TRUE(read_page_message(nested(125)));
  EXPECT_FALSE(read_page_message(nested(126)));
}

}  // namespace
}  // namespace corvalen

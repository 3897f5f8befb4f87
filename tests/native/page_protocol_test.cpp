/*
 * Tests the page message protocol by feeding raw text through handle_page_message with a fake
 * window and checking the single answer each message gets. The Protocol harness stands in for the
 * dispatcher: it accepts only the names in its command list and answers those with a fixed string.
 * That lets each case show whether a message reached a program command, was answered by a built-in
 * shell operation, or was refused. Later tests call read_command_args and read_page_message
 * directly to check repeated members, byte arrays and nesting depth.
 */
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
  std::vector<Invocation> dispatched;
  std::vector<std::string> commands = {"show_main", "save_local_file"};

  // A new RecordingReply per call lets the answer count be checked per message. The lambda
  // captures the harness by reference, so accepted calls accumulate in `dispatched` across sends.
  // Messages default to the "main" window and to the program's own page.
  std::pair<bool, std::string> send(std::string_view text, std::string_view label = "main", bool own_page = true) {
    auto reply = std::make_shared<RecordingReply>();
    handle_page_message(text, PageCaller{label, own_page, window}, reply, [&](Invocation call) {
      // Returning false hands the name back as not a command, which the cases expect to produce
      // "Commande inconnue" rather than a dispatch.
      if (std::find(commands.begin(), commands.end(), call.command) == commands.end()) return false;
      call.reply->resolve("\"dispatched\"");
      dispatched.push_back(std::move(call));
      return true;
    });
    // Checked before wait() so that every path, refusals and parse failures included, must answer
    // exactly once.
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
  // Each row gives a message, whether it should succeed, and the exact answer text. Errors come
  // back as plain text, while successes come back as JSON.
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
  // A fresh harness per case keeps window flags and recorded dispatches from leaking between rows.
  for (const auto& c : cases) {
    Protocol protocol;
    // Only Visible is set, so is_visible answers true while start_dragging fails, because
    // button_pressed stays false.
    protocol.window.flags[Flag::Visible] = true;
    auto [ok, answer] = protocol.send(c.message);
    EXPECT_EQ(ok, c.ok) << c.message;
    EXPECT_EQ(answer, c.answer) << c.message;
  }
}

TEST(PageProtocol, OnlyTheEmbeddedClientOfTheTwoWindowsIsHeard) {
  Protocol protocol;
  // The origin is checked before parsing, so even text that is not JSON gets "Origine refusée."
  // instead of "Message invalide.", and nothing is dispatched.
  EXPECT_EQ(protocol.send(R"({"cmd":"show_main","args":{}})", "main", false).second, "Origine refusée.");
  EXPECT_EQ(protocol.send("not even json", "main", false).second, "Origine refusée.");
  EXPECT_TRUE(protocol.dispatched.empty());
  // Commands do not depend on the window; built-in operations only answer
  // the program's two windows.
  EXPECT_EQ(protocol.send(R"({"cmd":"app:name","args":{}})", "quick").second, "\"Corvalen\"");
  // "other" is neither of the two windows, so a built-in operation is refused there, while program
  // commands from "quick" still dispatch with its label.
  EXPECT_EQ(protocol.send(R"({"cmd":"app:name","args":{}})", "other").second, "Opération non autorisée : app:name");
  EXPECT_EQ(protocol.send(R"({"cmd":"show_main","args":{}})", "quick").second, "\"dispatched\"");
  ASSERT_EQ(protocol.dispatched.size(), 1u);
  EXPECT_EQ(protocol.dispatched[0].window_label, "quick");
}

TEST(PageProtocol, EveryAllowedOperationIsImplemented) {
  const auto names = builtin_operation_names();
  // The count pins the implemented set. Every name must also be allowed for both windows and
  // succeed when sent, so the allowed list and the implementations cannot drift apart.
  EXPECT_EQ(names.size(), 19u);
  for (auto name : names) {
    for (std::string_view label : {"main", "quick"}) EXPECT_TRUE(operation_allowed(label, name)) << name;
    Protocol protocol;
    // A pressed button lets start_dragging succeed. Every operation gets the same args, whose
    // "event" string satisfies event:listen and event:unlisten.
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
  // The title contains quotes, so the answer must escape them as a JSON string.
  EXPECT_EQ(protocol.send(R"({"cmd":"window:title","args":{}})").second, R"("Un \"titre\"")");
}

TEST(PageMessage, ArgumentsAreReadOnceWithTheBytesAsBytes) {
  Protocol protocol;
  // Members come in any order with surrounding whitespace and an unrelated "other" member. The
  // top-level "bytes" array [0,255,10] becomes the three raw bytes 00 FF 0A.
  auto [ok, answer] = protocol.send(
      " {\"other\":[1,{\"x\":2}], \"args\" : {\"filename\":\"a.csv\",\"bytes\":[0, 255,10],\"n\":{\"deep\":[true]}},"
      "\"cmd\":\"save_local_file\"} ");
  ASSERT_TRUE(ok) << answer;
  ASSERT_EQ(protocol.dispatched.size(), 1u);
  const Invocation& call = protocol.dispatched[0];
  EXPECT_EQ(call.command, "save_local_file");
  EXPECT_EQ(call.window_label, "main");
  ASSERT_TRUE(call.args.bytes.has_value());
  EXPECT_EQ(*call.args.bytes, std::string("\x00\xFF\n", 3));
  // The object keeps "bytes" as null once extracted, and it is written with keys sorted (bytes,
  // filename, n) although the input order was filename, bytes, n.
  EXPECT_EQ(json::write(call.args.object), R"({"bytes":null,"filename":"a.csv","n":{"deep":[true]}})");
}

TEST(PageMessage, RepeatedMembersKeepTheLastOne) {
  struct Case {
    const char* args;
    std::optional<std::string> bytes;
    const char* object;
  };
  // Only the last "bytes" member counts. [300] is out of byte range, so when it comes last no
  // bytes are taken and the array stays in the object. A nested "bytes" and a top-level array are
  // left untouched.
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
  // Whole messages follow the same rule: the last "cmd" and the last "args" win.
  auto message = read_page_message(R"({"cmd":"a","cmd":"b","args":{"x":1},"args":{"y":2}})");
  ASSERT_TRUE(message);
  EXPECT_EQ(message->command, "b");
  EXPECT_EQ(json::write(message->args.object), R"({"y":2})");
}

TEST(PageMessage, NestingIsLimitedAsForAnyJson) {
  // The message and args objects add two levels, so 125 arrays reach depth 127 and are accepted,
  // while 126 arrays reach depth 128 and are rejected.
  auto nested = [](int levels) {
    return R"({"cmd":"x","args":{"data":)" + std::string(levels, '[') + std::string(levels, ']') + "}}";
  };
  EXPECT_TRUE(read_page_message(nested(125)));
  EXPECT_FALSE(read_page_message(nested(126)));
}

}  // namespace
}  // namespace corvalen

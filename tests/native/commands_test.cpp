/*
 * Tests the command dispatcher: which names it takes, how it checks arguments before a command
 * body runs, which commands answer on the calling thread and which on the task runtime, and how
 * failures and unavailable state reach the caller. The Started fixture runs setup_app. Its call
 * helper sends one invocation with a fresh RecordingReply. Its answer helper also requires the
 * name to be taken and then blocks until the reply arrives. Tests that need an unstarted app use
 * TestApp directly, and the poisoning tests mark a lock in the shared state to check the text each
 * command answers.
 */
#include "commands.h"

#include <gtest/gtest.h>

#include <future>

#include "fakes.h"
#include "startup.h"

namespace corvalen {
namespace {

using testing::RecordingReply;
using testing::TestApp;

struct Started : TestApp {
  // setup_app is checked with EXPECT rather than ASSERT, so a failed setup still lets the test
  // body run and report its own failures.
  Started() { EXPECT_TRUE(setup_app(app)); }

  // Dispatches and reports whether the name was taken, and the reply.
  std::pair<bool, std::shared_ptr<RecordingReply>> call(const std::string& name, const std::string& args,
                                                        const std::string& window = "main") {
    // Each call gets its own reply, so answers() counts only this invocation's responses.
    auto reply = std::make_shared<RecordingReply>();
    // dispatch_command returns false for a name it does not take; NamesMustMatchExactly requires
    // the reply to stay unanswered in that case.
    bool handled = dispatch_command(app, testing::invocation(name, args, window, reply));
    return {handled, reply};
  }
  std::pair<bool, std::string> answer(const std::string& name, const std::string& args,
                                      const std::string& window = "main") {
    // Fails the test if the name was not taken, then blocks in wait() until the command answers,
    // which for task commands means until the task runtime has run it.
    auto [handled, reply] = call(name, args, window);
    EXPECT_TRUE(handled) << name;
    return reply->wait();
  }
};

// Only a failed answer whose text contains "argument" counts as a refusal; other failures, such as
// a resize_widget from the main window, do not, so non-refused table rows may still fail for their
// own reasons.
bool is_argument_refusal(const std::pair<bool, std::string>& answer) {
  return !answer.first && answer.second.find("argument") != std::string::npos;
}

TEST(Dispatch, NamesMustMatchExactly) {
  Started t;
  // Case, surrounding spaces, a hyphen, a prefix, an extra letter, the empty name and an
  // unregistered event name are all unhandled. The last name is built with length 13 so its
  // trailing NUL is part of the string, which would equal "offline_read" if compared as a C
  // string.
  for (const std::string& name :
       {std::string("Show_main"), std::string("show_main "), std::string(" show_main"), std::string("SHOW_MAIN"),
        std::string("show-main"), std::string(""), std::string("show_mai"), std::string("show_mainx"),
        std::string("event:listen"), std::string("offline_read\0", 13)}) {
    auto [handled, reply] = t.call(name, "{}");
    EXPECT_FALSE(handled) << "'" << name << "'";
    // An unhandled name must leave the reply without any answer, not even a failure.
    EXPECT_EQ(reply->answers(), 0) << name;
  }
  // No window action ran, so none of the near-miss names reached show_main.
  EXPECT_TRUE(t.shell.window_calls.empty());
}

// One row of the argument table: name becomes the test suffix, refused says whether an argument
// refusal is expected, and key is read only when refused is true.
struct ArgumentCase {
  const char* name;
  const char* command;
  const char* args;
  bool refused;
  const char* key;  // the key named by the refusal
};

class Arguments : public ::testing::TestWithParam<ArgumentCase> {};

// For a refusal, the text must name both the command and the key between guillemets with spaces,
// e.g. "« serverUrl »" for configure_server called with "{}".
TEST_P(Arguments, CheckedBeforeTheBodyRuns) {
  const auto& c = GetParam();
  Started t;
  auto result = t.answer(c.command, c.args);
  EXPECT_EQ(is_argument_refusal(result), c.refused) << c.args << " → " << result.second;
  if (c.refused) {
    EXPECT_NE(result.second.find(c.command), std::string::npos) << result.second;
    EXPECT_NE(result.second.find(std::string("« ") + c.key + " »"), std::string::npos) << result.second;
  }
}

// Rules the rows pin down. Keys are case-sensitive. An optional key may be absent or null but not
// another type, and extra keys are ignored. data must be present but may be null. revision must be
// a plain non-negative integer literal from 0 to 18446744073709551615, so 3.0, 1e2, -1 and 2^64
// are refused. height accepts a fraction. bytes must be integers from 0 to 255. With several bad
// keys, path is the one named.
INSTANTIATE_TEST_SUITE_P(
    Table, Arguments,
    ::testing::Values(
        ArgumentCase{"configure_missing", "configure_server", "{}", true, "serverUrl"},
        ArgumentCase{"configure_number", "configure_server", R"({"serverUrl":5})", true, "serverUrl"},
        ArgumentCase{"configure_null", "configure_server", R"({"serverUrl":null})", true, "serverUrl"},
        ArgumentCase{"configure_case", "configure_server", R"({"serverurl":"x"})", true, "serverUrl"},
        ArgumentCase{"api_without_body", "api_request", R"({"path":"/x","method":"GET","idempotencyKey":"k"})", false,
                     ""},
        ArgumentCase{"api_body_null", "api_request", R"({"path":"/x","method":"GET","body":null,"idempotencyKey":"k"})",
                     false, ""},
        ArgumentCase{"api_body_object", "api_request", R"({"path":"/x","method":"GET","body":{},"idempotencyKey":"k"})",
                     true, "body"},
        ArgumentCase{"api_missing_key", "api_request", R"({"path":"/x","method":"GET"})", true, "idempotencyKey"},
        ArgumentCase{"api_first_refused_named", "api_request", R"({"method":1})", true, "path"},
        ArgumentCase{"write_without_data", "offline_write", R"({"personal":true,"revision":0,"notify":false})", true,
                     "data"},
        ArgumentCase{"write_data_null", "offline_write", R"({"personal":true,"revision":0,"data":null,"notify":false})",
                     false, ""},
        ArgumentCase{"revision_fraction", "offline_write",
                     R"({"personal":true,"revision":3.0,"data":null,"notify":false})", true, "revision"},
        ArgumentCase{"revision_negative", "offline_write",
                     R"({"personal":true,"revision":-1,"data":null,"notify":false})", true, "revision"},
        ArgumentCase{"revision_exponent", "offline_write",
                     R"({"personal":true,"revision":1e2,"data":null,"notify":false})", true, "revision"},
        ArgumentCase{"revision_string", "offline_write",
                     R"({"personal":true,"revision":"3","data":null,"notify":false})", true, "revision"},
        ArgumentCase{"revision_2_64", "offline_write",
                     R"({"personal":true,"revision":18446744073709551616,"data":null,"notify":false})", true,
                     "revision"},
        ArgumentCase{"revision_max", "offline_write",
                     R"({"personal":true,"revision":18446744073709551615,"data":null,"notify":false})", false, ""},
        ArgumentCase{"notify_missing", "offline_write", R"({"personal":true,"revision":0,"data":1})", true, "notify"},
        ArgumentCase{"personal_string", "offline_read", R"({"personal":"true"})", true, "personal"},
        ArgumentCase{"height_string", "resize_widget", R"({"height":"300"})", true, "height"},
        ArgumentCase{"height_fraction", "resize_widget", R"({"height":300.5})", false, ""},
        ArgumentCase{"local_number", "set_local_mode", R"({"local":1})", true, "local"},
        ArgumentCase{"language_missing", "set_language", R"({"lang":"fr"})", true, "language"},
        ArgumentCase{"bytes_ok", "save_local_file", R"({"filename":"a/b","bytes":[0,255]})", false, ""},
        ArgumentCase{"bytes_256", "save_local_file", R"({"filename":"a","bytes":[256]})", true, "bytes"},
        ArgumentCase{"bytes_negative", "save_local_file", R"({"filename":"a","bytes":[-1]})", true, "bytes"},
        ArgumentCase{"bytes_fraction", "save_local_file", R"({"filename":"a","bytes":[1.0]})", true, "bytes"},
        ArgumentCase{"bytes_text", "save_local_file", R"({"filename":"a","bytes":"abc"})", true, "bytes"},
        ArgumentCase{"download_missing", "download_file", R"({"path":"/api/v1/x"})", true, "filename"},
        ArgumentCase{"extra_keys_ignored", "get_connection", R"({"anything":[1,2,3]})", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Each of these answers before dispatch_command returns, so answers() is 1 with no wait.
// resize_widget from "main" counts too: its failure is also answered synchronously.
TEST(Dispatch, MainThreadCommandsAnswerBeforeReturning) {
  Started t;
  for (auto [name, args] : std::vector<std::pair<std::string, std::string>>{{"get_connection", "{}"},
                                                                            {"set_language", R"({"language":"xx"})"},
                                                                            {"set_local_mode", R"({"local":false})"},
                                                                            {"resize_widget", R"({"height":300})"},
                                                                            {"show_main", "{}"},
                                                                            {"toggle_widget", "{}"}}) {
    auto [handled, reply] = t.call(name, args);
    ASSERT_TRUE(handled);
    EXPECT_EQ(reply->answers(), 1) << name;
  }
}

TEST(Dispatch, TaskCommandsRunOnTheTaskRuntime) {
  Started t;
  std::promise<void> release;
  // A shared_future is needed because the std::function holding the lambda must be copyable, and
  // std::future is move-only.
  auto released = release.get_future().share();
  // The keychain fake blocks until release is set. Had configure_server run on this thread,
  // dispatch_command would never return, because set_value only comes after it.
  t.keychain.before_answer = [released] { released.wait(); };
  auto [handled, reply] = t.call("configure_server", R"({"serverUrl":"https://a.example"})");
  ASSERT_TRUE(handled);
  EXPECT_EQ(reply->answers(), 0);  // waiting on the keychain, off this thread
  release.set_value();
  // A command that succeeds with no value answers the JSON text "null".
  EXPECT_EQ(reply->wait(), (std::pair<bool, std::string>{true, "null"}));
  EXPECT_EQ(reply->answers(), 1);
}

// widget is true only for the exact window label "quick"; "Quick" yields false, so the label
// comparison is case-sensitive. With no sign-in, authenticated stays false.
TEST(Dispatch, ConnectionKnowsTheCallingWindow) {
  Started t;
  EXPECT_EQ(
      t.answer("get_connection", "{}", "quick"),
      (std::pair<bool, std::string>{
          true,
          R"({"serverUrl":"http://127.0.0.1:8080","authenticated":false,"persistent":true,"widget":true,"local":false})"}));
  EXPECT_EQ(
      t.answer("get_connection", "{}", "main").second,
      R"({"serverUrl":"http://127.0.0.1:8080","authenticated":false,"persistent":true,"widget":false,"local":false})");
  EXPECT_NE(t.answer("get_connection", "{}", "Quick").second.find(R"("widget":false)"), std::string::npos);
}

// A failure's text is the message alone, with no prefix or wrapper. "FR" passes the argument check
// and is refused by the command body itself.
TEST(Dispatch, FailuresArriveAsTheBareMessage) {
  Started t;
  EXPECT_EQ(t.answer("set_language", R"({"language":"FR"})"),
            (std::pair<bool, std::string>{false, "Langue invalide."}));
  EXPECT_EQ(t.answer("resize_widget", R"({"height":300})", "main"),
            (std::pair<bool, std::string>{false, "Cette commande est réservée au mini chronomètre."}));
}

TEST(Dispatch, CommandsThatNeedTheStateWaitForIt) {
  // Without setup_app, the state-dependent commands are still taken (dispatch returns true) but
  // answer a failure. The args carry both serverUrl and language so each command passes its own
  // argument check. show_main needs no state and succeeds.
  TestApp t;  // setup_app has not run
  for (const char* name : {"get_connection", "configure_server", "clear_session", "set_language"}) {
    auto reply = std::make_shared<RecordingReply>();
    ASSERT_TRUE(
        dispatch_command(t.app, testing::invocation(name, R"({"serverUrl":"x","language":"fr"})", "main", reply)));
    EXPECT_FALSE(reply->wait().first) << name;
  }
  auto reply = std::make_shared<RecordingReply>();
  ASSERT_TRUE(dispatch_command(t.app, testing::invocation("show_main", "{}", "main", reply)));
  EXPECT_TRUE(reply->wait().first);
}

TEST(Dispatch, PoisonedSessionLockAnswersItsText) {
  Started t;
  // Every command that takes credentials_lock, including set_local_mode and watch_events, must
  // answer this text rather than throw or hang once the lock is poisoned.
  t.app.state->credentials_lock.poison();
  for (auto [name, args] :
       std::vector<std::pair<std::string, std::string>>{{"get_connection", "{}"},
                                                        {"configure_server", R"({"serverUrl":"https://a.example"})"},
                                                        {"clear_session", "{}"},
                                                        {"set_local_mode", R"({"local":true})"},
                                                        {"set_language", R"({"language":"de"})"},
                                                        {"watch_events", "{}"}}) {
    EXPECT_EQ(t.answer(name, args), (std::pair<bool, std::string>{false, "Session indisponible."})) << name;
  }
  // The program goes on: commands without the lock still work.
  EXPECT_TRUE(t.answer("show_main", "{}").first);
}

TEST(Dispatch, PoisonedEventSlotAnswersItsText) {
  Started t;
  // Only the command that takes event_task, watch_events, reports the poisoned slot, with its own
  // text distinct from the session one.
  t.app.state->event_task.poison();
  EXPECT_EQ(t.answer("watch_events", "{}"), (std::pair<bool, std::string>{false, "Connexion indisponible."}));
  // Stopping the stream never fails on that lock.
  EXPECT_TRUE(t.answer("set_local_mode", R"({"local":true})").first);
}

}  // namespace
}  // namespace corvalen

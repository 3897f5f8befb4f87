/*
 * Tests setup_app and the second-instance handler on a TestApp. They cover the owner-only data
 * directory, reading connection.json, building the tray, shortcut and web locale, and starting a
 * keychain restore when a member is remembered. The restore runs in the background, so tests that
 * expect it poll with eventually until a session-changed event appears. Tests that expect no
 * restore sleep briefly and then check that the keychain saw no call.
 */
#include "startup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app_config.h"
#include "fakes.h"
#include "tray.h"

namespace corvalen {
namespace {

using testing::TestApp;

// Polls up to 500 times, 10 ms apart (about 5 s), then checks once more so a late success still
// counts.
template <typename F>
bool eventually(F condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

Credentials session_of(App& app) { return **app.state->credentials_lock.lock(); }

// Creates the directory first so the file can be written as if from a previous run, before
// setup_app reads it.
void write_preferences_file(TestApp& t, const std::string& text) {
  std::filesystem::create_directories(*t.shell.dir);
  testing::write_file(*t.shell.dir / "connection.json", text);
}

// On a first launch the directory gets mode 0700 and no file is written. The session keeps its
// defaults and is persistent. The tray, the single shortcut and the fr-FR locale are set up in
// French.
TEST(Startup, FirstLaunchCreatesAnOwnerOnlyDirectoryAndStartsSignedOut) {
  TestApp t;
  ASSERT_TRUE(setup_app(t.app));
  EXPECT_EQ(testing::mode_of(*t.shell.dir), 0700u);
  EXPECT_FALSE(std::filesystem::exists(*t.shell.dir / "connection.json"));
  auto session = session_of(t.app);
  EXPECT_EQ(session.server_url, DEFAULT_SERVER_URL);
  EXPECT_EQ(session.language, "");
  EXPECT_FALSE(session.member_id);
  EXPECT_FALSE(session.token);
  EXPECT_TRUE(session.persistent);
  EXPECT_FALSE(session.local);
  EXPECT_EQ(t.app.state->preferences_path, *t.shell.dir / "connection.json");

  ASSERT_TRUE(t.shell.tray);
  EXPECT_EQ(t.shell.tray->id, "corvalen");
  EXPECT_EQ(t.shell.tray->tooltip, "Corvalen — Votre temps par projet");
  EXPECT_TRUE(t.shell.tray->menu_on_left_click);
  EXPECT_EQ(t.shell.tray->menu.items[0].text, "Ouvrir Corvalen");
  EXPECT_EQ(t.shell.shortcuts, std::vector<std::string>{"CommandOrControl+Alt+M"});
  EXPECT_EQ(t.shell.web_locales, std::vector<std::string>{"fr-FR"});
  // No remembered member: the keychain is not read.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(t.keychain.calls.empty());
}

// A directory left at 0755 is set back to 0700.
TEST(Startup, LooserDirectoryIsSetBackToOwnerOnly) {
  TestApp t;
  std::filesystem::create_directories(*t.shell.dir);
  ::chmod(t.shell.dir->c_str(), 0755);
  ASSERT_TRUE(setup_app(t.app));
  EXPECT_EQ(testing::mode_of(*t.shell.dir), 0700u);
}

// Startup fails when a file blocks the directory path, and also when the shell gives no directory.
TEST(Startup, DirectoryThatCannotBeMadeEndsStartUp) {
  TestApp t;
  testing::write_file(t.dir.path() / "blocker", "a file where a folder should be");
  t.shell.dir = t.dir.path() / "blocker" / "com.corvalen.desktop";
  EXPECT_FALSE(setup_app(t.app));
  t.shell.dir.reset();
  EXPECT_FALSE(setup_app(t.app));
}

// The stored address is normalised the same way configure_server does it. The token is then read
// under that normalised origin. The saved language en gives the English menu and en-GB.
TEST(Startup, RememberedMemberRestoresTheStoredSession) {
  TestApp t;
  write_preferences_file(t,
                         R"({"serverUrl":"HTTPS://Team.Example:443/","memberId":"m-7","local":false,"language":"en"})");
  t.keychain.store("https://team.example", "stored-token");
  ASSERT_TRUE(setup_app(t.app));
  ASSERT_TRUE(eventually([&] { return t.shell.count("session-changed") == 1; }));
  auto session = session_of(t.app);
  EXPECT_EQ(session.server_url, "https://team.example");
  EXPECT_EQ(session.member_id, "m-7");
  EXPECT_EQ(session.token, "stored-token");
  EXPECT_TRUE(session.persistent);
  EXPECT_EQ(session.language, "en");
  EXPECT_EQ(t.shell.tray->menu.items[0].text, "Open Corvalen");
  EXPECT_EQ(t.shell.web_locales, std::vector<std::string>{"en-GB"});
}

// No keychain read, token or event happens when local is true, memberId is null or memberId is
// absent.
TEST(Startup, NoRestoreInPersonalSpaceOrWithoutMember) {
  for (const char* text :
       {R"({"serverUrl":"https://a.example","memberId":"m","local":true})",
        R"({"serverUrl":"https://a.example","memberId":null})", R"({"serverUrl":"https://a.example"})"}) {
    TestApp t;
    write_preferences_file(t, text);
    t.keychain.store("https://a.example", "tok");
    ASSERT_TRUE(setup_app(t.app));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(t.keychain.calls.empty()) << text;
    EXPECT_FALSE(session_of(t.app).token) << text;
    EXPECT_EQ(t.shell.count("session-changed"), 0u) << text;
  }
}

// An HTTP address to a network host is refused and replaced by the default. The member and the
// language are kept, and the restore reads under the default address.
TEST(Startup, RefusedAddressFallsBackButKeepsTheOtherSettings) {
  TestApp t;
  write_preferences_file(t, R"({"serverUrl":"http://192.168.1.20:8080","memberId":"m","local":false,"language":"de"})");
  ASSERT_TRUE(setup_app(t.app));
  ASSERT_TRUE(eventually([&] { return t.shell.count("session-changed") == 1; }));
  auto session = session_of(t.app);
  EXPECT_EQ(session.server_url, DEFAULT_SERVER_URL);
  EXPECT_EQ(session.member_id, "m");
  EXPECT_EQ(session.language, "de");
  EXPECT_EQ(t.keychain.calls, std::vector<std::string>{"read " + std::string(DEFAULT_SERVER_URL)});
  EXPECT_EQ(t.shell.tray->menu.items[0].text, "Corvalen öffnen");
  EXPECT_EQ(t.shell.web_locales, std::vector<std::string>{"de-DE"});
}

// Invalid JSON counts as no preferences, and the file is not rewritten.
TEST(Startup, UnreadablePreferencesAreNoneAndLeftUntouched) {
  TestApp t;
  const std::string garbage = "{not json";
  write_preferences_file(t, garbage);
  ASSERT_TRUE(setup_app(t.app));
  auto session = session_of(t.app);
  EXPECT_EQ(session.server_url, DEFAULT_SERVER_URL);
  EXPECT_EQ(session.language, "");
  EXPECT_EQ(testing::read_file(*t.shell.dir / "connection.json"), garbage);
  EXPECT_EQ(t.shell.tray->menu.items[0].text, "Ouvrir Corvalen");
}

// An unknown language is kept in the session, but the menu falls back to French.
TEST(Startup, UnknownLanguageGivesFrenchMenu) {
  TestApp t;
  write_preferences_file(t, R"({"serverUrl":"https://a.example","language":"it"})");
  ASSERT_TRUE(setup_app(t.app));
  EXPECT_EQ(t.shell.tray->menu.items[2].text, "Quitter (le temps reste enregistré)");
  EXPECT_EQ(session_of(t.app).language, "it");
}

// A shortcut that is already taken does not stop startup; a tray failure does.
TEST(Startup, TakenShortcutIsIgnoredButTrayFailureEndsStartUp) {
  {
    TestApp t;
    t.shell.shortcut_taken = true;
    EXPECT_TRUE(setup_app(t.app));
  }
  {
    TestApp t;
    t.shell.tray_fails = true;
    EXPECT_FALSE(setup_app(t.app));
  }
}

// A failing keychain at restore still sends the event, with no token and a session that is not
// persistent.
TEST(Startup, KeychainFailureAtRestoreLeavesNoTokenAndNotPersistent) {
  TestApp t;
  write_preferences_file(t, R"({"serverUrl":"https://a.example","memberId":"m"})");
  t.keychain.failing = true;
  ASSERT_TRUE(setup_app(t.app));
  ASSERT_TRUE(eventually([&] { return t.shell.count("session-changed") == 1; }));
  auto session = session_of(t.app);
  EXPECT_FALSE(session.token);
  EXPECT_FALSE(session.persistent);
}

// The arguments and directory of the second instance are ignored. The main window is shown,
// unminimized and focused, in that order.
TEST(Startup, SecondInstanceShowsTheMainWindow) {
  TestApp t;
  ASSERT_TRUE(setup_app(t.app));
  t.shell.visible["main"] = false;
  handle_second_instance(t.app, {"--anything"}, "/somewhere");
  EXPECT_TRUE(t.shell.visible["main"]);
  EXPECT_EQ(t.shell.window_calls, (std::vector<std::string>{"show main", "unminimize main", "focus main"}));
}

}  // namespace
}  // namespace corvalen

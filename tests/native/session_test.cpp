/*
 * Tests the session commands on a started test app: changing the server address, signing out,
 * local mode, language, resizing the mini timer, restoring a stored token and trimming white
 * space. Each test builds a Started fixture, which runs setup_app and then edits the shared
 * credentials record directly under credentials_lock to set up a signed-in or local state. Results
 * are checked in three places: the credentials copy, the preferences file on disk, and what the
 * fake shell and keychain recorded. Several tests make the keychain fail, throw or run a callback
 * before it answers, so the session can change while a read is in flight.
 */
#include "session.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app_config.h"
#include "fakes.h"
#include "relay.h"
#include "startup.h"

namespace corvalen {
namespace {

using testing::TestApp;

// Fixture that starts the app in its constructor. Its helpers read and write the same credentials
// record the commands use, always through credentials_lock.
struct Started : TestApp {
  Started() { EXPECT_TRUE(setup_app(app)); }
  // Returns a copy taken under the lock, so later changes to the session are not seen through it.
  Credentials session() { return **app.state->credentials_lock.lock(); }
  // Writes straight into the record, with no keychain call, no file write and no event. Tests that
  // start signed in therefore begin with an empty call log. The default origin is the loopback
  // address used by most tests, and the member is always m-1.
  void sign_in(const std::string& token, const std::string& origin = "http://127.0.0.1:8080") {
    auto record = app.state->credentials_lock.lock();
    (*record)->server_url = origin;
    (*record)->token = token;
    (*record)->member_id = "m-1";
  }
  std::string preferences() { return testing::read_file(app.state->preferences_path); }
  bool has_preferences() { return std::filesystem::exists(app.state->preferences_path); }
};

TEST(ConfigureServer, TrimsAndStoresTheBareOrigin) {
  Started t;
  (*t.app.state->credentials_lock.lock())->language = "de";
  // Leading and trailing Unicode spaces, the scheme and host case, the default port 443 and the
  // trailing slash are all removed, so only the bare origin is kept.
  ASSERT_TRUE(configure_server(t.app, "\u00a0 \t HTTPS://Team.Example:443/ \u3000\n"));
  // The language set before the call is written back unchanged. memberId is null because
  // configuring a server clears the member.
  EXPECT_EQ(t.preferences(), R"({"serverUrl":"https://team.example","memberId":null,"local":false,"language":"de"})");
  auto session = t.session();
  EXPECT_EQ(session.server_url, "https://team.example");
  EXPECT_EQ(session.language, "de");
  EXPECT_FALSE(session.token);
  EXPECT_FALSE(session.member_id);
  EXPECT_TRUE(session.persistent);
  EXPECT_FALSE(session.local);
  // Exactly one session-changed event is sent, with null as its payload.
  EXPECT_EQ(t.shell.take_events(), (std::vector<testing::Event>{{"session-changed", "null"}}));
}

TEST(ConfigureServer, InvalidAddressesChangeNothing) {
  Started t;
  // An address without a scheme and a plain HTTP address to a host that is not this computer are
  // refused, each with its own message. Nothing is written, announced or read from the keychain.
  EXPECT_EQ(configure_server(t.app, "team.example").error(), "Adresse du serveur invalide.");
  EXPECT_EQ(configure_server(t.app, "http://team.example").error(),
            "Utilisez l’adresse HTTPS du serveur, sans chemin. HTTP est accepté uniquement sur cet ordinateur.");
  EXPECT_FALSE(t.has_preferences());
  EXPECT_TRUE(t.shell.take_events().empty());
  EXPECT_TRUE(t.keychain.calls.empty());
}

TEST(ConfigureServer, RefusedWhileSignedIn) {
  Started t;
  t.sign_in("tok");
  // While a token is held, a server change is refused. The file, the address, the token and the
  // keychain are all left as they were.
  EXPECT_EQ(configure_server(t.app, "https://other.example").error(), "Déconnectez-vous avant de changer de serveur.");
  EXPECT_FALSE(t.has_preferences());
  EXPECT_EQ(t.session().server_url, DEFAULT_SERVER_URL);
  EXPECT_EQ(t.session().token, "tok");
  EXPECT_TRUE(t.keychain.calls.empty());
}

// A token already stored for the new origin is read once and becomes the session token. The change
// also clears member_id and local.
TEST(ConfigureServer, TakesUpAStoredTokenAtOnce) {
  Started t;
  (*t.app.state->credentials_lock.lock())->local = true;
  (*t.app.state->credentials_lock.lock())->member_id = "old-member";
  t.keychain.store("https://team.example", "kept-token");
  ASSERT_TRUE(configure_server(t.app, "https://team.example"));
  auto session = t.session();
  EXPECT_EQ(session.token, "kept-token");
  EXPECT_TRUE(session.persistent);
  EXPECT_FALSE(session.member_id);
  EXPECT_FALSE(session.local);
  // The keychain item stays where it is; nothing else is touched.
  EXPECT_EQ(t.keychain.secret("https://team.example"), "kept-token");
  // The keychain sees a single read under the new origin, with no write or delete.
  EXPECT_EQ(t.keychain.calls, std::vector<std::string>{"read https://team.example"});
}

// Two ways the keychain can fail. When it answers with a failure, the change is accepted but the
// session is not persistent and has no token. When the keychain task itself throws, the change is
// refused and nothing is saved, changed or announced.
TEST(ConfigureServer, KeychainFailureMeansNotPersistentButAFailedTaskRefuses) {
  {
    Started t;
    t.keychain.failing = true;
    ASSERT_TRUE(configure_server(t.app, "https://team.example"));
    EXPECT_FALSE(t.session().persistent);
    EXPECT_FALSE(t.session().token);
  }
  {
    Started t;
    t.keychain.throwing = true;
    EXPECT_EQ(configure_server(t.app, "https://team.example").error(), "Le trousseau ne répond pas.");
    EXPECT_FALSE(t.has_preferences());
    EXPECT_EQ(t.session().server_url, DEFAULT_SERVER_URL);
    EXPECT_TRUE(t.shell.take_events().empty());
  }
}

// The preferences path points into a missing directory, so the save fails. Because the file is
// written before the session changes, the address stays at the default and no event is sent.
TEST(ConfigureServer, FileIsWrittenBeforeTheSessionChanges) {
  Started t;
  t.app.state->preferences_path = t.dir.path() / "missing" / "connection.json";
  EXPECT_EQ(configure_server(t.app, "https://team.example").error(), "Impossible d’enregistrer l’adresse du serveur.");
  EXPECT_EQ(t.session().server_url, DEFAULT_SERVER_URL);
  EXPECT_TRUE(t.shell.take_events().empty());
}

// before_answer signs in while configure_server waits on the keychain. The command's result
// replaces that sign-in: the new address is kept and the late token is gone.
TEST(ConfigureServer, ASignInDuringTheKeychainReadIsReplaced) {
  Started t;
  t.keychain.before_answer = [&] { t.sign_in("late-token"); };
  ASSERT_TRUE(configure_server(t.app, "https://team.example"));
  EXPECT_EQ(t.session().server_url, "https://team.example");
  EXPECT_FALSE(t.session().token);
}

// Signing out while already signed out succeeds, with no event and no keychain call.
TEST(ClearSession, SignedOutAnswersWithoutEvent) {
  Started t;
  ASSERT_TRUE(forget(t.app));
  EXPECT_TRUE(t.shell.take_events().empty());
  EXPECT_TRUE(t.keychain.calls.empty());
}

// Only the keychain item of the current origin is deleted; the item stored for another origin
// stays.
TEST(ClearSession, SignedInDropsTokenAndItemOnce) {
  Started t;
  t.keychain.store("https://team.example", "tok");
  t.keychain.store("https://other.example", "other");
  t.sign_in("tok", "https://team.example");
  ASSERT_TRUE(forget(t.app));
  EXPECT_EQ(t.shell.take_events(), (std::vector<testing::Event>{{"session-changed", "null"}}));
  EXPECT_FALSE(t.keychain.secret("https://team.example"));
  EXPECT_EQ(t.keychain.secret("https://other.example"), "other");
  auto session = t.session();
  EXPECT_FALSE(session.token);
  EXPECT_EQ(session.member_id, "m-1");  // the remembered member survives a sign-out
  // Signing out writes no preferences file.
  EXPECT_FALSE(t.has_preferences());
}

// A throwing keychain does not block the sign-out: the token is cleared and one event is sent.
TEST(ClearSession, KeychainFailureIsIgnored) {
  Started t;
  t.sign_in("tok");
  t.keychain.throwing = true;
  ASSERT_TRUE(forget(t.app));
  EXPECT_FALSE(t.session().token);
  EXPECT_EQ(t.shell.count("session-changed"), 1u);
}

// Two threads sign out at the same moment. Both succeed, but only one finds the token, so there is
// one event and one delete.
TEST(ClearSession, TwoAtOnceFindOneToken) {
  Started t;
  t.keychain.store("http://127.0.0.1:8080", "tok");
  t.sign_in("tok");
  std::promise<void> go;
  // A shared future lets both threads wait on the same promise, so set_value releases them
  // together.
  auto start = go.get_future().share();
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&] {
      start.wait();
      ok += forget(t.app).ok();
    });
  go.set_value();
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(ok, 2);
  EXPECT_EQ(t.shell.count("session-changed"), 1u);
  EXPECT_EQ(t.keychain.calls, std::vector<std::string>{"delete http://127.0.0.1:8080"});
}

// forget_if_unchanged ends the session only when both the origin and the token in the copy match
// the current session.
TEST(ClearSession, OnlyTheSessionAnAnswerWasFor) {
  Started t;
  t.keychain.store("http://127.0.0.1:8080", "newer");
  t.sign_in("newer");
  // An answer to a request of an earlier session ends nothing.
  ASSERT_TRUE(forget_if_unchanged(t.app, SessionCopy{"http://127.0.0.1:8080", "older"}));
  // The same token under another origin also ends nothing.
  ASSERT_TRUE(forget_if_unchanged(t.app, SessionCopy{"https://other.example", "newer"}));
  EXPECT_EQ(t.session().token, "newer");
  EXPECT_TRUE(t.shell.take_events().empty());
  EXPECT_TRUE(t.keychain.calls.empty());
  // The same session is forgotten.
  ASSERT_TRUE(forget_if_unchanged(t.app, SessionCopy{"http://127.0.0.1:8080", "newer"}));
  EXPECT_FALSE(t.session().token);
  EXPECT_EQ(t.shell.count("session-changed"), 1u);
  EXPECT_FALSE(t.keychain.secret("http://127.0.0.1:8080"));
}

// Local mode keeps the token and saves every setting: memberId m-1 and an empty language come from
// sign_in and startup.
TEST(LocalMode, KeepsTheTokenSavesAndAnnounces) {
  Started t;
  t.sign_in("tok");
  ASSERT_TRUE(set_local_mode(t.app, true));
  EXPECT_TRUE(t.session().local);
  EXPECT_EQ(t.session().token, "tok");
  EXPECT_EQ(t.preferences(), R"({"serverUrl":"http://127.0.0.1:8080","memberId":"m-1","local":true,"language":""})");
  EXPECT_EQ(t.shell.count("session-changed"), 1u);
  ASSERT_TRUE(set_local_mode(t.app, true));  // the same value is set and announced again
  EXPECT_EQ(t.shell.count("session-changed"), 2u);
}

// A task stored in event_task is aborted and the slot is emptied.
TEST(LocalMode, StopsTheEventStream) {
  Started t;
  // The task sleeps 30 s, so it ends early only if set_local_mode aborts it.
  auto task = t.tasks.spawn([](TaskHandle& self) { self.sleep_for(std::chrono::seconds(30)); });
  **t.app.state->event_task.lock() = task;
  ASSERT_TRUE(set_local_mode(t.app, true));
  task->join();
  EXPECT_TRUE(task->aborted());
  EXPECT_FALSE(**t.app.state->event_task.lock());
}

// When the save fails, local mode is still set in memory, but the command returns an error and
// sends no event.
TEST(LocalMode, FailedSaveKeepsTheValueInMemoryWithoutEvent) {
  Started t;
  t.app.state->preferences_path = t.dir.path() / "missing" / "connection.json";
  EXPECT_EQ(set_local_mode(t.app, true).error(), "Impossible d’enregistrer les préférences.");
  EXPECT_TRUE(t.session().local);
  EXPECT_TRUE(t.shell.take_events().empty());
}

// Only the exact lowercase codes are accepted. Upper case, region tags, a trailing space and the
// empty string are refused, and the startup locale fr-FR is left alone.
TEST(Language, OnlyTheThreeCodes) {
  Started t;
  for (const char* code : {"FR", "fr-FR", "it", "", "en ", "De"}) {
    EXPECT_EQ(set_language(t.app, code).error(), "Langue invalide.") << code;
  }
  EXPECT_EQ(t.session().language, "");
  EXPECT_FALSE(t.has_preferences());
  EXPECT_EQ(t.shell.web_locales, std::vector<std::string>{"fr-FR"});
}

// Setting a language rebuilds the tray menu texts but keeps the tooltip text, saves the file and
// sends no session event. Each call adds a web locale: de gives de-DE, en gives en-GB and fr gives
// fr-FR.
TEST(Language, SavesAndRebuildsTheTrayMenu) {
  Started t;
  ASSERT_TRUE(set_language(t.app, "de"));
  EXPECT_EQ(t.session().language, "de");
  EXPECT_EQ(t.shell.tray->menu.items[1].text, "Mini-Zeitmessung anzeigen / ausblenden");
  EXPECT_EQ(t.shell.tray->tooltip, "Corvalen — Votre temps par projet");
  EXPECT_NE(t.preferences().find(R"("language":"de")"), std::string::npos);
  EXPECT_TRUE(t.shell.take_events().empty());
  // The date fields of the reloaded page follow.
  EXPECT_EQ(t.shell.web_locales, (std::vector<std::string>{"fr-FR", "de-DE"}));
  ASSERT_TRUE(set_language(t.app, "en"));
  ASSERT_TRUE(set_language(t.app, "fr"));
  EXPECT_EQ(t.shell.web_locales, (std::vector<std::string>{"fr-FR", "de-DE", "en-GB", "fr-FR"}));
}

// A broken menu returns an error after the language is already stored in memory and on disk. With
// no tray at all, the call succeeds and still saves.
TEST(Language, WithoutTrayOrWithBrokenMenu) {
  Started t;
  t.shell.menu_fails = true;
  EXPECT_EQ(set_language(t.app, "en").error(), "Menu indisponible.");
  EXPECT_EQ(t.session().language, "en");
  EXPECT_NE(t.preferences().find(R"("language":"en")"), std::string::npos);
  t.shell.tray.reset();
  EXPECT_TRUE(set_language(t.app, "de"));
  EXPECT_NE(t.preferences().find(R"("language":"de")"), std::string::npos);
}

// Only the window named quick can be resized. Its width stays at 365 and the asked height is
// clamped to the range 210 to 440: 100 gives 210, 1000 gives 440 and -5 gives 210, while 300.5 is
// kept as asked.
TEST(ResizeWidget, OnlyTheMiniTimerAndClamped) {
  Started t;
  EXPECT_EQ(resize_widget(t.app, "main", 300).error(), "Cette commande est réservée au mini chronomètre.");
  ASSERT_TRUE(t.shell.create_window(QuickWindowConfig{"quick", "", 365, 332}));
  struct Case {
    double asked, height;
  };
  for (auto c : {Case{100, 210}, Case{1000, 440}, Case{300.5, 300.5}, Case{210, 210}, Case{440, 440}, Case{-5, 210}}) {
    ASSERT_TRUE(resize_widget(t.app, "quick", c.asked));
    EXPECT_EQ(t.shell.content_sizes["quick"], (std::pair<double, double>{365, c.height})) << c.asked;
  }
  // An infinite height is refused rather than clamped.
  EXPECT_FALSE(resize_widget(t.app, "quick", std::numeric_limits<double>::infinity()));
  t.shell.refuse_resize = true;
  EXPECT_EQ(resize_widget(t.app, "quick", 300).error(), "Impossible d’ajuster le mini chronomètre.");
}

// A named change to the session, applied while the keychain read is pending.
struct RestoreRace {
  const char* name;
  std::function<void(Started&)> meanwhile;
};

// For each race, the change is made inside before_answer and the state is captured just after it.
// restore_session must leave that state as is and send no event, because the session no longer
// matches the one the read was for.
TEST(Restore, StaleAnswersAreDiscarded) {
  std::vector<RestoreRace> races = {
      {"server changed", [](Started& t) { (*t.app.state->credentials_lock.lock())->server_url = "https://b.example"; }},
      {"signed in", [](Started& t) { (*t.app.state->credentials_lock.lock())->token = "fresh"; }},
      {"personal space", [](Started& t) { (*t.app.state->credentials_lock.lock())->local = true; }},
  };
  for (auto& race : races) {
    Started t;
    t.keychain.store("http://127.0.0.1:8080", "stored");
    Credentials before;
    t.keychain.before_answer = [&] {
      race.meanwhile(t);
      before = t.session();
    };
    restore_session(t.app, "http://127.0.0.1:8080");
    auto after = t.session();
    EXPECT_EQ(after.token, before.token) << race.name;
    EXPECT_EQ(after.server_url, before.server_url) << race.name;
    EXPECT_EQ(after.persistent, before.persistent) << race.name;
    EXPECT_TRUE(t.shell.take_events().empty()) << race.name;
  }
}

// Found gives the stored token and a persistent session. Missing gives no token but stays
// persistent. A failed answer or a throwing task gives no token and a session that is not
// persistent. Every case sends one event with null as its payload.
TEST(Restore, OutcomesByKeychainAnswer) {
  struct Case {
    const char* name;
    bool stored, failing, throwing;
    std::optional<std::string> token;
    bool persistent;
  };
  for (auto c :
       {Case{"found", true, false, false, "stored", true}, Case{"missing", false, false, false, std::nullopt, true},
        Case{"refused", true, true, false, std::nullopt, false},
        Case{"task failed", true, false, true, std::nullopt, false}}) {
    Started t;
    if (c.stored) t.keychain.store("http://127.0.0.1:8080", "stored");
    t.keychain.failing = c.failing;
    t.keychain.throwing = c.throwing;
    restore_session(t.app, "http://127.0.0.1:8080");
    EXPECT_EQ(t.session().token, c.token) << c.name;
    EXPECT_EQ(t.session().persistent, c.persistent) << c.name;
    EXPECT_EQ(t.shell.take_events(), (std::vector<testing::Event>{{"session-changed", "null"}})) << c.name;
  }
}

// With the lock poisoned, restore_session returns without changing anything or sending an event.
TEST(Restore, PoisonedLockGivesUpSilently) {
  Started t;
  t.keychain.store("http://127.0.0.1:8080", "stored");
  t.app.state->credentials_lock.poison();
  restore_session(t.app, "http://127.0.0.1:8080");
  EXPECT_TRUE(t.shell.take_events().empty());
}

// credentials returns a copy of the record, or the message once the lock is poisoned.
TEST(Credentials, CopyOrMessage) {
  Started t;
  t.sign_in("tok");
  auto copy = credentials(*t.app.state);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->token, "tok");
  t.app.state->credentials_lock.poison();
  EXPECT_EQ(credentials(*t.app.state).error(), "Session indisponible.");
}

TEST(Trim, EveryUnicodeWhiteSpace) {
  // Next line, no-break, Ogham, the en-quad range, the line and paragraph separators, narrow
  // no-break, medium math and ideographic spaces are all trimmed, along with the ASCII controls.
  EXPECT_EQ(trim_unicode_space("\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000 x \t\r\n\v\f"), "x");
  EXPECT_EQ(trim_unicode_space("  a b  "), "a b");
  // Other multi-byte characters are left alone, and inner spaces are kept.
  EXPECT_EQ(trim_unicode_space("\u200b"), "\u200b");  // a zero-width space is not white space
  EXPECT_EQ(trim_unicode_space(" \u00a0 "), "");
  EXPECT_EQ(trim_unicode_space("é"), "é");
}

}  // namespace
}  // namespace corvalen

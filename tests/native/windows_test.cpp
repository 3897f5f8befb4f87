/*
 * Tests the window, tray and shortcut handlers after setup_app: closing the main window, opening
 * it, toggling the mini timer window named quick, and the texts that depend on the language. The
 * fixture writes the language straight into the credentials record, since the mini timer title is
 * taken from the session when the window is created. Results are read from what the fake shell
 * recorded: visible flags, the window list, the ordered window calls and the exit code.
 */
#include "windows.h"

#include <gtest/gtest.h>

#include "fakes.h"
#include "startup.h"
#include "tray.h"

namespace corvalen {
namespace {

using testing::TestApp;

struct Started : TestApp {
  Started() { EXPECT_TRUE(setup_app(app)); }
  void set_language(const std::string& language) { (*app.state->credentials_lock.lock())->language = language; }
};

// A close request on main is handled (true): the window is hidden, not destroyed.
TEST(Windows, CloseRequestOfMainHidesItAndIsCancelled) {
  Started t;
  EXPECT_TRUE(handle_window_event(t.app, "main", WindowEvent::CloseRequested));
  EXPECT_FALSE(t.shell.visible["main"]);
  EXPECT_TRUE(t.shell.has_window("main"));
}

// Only the exact name main with CloseRequested is handled, and the match is case-sensitive. Every
// other pair returns false and makes no window call.
TEST(Windows, OtherEventsAndWindowsAreLeftToTheShell) {
  Started t;
  EXPECT_FALSE(handle_window_event(t.app, "main", WindowEvent::Other));
  EXPECT_FALSE(handle_window_event(t.app, "quick", WindowEvent::CloseRequested));
  EXPECT_FALSE(handle_window_event(t.app, "Main", WindowEvent::CloseRequested));
  EXPECT_TRUE(t.shell.window_calls.empty());
}

TEST(Windows, OpenMainShowsUnminimizesAndFocuses) {
  Started t;
  t.shell.visible["main"] = false;
  ASSERT_TRUE(open_main(t.app));
  EXPECT_TRUE(t.shell.visible["main"]);
  EXPECT_EQ(t.shell.window_calls, (std::vector<std::string>{"show main", "unminimize main", "focus main"}));
}

// A refused show and a missing main window each give their own message.
TEST(Windows, OpenMainMessages) {
  Started t;
  t.shell.refuse_show = true;
  EXPECT_EQ(open_main(t.app).error(), "Impossible d’ouvrir Corvalen.");
  t.shell.windows.erase("main");
  EXPECT_EQ(open_main(t.app).error(), "Fenêtre principale indisponible.");
}

// Each call toggles the window: it is created with a fixed configuration when absent and destroyed
// when present.
TEST(Windows, WidgetTogglesTheMiniTimerThreeTimes) {
  Started t;
  ASSERT_TRUE(widget(t.app));
  ASSERT_TRUE(t.shell.has_window("quick"));
  const auto& quick = t.shell.windows["quick"];
  EXPECT_EQ(quick.title, "Corvalen — Mini chrono");
  EXPECT_EQ(quick.width, 365);
  EXPECT_EQ(quick.height, 332);
  EXPECT_FALSE(quick.resizable);
  EXPECT_FALSE(quick.decorations);
  EXPECT_TRUE(quick.always_on_top);
  EXPECT_TRUE(quick.all_workspaces);
  ASSERT_TRUE(widget(t.app));
  EXPECT_FALSE(t.shell.has_window("quick"));
  ASSERT_TRUE(widget(t.app));
  EXPECT_TRUE(t.shell.has_window("quick"));
  EXPECT_EQ(t.shell.window_calls, (std::vector<std::string>{"create quick", "destroy quick", "create quick"}));
}

// en and de get their own titles. Any other value, including an empty or upper-case code, gets the
// French title.
TEST(Windows, MiniTimerTitleFollowsTheLanguage) {
  struct Case {
    const char* language;
    const char* title;
  };
  for (auto c : {Case{"en", "Corvalen — Mini timer"}, Case{"de", "Corvalen — Mini-Zeitmessung"},
                 Case{"fr", "Corvalen — Mini chrono"}, Case{"", "Corvalen — Mini chrono"},
                 Case{"EN", "Corvalen — Mini chrono"}}) {
    Started t;
    t.set_language(c.language);
    ASSERT_TRUE(widget(t.app));
    EXPECT_EQ(t.shell.windows["quick"].title, c.title) << c.language;
  }
}

// A refused create leaves no window; a refused destroy leaves the window open.
TEST(Windows, WidgetMessages) {
  Started t;
  t.shell.refuse_create = true;
  EXPECT_EQ(widget(t.app).error(), "Impossible d’ouvrir le mini chronomètre.");
  EXPECT_FALSE(t.shell.has_window("quick"));
  t.shell.refuse_create = false;
  ASSERT_TRUE(widget(t.app));
  t.shell.refuse_destroy = true;
  EXPECT_EQ(widget(t.app).error(), "Impossible de masquer le widget.");
  EXPECT_TRUE(t.shell.has_window("quick"));
}

// With the lock poisoned, no window is created, because the title needs the session language.
TEST(Windows, WidgetWithPoisonedSessionLock) {
  Started t;
  t.app.state->credentials_lock.poison();
  EXPECT_EQ(widget(t.app).error(), "Session indisponible.");
  EXPECT_FALSE(t.shell.has_window("quick"));
}

// tray_menu always returns three items with fixed ids. Only the texts depend on the language, and
// unknown codes fall back to French.
TEST(Tray, MenuTextsByLanguage) {
  struct Case {
    const char* language;
    std::vector<std::string> texts;
  };
  const std::vector<std::string> french = {"Ouvrir Corvalen", "Afficher / masquer le mini chrono",
                                           "Quitter (le temps reste enregistré)"};
  for (const auto& c :
       {Case{"en", {"Open Corvalen", "Show / hide mini timer", "Quit (time is preserved)"}},
        Case{"de", {"Corvalen öffnen", "Mini-Zeitmessung anzeigen / ausblenden", "Beenden (Zeit bleibt erhalten)"}},
        Case{"fr", french}, Case{"", french}, Case{"EN", french}, Case{"it", french}}) {
    auto menu = tray_menu(c.language);
    ASSERT_EQ(menu.items.size(), 3u);
    std::vector<std::string> ids, texts;
    for (const auto& item : menu.items) {
      ids.push_back(item.id);
      texts.push_back(item.text);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"open", "quick", "quit"}));
    EXPECT_EQ(texts, c.texts) << c.language;
  }
}

// open shows the main window and quick toggles the mini timer. The shortcut acts only on Pressed.
// An unknown id is ignored, and quit exits with code 0.
TEST(Tray, ItemsAndShortcut) {
  Started t;
  t.shell.visible["main"] = false;
  handle_tray_menu_event(t.app, "open");
  EXPECT_TRUE(t.shell.visible["main"]);
  handle_tray_menu_event(t.app, "quick");
  EXPECT_TRUE(t.shell.has_window("quick"));
  handle_shortcut(t.app, ShortcutState::Released);
  EXPECT_TRUE(t.shell.has_window("quick"));
  handle_shortcut(t.app, ShortcutState::Pressed);
  EXPECT_FALSE(t.shell.has_window("quick"));
  handle_tray_menu_event(t.app, "unknown");
  EXPECT_FALSE(t.shell.exit_code);
  handle_tray_menu_event(t.app, "quit");
  EXPECT_EQ(t.shell.exit_code, 0);
}

}  // namespace
}  // namespace corvalen

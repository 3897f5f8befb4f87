#include "program.h"

#include <gtk/gtk.h>
#include <keybinder.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "app_config.h"
#include "commands.h"
#include "gtk_shell.h"
#include "native_state.h"
#include "secret_keychain.h"
#include "single_instance.h"
#include "startup.h"
#include "tasks.h"
#include "tray.h"
#include "windows.h"

namespace corvalen {

namespace {

std::string current_directory() {
  std::error_code error;
  auto path = std::filesystem::current_path(error);
  return error ? std::string() : path.string();
}

}  // namespace

int run_program(const ProgramHooks& hooks) {
  // 1-2. The single-instance guard comes first: a second launch creates no
  // window and reads neither connection.json nor the keychain.
  std::string guard_key = std::string(g_get_user_config_dir()) + "/" + std::string(APP_IDENTIFIER);
  auto instance = SingleInstance::acquire(guard_key, {}, current_directory());
  if (instance.role() == SingleInstance::Role::Secondary) return 0;

  // Nothing in the program draws with OpenGL: the webview paints on the CPU
  // (its hardware acceleration is off). GTK's GL would only add a detour for
  // every frame the webview hands over (through Mesa's software renderer
  // where there is no GPU: the first page reached the screen about 40 ms
  // later) and a probe of the GL drivers while GTK starts. GDK_GL is read by
  // GTK alone, once, here; a value the user set is kept.
  g_setenv("GDK_GL", "disable", FALSE);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "Impossible de démarrer Corvalen : pas d’affichage disponible.\n");
    return 1;
  }
  // 3. The global-shortcut facility, with no shortcut yet.
  keybinder_init();

  TaskRuntime tasks;
  SecretKeychain keychain;
  App* app_pointer = nullptr;

  // 4-6. The window-event handler and the command dispatcher.
  GtkShell::Handlers handlers;
  handlers.window_event = [&](const std::string& label, WindowEvent event) {
    return app_pointer && handle_window_event(*app_pointer, label, event);
  };
  handlers.dispatch = [&](Invocation invocation) {
    return app_pointer && dispatch_command(*app_pointer, std::move(invocation));
  };
  handlers.tray_menu_event = [&](const std::string& id) {
    if (app_pointer) handle_tray_menu_event(*app_pointer, id);
  };
  handlers.shortcut_pressed = [&] {
    if (app_pointer) handle_shortcut(*app_pointer, ShortcutState::Pressed);
  };
  GtkShell shell(handlers);
  App app{shell, keychain, tasks};
  app_pointer = &app;
  instance.watch(
      [&](std::vector<std::string> arguments, std::string cwd) { handle_second_instance(app, arguments, cwd); });

  // 7. Build the application: the main window starts loading the page; the
  // start-up step runs before any page request or command is served (both
  // are handled on this thread, from the event loop below).
  if (auto built = shell.build_main_window(); !built) {
    std::fprintf(stderr, "Impossible de démarrer Corvalen : %s\n", built.error().c_str());
    return 1;
  }
  if (auto started = setup_app(app); !started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  if (hooks.ready) hooks.ready(shell, app);
  gtk_main();
  int code = shell.exit_code();
  // Background tasks (a session restore, the event stream) are abandoned:
  // everything that must survive is already on disk or in the keychain.
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace corvalen

// The program's entry: the start-up order on GTK and WebKitGTK.
#pragma once

#include <functional>

namespace corvalen {

class GtkShell;
struct App;

struct ProgramHooks {
  // Called once the start-up step has succeeded, before the event loop
  // runs (the test host adds its control channel here).
  std::function<void(GtkShell& shell, App& app)> ready;
};

int run_program(const ProgramHooks& hooks = {});

}  // namespace corvalen

// A shell window as the core's built-in operations see it (PageWindow).
#pragma once

#include "platform.h"
#include "window_record.h"

namespace corvalen {

class GtkPageWindow final : public PageWindow {
 public:
  explicit GtkPageWindow(GtkShell::WindowRecord& record) : record_(record) {}

  std::string title() override;
  Size inner_size() override;
  int scale_factor() override;
  bool flag(Flag flag) override;
  bool start_dragging() override;
  void toggle_maximize() override;
  std::string engine_version() override;

 private:
  GtkShell::WindowRecord& record_;
};

}  // namespace corvalen

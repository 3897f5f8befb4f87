/*
 * Answers the core's questions about one shell window by reading GTK state through the borrowed
 * WindowRecord, and keeps no state of its own. Resizable and always-on-top come from record fields
 * set when the window was created, since GTK is not asked for them. Dragging replays the last
 * button press that the shell's press handler stored in the record.
 */
#include "gtk_page_window.h"

namespace corvalen {

std::string GtkPageWindow::title() {
  const gchar* title = gtk_window_get_title(record_.window);
  return title ? title : "";
}

PageWindow::Size GtkPageWindow::inner_size() {
  GtkAllocation allocation;
  gtk_widget_get_allocation(GTK_WIDGET(record_.view), &allocation);
  // The size is the webview's allocation, the page's own area, not the outer window with its
  // decorations.
  return {allocation.width, allocation.height};
}

int GtkPageWindow::scale_factor() { return gtk_widget_get_scale_factor(GTK_WIDGET(record_.window)); }

bool GtkPageWindow::flag(Flag flag) {
  GtkWindow* window = record_.window;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  // An unrealized window has no GdkWindow, so a zero state makes Minimized and Fullscreen read
  // false.
  const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  switch (flag) {
    case Flag::Visible:
      return gtk_widget_get_visible(GTK_WIDGET(window));
    case Flag::Focused:
      return gtk_window_is_active(window);
    case Flag::Maximized:
      return gtk_window_is_maximized(window);
    case Flag::Minimized:
      return state & GDK_WINDOW_STATE_ICONIFIED;
    case Flag::Fullscreen:
      return state & GDK_WINDOW_STATE_FULLSCREEN;
    case Flag::Decorated:
      return gtk_window_get_decorated(window);
    case Flag::Resizable:
      return record_.resizable;
    case Flag::AlwaysOnTop:
      return record_.keep_above;
  }
  return false;
}

bool GtkPageWindow::start_dragging() {
  // A zero button means no press to start from; otherwise the move uses that press's button, root
  // coordinates and timestamp.
  if (record_.press_button == 0) return false;
  gtk_window_begin_move_drag(record_.window, record_.press_button, record_.press_x, record_.press_y,
                             record_.press_time);
  return true;
}

void GtkPageWindow::toggle_maximize() {
  // Windows created not resizable, such as quick, never toggle.
  if (!record_.resizable) return;
  if (gtk_window_is_maximized(record_.window)) gtk_window_unmaximize(record_.window);
  else gtk_window_maximize(record_.window);
}

std::string GtkPageWindow::engine_version() {
  return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

}  // namespace corvalen

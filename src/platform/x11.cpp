// Kept apart: the X11 headers define macros (Bool, Status…) that clash with
// the rest of the program.
#include <gdk/gdkx.h>

namespace corvalen {

bool display_is_x11() { return GDK_IS_X11_DISPLAY(gdk_display_get_default()); }

}  // namespace corvalen

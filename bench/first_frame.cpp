// Watches the X display for the first frame with content in a new top-level
// window of a given size, for bench/startup.mjs: the moment a person would
// see the page, whichever program draws it.
//
//   first_frame WIDTH HEIGHT
//
// Prints "ready" once it listens, then, when a window of that size shows
// content, the wall-clock time in milliseconds, and exits. Content: at least
// kMinColours distinct colours in the window's middle third (a background
// alone has one or two; text and a logo have dozens). The pixels are read
// from the screen after every change the X server reports (XDamage), not
// polled, so the watcher costs the programs it watches almost nothing.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>

namespace {

constexpr std::size_t kMinColours = 20;

// A window that went away between an event and a request is not an error.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

double now_ms() {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

bool shows_content(Display* display, Window root, Window window, int width, int height) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return false;
  if (attributes.width != width || attributes.height != height) return false;
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
  // Read from the root window: what the screen shows there, whichever
  // (sub)window drew it.
  XImage* image = XGetImage(display, root, x, y + height / 3, width, height / 3, AllPlanes, ZPixmap);
  if (!image) return false;
  std::set<unsigned long> colours;
  for (int row = 0; row < image->height && colours.size() < kMinColours; ++row)
    for (int column = 0; column < image->width && colours.size() < kMinColours; ++column)
      colours.insert(XGetPixel(image, column, row));
  XDestroyImage(image);
  return colours.size() >= kMinColours;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: first_frame WIDTH HEIGHT\n");
    return 2;
  }
  int width = std::atoi(argv[1]);
  int height = std::atoi(argv[2]);
  // A busy X server may refuse a connection for a moment.
  Display* display = nullptr;
  for (int attempt = 0; attempt < 50 && !display; ++attempt) {
    display = XOpenDisplay(nullptr);
    if (!display) usleep(100 * 1000);
  }
  if (!display) {
    std::fprintf(stderr, "first_frame: no display\n");
    return 1;
  }
  int damage_event = 0, damage_error = 0;
  if (!XDamageQueryExtension(display, &damage_event, &damage_error)) {
    std::fprintf(stderr, "first_frame: no XDamage\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  // Changes anywhere on the screen, drawn into any window.
  XDamageCreate(display, root, XDamageReportNonEmpty);
  XSync(display, False);
  std::printf("ready\n");
  std::fflush(stdout);

  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != damage_event + XDamageNotify && event.type != MapNotify && event.type != ConfigureNotify)
      continue;
    if (event.type == damage_event + XDamageNotify) {
      auto* damage = reinterpret_cast<XDamageNotifyEvent*>(&event);
      XDamageSubtract(display, damage->damage, None, None);
    }
    Window unused_root, unused_parent;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &unused_root, &unused_parent, &children, &count)) continue;
    bool found = false;
    for (unsigned i = 0; i < count && !found; ++i) found = shows_content(display, root, children[i], width, height);
    if (children) XFree(children);
    if (found) {
      std::printf("%.3f\n", now_ms());
      std::fflush(stdout);
      XCloseDisplay(display);
      return 0;
    }
  }
}

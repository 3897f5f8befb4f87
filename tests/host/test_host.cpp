// The real program with a control channel, for end-to-end tests only; it is
// never installed. It runs exactly the shipped start-up, then listens on the
// Unix socket named by its only argument for JSON requests, one per line:
//
//   {"id":1,"op":"eval","window":"main","script":"return document.title"}
//       runs the script as the body of an async function in that window's
//       page and answers its (awaited) value
//   {"op":"windows"}               labels, titles, sizes and states
//   {"op":"snapshot","window":"main","path":"/tmp/x.png"}
//   {"op":"screen","window":"main","path":"/tmp/x.png"}
//       raises and redraws the window, then reads back what the display
//       shows of it (not what the web process would draw): answers
//       {"width","height","colors"} (distinct colours, counted up to 4096)
//       and writes the PNG when a path is given
//   {"op":"tray"}                  the tray's items and tooltip
//   {"op":"tray-click","item":"quick"}
//   {"op":"close","window":"main"}   a close request, as from the title bar
//   {"op":"minimize","window":"main"}
//   {"op":"resize","window":"main","width":960,"height":800}
//   {"op":"session"}               the session record, without the token
//   {"op":"save-dialog","path":"/tmp/out.csv"|null}
//       answers the next save dialog with that path (null: cancel)
//   {"op":"quit"}
//
// Every answer is one line: {"id":…,"ok":value} or {"id":…,"err":"text"}.
#include <cairo.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "gtk_shell.h"
#include "json.h"
#include "native_state.h"
#include "program.h"

using namespace corvalen;

namespace {

struct Host {
  GtkShell* shell = nullptr;
  App* app = nullptr;
  int listen_fd = -1;
  // The answer for the next save dialog: unset means leave it open.
  bool dialog_armed = false;
  std::optional<std::string> dialog_path;
};

Host host;

struct Client {
  int fd = -1;
  std::string pending;
};

void send_line(int fd, const std::string& line) {
  std::string data = line + "\n";
  std::size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

std::string ok(const std::string& id, const std::string& value) { return "{\"id\":" + id + ",\"ok\":" + value + "}"; }
std::string err(const std::string& id, const std::string& message) {
  return "{\"id\":" + id + ",\"err\":" + json::quote(message) + "}";
}

struct EvalCall {
  int fd;
  std::string id;
};

void on_eval_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<EvalCall> call(static_cast<EvalCall*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    send_line(call->fd, err(call->id, error ? error->message : "script failed"));
    g_clear_error(&error);
    return;
  }
  std::string text = "null";
  if (!jsc_value_is_undefined(value)) {
    gchar* json = jsc_value_to_json(value, 0);
    if (json) text = json;
    g_free(json);
  }
  g_object_unref(value);
  send_line(call->fd, ok(call->id, text));
}

struct SnapshotCall {
  int fd;
  std::string id;
  std::string path;
};

void on_snapshot_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SnapshotCall> call(static_cast<SnapshotCall*>(data));
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!surface) {
    send_line(call->fd, err(call->id, error ? error->message : "snapshot failed"));
    g_clear_error(&error);
    return;
  }
  auto status = cairo_surface_write_to_png(surface, call->path.c_str());
  cairo_surface_destroy(surface);
  send_line(call->fd, status == CAIRO_STATUS_SUCCESS ? ok(call->id, "null") : err(call->id, "cannot write the PNG"));
}

struct ScreenCall {
  int fd;
  std::string id;
  std::string path;
  GtkWindow* window;
};

// Reads the window back from the display once it has been raised and
// repainted.
gboolean read_screen(gpointer data) {
  std::unique_ptr<ScreenCall> call(static_cast<ScreenCall*>(data));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(call->window));
  int width = gdk ? gdk_window_get_width(gdk) : 0;
  int height = gdk ? gdk_window_get_height(gdk) : 0;
  GdkPixbuf* pixbuf = gdk ? gdk_pixbuf_get_from_window(gdk, 0, 0, width, height) : nullptr;
  g_object_unref(call->window);
  if (!pixbuf) {
    send_line(call->fd, err(call->id, "window not on screen"));
    return G_SOURCE_REMOVE;
  }
  std::set<std::uint32_t> colors;
  int channels = gdk_pixbuf_get_n_channels(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  for (int y = 0; y < height && colors.size() < 4096; ++y) {
    for (int x = 0; x < width && colors.size() < 4096; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      colors.insert(std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]);
    }
  }
  if (!call->path.empty() && !gdk_pixbuf_save(pixbuf, call->path.c_str(), "png", nullptr, nullptr)) {
    g_object_unref(pixbuf);
    send_line(call->fd, err(call->id, "cannot write the PNG"));
    return G_SOURCE_REMOVE;
  }
  g_object_unref(pixbuf);
  send_line(call->fd, ok(call->id, json::ObjectWriter()
                                       .integer("width", width)
                                       .integer("height", height)
                                       .integer("colors", static_cast<long long>(colors.size()))
                                       .finish()));
  return G_SOURCE_REMOVE;
}

// Answers a save dialog that the program opened, as a user would: first the
// folder and the name are filled in, then, once the chooser has taken them
// in, the dialog is accepted (or cancelled). An overwrite question that
// follows is answered yes.
gboolean answer_dialogs(gpointer) {
  static GtkDialog* filling = nullptr;
  static int ticks = 0;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* node = toplevels; node; node = node->next) {
    auto* widget = GTK_WIDGET(node->data);
    if (!gtk_widget_get_visible(widget)) continue;
    if (GTK_IS_MESSAGE_DIALOG(widget) && gtk_window_get_transient_for(GTK_WINDOW(widget)) &&
        GTK_IS_FILE_CHOOSER_DIALOG(gtk_window_get_transient_for(GTK_WINDOW(widget)))) {
      gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_ACCEPT);
      continue;
    }
    if (!GTK_IS_FILE_CHOOSER_DIALOG(widget)) continue;
    auto* dialog = GTK_DIALOG(widget);
    if (filling != dialog) {
      if (!host.dialog_armed) continue;
      host.dialog_armed = false;
      filling = dialog;
      ticks = 0;
      if (host.dialog_path) {
        std::filesystem::path path(*host.dialog_path);
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), path.parent_path().c_str());
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), path.filename().c_str());
      }
      continue;
    }
    if (++ticks < 6) continue;
    filling = nullptr;
    gtk_dialog_response(dialog, host.dialog_path ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
  }
  g_list_free(toplevels);
  return G_SOURCE_CONTINUE;
}

void handle_request(int fd, const std::string& line) {
  auto parsed = json::parse(line);
  if (!parsed || !parsed->is_object()) {
    send_line(fd, err("null", "bad request"));
    return;
  }
  const json::Value& request = *parsed;
  auto text = [&](std::string_view key) -> std::string {
    const json::Value* value = request.find(key);
    return value && value->is_string() ? value->as_string() : std::string();
  };
  const json::Value* id_value = request.find("id");
  std::string id = id_value ? json::write(*id_value) : "null";
  std::string op = text("op");
  GtkShell& shell = *host.shell;

  if (op == "eval") {
    WebKitWebView* view = shell.webview(text("window"));
    if (!view) return send_line(fd, err(id, "no such window"));
    std::string script = text("script");
    webkit_web_view_call_async_javascript_function(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_eval_done, new EvalCall{fd, id});
  } else if (op == "windows") {
    std::string list = "[";
    for (const auto& info : shell.windows()) {
      if (list.size() > 1) list += ",";
      list += json::ObjectWriter()
                  .string("label", info.label)
                  .string("title", info.title)
                  .integer("width", info.width)
                  .integer("height", info.height)
                  .boolean("visible", info.visible)
                  .boolean("decorated", info.decorated)
                  .boolean("resizable", info.resizable)
                  .boolean("alwaysOnTop", info.keep_above)
                  .finish();
    }
    send_line(fd, ok(id, list + "]"));
  } else if (op == "snapshot") {
    WebKitWebView* view = shell.webview(text("window"));
    if (!view) return send_line(fd, err(id, "no such window"));
    webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 on_snapshot_done, new SnapshotCall{fd, id, text("path")});
  } else if (op == "screen") {
    GtkWindow* window = shell.window(text("window"));
    if (!window || !gtk_widget_get_window(GTK_WIDGET(window))) return send_line(fd, err(id, "no such window"));
    gdk_window_raise(gtk_widget_get_window(GTK_WIDGET(window)));
    // Drawn afresh: the display could otherwise still hold a frame from
    // before (a view whose web process died keeps its last frame on screen
    // until something redraws it).
    gtk_widget_queue_draw(GTK_WIDGET(window));
    g_timeout_add(300, read_screen, new ScreenCall{fd, id, text("path"), GTK_WINDOW(g_object_ref(window))});
  } else if (op == "tray") {
    std::string items = "[";
    for (const auto& item : shell.tray_items()) {
      if (items.size() > 1) items += ",";
      items += json::ObjectWriter().string("id", item.id).string("text", item.text).finish();
    }
    send_line(fd,
              ok(id, json::ObjectWriter().raw("items", items + "]").string("tooltip", shell.tray_tooltip()).finish()));
  } else if (op == "tray-click") {
    send_line(fd, shell.click_tray_item(text("item")) ? ok(id, "null") : err(id, "no such item"));
  } else if (op == "close") {
    GtkWindow* window = shell.window(text("window"));
    if (!window) return send_line(fd, err(id, "no such window"));
    // The event a window manager sends for the title bar's close button,
    // handled at once (gtk_window_close would only queue it).
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
    event->any.send_event = TRUE;
    gtk_main_do_event(event);
    gdk_event_free(event);
    send_line(fd, ok(id, "null"));
  } else if (op == "resize") {
    // For pictures of a window at a given width; the page sees the new size
    // once GTK has allocated it, shortly after this answer.
    GtkWindow* window = shell.window(text("window"));
    const json::Value* width = request.find("width");
    const json::Value* height = request.find("height");
    if (!window) return send_line(fd, err(id, "no such window"));
    if (!width || !height || !width->is_integer() || !height->is_integer() || width->as_int() < 1 ||
        height->as_int() < 1)
      return send_line(fd, err(id, "width and height must be positive integers"));
    gtk_window_resize(window, static_cast<int>(width->as_int()), static_cast<int>(height->as_int()));
    send_line(fd, ok(id, "null"));
  } else if (op == "minimize") {
    GtkWindow* window = shell.window(text("window"));
    if (!window) return send_line(fd, err(id, "no such window"));
    gtk_window_iconify(window);
    send_line(fd, ok(id, "null"));
  } else if (op == "session") {
    auto record = host.app->state->credentials_lock.lock();
    if (!record) return send_line(fd, err(id, "poisoned"));
    const Credentials& c = **record;
    json::ObjectWriter writer;
    writer.string("serverUrl", c.server_url).string("language", c.language);
    writer.boolean("authenticated", c.token.has_value());
    if (c.member_id) writer.string("memberId", *c.member_id);
    else writer.null("memberId");
    writer.boolean("persistent", c.persistent).boolean("local", c.local);
    send_line(fd, ok(id, writer.finish()));
  } else if (op == "save-dialog") {
    const json::Value* path = request.find("path");
    host.dialog_armed = true;
    host.dialog_path = path && path->is_string() ? std::optional<std::string>(path->as_string()) : std::nullopt;
    send_line(fd, ok(id, "null"));
  } else if (op == "quit") {
    send_line(fd, ok(id, "null"));
    host.app->shell.exit(0);
  } else {
    send_line(fd, err(id, "unknown op " + op));
  }
}

gboolean on_client(gint fd, GIOCondition condition, gpointer data) {
  auto* client = static_cast<Client*>(data);
  char buffer[65536];
  ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  if (n <= 0) {
    if (n < 0 && errno == EINTR) return G_SOURCE_CONTINUE;
    ::close(fd);
    delete client;
    return G_SOURCE_REMOVE;
  }
  client->pending.append(buffer, static_cast<std::size_t>(n));
  std::size_t newline;
  while ((newline = client->pending.find('\n')) != std::string::npos) {
    std::string line = client->pending.substr(0, newline);
    client->pending.erase(0, newline + 1);
    if (!line.empty()) handle_request(fd, line);
  }
  return G_SOURCE_CONTINUE;
}

gboolean on_accept(gint fd, GIOCondition, gpointer) {
  int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (client >= 0) g_unix_fd_add(client, G_IO_IN, on_client, new Client{client, {}});
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: corvalen-test-host CONTROL_SOCKET\n");
    return 2;
  }
  std::string socket_path = argv[1];
  ProgramHooks hooks;
  hooks.ready = [socket_path](GtkShell& shell, App& app) {
    host.shell = &shell;
    host.app = &app;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    ::unlink(socket_path.c_str());
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
      std::perror("control socket");
      ::_exit(3);
    }
    host.listen_fd = fd;
    g_unix_fd_add(fd, G_IO_IN, on_accept, nullptr);
    g_timeout_add(50, answer_dialogs, nullptr);
  };
  return run_program(hooks);
}

/*
 * Helpers for the GTK layer: whether the caller owns GLib's default main context, running a job
 * there, the program's folder under a per-user base, and whether a view shows a page of the
 * program's own scheme.
 */
#include "gtk_support.h"

#include <string>
#include <string_view>

#include "app_config.h"

namespace corvalen {

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

void invoke_on_main(std::function<void()> job) {
  // The job is copied to the heap. GLib's destroy notify deletes it after it has run, or when the
  // source is dropped without running.
  auto* heap = new std::function<void()>(std::move(job));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::filesystem::path user_dir(const gchar* base) { return std::filesystem::path(base) / std::string(APP_IDENTIFIER); }

bool is_own_page(WebKitWebView* view) {
  const gchar* uri = webkit_web_view_get_uri(view);
  std::string_view prefix = "corvalen://localhost/";
  return uri && std::string_view(uri).substr(0, prefix.size()) == prefix;
}

}  // namespace corvalen

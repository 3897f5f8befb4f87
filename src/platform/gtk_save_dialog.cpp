// The system's save dialog, asked for by a task and shown on the main thread.
#include <future>
#include <memory>

#include "gtk_shell.h"
#include "gtk_support.h"

namespace corvalen {

// Blocks the calling task until the user answers. It returns nullopt on cancel, on an accepted
// response without a filename, or when called on the main thread, since waiting there would stall
// the loop that must run the dialog.
std::optional<std::filesystem::path> GtkShell::save_dialog(const std::string& suggested_name) {
  // The dialog belongs to the main thread; the caller, a task, waits.
  if (on_main_thread()) return std::nullopt;
  // The promise is shared because the response callback fulfils it after the queued lambda has
  // already returned.
  auto chosen = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
  auto future = chosen->get_future();
  invoke_on_main([chosen, suggested_name] {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), suggested_name.c_str());
    // GTK asks before replacing an existing file, so an accepted path may name a file the user
    // agreed to overwrite.
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    // A heap copy of the shared pointer is the signal's user data, keeping the promise alive until
    // the response; the callback deletes it.
    auto* holder = new std::shared_ptr<std::promise<std::optional<std::filesystem::path>>>(chosen);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                       auto* holder =
                           static_cast<std::shared_ptr<std::promise<std::optional<std::filesystem::path>>>*>(data);
                       std::optional<std::filesystem::path> path;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
                         if (file) path = std::filesystem::path(file);
                         g_free(file);
                       }
                       (*holder)->set_value(path);
                       delete holder;
                       // Releases the reference taken at creation, freeing the dialog after its
                       // single response.
                       g_object_unref(dialog);
                     }),
                     holder);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  return future.get();
}

}  // namespace corvalen

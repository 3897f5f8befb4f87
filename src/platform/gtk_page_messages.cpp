// The pages' invocations: what WebKit hands over for each message a page
// posts, read once and passed to the core, and the one answer sent back.
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "gtk_page_window.h"
#include "gtk_shell.h"
#include "gtk_support.h"
#include "json.h"
#include "page_protocol.h"
#include "window_record.h"

namespace corvalen {

namespace {

// Answers one page invocation through WebKit's reply object, on the main
// thread, exactly once.
class ScriptReply final : public Reply {
 public:
  ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~ScriptReply() override {
    if (!answered_.exchange(true)) send(reply_, context_, R"({"err":"Aucune réponse."})");
    // The references go with the last answer sent (or now, when sent).
    auto* reply = reply_;
    auto* context = context_;
    invoke_on_main([reply, context] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }
  void resolve(std::string json) override {
    if (answered_.exchange(true)) return;
    send(reply_, context_, "{\"ok\":" + json + "}");
  }
  void reject(std::string message) override {
    if (answered_.exchange(true)) return;
    send(reply_, context_, "{\"err\":" + json::quote(message) + "}");
  }

 private:
  static void send(WebKitScriptMessageReply* reply, JSCContext* context, std::string text) {
    webkit_script_message_reply_ref(reply);
    g_object_ref(context);
    invoke_on_main([reply, context, text = std::move(text)] {
      JSCValue* value = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> answered_{false};
};

// What the bridge posts: the message text alone, or, when the page passes a
// file's bytes, {message: TEXT, bytes: BASE64}. Anything else is not a
// message. Both texts are copied out of the JavaScript value once, as they
// are, and read in the core.
struct PostedMessage {
  gchar* text = nullptr;
  gchar* bytes_base64 = nullptr;
  ~PostedMessage() {
    g_free(text);
    g_free(bytes_base64);
  }
};

std::unique_ptr<PostedMessage> read_posted(JSCValue* value) {
  auto posted = std::make_unique<PostedMessage>();
  if (jsc_value_is_string(value)) {
    posted->text = jsc_value_to_string(value);
    return posted;
  }
  if (!jsc_value_is_object(value)) return nullptr;
  JSCValue* text = jsc_value_object_get_property(value, "message");
  JSCValue* bytes = jsc_value_object_get_property(value, "bytes");
  const bool strings = jsc_value_is_string(text) && jsc_value_is_string(bytes);
  if (strings) {
    posted->text = jsc_value_to_string(text);
    posted->bytes_base64 = jsc_value_to_string(bytes);
  }
  g_object_unref(text);
  g_object_unref(bytes);
  return strings ? std::move(posted) : nullptr;
}

}  // namespace

gboolean GtkShell::on_script_message_with_reply(WebKitUserContentManager*, JSCValue* value,
                                                WebKitScriptMessageReply* reply, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  auto answer = std::make_shared<ScriptReply>(reply, jsc_value_get_context(value));
  auto posted = read_posted(value);
  if (!posted || !posted->text) {
    answer->reject("Message invalide.");
    return TRUE;
  }
  // The texts go to the core as they are, read once there: a saved file
  // makes them tens of megabytes.
  GtkPageWindow window(*record);
  const PageCaller caller{record->label, is_own_page(record->view), window, record->upload};
  std::optional<std::string_view> bytes_base64;
  if (posted->bytes_base64) bytes_base64 = posted->bytes_base64;
  handle_page_message(posted->text, caller, std::move(answer), record->shell->handlers_.dispatch, bytes_base64);
  return TRUE;
}

}  // namespace corvalen

#include "page_protocol.h"

#include <exception>
#include <string>
#include <utility>

#include "base64.h"
#include "builtin_operations.h"

namespace corvalen {

void handle_page_message(std::string_view text, const PageCaller& caller, std::shared_ptr<Reply> reply,
                         const CommandDispatch& dispatch, std::optional<std::string_view> bytes_base64) {
  // Only the embedded client may speak to the native side: a page of
  // another origin learns nothing, not even whether its message was valid.
  if (!caller.own_page) return reply->reject("Origine refusée.");
  const std::string invalid = "Message invalide.";
  auto message = read_page_message(text);
  if (!message) return reply->reject(message.error());
  std::optional<std::string> bytes;
  if (bytes_base64 && !(bytes = base64_decode(*bytes_base64))) return reply->reject(invalid);
  if (message->is_part) {
    if (!bytes) return reply->reject(invalid);
    auto kept = caller.upload.add(message->upload, message->size, message->at, *bytes);
    return kept ? reply->resolve("null") : reply->reject(kept.error());
  }
  if (!message->upload.empty()) {
    bytes = caller.upload.finish(message->upload, bytes ? *bytes : std::string());
    if (!bytes) return reply->reject(invalid);
  }
  if (bytes) {
    auto attached = attach_bytes(message->args, std::move(*bytes));
    if (!attached) return reply->reject(attached.error());
  }
  std::string& name = message->command;
  if (name.find(':') != std::string::npos) {
    if (!operation_allowed(caller.label, name)) return reply->reject("Opération non autorisée : " + name);
    try {
      run_builtin_operation(name, message->args.object, caller.window, *reply);
    } catch (const std::exception&) {
      reply->reject("Erreur interne.");
    }
    return;
  }
  Invocation invocation{name, std::move(message->args), std::string(caller.label), reply};
  if (!dispatch || !dispatch(std::move(invocation))) reply->reject("Commande inconnue : " + name);
}

}  // namespace corvalen

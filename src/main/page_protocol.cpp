#include "page_protocol.h"

#include <exception>
#include <string>
#include <utility>

#include "builtin_operations.h"

namespace corvalen {

void handle_page_message(std::string_view text, const PageCaller& caller, std::shared_ptr<Reply> reply,
                         const CommandDispatch& dispatch) {
  // Only the embedded client may speak to the native side: a page of
  // another origin learns nothing, not even whether its message was valid.
  if (!caller.own_page) return reply->reject("Origine refusée.");
  auto message = read_page_message(text);
  if (!message) return reply->reject(message.error());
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

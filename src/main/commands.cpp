/*
 * Routes a page's named command to its handler. dispatch_command finds the entry in a fixed table
 * and runs it either at once on the calling thread or as a spawned task. Each handler reads its
 * arguments through Arguments, which keeps only the first refusal as a French message; it checks
 * failed() once and rejects with that message before the operation runs. The operation's Status or
 * Outcome becomes the reply through the answer overloads, and a missing native state or a thrown
 * standard exception is rejected instead.
 */
#include "commands.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api_request.h"
#include "downloads.h"
#include "json.h"
#include "offline_store.h"
#include "page_message.h"
#include "relay.h"
#include "session.h"
#include "windows.h"

namespace corvalen {

namespace {

// Reads a command's arguments by exact key, in the order the command lists
// them; the first refused argument stops the command before its body runs.
class Arguments {
 public:
  // Holds a view of the command name and a reference to the invocation's arguments, so both must
  // outlive this reader.
  Arguments(std::string_view command, CommandArgs& args) : command_(command), args_(args) {}

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

  std::optional<std::string> text(std::string_view key) {
    const json::Value* value = lookup(key);
    if (!value) return std::nullopt;
    // A missing key is refused as "argument manquant" and a non-string as "texte attendu". After
    // any refusal, later reads return nothing and keep the first message.
    if (!value->is_string()) return refuse(key, "texte attendu"), std::nullopt;
    return value->as_string();
  }

  // A text, or null; a missing key counts as null.
  std::optional<std::optional<std::string>> text_or_null(std::string_view key) {
    // This checks failed() itself because it calls find directly; lookup would refuse an absent
    // key. An outer nullopt means refused, and an inner empty optional means null or absent.
    if (failed()) return std::nullopt;
    const json::Value* value = args_.object.find(key);
    if (!value || value->is_null()) return std::optional<std::string>();
    if (!value->is_string()) return refuse(key, "texte ou null attendu"), std::nullopt;
    return std::optional<std::string>(value->as_string());
  }

  std::optional<bool> boolean(std::string_view key) {
    const json::Value* value = lookup(key);
    if (!value) return std::nullopt;
    if (!value->is_bool()) return refuse(key, "booléen attendu"), std::nullopt;
    return value->as_bool();
  }

  // A non-negative integer below 2^64, written without fraction or exponent.
  std::optional<std::uint64_t> revision(std::string_view key) {
    const json::Value* value = lookup(key);
    if (!value) return std::nullopt;
    // Both integer kinds are accepted, but an Int only when it is non-negative: -1 is refused and
    // 0 gives 0. Any other type is refused.
    if (value->type() == json::Type::UInt) return value->as_uint();
    if (value->type() == json::Type::Int && value->as_int() >= 0) return static_cast<std::uint64_t>(value->as_int());
    return refuse(key, "entier positif attendu"), std::nullopt;
  }

  std::optional<double> number(std::string_view key) {
    const json::Value* value = lookup(key);
    if (!value) return std::nullopt;
    // Any numeric JSON value is accepted and read as a double.
    if (!value->is_number()) return refuse(key, "nombre attendu"), std::nullopt;
    return value->as_double();
  }

  // Any JSON value, null included; the key itself is required.
  const json::Value* any(std::string_view key) { return lookup(key); }

  // The file content of "bytes": an array of integers from 0 to 255, which
  // the message reader has already turned into the bytes themselves.
  std::optional<std::string> take_bytes() {
    constexpr std::string_view key = "bytes";
    if (!lookup(key)) return std::nullopt;
    // The key must be present in the object, and the converted bytes must also have been filled in
    // by the message reader; otherwise the argument is refused.
    if (!args_.bytes) return refuse(key, "tableau d’octets attendu"), std::nullopt;
    // The bytes are moved out of the invocation, so the file content is not copied a second time.
    return std::move(*args_.bytes);
  }

 private:
  const json::Value* lookup(std::string_view key) {
    // Returns nullptr after any earlier refusal, so a handler can read all its arguments and test
    // failed() just once at the end.
    if (failed()) return nullptr;
    const json::Value* value = args_.object.find(key);
    if (!value) refuse(key, "argument manquant");
    return value;
  }
  void refuse(std::string_view key, std::string_view why) {
    // Produces, for example, "Commande api_request : argument « path » refusé (argument
    // manquant).".
    error_ = "Commande " + std::string(command_) + " : argument « " + std::string(key) + " » refusé (" +
             std::string(why) + ").";
  }

  std::string_view command_;
  CommandArgs& args_;
  std::string error_;
};

void answer(Reply& reply, const Status& status) {
  // A successful Status resolves with JSON null.
  if (status) reply.resolve("null");
  else reply.reject(status.error());
}

void answer(Reply& reply, const Outcome<std::string>& outcome) {
  // The text is sent as the JSON result as it stands, for example the status and body record built
  // by api_request.
  if (outcome) reply.resolve(*outcome);
  else reply.reject(outcome.error());
}

// Main runs the command inside dispatch_command; Task hands it to app.tasks.
enum class Thread { Main, Task };

struct Command {
  std::string_view name;
  Thread thread;
  // When set, the command is rejected if app.state is absent at the moment it runs.
  bool needs_state;
  void (*run)(App& app, const Invocation& invocation, Arguments& args);
};

const std::array<Command, 14> kCommands = {{
    {"get_connection", Thread::Main, true,
     [](App& app, const Invocation& call, Arguments&) { answer(*call.reply, get_connection(app, call.window_label)); }},
    {"configure_server", Thread::Task, true,
     [](App& app, const Invocation& call, Arguments& args) {
       auto server_url = args.text("serverUrl");
       // Each handler dereferences its optionals only after failed() is false, and that guarantees
       // every argument it read holds a value.
       if (args.failed()) return call.reply->reject(args.error());
       answer(*call.reply, configure_server(app, *server_url));
     }},
    {"clear_session", Thread::Task, true,
     [](App& app, const Invocation& call, Arguments&) { answer(*call.reply, forget(app)); }},
    {"api_request", Thread::Task, true,
     [](App& app, const Invocation& call, Arguments& args) {
       auto path = args.text("path");
       auto method = args.text("method");
       // A null or absent body becomes an empty optional, so api_request sends the request with no
       // body.
       auto body = args.text_or_null("body");
       auto key = args.text("idempotencyKey");
       if (args.failed()) return call.reply->reject(args.error());
       answer(*call.reply, api_request(app, ApiRequestArgs{*path, *method, *body, *key}));
     }},
    {"watch_events", Thread::Task, true,
     [](App& app, const Invocation& call, Arguments&) { answer(*call.reply, watch_events(app)); }},
    {"download_file", Thread::Task, true,
     [](App& app, const Invocation& call, Arguments& args) {
       auto path = args.text("path");
       auto filename = args.text("filename");
       if (args.failed()) return call.reply->reject(args.error());
       answer(*call.reply, download_file(app, *path, *filename));
     }},
    {"show_main", Thread::Main, false,
     [](App& app, const Invocation& call, Arguments&) { answer(*call.reply, open_main(app)); }},
    {"toggle_widget", Thread::Main, false,
     [](App& app, const Invocation& call, Arguments&) { answer(*call.reply, widget(app)); }},
    {"resize_widget", Thread::Main, false,
     [](App& app, const Invocation& call, Arguments& args) {
       auto height = args.number("height");
       if (args.failed()) return call.reply->reject(args.error());
       answer(*call.reply, resize_widget(app, call.window_label, *height));
     }},
    {"offline_read", Thread::Main, true,
     [](App& app, const Invocation& call, Arguments& args) {
       auto personal = args.boolean("personal");
       if (args.failed()) return call.reply->reject(args.error());
       answer(*call.reply, offline_read(app, *personal));
     }},
    {"offline_write", Thread::Main, true,
     [](App& app, const Invocation& call, Arguments& args) {
       auto personal = args.boolean("personal");
       auto revision = args.revision("revision");
       // The data may be JSON null. The pointer stays valid while the invocation that owns the
       // object is alive.
       auto data = args.any("data");
       auto notify = args.boolean("notify");
       if (args.failed()) return call.reply->reject(args.error());
       answer(*call.reply, offline_write(app, *personal, *revision, *data, *notify));
     }},
    {"set_local_mode", Thread::Main, true,
     [](App& app, const Invocation& call, Arguments& args) {
       auto local = args.boolean("local");
       if (args.failed()) return call.reply->reject(args.error());
       answer(*call.reply, set_local_mode(app, *local));
     }},
    {"save_local_file", Thread::Task, false,
     [](App& app, const Invocation& call, Arguments& args) {
       auto filename = args.text("filename");
       // If "filename" was already refused, take_bytes returns at once and the bytes are left in
       // place.
       auto bytes = args.take_bytes();
       if (args.failed()) return call.reply->reject(args.error());
       answer(*call.reply, save_local_file(app, *filename, *bytes));
     }},
    {"set_language", Thread::Main, true,
     [](App& app, const Invocation& call, Arguments& args) {
       auto language = args.text("language");
       if (args.failed()) return call.reply->reject(args.error());
       answer(*call.reply, set_language(app, *language));
     }},
}};

}  // namespace

bool dispatch_command(App& app, Invocation invocation) {
  const Command* command = nullptr;
  for (const auto& candidate : kCommands)
    if (candidate.name == invocation.command) command = &candidate;
  // An unknown name returns false and leaves the reply untouched.
  if (!command) return false;

  // The invocation is moved into the lambda so that a task command owns its reply and arguments
  // after dispatch_command returns. mutable lets take_bytes move out of them, and app is captured
  // by reference, so it must outlive every spawned task.
  auto run = [&app, command, invocation = std::move(invocation)]() mutable {
    // The state is checked when the command runs, not when it is dispatched, so a task sees the
    // state as it is when the task starts.
    if (command->needs_state && !app.state) {
      invocation.reply->reject("État natif indisponible.");
      return;
    }
    // The reader refers to the lambda's own copy of the arguments, not the caller's.
    Arguments args(command->name, invocation.args);
    try {
      command->run(app, invocation, args);
    } catch (const std::exception&) {
      invocation.reply->reject("Erreur interne.");
    }
  };
  if (command->thread == Thread::Main) run();
  else app.tasks.spawn([run = std::move(run)](TaskHandle&) mutable { run(); });
  // True means the command was recognised; its reply comes now for Main commands and later for
  // Task ones.
  return true;
}

}  // namespace corvalen

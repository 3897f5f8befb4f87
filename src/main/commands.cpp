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
#include "relay.h"
#include "session.h"
#include "windows.h"

namespace corvalen {

namespace {

// Reads a command's arguments by exact key, in the order the command lists
// them; the first refused argument stops the command before its body runs.
class Arguments {
 public:
  Arguments(std::string_view command, const std::string& text) : command_(command) {
    // A file's bytes arrive as an array of up to 32 Mi numbers: built as JSON
    // values they would take more than a gigabyte. That member is read
    // straight from the text by `bytes`; the rest is parsed as usual.
    if (command == "save_local_file" && parse_without_bytes(text)) return;
    auto parsed = json::parse(text);
    if (parsed && parsed->is_object()) object_ = std::move(*parsed);
  }

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

  std::optional<std::string> text(std::string_view key) {
    const json::Value* value = lookup(key);
    if (!value) return std::nullopt;
    if (!value->is_string()) return refuse(key, "texte attendu"), std::nullopt;
    return value->as_string();
  }

  // A text, or null; a missing key counts as null.
  std::optional<std::optional<std::string>> text_or_null(std::string_view key) {
    if (failed()) return std::nullopt;
    const json::Value* value = object_.find(key);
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
    if (value->type() == json::Type::UInt) return value->as_uint();
    if (value->type() == json::Type::Int && value->as_int() >= 0) return static_cast<std::uint64_t>(value->as_int());
    return refuse(key, "entier positif attendu"), std::nullopt;
  }

  std::optional<double> number(std::string_view key) {
    const json::Value* value = lookup(key);
    if (!value) return std::nullopt;
    if (!value->is_number()) return refuse(key, "nombre attendu"), std::nullopt;
    return value->as_double();
  }

  // Any JSON value, null included; the key itself is required.
  const json::Value* any(std::string_view key) { return lookup(key); }

  // An array of integers from 0 to 255, as bytes.
  std::optional<std::string> bytes(std::string_view key) {
    const json::Value* value = lookup(key);
    if (!value) return std::nullopt;
    if (key == kBytesKey && raw_bytes_) {
      auto out = read_byte_array(*raw_bytes_);
      if (!out) refuse(key, "tableau d’octets attendu");
      return out;
    }
    if (!value->is_array()) return refuse(key, "tableau d’octets attendu"), std::nullopt;
    std::string out;
    out.reserve(value->items().size());
    for (const auto& item : value->items()) {
      if (item.type() != json::Type::Int || item.as_int() < 0 || item.as_int() > 255)
        return refuse(key, "tableau d’octets attendu"), std::nullopt;
      out.push_back(static_cast<char>(item.as_int()));
    }
    return out;
  }

 private:
  const json::Value* lookup(std::string_view key) {
    if (failed()) return nullptr;
    const json::Value* value = object_.find(key);
    if (!value) refuse(key, "argument manquant");
    return value;
  }
  void refuse(std::string_view key, std::string_view why) {
    error_ = "Commande " + std::string(command_) + " : argument « " + std::string(key) + " » refusé (" +
             std::string(why) + ").";
  }

  static constexpr std::string_view kBytesKey = "bytes";

  // Parses the object with the value of every "bytes" member replaced by
  // null, and keeps the text of the last one (the one that counts). False
  // when the text is not shaped like an object; the caller then parses it
  // whole.
  bool parse_without_bytes(std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // values of "bytes" members
    std::size_t i = skip_space(text, 0);
    if (i >= text.size() || text[i] != '{') return false;
    i = skip_space(text, i + 1);
    if (i < text.size() && text[i] == '}') return false;  // nothing to take out
    for (;;) {
      std::size_t key_start = i;
      std::size_t key_end = skip_value(text, i);
      if (key_end == kNone || text[key_start] != '"') return false;
      i = skip_space(text, key_end);
      if (i >= text.size() || text[i] != ':') return false;
      std::size_t value_start = skip_space(text, i + 1);
      std::size_t value_end = skip_value(text, value_start);
      if (value_end == kNone) return false;
      auto key = json::parse(text.substr(key_start, key_end - key_start));
      if (!key) return false;
      if (key->as_string() == kBytesKey) spans.emplace_back(value_start, value_end);
      i = skip_space(text, value_end);
      if (i >= text.size()) return false;
      if (text[i] == '}') break;
      if (text[i] != ',') return false;
      i = skip_space(text, i + 1);
    }
    if (skip_space(text, i + 1) != text.size()) return false;
    if (spans.empty()) return false;

    std::string rest;
    std::size_t from = 0;
    for (auto [start, end] : spans) {
      rest.append(text, from, start - from);
      rest += "null";
      from = end;
    }
    rest.append(text, from, std::string_view::npos);
    auto parsed = json::parse(rest);
    if (parsed && parsed->is_object()) {
      object_ = std::move(*parsed);
      raw_bytes_ = text.substr(spans.back().first, spans.back().second - spans.back().first);
    }
    return true;
  }

  static constexpr std::size_t kNone = std::string_view::npos;

  static std::size_t skip_space(std::string_view text, std::size_t i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    return i;
  }

  // The end of the value that starts at `i`, found by its shape only (the
  // parser or `read_byte_array` checks it afterwards); kNone when it does not end.
  static std::size_t skip_value(std::string_view text, std::size_t i) {
    if (i >= text.size()) return kNone;
    if (text[i] == '"') {
      for (++i; i < text.size(); ++i) {
        if (text[i] == '\\') ++i;
        else if (text[i] == '"') return i + 1;
      }
      return kNone;
    }
    if (text[i] == '[' || text[i] == '{') {
      std::size_t depth = 0;
      for (; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
          i = skip_value(text, i);
          if (i == kNone) return kNone;
          --i;
        } else if (c == '[' || c == '{') {
          ++depth;
        } else if (c == ']' || c == '}') {
          if (--depth == 0) return i + 1;
        }
      }
      return kNone;
    }
    std::size_t start = i;
    while (i < text.size() && std::string_view(",}] \t\n\r").find(text[i]) == std::string_view::npos) ++i;
    return i == start ? kNone : i;
  }

  // "[" integers from 0 to 255 written without sign, fraction, exponent or
  // leading zero, separated by "," "]", with JSON white space anywhere.
  static std::optional<std::string> read_byte_array(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 2);
    std::size_t i = skip_space(text, 0);
    if (i >= text.size() || text[i] != '[') return std::nullopt;
    i = skip_space(text, i + 1);
    if (i < text.size() && text[i] == ']')
      return skip_space(text, i + 1) == text.size() ? std::optional(out) : std::nullopt;
    for (;;) {
      std::size_t start = i;
      unsigned value = 0;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 4)
        value = value * 10 + (text[i++] - '0');
      std::size_t digits = i - start;
      if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
      out.push_back(static_cast<char>(value));
      i = skip_space(text, i);
      if (i >= text.size()) return std::nullopt;
      if (text[i] == ']') break;
      if (text[i] != ',') return std::nullopt;
      i = skip_space(text, i + 1);
    }
    if (skip_space(text, i + 1) != text.size()) return std::nullopt;
    return out;
  }

  std::string_view command_;
  json::Value object_ = json::Value::object();
  std::optional<std::string_view> raw_bytes_;  // inside the invocation's text
  std::string error_;
};

void answer(Reply& reply, const Status& status) {
  if (status) reply.resolve("null");
  else reply.reject(status.error());
}

void answer(Reply& reply, const Outcome<std::string>& outcome) {
  if (outcome) reply.resolve(*outcome);
  else reply.reject(outcome.error());
}

enum class Thread { Main, Task };

struct Command {
  std::string_view name;
  Thread thread;
  bool needs_state;
  void (*run)(App& app, const Invocation& invocation, Arguments& args);
};

const std::array<Command, 14> kCommands = {{
    {"get_connection", Thread::Main, true,
     [](App& app, const Invocation& call, Arguments&) { answer(*call.reply, get_connection(app, call.window_label)); }},
    {"configure_server", Thread::Task, true,
     [](App& app, const Invocation& call, Arguments& args) {
       auto server_url = args.text("serverUrl");
       if (args.failed()) return call.reply->reject(args.error());
       answer(*call.reply, configure_server(app, *server_url));
     }},
    {"clear_session", Thread::Task, true,
     [](App& app, const Invocation& call, Arguments&) { answer(*call.reply, forget(app)); }},
    {"api_request", Thread::Task, true,
     [](App& app, const Invocation& call, Arguments& args) {
       auto path = args.text("path");
       auto method = args.text("method");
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
       auto bytes = args.bytes("bytes");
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
  if (!command) return false;

  auto run = [&app, command, invocation = std::move(invocation)] {
    if (command->needs_state && !app.state) {
      invocation.reply->reject("État natif indisponible.");
      return;
    }
    Arguments args(command->name, invocation.args_json);
    try {
      command->run(app, invocation, args);
    } catch (const std::exception&) {
      invocation.reply->reject("Erreur interne.");
    }
  };
  if (command->thread == Thread::Main) run();
  else app.tasks.spawn([run = std::move(run)](TaskHandle&) { run(); });
  return true;
}

}  // namespace corvalen

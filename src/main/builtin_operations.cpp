/*
 * Implements the shell's built-in page operations as one fixed table of name and handler pairs.
 * Both the permission check and the dispatcher look names up through find_operation, so adding an
 * entry both allows and implements it. Each handler answers through its Reply, either resolving
 * with JSON text or rejecting with a French message.
 */
#include "builtin_operations.h"

#include <array>
#include <string>

#include "app_config.h"

namespace corvalen {
namespace {

using Flag = PageWindow::Flag;

struct Operation {
  std::string_view name;
  // The handler receives the call's arguments, the calling window and the reply. Handlers that
  // need no arguments ignore them.
  void (*run)(const json::Value& args, PageWindow& window, Reply& reply);
};

// Answers the bare JSON literals true or false, not quoted strings.
void answer_flag(PageWindow& window, Flag flag, Reply& reply) { reply.resolve(window.flag(flag) ? "true" : "false"); }

// Listening needs nothing on this side (every event goes to every window,
// and the bridge keeps the page's handlers): only the event's name is
// checked.
void check_event_name(const json::Value& args, PageWindow&, Reply& reply) {
  const json::Value* event = args.find("event");
  // Only the key's presence and type are checked: any string, even an empty one, resolves with
  // null.
  if (!event || !event->is_string()) return reply.reject("Argument invalide : event");
  reply.resolve("null");
}

// Reading the window's state, and the two title-bar gestures of a frameless
// window; nothing here moves, resizes, shows, hides or creates a window
// otherwise (resize_widget is the page's only way to size one).
const std::array<Operation, 19> kOperations = {{
    {"event:listen", check_event_name},
    {"event:unlisten", check_event_name},
    {"window:start_dragging",
     [](const json::Value&, PageWindow& window, Reply& reply) {
       // When the window reports that dragging did not start, the page gets a rejection instead of
       // null.
       if (!window.start_dragging()) return reply.reject("Aucun bouton enfoncé.");
       reply.resolve("null");
     }},
    {"window:toggle_maximize",
     [](const json::Value&, PageWindow& window, Reply& reply) {
       window.toggle_maximize();
       reply.resolve("null");
     }},
    {"window:title",
     [](const json::Value&, PageWindow& window, Reply& reply) { reply.resolve(json::quote(window.title())); }},
    {"window:inner_size",
     [](const json::Value&, PageWindow& window, Reply& reply) {
       const auto size = window.inner_size();
       // Answers an object such as {"width":1280,"height":860}.
       reply.resolve(json::ObjectWriter().integer("width", size.width).integer("height", size.height).finish());
     }},
    {"window:scale_factor", [](const json::Value&, PageWindow& window,
                               Reply& reply) { reply.resolve(std::to_string(window.scale_factor())); }},
    {"window:is_visible", [](const json::Value&, PageWindow& w, Reply& r) { answer_flag(w, Flag::Visible, r); }},
    {"window:is_focused", [](const json::Value&, PageWindow& w, Reply& r) { answer_flag(w, Flag::Focused, r); }},
    {"window:is_maximized", [](const json::Value&, PageWindow& w, Reply& r) { answer_flag(w, Flag::Maximized, r); }},
    {"window:is_minimized", [](const json::Value&, PageWindow& w, Reply& r) { answer_flag(w, Flag::Minimized, r); }},
    {"window:is_fullscreen", [](const json::Value&, PageWindow& w, Reply& r) { answer_flag(w, Flag::Fullscreen, r); }},
    {"window:is_decorated", [](const json::Value&, PageWindow& w, Reply& r) { answer_flag(w, Flag::Decorated, r); }},
    {"window:is_resizable", [](const json::Value&, PageWindow& w, Reply& r) { answer_flag(w, Flag::Resizable, r); }},
    {"window:is_always_on_top",
     [](const json::Value&, PageWindow& w, Reply& r) { answer_flag(w, Flag::AlwaysOnTop, r); }},
    {"app:name", [](const json::Value&, PageWindow&, Reply& r) { r.resolve(json::quote(PRODUCT_NAME)); }},
    {"app:version", [](const json::Value&, PageWindow&, Reply& r) { r.resolve(json::quote(VERSION)); }},
    {"app:identifier", [](const json::Value&, PageWindow&, Reply& r) { r.resolve(json::quote(APP_IDENTIFIER)); }},
    {"app:shell_version",
     [](const json::Value&, PageWindow& window, Reply& r) { r.resolve(json::quote(window.engine_version())); }},
}};

// Linear search by exact name. The names in the table are unique, so the first match is the only
// one.
const Operation* find_operation(std::string_view name) {
  for (const auto& operation : kOperations)
    if (operation.name == name) return &operation;
  return nullptr;
}

}  // namespace

bool operation_allowed(std::string_view window_label, std::string_view operation) {
  // The label is checked before the name, so a window labelled anything other than "main" or
  // "quick" is refused even for a listed operation.
  return (window_label == "main" || window_label == "quick") && find_operation(operation) != nullptr;
}

std::vector<std::string_view> builtin_operation_names() {
  std::vector<std::string_view> names;
  // The views point at string literals in the static table, so they stay valid for the whole
  // program.
  for (const auto& operation : kOperations) names.push_back(operation.name);
  return names;
}

bool run_builtin_operation(std::string_view name, const json::Value& args, PageWindow& window, Reply& reply) {
  const Operation* operation = find_operation(name);
  // An unknown name leaves the reply unanswered, which the false result tells the caller.
  if (!operation) return false;
  operation->run(args, window, reply);
  return true;
}

}  // namespace corvalen

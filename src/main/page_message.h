// Reading a page's message: the text that the injected bridge posts for every
// invocation, {"cmd": NAME, "args": OBJECT}. The text is read once, straight
// into what the command needs: a file's bytes arrive as an array of up to
// 32 Mi numbers, which as JSON values would take more than a gigabyte.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "json.h"
#include "outcome.h"
#include "platform.h"

namespace corvalen {

// A command's arguments as the page sent them. A member "bytes" whose value
// is an array of integers from 0 to 255 is held in `bytes` (its place in
// `object` holds null); any other "bytes" value stays in `object`, where the
// command refuses it. Repeated keys: the last one counts.
struct CommandArgs {
  json::Value object = json::Value::object();  // any JSON value the page sent
  std::optional<std::string> bytes;
};

struct PageMessage {
  std::string command;
  CommandArgs args;
};

// One invocation of a program's command, as the protocol hands it to the
// dispatcher: the command's name, its arguments, the calling window's label
// and the reply channel.
struct Invocation {
  std::string command;
  CommandArgs args;
  std::string window_label;
  std::shared_ptr<Reply> reply;
};

// Reads a whole message; fails when it is not one JSON object with a string
// "cmd" and an "args" member. Other members are ignored.
Outcome<PageMessage> read_page_message(std::string_view text);

// Reads the arguments alone (one JSON value, normally an object).
Outcome<CommandArgs> read_command_args(std::string_view text);

}  // namespace corvalen

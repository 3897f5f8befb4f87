// Reading a page's message: the text that the injected bridge posts for every
// invocation, {"cmd": NAME, "args": OBJECT}, and the bytes that may travel
// beside it. The text is read once, straight into what the command needs.
//
// A file's bytes (up to 32 MiB) reach a command in one of two ways: beside
// the text in base64, whole or in parts (the one compact form a page's
// message can carry to the native side: WebKit hands typed arrays over as
// objects of numbers); or, from an older page, inside the text as an array
// of numbers, which is read straight into bytes (as JSON values it would
// take more than a gigabyte).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "json.h"
#include "outcome.h"
#include "platform.h"

namespace corvalen {

// A command's arguments as the page sent them. The member "bytes" is held in
// `bytes` (its place in `object` holds null) when it came beside the text or
// when the text's value is an array of integers from 0 to 255; any other
// "bytes" value stays in `object`, where the command refuses it. Repeated
// keys: the last one counts.
struct CommandArgs {
  json::Value object = json::Value::object();  // any JSON value the page sent
  std::optional<std::string> bytes;
};

// What a page posts, read from its text: a command, {"cmd": NAME, "args":
// ARGS}, with "upload": ID when the bytes of its argument "bytes" came in
// parts before it; or one such part, {"upload": ID, "size": N, "at":
// OFFSET}, whose bytes come beside the text.
struct PageMessage {
  bool is_part = false;
  std::string command;
  CommandArgs args;
  std::string upload;  // empty: none
  std::uint64_t size = 0;
  std::uint64_t at = 0;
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

// Reads a whole message; fails when it is neither form above (other
// members are ignored).
Outcome<PageMessage> read_page_message(std::string_view text);

// Makes bytes that came beside the text the argument "bytes": the arguments
// must be an object without a "bytes" member of its own (one value, never
// two).
Status attach_bytes(CommandArgs& args, std::string bytes);

// Reads the arguments alone (one JSON value, normally an object).
Outcome<CommandArgs> read_command_args(std::string_view text);

}  // namespace corvalen

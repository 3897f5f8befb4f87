// The message protocol between a page and the native side: a page posts one
// text per invocation, with a file's bytes beside it (in base64) when it
// passes some, a large file in parts first; it is read once, routed to one
// of the shell's built-in operations (a name with ":") or to one of the
// program's commands, and answered exactly once through the reply. The
// platform layer only carries the text and the bytes in and the answer out.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "page_message.h"
#include "page_upload.h"
#include "platform.h"

namespace corvalen {

struct PageCaller {
  std::string_view label;  // the calling window
  bool own_page = false;   // the page is the embedded client
  PageWindow& window;
  PageUpload& upload;  // the window's file in transit
};

// Hands a command's invocation on; false when no command has that name.
using CommandDispatch = std::function<bool(Invocation invocation)>;

// Handles one post: `text`, and `bytes_base64` when bytes came beside it. A
// part of a file is answered null once kept.
void handle_page_message(std::string_view text, const PageCaller& caller, std::shared_ptr<Reply> reply,
                         const CommandDispatch& dispatch, std::optional<std::string_view> bytes_base64 = std::nullopt);

}  // namespace corvalen

// The message protocol between a page and the native side: a page posts one
// text per invocation; it is read once, routed to one of the shell's
// built-in operations (a name with ":") or to one of the program's commands,
// and answered exactly once through the reply. The platform layer only
// carries the text in and the answer out.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "page_message.h"
#include "platform.h"

namespace corvalen {

struct PageCaller {
  std::string_view label;  // the calling window
  bool own_page = false;   // the page is the embedded client
  PageWindow& window;
};

// Hands a command's invocation on; false when no command has that name.
using CommandDispatch = std::function<bool(Invocation invocation)>;

void handle_page_message(std::string_view text, const PageCaller& caller, std::shared_ptr<Reply> reply,
                         const CommandDispatch& dispatch);

}  // namespace corvalen

// Forwarding the page's API requests to the server, with the session token
// that the page never sees.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "native_state.h"
#include "outcome.h"

namespace corvalen {

struct ApiRequestArgs {
  std::string path;
  std::string method;
  std::optional<std::string> body;  // JSON text, or none
  std::string idempotency_key;
};

// The path rule shared with downloads.
bool valid_path(std::string_view path);

// Answers the `ApiResponse` record as compact JSON ({"status":…,"body":"…"}),
// or one French message.
Outcome<std::string> api_request(App& app, const ApiRequestArgs& args);

}  // namespace corvalen

// Forwarding the page's API requests to the server, with the session token
// that the page never sees.
#pragma once

#include <cstddef>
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

inline constexpr std::size_t kApiBodyLimit = 1'048'576;     // request body, inclusive
inline constexpr std::size_t kApiAnswerLimit = 16'777'216;  // answer body, inclusive

// The path rule shared with downloads.
bool valid_path(std::string_view path);

// The server origin followed by a path that `valid_path` accepted. Bytes that
// cannot stand in a request line as they are (spaces, other controls, bytes
// outside ASCII) are percent-encoded, as a browser would send them; every
// other byte goes unchanged.
std::string request_url(std::string_view origin, std::string_view path);

// Answers the `ApiResponse` record as compact JSON ({"status":…,"body":"…"}),
// or one French message.
Outcome<std::string> api_request(App& app, const ApiRequestArgs& args);

}  // namespace corvalen

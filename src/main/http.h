// The one HTTP client of the program (libcurl): HTTP/1.1, TLS 1.2 or newer
// checked against the system's trust store, redirects never followed, no
// cookie store, no automatic decompression, a fixed User-Agent. Copies of the
// shared handle reuse one connection pool across threads.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "outcome.h"

namespace corvalen {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // The bearer token, sent as "Authorization: Bearer …"; kept out of every
  // diagnostic output.
  std::optional<std::string> bearer;
  // The whole exchange, from the start until the last byte; zero for none.
  std::chrono::milliseconds timeout{0};
};

struct HttpHandlers {
  // Called once the answer's head has arrived (interim 1xx heads, a proxy's
  // CONNECT answer and trailers excluded); returning false drops the
  // connection (the result is then `Stopped`).
  std::function<bool(int status)> on_head;
  // Called with each piece of the body in arrival order; returning false
  // drops the connection.
  std::function<bool(std::string_view piece)> on_body;
  // Polled while the exchange runs, also while it waits for the network
  // (at least every kStopPollInterval); true stops it (an aborted task).
  std::function<bool()> should_stop;
};

inline constexpr std::chrono::milliseconds kStopPollInterval{200};

enum class HttpOutcome {
  Complete,    // the whole answer was read
  NoAnswer,    // the send failed, or the head did not arrive (time limit included);
               // also a header value holding a control character (nothing is sent)
  BodyFailed,  // the head arrived, then the body stream failed or the limit ran out
  Stopped,     // a handler or `should_stop` ended the exchange
};

struct HttpResult {
  HttpOutcome outcome = HttpOutcome::NoAnswer;
  int status = 0;
};

class HttpClient {
 public:
  static Outcome<std::shared_ptr<HttpClient>> create(std::chrono::milliseconds connect_timeout, std::string user_agent);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpResult perform(const HttpRequest& request, const HttpHandlers& handlers);

  // Extra trusted certificates (tests of TLS against a local server).
  void set_extra_ca_file(std::string path) { extra_ca_file_ = std::move(path); }

 private:
  HttpClient() = default;
  struct Share;
  std::unique_ptr<Share> share_;
  std::chrono::milliseconds connect_timeout_{};
  std::string user_agent_;
  std::string extra_ca_file_;
};

}  // namespace corvalen

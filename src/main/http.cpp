/*
 * Runs one HTTP exchange per `perform` call with libcurl: the request's headers are checked,
 * turned into a curl header list, and the transfer is driven by a multi handle polled in a loop of
 * its own. Three callbacks share one `Exchange` for the call, recording the final status, whether
 * the head was announced and whether a handler ended the transfer; these flags, with curl's result
 * code, pick the `HttpOutcome`. `create` builds the client and its share handle, through which
 * every exchange of that client reuses connections, DNS answers and TLS sessions, each kind
 * guarded by its own mutex.
 */
#include "http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string_view>

namespace corvalen {

namespace {

// curl_global_init runs once per process, on the first `create`.
std::once_flag curl_init;

// State of one `perform` call, handed to all three callbacks as their user pointer; it lives on
// `perform`'s stack, which outlasts the transfer.
struct Exchange {
  const HttpHandlers* handlers;
  CURL* curl = nullptr;
  bool head_done = false;
  // Set whenever a handler or `should_stop` ended the transfer; it outranks curl's result code
  // when the outcome is chosen.
  bool stopped_by_us = false;
  int status = 0;
};

// curl calls this once per header line; returning anything but `length` (here 0) makes curl abort
// the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  size_t length = size * count;
  // Only the blank line that ends the final head matters. Trailers of a
  // chunked body end with a blank line too: the head is announced once.
  if (exchange->head_done) return length;
  std::string_view line(data, length);
  if (line != "\r\n" && line != "\n") return length;
  long status = 0;
  curl_easy_getinfo(exchange->curl, CURLINFO_RESPONSE_CODE, &status);
  // For a 100 Continue, `head_done` stays false, so the blank line of the next head is checked
  // again.
  if (status >= 100 && status < 200) return length;  // an interim answer; the real head follows
  exchange->head_done = true;
  exchange->status = static_cast<int>(status);
  if (exchange->handlers->on_head && !exchange->handlers->on_head(exchange->status)) {
    exchange->stopped_by_us = true;
    return 0;
  }
  return length;
}

// Body bytes as curl delivers them; returning 0 for a non-empty piece aborts the transfer.
size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  size_t length = size * count;
  // An empty piece is not handed to `on_body`; returning 0 then equals `length`, so nothing stops.
  if (length == 0) return 0;
  if (exchange->handlers->on_body && !exchange->handlers->on_body(std::string_view(data, length))) {
    exchange->stopped_by_us = true;
    return 0;
  }
  return length;
}

// Called by curl while the transfer runs; a non-zero return aborts it, and `stopped_by_us` turns
// that into `Stopped`.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* exchange = static_cast<Exchange*>(user);
  if (exchange->handlers->should_stop && exchange->handlers->should_stop()) {
    exchange->stopped_by_us = true;
    return 1;
  }
  return 0;
}

// A header value may hold any byte but the controls (horizontal tab aside):
// a line break inside one would smuggle in headers of its own.
bool valid_header_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

// A name must be a token of letters, digits and the listed symbols; an empty name is refused.
bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool token = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                 std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!token) return false;
  }
  return true;
}

// Header names compare without regard to ASCII case, so "content-type" also counts as a content
// type.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// Connections are shared between the threads that make requests.
struct HttpClient::Share {
  CURLSH* handle = nullptr;
  // One mutex per kind of shared data, so the DNS cache and the connection pool can be used at
  // once; every access, shared or not, takes the lock exclusively.
  std::mutex locks[CURL_LOCK_DATA_LAST];
  ~Share() {
    if (handle) curl_share_cleanup(handle);
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<Share*>(user)->locks[data].unlock(); }
};

Outcome<std::shared_ptr<HttpClient>> HttpClient::create(std::chrono::milliseconds connect_timeout,
                                                        std::string user_agent) {
  CURLcode init = CURLE_OK;
  std::call_once(curl_init, [&] { init = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (init != CURLE_OK) return fail(std::string("HTTP client: ") + curl_easy_strerror(init));
  // Plain `new` because the constructor is private and std::make_shared cannot reach it.
  std::shared_ptr<HttpClient> client(new HttpClient());
  client->share_ = std::make_unique<Share>();
  client->share_->handle = curl_share_init();
  // On this failure the client is released, and `Share`'s destructor has nothing to clean up since
  // `handle` is null.
  if (!client->share_->handle) return fail("HTTP client: cannot create the connection pool");
  curl_share_setopt(client->share_->handle, CURLSHOPT_LOCKFUNC, &Share::lock);
  curl_share_setopt(client->share_->handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
  curl_share_setopt(client->share_->handle, CURLSHOPT_USERDATA, client->share_.get());
  curl_share_setopt(client->share_->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(client->share_->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(client->share_->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  client->connect_timeout_ = connect_timeout;
  client->user_agent_ = std::move(user_agent);
  return client;
}

HttpClient::~HttpClient() = default;

HttpResult HttpClient::perform(const HttpRequest& request, const HttpHandlers& handlers) {
  HttpResult result;
  bool has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    // A bad header returns the default result (NoAnswer, status 0) before any handle exists, so
    // nothing is sent.
    if (!valid_header_name(name) || !valid_header_value(value)) return result;
    has_content_type = has_content_type || same_name(name, "Content-Type");
  }
  if (request.bearer && !valid_header_value(*request.bearer)) return result;

  CURL* curl = curl_easy_init();
  if (!curl) return result;
  CURLM* multi = curl_multi_init();
  if (!multi) {
    curl_easy_cleanup(curl);
    return result;
  }

  Exchange exchange{&handlers};
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    // "Name;" is how curl is told to send a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers = curl_slist_append(headers, line.c_str());
  }
  std::string authorization;
  if (request.bearer) {
    authorization = "Authorization: Bearer " + *request.bearer;
    headers = curl_slist_append(headers, authorization.c_str());
  }
  // curl adds "Expect: 100-continue" to large bodies; servers need not know it.
  headers = curl_slist_append(headers, "Expect:");
  // Nor do they get curl's form content type for a body that names none.
  if (request.body && !has_content_type) headers = curl_slist_append(headers, "Content-Type:");

  curl_easy_setopt(curl, CURLOPT_SHARE, share_->handle);
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // Sequences such as "/../" in the path are sent as written instead of being squashed by curl.
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!extra_ca_file_.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, extra_ca_file_.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Through a proxy, its answer to CONNECT is not the server's head.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout_.count()));
  // A timeout of zero or below sets no overall limit; only the connect timeout then applies.
  if (request.timeout.count() > 0)
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent_.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  // CUSTOMREQUEST alone only changes the method text; HTTPGET also makes a plain GET behave as
  // one.
  if (request.method == "GET" && !request.body) curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  if (request.body) {
    // curl reads the body from `request`'s own storage without copying it, so the request must
    // stay unchanged until `perform` returns.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  // Progress callbacks are only called once this is off, so `on_progress` depends on it.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange);
  // Set before the transfer starts: `on_header` reads the response code through this handle.
  exchange.curl = curl;

  // The transfer runs in a loop of our own rather than curl_easy_perform, so
  // that a stop asked from another thread is seen within kStopPollInterval
  // even while the server sends nothing.
  CURLcode code = CURLE_FAILED_INIT;
  if (curl_multi_add_handle(multi, curl) == CURLM_OK) {
    // With a stop handler, each wait lasts at most kStopPollInterval (200 ms); without one, up to
    // a second.
    const int wait_ms = handlers.should_stop ? static_cast<int>(kStopPollInterval.count()) : 1000;
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) break;
      // The transfer is over: its result code comes from the DONE message; without one, `code`
      // stays CURLE_FAILED_INIT and the outcome becomes NoAnswer or BodyFailed.
      if (running == 0) {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left))
          if (message->msg == CURLMSG_DONE && message->easy_handle == curl) code = message->data.result;
        break;
      }
      // Checked between polls as well, so a server that sends nothing still lets a stop be seen
      // within one wait.
      if (handlers.should_stop && handlers.should_stop()) {
        exchange.stopped_by_us = true;
        break;
      }
      if (curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr) != CURLM_OK) break;
    }
    curl_multi_remove_handle(multi, curl);
  }

  // A stop outranks everything; otherwise a failure after the head (e.g. a cut body) is
  // BodyFailed, and one before it NoAnswer. `status` is 0 when no final head arrived.
  result.status = exchange.status;
  if (exchange.stopped_by_us) result.outcome = HttpOutcome::Stopped;
  else if (code == CURLE_OK) result.outcome = HttpOutcome::Complete;
  else if (exchange.head_done) result.outcome = HttpOutcome::BodyFailed;
  else result.outcome = HttpOutcome::NoAnswer;

  curl_multi_cleanup(multi);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // The header list held the token; wipe our copy.
  std::fill(authorization.begin(), authorization.end(), '\0');
  return result;
}

}  // namespace corvalen

#include "http.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

namespace corvalen {

namespace {

std::once_flag curl_init;

struct Exchange {
  const HttpHandlers* handlers;
  CURL* curl = nullptr;
  bool head_done = false;
  bool stopped_by_us = false;
  int status = 0;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  size_t length = size * count;
  std::string_view line(data, length);
  if (line != "\r\n" && line != "\n") return length;
  long status = 0;
  curl_easy_getinfo(exchange->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) return length;  // an interim answer; the real head follows
  exchange->head_done = true;
  exchange->status = static_cast<int>(status);
  if (exchange->handlers->on_head && !exchange->handlers->on_head(exchange->status)) {
    exchange->stopped_by_us = true;
    return 0;
  }
  return length;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  size_t length = size * count;
  if (exchange->handlers->on_body &&
      !exchange->handlers->on_body(std::string_view(data, length))) {
    exchange->stopped_by_us = true;
    return 0;
  }
  return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* exchange = static_cast<Exchange*>(user);
  if (exchange->handlers->should_stop && exchange->handlers->should_stop()) {
    exchange->stopped_by_us = true;
    return 1;
  }
  return 0;
}

}  // namespace

// Connections are shared between the threads that make requests.
struct HttpClient::Share {
  CURLSH* handle = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];
  ~Share() {
    if (handle) curl_share_cleanup(handle);
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Share*>(user)->locks[data].unlock();
  }
};

Outcome<std::shared_ptr<HttpClient>> HttpClient::create(std::chrono::milliseconds connect_timeout,
                                                        std::string user_agent) {
  CURLcode init = CURLE_OK;
  std::call_once(curl_init, [&] { init = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (init != CURLE_OK) return fail(std::string("HTTP client: ") + curl_easy_strerror(init));
  std::shared_ptr<HttpClient> client(new HttpClient());
  client->share_ = std::make_unique<Share>();
  client->share_->handle = curl_share_init();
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
  CURL* curl = curl_easy_init();
  if (!curl) return result;

  Exchange exchange{&handlers};
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers)
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  std::string authorization;
  if (request.bearer) {
    authorization = "Authorization: Bearer " + *request.bearer;
    headers = curl_slist_append(headers, authorization.c_str());
  }
  // curl adds "Expect: 100-continue" to large bodies; servers need not know it.
  headers = curl_slist_append(headers, "Expect:");

  curl_easy_setopt(curl, CURLOPT_SHARE, share_->handle);
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!extra_ca_file_.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, extra_ca_file_.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout_.count()));
  if (request.timeout.count() > 0)
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent_.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "GET" && !request.body) curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  if (request.body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange);

  exchange.curl = curl;
  CURLcode code = curl_easy_perform(curl);
  result.status = exchange.status;
  if (exchange.stopped_by_us)
    result.outcome = HttpOutcome::Stopped;
  else if (code == CURLE_OK)
    result.outcome = HttpOutcome::Complete;
  else if (exchange.head_done)
    result.outcome = HttpOutcome::BodyFailed;
  else
    result.outcome = HttpOutcome::NoAnswer;

  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // The header list held the token; wipe our copy.
  std::fill(authorization.begin(), authorization.end(), '\0');
  return result;
}

}  // namespace corvalen

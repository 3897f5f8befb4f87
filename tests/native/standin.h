// The stand-in server (tests/standin, Node) as a child process of the test
// program: started on first use, on a free loopback port, and stopped when
// the tests end. Its hooks are called with the program's own HTTP client.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http.h"
#include "json.h"
#include "standin_process.h"

namespace corvalen::testing {

class Standin {
 public:
  // The one stand-in of this test program.
  static Standin& get() {
    static Standin* instance = new Standin();
    return *instance;
  }

  const std::string& url() const { return url_; }

  struct Answer {
    int status = 0;
    json::Value body;
  };

  // Calls a hook (or any route) with a JSON body; fails the test on no answer.
  Answer call(std::string_view method, std::string_view path, std::string_view body = "") {
    HttpRequest request;
    request.method = std::string(method);
    request.url = url_ + std::string(path);
    if (!body.empty()) {
      request.body = std::string(body);
      request.headers.emplace_back("Content-Type", "application/json");
    }
    request.timeout = std::chrono::seconds(30);
    std::string text;
    HttpHandlers handlers;
    handlers.on_body = [&](std::string_view piece) {
      text.append(piece);
      return true;
    };
    auto result = client_->perform(request, handlers);
    if (result.outcome != HttpOutcome::Complete) {
      ADD_FAILURE() << "stand-in did not answer " << method << " " << path;
      return {};
    }
    auto parsed = json::parse(text);
    return {result.status, parsed ? std::move(*parsed) : json::Value()};
  }

  // Empty state, or the fixture (three members, two projects).
  void reset(bool seed = true) { call("POST", "/__standin/reset", seed ? R"({"seed":true})" : "{}"); }
  void faults(std::string_view rules_json) { call("POST", "/__standin/faults", rules_json); }
  void file(std::string_view description_json) { call("POST", "/__standin/file", description_json); }
  int change() { return static_cast<int>(call("POST", "/__standin/change", "{}").body.find("streams")->as_int()); }
  void clear_requests() { call("DELETE", "/__standin/requests"); }

  // The request log; `raw` keeps the Authorization header as it came.
  std::vector<json::Value> requests(bool raw = false) {
    auto answer = call("GET", raw ? "/__standin/requests?raw=1" : "/__standin/requests");
    return answer.body.items();
  }
  std::vector<json::Value> requests_to(std::string_view path, bool raw = false) {
    std::vector<json::Value> out;
    for (auto& entry : requests(raw))
      if (entry.find("path")->as_string() == path) out.push_back(std::move(entry));
    return out;
  }

  void stop() { process_.stop(); }

 private:
  Standin() : url_(process_.url()) {
    auto client = HttpClient::create(std::chrono::seconds(5), "corvalen-tests");
    client_ = std::move(*client);
  }

  StandinProcess process_;
  std::string url_;
  std::shared_ptr<HttpClient> client_;
};

// Stops the stand-in, when one was started, once every test has run.
class StandinEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    if (started()) Standin::get().stop();
  }
  static bool& started() {
    static bool value = false;
    return value;
  }
};

inline Standin& standin() {
  static const bool registered = [] {
    StandinEnvironment::started() = true;
    return true;
  }();
  (void)registered;
  return Standin::get();
}

inline ::testing::Environment* const kStandinEnvironment = ::testing::AddGlobalTestEnvironment(new StandinEnvironment);

}  // namespace corvalen::testing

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

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  Standin() {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    const std::string script = std::string(CORVALEN_SOURCE_DIR) + "/tests/standin/server.mjs";
    pid_ = ::fork();
    if (pid_ == 0) {
      // Goes away with the test program, even when that one crashes.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      ::execlp("node", "node", script.c_str(), "--port", "0", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    stdout_ = out[0];  // kept open: the server may still write to it
    constexpr std::string_view kPrefix = "listening ";
    if (line.rfind(kPrefix, 0) != 0) throw std::runtime_error("the stand-in did not start: " + line);
    url_ = line.substr(kPrefix.size());
    auto client = HttpClient::create(std::chrono::seconds(5), "corvalen-tests");
    client_ = std::move(*client);
  }

  pid_t pid_ = -1;
  int stdout_ = -1;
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

inline ::testing::Environment* const kStandinEnvironment =
    ::testing::AddGlobalTestEnvironment(new StandinEnvironment);

}  // namespace corvalen::testing

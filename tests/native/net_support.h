// What the tests of the network commands share: an application with fakes
// and a real HTTP client, pointed at the stand-in server.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "api_request.h"
#include "app_config.h"
#include "fakes.h"
#include "http.h"
#include "json.h"
#include "native_state.h"
#include "relay.h"
#include "standin.h"

namespace corvalen::testing {

inline constexpr std::string_view kAliceEmail = "alice@example.test";
inline constexpr std::string_view kAliceId = "0f5c2d3e-0000-4000-8000-0000000000a1";
inline constexpr std::string_view kPassword = "correct horse battery";

// The shared state as the start-up step builds it, signed out of `origin`.
inline void install_state(App& app, const std::filesystem::path& dir, const std::string& origin) {
  auto state = std::make_unique<NativeState>();
  state->preferences_path = dir / "connection.json";
  auto client = HttpClient::create(app.timing.connect_timeout, std::string(USER_AGENT));
  state->api_client = std::move(*client);
  (*state->credentials_lock.lock())->server_url = origin;
  app.state = std::move(state);
}

inline Credentials session_of(App& app) { return **app.state->credentials_lock.lock(); }

inline std::shared_ptr<TaskHandle> relay_task(App& app) {
  auto slot = app.state->event_task.lock();
  return slot ? **slot : nullptr;
}

// Stops the relay task, if one runs, and waits until it has ended, so that
// no task outlives the application it uses.
inline void stop_relay(App& app) {
  auto task = relay_task(app);
  abort_events(app);
  if (task) task->join();
}

template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

struct Response {
  int status = 0;
  std::string body;  // the answer's JSON as text
  json::Value value() const { return *json::parse(body); }
};

// Reads an `ApiResponse` and checks that it is written as the page expects
// it: exactly "status" then "body".
inline Response response_of(const std::string& text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed.ok()) << text;
  if (!parsed) return {};
  const auto& members = parsed->members();
  EXPECT_EQ(members.size(), 2u);
  if (members.size() != 2) return {};
  EXPECT_EQ(members[0].first, "status");
  EXPECT_EQ(members[1].first, "body");
  return {static_cast<int>(members[0].second.as_int()), members[1].second.as_string()};
}

// The tests' application: fakes for the platform, the stand-in as server,
// time limits short enough that no test waits long.
class NetTest : public ::testing::Test {
 protected:
  TestApp t;
  Standin& server = standin();

  void SetUp() override {
    server.reset(true);
    t.app.timing.api_timeout = std::chrono::seconds(10);
    t.app.timing.download_timeout = std::chrono::seconds(20);
    t.app.timing.connect_timeout = std::chrono::seconds(2);
    t.app.timing.relay_first_delay = std::chrono::milliseconds(20);
    t.app.timing.relay_max_delay = std::chrono::milliseconds(300);
    install_state(t.app, t.dir.path(), server.url());
  }
  void TearDown() override { stop_relay(t.app); }

  Outcome<std::string> request(std::string path, std::string method, std::optional<std::string> body = std::nullopt,
                               std::string key = "6f1d1c2e-8f55-4a8e-9a53-0d6c1e6b0c11") {
    return api_request(t.app, ApiRequestArgs{std::move(path), std::move(method), std::move(body), std::move(key)});
  }

  // A sign-in as Alice through the command; answers the session token that
  // the keychain received.
  std::string sign_in() {
    auto answer =
        request("/api/v1/auth/login", "POST", R"({"email":"alice@example.test","password":"correct horse battery"})");
    EXPECT_TRUE(answer.ok()) << answer.error();
    auto token = t.keychain.secret(server.url());
    EXPECT_TRUE(token.has_value());
    return token.value_or("");
  }
};

}  // namespace corvalen::testing

// The keychain against a real Secret Service (run inside scripts/desktop-session,
// which starts an unlocked gnome-keyring), and against no service at all.
#include "keychain.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "secret_keychain.h"

extern char** environ;

namespace corvalen {
namespace {

std::string unique_origin(const char* name) {
  return std::string("https://") + name + "-" + std::to_string(::getpid()) + ".keychain.test";
}

// Only ChildWithoutBusFinishes sets this variable, in the child it spawns, so each test runs
// either in that child or in the parent, never in both.
bool in_no_bus_child() { return std::getenv("CORVALEN_KEYCHAIN_NO_BUS") != nullptr; }

// With the service reachable, an origin that was never written yields no token but persistent
// stays true, while the no-bus test below requires it to be false.
TEST(SecretService, MissingItemIsToldApartFromFailure) {
  if (in_no_bus_child()) GTEST_SKIP();
  SecretKeychain keychain;
  auto stored = read_stored_token(keychain, unique_origin("missing"));
  EXPECT_FALSE(stored.token);
  EXPECT_TRUE(stored.persistent);
}

TEST(SecretService, WriteReadReplaceDelete) {
  if (in_no_bus_child()) GTEST_SKIP();
  SecretKeychain keychain;
  auto origin = unique_origin("cycle");
  ASSERT_TRUE(write_stored_token(keychain, origin, "first-token"));
  auto first = read_stored_token(keychain, origin);
  EXPECT_EQ(first.token, "first-token");
  EXPECT_TRUE(first.persistent);

  // A second sign-in replaces the secret of the one item.
  ASSERT_TRUE(write_stored_token(keychain, origin, "second-token ✓"));
  EXPECT_EQ(read_stored_token(keychain, origin).token, "second-token ✓");

  // Items of other origins are never touched.
  auto other = unique_origin("other");
  ASSERT_TRUE(write_stored_token(keychain, other, "other-token"));
  // Deleting one origin must leave the item written for the other origin in place.
  delete_stored_token(keychain, origin);
  auto gone = read_stored_token(keychain, origin);
  EXPECT_FALSE(gone.token);
  EXPECT_TRUE(gone.persistent);
  EXPECT_EQ(read_stored_token(keychain, other).token, "other-token");

  // Deleting a missing item is no error.
  delete_stored_token(keychain, origin);
  delete_stored_token(keychain, other);
  EXPECT_FALSE(read_stored_token(keychain, other).token);
}

TEST(SecretService, OriginsAreExactAccounts) {
  if (in_no_bus_child()) GTEST_SKIP();
  SecretKeychain keychain;
  auto origin = unique_origin("exact");
  ASSERT_TRUE(write_stored_token(keychain, origin, "t"));
  // A trailing slash or an added port must not find the item, so lookups match the origin string
  // exactly.
  EXPECT_FALSE(read_stored_token(keychain, origin + "/").token);
  EXPECT_FALSE(read_stored_token(keychain, origin + ":8443").token);
  delete_stored_token(keychain, origin);
}

// Run in a child process whose session bus does not exist.
TEST(NoSecretService, EveryCallFailsQuietlyAndQuickly) {
  if (!in_no_bus_child()) GTEST_SKIP();
  SecretKeychain keychain;
  auto origin = unique_origin("nobus");
  auto stored = read_stored_token(keychain, origin);
  EXPECT_FALSE(stored.token);
  EXPECT_FALSE(stored.persistent);
  EXPECT_FALSE(write_stored_token(keychain, origin, "t"));
  delete_stored_token(keychain, origin);
}

TEST(NoSecretService, ChildWithoutBusFinishes) {
  if (in_no_bus_child()) GTEST_SKIP();
  char self[4096];
  // readlink does not add a terminator, so one byte is kept free and the terminator is written
  // after the returned length.
  ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  self[length] = '\0';
  std::string filter = "--gtest_filter=NoSecretService.EveryCallFailsQuietlyAndQuickly";
  char* argv[] = {self, filter.data(), nullptr};
  // The child gets its marker and a bus address whose socket path does not exist.
  std::vector<std::string> env_strings = {"CORVALEN_KEYCHAIN_NO_BUS=1",
                                          "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"};
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    // The inherited bus address and DISPLAY are dropped so the child cannot reach a real bus;
    // rfind(prefix, 0) == 0 is a prefix test.
    if (entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0 || entry.rfind("DISPLAY=", 0) == 0) continue;
    env_strings.push_back(entry);
  }
  std::vector<char*> env;
  // These pointers point into env_strings, which must stay alive until posix_spawn returns.
  for (auto& entry : env_strings) env.push_back(entry.data());
  env.push_back(nullptr);
  pid_t child;
  ASSERT_EQ(::posix_spawn(&child, self, nullptr, nullptr, argv, env.data()), 0);
  int status = 0;
  // Polling with WNOHANG every 20 ms, up to 30 seconds, turns a hang into a test failure instead
  // of a stalled suite.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  pid_t done = 0;
  while ((done = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // A zero from waitpid means the child was still running at the deadline, so it is killed and
  // then reaped.
  if (done == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the keychain hung without a session bus";
  }
  // gtest exits with status 0 only when the filtered test did not fail.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace corvalen

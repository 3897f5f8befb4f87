#include "relay.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "net_support.h"
#include "raw_server.h"
#include "utf8.h"

namespace corvalen {
namespace {

using testing::Event;
using testing::eventually;
using testing::NetTest;
using testing::RawConnection;
using testing::RawServer;
using testing::relay_task;
using testing::session_of;

const Event kUp{"server-connection", "true"};
const Event kDown{"server-connection", "false"};
const Event kChange{"server-change", "null"};
const Event kSessionChanged{"session-changed", "null"};

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// ---------------------------------------------------------------- decoding

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSequenceOnce) {
  const std::string r(kReplacement);
  struct Case {
    std::string label, in, out;
  };
  const std::vector<Case> cases = {
      {"ascii", "event: change\n", "event: change\n"},
      {"valid", "é€😀", "é€😀"},
      {"lone continuation", "a\x80z", "a" + r + "z"},
      {"byte FF",
       "a\xFF"
       "b",
       "a" + r + "b"},
      {"truncated three-byte", "\xE2\x82", r},
      {"truncated four-byte", "\xF0\x9F\x98", r},
      {"bad second byte", "\xE2\x28\xA1", r + "(" + r},
      {"overlong", "\xC0\xAF", r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"truncated then valid",
       "\xE2\x82"
       "a",
       r + "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.label;
}

// ---------------------------------------------------------------- the relay

class Relay : public NetTest {
 protected:
  std::string token;

  void SetUp() override {
    NetTest::SetUp();
    token = sign_in();
    t.shell.take_events();
  }

  std::size_t stream_requests() { return server.requests_to("/api/v1/events").size(); }

  // Waits until exactly `expected` events were sent, and a little longer to
  // see that no other follows.
  std::vector<Event> events_once(std::size_t expected) {
    EXPECT_TRUE(eventually([&] {
      std::lock_guard guard(t.shell.mutex);
      return t.shell.events.size() >= expected;
    })) << "events so far: "
        << describe();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return t.shell.take_events();
  }

  std::string describe() {
    std::lock_guard guard(t.shell.mutex);
    std::string out;
    for (const auto& e : t.shell.events) out += e.name + "=" + e.payload + " ";
    return out;
  }
};

TEST_F(Relay, ConcurrentCallsShareOneTask) {
  std::vector<std::future<Status>> calls;
  for (int i = 0; i < 8; ++i) calls.push_back(std::async(std::launch::async, [&] { return watch_events(t.app); }));
  for (auto& call : calls) EXPECT_TRUE(call.get().ok());
  EXPECT_EQ(events_once(2), (std::vector<Event>{kUp, kChange}));
  EXPECT_TRUE(watch_events(t.app));
  EXPECT_EQ(stream_requests(), 1u);

  auto log = server.requests_to("/api/v1/events", true);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].find("method")->as_string(), "GET");
  EXPECT_EQ(log[0].find("headers")->find("authorization")->as_string(), "Bearer " + token);
  EXPECT_EQ(log[0].find("headers")->find("accept")->as_string(), "text/event-stream");
}

TEST_F(Relay, RefusalsStartNothing) {
  ASSERT_TRUE(forget(t.app));
  t.shell.take_events();
  auto signed_out = watch_events(t.app);
  ASSERT_FALSE(signed_out.ok());
  EXPECT_EQ(signed_out.error(), "Connectez-vous pour synchroniser le chronomètre.");
  EXPECT_FALSE(relay_task(t.app));

  t.app.state->credentials_lock.poison();
  auto no_session = watch_events(t.app);
  ASSERT_FALSE(no_session.ok());
  EXPECT_EQ(no_session.error(), "Session indisponible.");

  t.app.state->event_task.poison();
  auto no_slot = watch_events(t.app);
  ASSERT_FALSE(no_slot.ok());
  EXPECT_EQ(no_slot.error(), "Connexion indisponible.");
  abort_events(t.app);  // does nothing on a poisoned slot

  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(stream_requests(), 0u);
  EXPECT_TRUE(t.shell.take_events().empty());
}

TEST_F(Relay, ChangeBlocksAreRelayedAndOtherBlocksAreNot) {
  ASSERT_TRUE(watch_events(t.app));
  // The "connected" block adds nothing to the connection's own events.
  EXPECT_EQ(events_once(2), (std::vector<Event>{kUp, kChange}));
  EXPECT_EQ(server.change(), 1);
  EXPECT_EQ(events_once(1), std::vector<Event>{kChange});
}

TEST_F(Relay, BlocksCountOnceWhateverThePieces) {
  server.faults(R"([{"path":"/api/v1/events","times":1,"chunks":[
      "event: connected\ndata: {}\n\n: ping\n\n",
      {"text":"event: change\ndata: 1\n\nevent: change\ndata: 2\n\n","pauseMs":30},
      {"text":"event: cha","pauseMs":30},
      {"text":"nge\ndata: 3\n","pauseMs":30},
      {"text":"\n","pauseMs":30},
      {"text":"event: other\ndata: change\n\n","pauseMs":30}]}])");
  ASSERT_TRUE(watch_events(t.app));
  EXPECT_EQ(events_once(5), (std::vector<Event>{kUp, kChange, kChange, kChange, kChange}));
}

TEST_F(Relay, RefusedTokenEndsTheTaskWithOneSessionChange) {
  server.faults(R"([{"path":"/api/v1/events","status":401,"times":1}])");
  ASSERT_TRUE(watch_events(t.app));
  auto first = relay_task(t.app);
  ASSERT_TRUE(first);
  ASSERT_TRUE(eventually([&] { return first->finished(); }));
  EXPECT_EQ(events_once(1), std::vector<Event>{kSessionChanged});
  EXPECT_EQ(session_of(t.app).token, token) << "the token stays until an API request meets the 401";
  EXPECT_EQ(stream_requests(), 1u);

  // The finished task stays in its slot until the next call replaces it.
  EXPECT_EQ(relay_task(t.app), first);
  ASSERT_TRUE(watch_events(t.app));
  EXPECT_NE(relay_task(t.app), first);
  EXPECT_EQ(events_once(2), (std::vector<Event>{kUp, kChange}));
}

TEST_F(Relay, FailuresAreRetriedAfterDoublingWaitsUpToTheCap) {
  server.faults(R"([{"path":"/api/v1/events","status":503}])");
  ASSERT_TRUE(watch_events(t.app));
  ASSERT_TRUE(eventually([&] { return stream_requests() >= 7; }));
  testing::stop_relay(t.app);

  auto log = server.requests_to("/api/v1/events");
  std::vector<double> gaps;
  for (std::size_t i = 1; i < 7; ++i)
    gaps.push_back(log[i].find("time")->as_double() - log[i - 1].find("time")->as_double());
  // 20, 40, 80, 160 ms, then the 300 ms cap (the server's clock counts whole
  // milliseconds).
  const std::vector<double> waits = {20, 40, 80, 160, 300, 300};
  for (std::size_t i = 0; i < gaps.size(); ++i) EXPECT_GE(gaps[i], waits[i] - 1) << "wait " << i;
  for (std::size_t i = 1; i < 4; ++i) EXPECT_GT(gaps[i], gaps[i - 1]) << "wait " << i << " grows";
  EXPECT_LT(gaps[4], 600) << "capped, not doubled";
  EXPECT_LT(gaps[5], 600) << "capped, not doubled";

  // A loss is announced before every wait, and nothing else is sent.
  auto events = t.shell.take_events();
  EXPECT_GE(events.size(), 6u);
  for (const auto& event : events) EXPECT_EQ(event, kDown);
}

TEST_F(Relay, ClosedStreamIsAnnouncedAndReconnected) {
  server.faults(R"([{"path":"/api/v1/events","closeStream":true,"times":1}])");
  ASSERT_TRUE(watch_events(t.app));
  EXPECT_EQ(events_once(5), (std::vector<Event>{kUp, kChange, kDown, kUp, kChange}));
  EXPECT_EQ(stream_requests(), 2u);
}

// A server (or a proxy) that ends its lines with CR LF or CR is read like any
// other, also when a CR and its LF arrive in different reads.
TEST_F(Relay, LinesEndedWithCarriageReturnsAreRead) {
  RawServer crlf([](RawConnection& connection, int index) {
    if (connection.read_request().empty()) return;
    if (index > 0) return connection.wait_closed();
    connection.send("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n");
    const std::vector<std::string> writes = {"event:connected\r\ndata:{}\r\n\r\n", "event: change\r\ndata: 1\r", "\n\r",
                                             "\nevent: change\rdata: 2\r\r", ": ping\r\n\r\n"};
    for (const auto& write : writes) {
      if (!connection.send(write)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    connection.wait_closed();
  });
  (*t.app.state->credentials_lock.lock())->server_url = crlf.url();
  ASSERT_TRUE(watch_events(t.app));
  EXPECT_EQ(events_once(4), (std::vector<Event>{kUp, kChange, kChange, kChange}));
  testing::stop_relay(t.app);
}

// A line that never ends is dropped once it passes 64 KiB, and the
// connection is made again.
TEST_F(Relay, StreamWithoutLineEndsIsDroppedPastTheBufferLimit) {
  RawServer endless([](RawConnection& connection, int index) {
    if (connection.read_request().empty()) return;
    connection.send("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n");
    if (index == 0) {
      const std::string piece = "event: change data: {} ";
      for (std::size_t sent = 0; sent <= 70'000; sent += piece.size())
        if (!connection.send(piece)) return;
    } else {
      connection.send("event: connected\ndata: {}\n\n");
    }
    connection.wait_closed();
  });
  (*t.app.state->credentials_lock.lock())->server_url = endless.url();
  ASSERT_TRUE(watch_events(t.app));
  EXPECT_EQ(events_once(5), (std::vector<Event>{kUp, kChange, kDown, kUp, kChange}));
  EXPECT_EQ(endless.connections(), 2);
  testing::stop_relay(t.app);
}

// Trailers after a chunked stream end with a blank line of their own: they
// are no second connection.
TEST_F(Relay, TrailersOfAChunkedStreamAreNoNewConnection) {
  RawServer chunked([](RawConnection& connection, int index) {
    if (connection.read_request().empty()) return;
    if (index > 0) return connection.wait_closed();
    const std::string block = "event: connected\ndata: {}\n\n";
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", block.size());
    connection.send(
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n"
        "Trailer: X-End\r\nConnection: close\r\n\r\n");
    connection.send(size + block + "\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    connection.send("0\r\nX-End: 1\r\n\r\n");
  });
  (*t.app.state->credentials_lock.lock())->server_url = chunked.url();
  ASSERT_TRUE(watch_events(t.app));
  EXPECT_EQ(events_once(3), (std::vector<Event>{kUp, kChange, kDown}));
  testing::stop_relay(t.app);
}

TEST_F(Relay, AbortWhileReadingSendsNothingMore) {
  ASSERT_TRUE(watch_events(t.app));
  EXPECT_EQ(events_once(2), (std::vector<Event>{kUp, kChange}));
  auto task = relay_task(t.app);
  abort_events(t.app);
  EXPECT_FALSE(relay_task(t.app));
  ASSERT_TRUE(eventually([&] { return task->finished(); }, std::chrono::seconds(3)));
  server.change();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(t.shell.take_events().empty());
}

TEST_F(Relay, AbortWhileWaitingToReconnectSendsNothingMore) {
  t.app.timing.relay_first_delay = std::chrono::seconds(30);
  server.faults(R"([{"path":"/api/v1/events","status":503}])");
  ASSERT_TRUE(watch_events(t.app));
  EXPECT_EQ(events_once(1), std::vector<Event>{kDown});
  auto task = relay_task(t.app);
  abort_events(t.app);
  ASSERT_TRUE(eventually([&] { return task->finished(); }, std::chrono::seconds(3)));
  EXPECT_TRUE(t.shell.take_events().empty());
  EXPECT_EQ(stream_requests(), 1u);
}

TEST_F(Relay, AbortBeforeTheServerAnswersSendsNothing) {
  server.faults(R"([{"path":"/api/v1/events","delayHeadMs":5000}])");
  ASSERT_TRUE(watch_events(t.app));
  ASSERT_TRUE(eventually([&] { return stream_requests() == 1; }));
  auto task = relay_task(t.app);
  abort_events(t.app);
  ASSERT_TRUE(eventually([&] { return task->finished(); }, std::chrono::seconds(3)));
  EXPECT_TRUE(t.shell.take_events().empty());
}

TEST_F(Relay, AbortWithoutTaskChangesNothing) {
  abort_events(t.app);
  EXPECT_FALSE(relay_task(t.app));
  EXPECT_TRUE(session_of(t.app).token);
  EXPECT_TRUE(t.shell.take_events().empty());
}

}  // namespace
}  // namespace corvalen

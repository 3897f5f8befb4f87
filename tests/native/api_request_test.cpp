/*
 * Tests the API request command at three levels: valid_path and request_url on their own;
 * request() against the fixture's scripted server, whose faults() rules shape the answers and
 * whose requests() log what arrived; and RawServer handlers that write raw bytes for cases the
 * scripted server cannot produce. The tests check that arguments are refused before anything is
 * sent and that bodies are rewritten in canonical form. They also cover sign-in and set-up capture
 * into the session and keychain, forgetting the session on a JSON 401, replacing answers that
 * outlive their session or server, and size and time limits. Most tests first clear the shell's
 * events with take_events so that only events caused by the step under test are counted.
 */
#include "api_request.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <string>
#include <vector>

#include "net_support.h"
#include "raw_server.h"
#include "relay.h"
#include "session.h"

namespace corvalen {
namespace {

using testing::kAliceId;
using testing::NetTest;
using testing::RawConnection;
using testing::RawServer;
using testing::response_of;
using testing::session_of;

// The messages are compared verbatim, so any change of wording in the program must be copied here.
constexpr std::string_view kInvalidRequest = "Requête Corvalen invalide.";
constexpr std::string_view kInvalidJson = "Données JSON invalides.";
constexpr std::string_view kUnreachable = "Serveur injoignable. Vérifiez votre connexion et l’adresse du serveur.";
constexpr std::string_view kInterrupted = "La réponse du serveur a été interrompue.";
constexpr std::string_view kUnreadable = "Le serveur a renvoyé une réponse illisible.";
constexpr std::string_view kTooLarge = "La réponse du serveur est trop volumineuse.";
// The body of the 401 answer that replaces a late answer once the session or the server changed
// while it was on its way, as the last tests show.
constexpr std::string_view kAccountChangedBody = R"({"message":"Le compte actif a changé."})";

// Returns "<absent>" for a missing header so that EXPECT_EQ tells a missing header from an empty
// one; each log entry is expected to carry a "headers" object.
std::string header_of(const json::Value& entry, std::string_view name) {
  const json::Value* value = entry.find("headers")->find(name);
  return value ? value->as_string() : "<absent>";
}

// The prefix "/api/v1/" is 8 bytes, so 4096 - 8 filler bytes make a path of exactly 4096 bytes,
// which is accepted, and 4097 is refused. The prefix is case-sensitive and needs its trailing
// slash. ".." is refused anywhere, even inside a name, as are an encoded slash or dot in either
// case, a fragment, a backslash, CR and LF. Spaces, non-ASCII text, other escapes and a lone "."
// segment pass.
TEST(ValidPath, AcceptsOnlyApiPathsWithoutTricks) {
  struct Case {
    std::string path;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"/api/v1/", true},
      {"/api/v1", false},
      {"/api/v1/" + std::string(4096 - 8, 'a'), true},
      {"/api/v1/" + std::string(4097 - 8, 'a'), false},
      {"", false},
      {"api/v1/me", false},
      {"/API/v1/me", false},
      {"/api/v2/me", false},
      {"/api/v1/../x", false},
      {"/api/v1/a..b", false},
      {"/api/v1/..", false},
      {"/api/v1/x%2Fy", false},
      {"/api/v1/x%2fy", false},
      {"/api/v1/%2E%2E/x", false},
      {"/api/v1/%2e", false},
      {"/api/v1/x#y", false},
      {"/api/v1/x\\y", false},
      {"/api/v1/x\ny", false},
      {"/api/v1/x\ry", false},
      {"/api/v1/time-entries?month=2025-01&memberId=me", true},
      {"/api/v1/notes?q=deux mots", true},
      {"/api/v1/projets/été", true},
      {"/api/v1/x%20y%41", true},
      {"/api/v1/./x", true},
  };
  // Only the first 60 bytes go into the failure message, which keeps the 4 KiB cases readable.
  for (const auto& c : cases) EXPECT_EQ(valid_path(c.path), c.valid) << c.path.substr(0, 60);
}

// Only space, tab and non-ASCII bytes are escaped, and escapes already present such as %41 are
// kept as they are. "é" is the UTF-8 pair C3 A9, and each byte is escaped in upper-case hex.
TEST(RequestUrl, EncodesOnlyWhatCannotStandInARequestLine) {
  EXPECT_EQ(request_url("https://a.example", "/api/v1/me?x=1&y=%41"), "https://a.example/api/v1/me?x=1&y=%41");
  EXPECT_EQ(request_url("http://127.0.0.1:8080", "/api/v1/notes?q=deux mots\t"),
            "http://127.0.0.1:8080/api/v1/notes?q=deux%20mots%09");
  EXPECT_EQ(request_url("http://h", "/api/v1/été"), "http://h/api/v1/%C3%A9t%C3%A9");
}

// Everything refused in step 1 is refused before the network: the server
// never hears of it.
TEST_F(NetTest, RefusedArgumentsSendNothing) {
  struct Case {
    std::string label, path, method;
    std::optional<std::string> body;
    std::string_view message;
  };
  const std::string too_long = "\"" + std::string(1'048'576 - 1, 'x') + "\"";  // 1 MiB + 1 byte
  // The method check is case-sensitive, and PUT and HEAD are refused. An empty body counts as bad
  // JSON, not as no body. Sign-in and set-up need an object body, while an ordinary POST takes an
  // array (tested further down).
  const std::vector<Case> cases = {
      {"path", "/api/v1/../admin", "GET", std::nullopt, kInvalidRequest},
      {"lower-case method", "/api/v1/me", "get", std::nullopt, kInvalidRequest},
      {"PUT", "/api/v1/me", "PUT", std::nullopt, kInvalidRequest},
      {"HEAD", "/api/v1/me", "HEAD", std::nullopt, kInvalidRequest},
      {"body above 1 MiB", "/api/v1/notes", "POST", too_long, kInvalidRequest},
      {"body not JSON", "/api/v1/notes", "POST", "{\"a\":", kInvalidJson},
      {"empty body", "/api/v1/notes", "POST", "", kInvalidJson},
      {"sign-in body not an object", "/api/v1/auth/login", "POST", "[1,2]", kInvalidJson},
      {"set-up body not an object", "/api/v1/setup", "POST", "\"x\"", kInvalidJson},
  };
  for (const auto& c : cases) {
    auto answer = request(c.path, c.method, c.body);
    ASSERT_FALSE(answer.ok()) << c.label;
    EXPECT_EQ(answer.error(), c.message) << c.label;
  }
  // An empty server log and an empty event list together show that the refusal came before the
  // network and announced nothing.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(t.shell.take_events().empty());
}

TEST_F(NetTest, BodyOfExactlyOneMebibyteIsSent) {
  // 1048574 filler bytes plus two quotes give exactly 1048576 bytes; the limit includes its last
  // byte.
  const std::string body = "\"" + std::string(1'048'576 - 2, 'x') + "\"";
  ASSERT_EQ(body.size(), 1'048'576u);
  auto answer = request("/api/v1/notes", "POST", body);
  ASSERT_TRUE(answer.ok()) << answer.error();
  auto sent = server.requests_to("/api/v1/notes");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].find("body")->as_string(), body);
}

// The fourth argument goes out as the idempotency-key header. Content-type is set only when a body
// is given, and no authorization header is sent without a session.
TEST_F(NetTest, RequestCarriesKeyTypeAndAgentButNoTokenWhenSignedOut) {
  ASSERT_TRUE(request("/api/v1/setup", "GET", std::nullopt, "key-1"));
  ASSERT_TRUE(request("/api/v1/setup", "GET", R"({"x":1})", "key-2"));
  ASSERT_TRUE(request("/api/v1/notes", "DELETE", std::nullopt, "key-3"));
  auto log = server.requests();
  ASSERT_EQ(log.size(), 3u);

  EXPECT_EQ(log[0].find("method")->as_string(), "GET");
  EXPECT_EQ(header_of(log[0], "idempotency-key"), "key-1");
  EXPECT_EQ(header_of(log[0], "user-agent"), "Corvalen/0.1.0");
  EXPECT_EQ(header_of(log[0], "content-type"), "<absent>");
  EXPECT_EQ(header_of(log[0], "authorization"), "<absent>");
  // A request without a body shows up in the log as an empty body string.
  EXPECT_EQ(log[0].find("body")->as_string(), "");

  // A body goes with any method, GET included.
  EXPECT_EQ(log[1].find("method")->as_string(), "GET");
  EXPECT_EQ(header_of(log[1], "content-type"), "application/json");
  EXPECT_EQ(log[1].find("body")->as_string(), R"({"x":1})");

  EXPECT_EQ(log[2].find("method")->as_string(), "DELETE");
  EXPECT_EQ(header_of(log[2], "content-type"), "<absent>");
}

// A key with CR LF cannot be a header value, so the send fails before any byte reaches the server,
// and the failure is reported with the same message as an unreachable server.
TEST_F(NetTest, KeyThatIsNoHeaderValueFailsTheSendWithoutSendingIt) {
  auto answer = request("/api/v1/setup", "GET", std::nullopt, "abc\r\nX-Injected: 1");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), kUnreachable);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(NetTest, PathGoesOutUnchangedApartFromBytesARequestLineCannotHold) {
  ASSERT_TRUE(request("/api/v1/notes?q=deux mots&x=%41", "GET"));
  auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  // The space becomes %20 while the existing %41 is left alone, which matches request_url.
  EXPECT_EQ(log[0].find("path")->as_string(), "/api/v1/notes?q=deux%20mots&x=%41");
}

TEST_F(NetTest, BodyIsWrittenAgainInCanonicalForm) {
  ASSERT_TRUE(request("/api/v1/notes", "POST",
                      " {\n \"b\" : 1 ,\t\"a\" : { \"z\" : true , \"y\" : null } , \"b\" : [ 2 , \"\\u00e9\" ] } "));
  ASSERT_TRUE(request("/api/v1/notes", "POST", R"({"n":[1.50, 2e3, -0, 7, 0.1]})"));
  auto sent = server.requests_to("/api/v1/notes");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].find("body")->as_string(), "{\"a\":{\"y\":null,\"z\":true},\"b\":[2,\"é\"]}");

  // Numbers keep their value; integers stay integers.
  auto numbers = json::parse(sent[1].find("body")->as_string());
  ASSERT_TRUE(numbers.ok());
  const auto& n = numbers->find("n")->items();
  ASSERT_EQ(n.size(), 5u);
  EXPECT_EQ(n[0].as_double(), 1.5);
  EXPECT_EQ(n[1].as_double(), 2000.0);
  EXPECT_TRUE(std::signbit(n[2].as_double()));
  EXPECT_EQ(n[3].type(), json::Type::Int);
  EXPECT_EQ(n[3].as_int(), 7);
  EXPECT_EQ(n[4].as_double(), 0.1);
}

TEST_F(NetTest, SignInBodyAlwaysAsksForANativeSession) {
  // The body sets "native":false and comes out with true, with its keys sorted. The token from the
  // answer is captured into the session.
  auto answer = request("/api/v1/auth/login", "POST",
                        R"({"password":"correct horse battery","native":false,"email":"alice@example.test"})");
  ASSERT_TRUE(answer.ok()) << answer.error();
  auto sent = server.requests_to("/api/v1/auth/login");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].find("body")->as_string(),
            R"({"email":"alice@example.test","native":true,"password":"correct horse battery"})");
  EXPECT_TRUE(session_of(t.app).token.has_value());
}

TEST_F(NetTest, ArrayBodyIsSentOnAnOrdinaryPost) {
  auto answer = request("/api/v1/projects", "POST", "[1, 2]");
  ASSERT_TRUE(answer.ok()) << answer.error();
  auto sent = server.requests_to("/api/v1/projects");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].find("body")->as_string(), "[1,2]");
}

// Only the exact paths are sign-ins: these get no "native" and capture
// nothing, even from an answer that holds a token.
TEST_F(NetTest, NearSignInPathsAreOrdinaryRequests) {
  // A trailing slash, a query string and a case difference each make the path something other than
  // a sign-in or set-up path.
  for (std::string path : {"/api/v1/auth/login/", "/api/v1/auth/login?next=1", "/api/v1/Setup"}) {
    // The "*" rule answers every path with a token-bearing body. It is installed again on each
    // pass and the log is cleared, so each pass checks only its own request.
    server.faults(R"([{"path":"*","status":200,"body":"{\"token\":\"not-to-be-kept\",\"member\":{\"id\":\"m\"}}"}])");
    server.clear_requests();
    auto answer = request(path, "POST", R"({"email":"alice@example.test"})");
    ASSERT_TRUE(answer.ok()) << path << ": " << answer.error();
    auto response = response_of(*answer);
    EXPECT_EQ(response.status, 200);
    EXPECT_NE(response.body.find("not-to-be-kept"), std::string::npos) << "an ordinary answer is handed over whole";
    auto log = server.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].find("body")->as_string(), R"({"email":"alice@example.test"})") << path;
  }
  // After all three passes no token was kept, the keychain was never called and no session event
  // went out.
  EXPECT_FALSE(session_of(t.app).token);
  EXPECT_TRUE(t.keychain.calls.empty());
  EXPECT_EQ(t.shell.count("session-changed"), 0u);
}

TEST_F(NetTest, AnswersThatAreNotOneJsonValueAreUnreadable) {
  struct Case {
    std::string label, rule;
  };
  // Every status needs exactly one JSON value as its body. A 204 with no body fails this too, and
  // "{} {}" fails on the second value.
  const std::vector<Case> cases = {
      {"204 without body", R"({"path":"/api/v1/setup","status":204,"body":""})"},
      {"200 empty", R"({"path":"/api/v1/setup","status":200,"body":""})"},
      {"200 text", R"({"path":"/api/v1/setup","status":200,"body":"bonjour"})"},
      {"500 HTML", R"({"path":"/api/v1/setup","status":500,"body":"<html>panne</html>"})"},
      {"two values", R"({"path":"/api/v1/setup","status":200,"body":"{} {}"})"},
  };
  for (const auto& c : cases) {
    server.faults("[" + c.rule + "]");
    auto answer = request("/api/v1/setup", "GET");
    ASSERT_FALSE(answer.ok()) << c.label;
    EXPECT_EQ(answer.error(), kUnreadable) << c.label;
  }
}

// A 401 whose body is not JSON is unreadable and does not sign out; compare the JSON 401 further
// down, which does.
TEST_F(NetTest, UnreadableUnauthorizedAnswerDoesNotSignOut) {
  std::string token = sign_in();
  t.shell.take_events();
  server.faults(R"([{"path":"/api/v1/me","status":401,"body":"Unauthorized"}])");
  auto answer = request("/api/v1/me", "GET");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), kUnreadable);
  EXPECT_EQ(session_of(t.app).token, token);
  EXPECT_EQ(t.keychain.secret(server.url()), token);
  EXPECT_TRUE(t.shell.take_events().empty());
}

// The 302 comes back as an ordinary answer with its own status and body. The server saw one
// request, so the location was never fetched.
TEST_F(NetTest, RedirectIsHandedBackNotFollowed) {
  server.faults(
      R"([{"path":"/api/v1/setup","status":302,"headers":{"location":"/api/v1/me"},"body":"{\"moved\":true}"}])");
  auto answer = request("/api/v1/setup", "GET");
  ASSERT_TRUE(answer.ok()) << answer.error();
  auto response = response_of(*answer);
  EXPECT_EQ(response.status, 302);
  EXPECT_EQ(response.body, R"({"moved":true})");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(NetTest, TimeLimitAndBrokenStreamsGiveTheirMessages) {
  // A time limit of 400 ms. A late head is reported as unreachable, while a late or cut body is
  // reported as interrupted. The slow pieces pause 250 + 250 = 500 ms in all, beyond 400, so the
  // limit covers the whole answer and not each gap between pieces.
  t.app.timing.api_timeout = std::chrono::milliseconds(400);
  struct Case {
    std::string label, rule;
    std::string_view message;
  };
  const std::vector<Case> cases = {
      {"head too late", R"({"path":"/api/v1/setup","delayHeadMs":3000})", kUnreachable},
      {"body too late", R"({"path":"/api/v1/setup","delayBodyMs":3000})", kInterrupted},
      {"body cut", R"({"path":"/api/v1/setup","dropAfterBytes":3})", kInterrupted},
      {"body in slow pieces",
       R"({"path":"/api/v1/setup","status":200,"chunks":["[1,",{"text":"2,","pauseMs":250},{"text":"3]","pauseMs":250}]})",
       kInterrupted},
  };
  for (const auto& c : cases) {
    server.faults("[" + c.rule + "]");
    auto answer = request("/api/v1/setup", "GET");
    ASSERT_FALSE(answer.ok()) << c.label;
    EXPECT_EQ(answer.error(), c.message) << c.label;
  }
  // Pieces that arrive within the limit make one answer.
  server.faults(R"([{"path":"/api/v1/setup","status":200,"chunks":["[1,",{"text":"2]","pauseMs":50}]}])");
  auto answer = request("/api/v1/setup", "GET");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(response_of(*answer).body, "[1,2]");
}

// The port belongs to a server that has gone out of scope before the request is made, so the
// connection attempt fails.
TEST_F(NetTest, ServerThatCannotBeReachedIsUnreachable) {
  int port;
  {
    RawServer closed([](RawConnection&, int) {});
    port = std::stoi(closed.url().substr(closed.url().rfind(':') + 1));
  }
  (*t.app.state->credentials_lock.lock())->server_url = "http://127.0.0.1:" + std::to_string(port);
  auto answer = request("/api/v1/setup", "GET");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), kUnreachable);
}

// A plain HTTP answer on an https address fails the TLS handshake. The connection count shows that
// the attempt did reach the socket.
TEST_F(NetTest, ServerThatSpeaksNoTlsIsUnreachable) {
  RawServer garbage(
      [](RawConnection& connection, int) { connection.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"); });
  (*t.app.state->credentials_lock.lock())->server_url = garbage.url("https");
  auto answer = request("/api/v1/setup", "GET");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), kUnreachable);
  EXPECT_GE(garbage.connections(), 1);
}

// A server that answers one JSON string of `size` bytes.
RawServer string_answer_of(std::size_t size) {
  // Needs size >= 2 for the two quotes. Content-Length equals size, so the whole answer body is
  // exactly size bytes. A connection that sends no request gets no answer.
  return RawServer([size](RawConnection& connection, int) {
    if (connection.read_request().empty()) return;
    std::string body = "\"" + std::string(size - 2, 'a') + "\"";
    connection.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(size) +
                    "\r\nConnection: close\r\n\r\n");
    connection.send(body);
  });
}

// 16777216 bytes (16 MiB) pass exactly; one byte more gives kTooLarge, so this limit also includes
// its last byte.
TEST_F(NetTest, AnswerOfSixteenMebibytesIsTheLimit) {
  {
    RawServer exact = string_answer_of(16'777'216);
    (*t.app.state->credentials_lock.lock())->server_url = exact.url();
    auto answer = request("/api/v1/setup", "GET");
    ASSERT_TRUE(answer.ok()) << answer.error();
    auto response = response_of(*answer);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body.size(), 16'777'216u);
  }
  {
    RawServer over = string_answer_of(16'777'217);
    (*t.app.state->credentials_lock.lock())->server_url = over.url();
    auto answer = request("/api/v1/setup", "GET");
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), kTooLarge);
  }
}

// A server that answers every request of a kept-alive connection with `head`
// and the JSON text `body`.
RawServer keep_alive(std::string head, std::string body) {
  // Answers until read_request returns empty. head must end with a header line and its CR LF,
  // because Content-Length and the blank line are appended after it.
  return RawServer([head, body](RawConnection& connection, int) {
    while (!connection.read_request().empty())
      connection.send(head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  });
}

TEST_F(NetTest, OneClientKeepsItsConnectionAcrossRequests) {
  RawServer server_once = keep_alive("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n", "{}");
  (*t.app.state->credentials_lock.lock())->server_url = server_once.url();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(request("/api/v1/setup", "GET"));
  // Three requests over a single connection show that the client is reused between commands.
  EXPECT_EQ(server_once.connections(), 1);
}

TEST_F(NetTest, InterimHeadIsNotTheAnswer) {
  // The head holds a complete 103 block followed by the start of the 201 head, and keep_alive adds
  // Content-Length to that head. The 103 must be skipped, and its Link header is not taken as the
  // answer.
  RawServer hints = keep_alive(
      "HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\nHTTP/1.1 201 Created\r\n", R"({"ok":true})");
  (*t.app.state->credentials_lock.lock())->server_url = hints.url();
  auto answer = request("/api/v1/notes", "POST", "{}");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(response_of(*answer).status, 201);
  EXPECT_EQ(response_of(*answer).body, R"({"ok":true})");
}

TEST_F(NetTest, SignInKeepsTheTokenOnTheNativeSideOnly) {
  // A relay running for the previous session is stopped.
  std::string previous = sign_in();
  ASSERT_TRUE(watch_events(t.app));
  auto previous_relay = testing::relay_task(t.app);
  ASSERT_TRUE(previous_relay);
  // Waits until the relay has announced itself, so its event is already in the list when
  // take_events clears it.
  ASSERT_TRUE(testing::eventually([&] { return t.shell.count("server-change") == 1; }));
  t.shell.take_events();
  // A stale keychain entry and a changed local, persistent and member record make it visible that
  // the sign-in replaces each of them.
  t.keychain.store(server.url(), "stale");
  {
    auto record = t.app.state->credentials_lock.lock();
    (*record)->local = true;
    (*record)->persistent = false;
    (*record)->member_id = "someone-else";
  }

  auto answer =
      request("/api/v1/auth/login", "POST", R"({"email":"alice@example.test","password":"correct horse battery"})");
  ASSERT_TRUE(answer.ok()) << answer.error();

  auto token = t.keychain.secret(server.url());
  ASSERT_TRUE(token.has_value());
  ASSERT_GE(token->size(), 16u);
  EXPECT_NE(token, previous);
  auto session = session_of(t.app);
  EXPECT_EQ(session.token, token);
  // persistent turns true because the keychain accepted the token. The member id comes from the
  // answer, and the relay of the previous session is aborted and removed.
  EXPECT_TRUE(session.persistent);
  EXPECT_EQ(session.member_id, std::string(kAliceId));
  EXPECT_FALSE(session.local);
  EXPECT_TRUE(previous_relay->aborted());
  EXPECT_FALSE(testing::relay_task(t.app));

  auto response = response_of(*answer);
  EXPECT_EQ(response.status, 200);
  auto body = response.value();
  // The token is taken out of the body handed back, and the search for the token over the raw
  // answer checks that it appears nowhere else in it either.
  EXPECT_EQ(body.find("token"), nullptr);
  EXPECT_EQ(body.find("member")->find("id")->as_string(), kAliceId);
  EXPECT_EQ(answer->find(*token), std::string::npos);

  // The preferences file holds the address, member, local flag and language, but neither the token
  // nor the persistent flag.
  EXPECT_EQ(testing::read_file(t.dir.path() / "connection.json"), R"({"serverUrl":")" + server.url() +
                                                                      R"(","memberId":")" + std::string(kAliceId) +
                                                                      R"(","local":false,"language":""})");
  auto events = t.shell.take_events();
  ASSERT_EQ(events.size(), 1u);
  // Exactly one session-changed event, with a null payload.
  EXPECT_EQ(events[0], (testing::Event{"session-changed", "null"}));

  // Later requests carry the token as a bearer header.
  ASSERT_TRUE(request("/api/v1/me", "GET"));
  auto me = server.requests_to("/api/v1/me", true);
  ASSERT_EQ(me.size(), 1u);
  EXPECT_EQ(header_of(me[0], "authorization"), "Bearer " + *token);
}

// If the keychain refuses the token or its task throws, the sign-in still succeeds with the token
// held in memory only, which shows up as persistent false.
TEST_F(NetTest, SignInWithAKeychainThatFailsStillSignsIn) {
  t.keychain.failing = true;
  ASSERT_TRUE(
      request("/api/v1/auth/login", "POST", R"({"email":"alice@example.test","password":"correct horse battery"})"));
  auto session = session_of(t.app);
  EXPECT_TRUE(session.token);
  EXPECT_FALSE(session.persistent);

  t.keychain.failing = false;
  t.keychain.throwing = true;  // the blocking task itself fails
  ASSERT_TRUE(
      request("/api/v1/auth/login", "POST", R"({"email":"alice@example.test","password":"correct horse battery"})"));
  EXPECT_FALSE(session_of(t.app).persistent);
}

TEST_F(NetTest, FirstSetUpIsCapturedLikeASignIn) {
  server.reset(false);
  auto answer = request("/api/v1/setup", "POST",
                        R"({"setupToken":"standin-setup-token","name":"Zoé","workspaceName":"Atelier",
                            "email":"zoe@example.test","password":"correct horse battery","timezone":"Europe/Paris"})");
  ASSERT_TRUE(answer.ok()) << answer.error();
  // Set-up is handled like a sign-in: the token is removed from the answer, the session gets a
  // token and a member, and one event goes out.
  EXPECT_EQ(response_of(*answer).value().find("token"), nullptr);
  EXPECT_TRUE(session_of(t.app).token);
  EXPECT_TRUE(session_of(t.app).member_id);
  EXPECT_EQ(t.shell.count("session-changed"), 1u);
}

TEST_F(NetTest, UnwritablePreferencesFailTheCommandAfterTheSessionChanged) {
  // The file's directory does not exist, so writing the preferences fails.
  t.app.state->preferences_path = t.dir.path() / "absent" / "connection.json";
  auto signed_in =
      request("/api/v1/auth/login", "POST", R"({"email":"alice@example.test","password":"correct horse battery"})");
  // The command fails with the preferences message even though the session has already changed in
  // memory and in the keychain, and no event is sent.
  ASSERT_FALSE(signed_in.ok());
  EXPECT_EQ(signed_in.error(), "Impossible d’enregistrer les préférences.");
  // The new session stays in memory and in the keychain; no event says so.
  EXPECT_TRUE(session_of(t.app).token);
  EXPECT_EQ(session_of(t.app).token, t.keychain.secret(server.url()));
  EXPECT_EQ(session_of(t.app).member_id, std::string(kAliceId));
  EXPECT_EQ(t.shell.count("session-changed"), 0u);

  (*t.app.state->credentials_lock.lock())->member_id = "m-old";
  auto me = request("/api/v1/me", "GET");
  ASSERT_FALSE(me.ok());
  EXPECT_EQ(me.error(), "Impossible d’enregistrer les préférences.");
  EXPECT_EQ(session_of(t.app).member_id, std::string(kAliceId));
}

TEST_F(NetTest, SuccessfulSignInWithoutTokenChangesNothing) {
  std::string current = sign_in();
  ASSERT_TRUE(watch_events(t.app));
  auto relay = testing::relay_task(t.app);
  ASSERT_TRUE(testing::eventually([&] { return t.shell.count("server-change") == 1; }));
  t.shell.take_events();
  t.keychain.calls.clear();
  // The three bodies have a missing token, a numeric token and no object at all. Each one is
  // refused as an invalid session, and the previous session, keychain and relay are left
  // untouched.
  for (std::string body : {R"({"member":{"id":"m-1"}})", R"({"token":42,"member":{"id":"m-1"}})", "[]"}) {
    server.faults(R"([{"path":"/api/v1/auth/login","status":200,"body":)" + json::quote(body) + "}]");
    auto answer = request("/api/v1/auth/login", "POST", R"({"email":"alice@example.test"})");
    ASSERT_FALSE(answer.ok()) << body;
    EXPECT_EQ(answer.error(), "La session reçue est invalide.") << body;
  }
  EXPECT_TRUE(t.keychain.calls.empty());
  EXPECT_EQ(t.keychain.secret(server.url()), current);
  EXPECT_EQ(session_of(t.app).token, current);
  EXPECT_EQ(session_of(t.app).member_id, std::string(kAliceId));
  EXPECT_FALSE(relay->aborted());
  EXPECT_TRUE(t.shell.take_events().empty());
}

TEST_F(NetTest, MeRefreshesTheRememberedMember) {
  sign_in();
  t.shell.take_events();
  (*t.app.state->credentials_lock.lock())->member_id = "someone-else";
  ASSERT_TRUE(request("/api/v1/me", "GET"));
  EXPECT_EQ(session_of(t.app).member_id, std::string(kAliceId));
  EXPECT_NE(testing::read_file(t.dir.path() / "connection.json").find(kAliceId), std::string::npos);

  // A member without a text id clears it, in memory and in the file.
  server.faults(R"([{"path":"/api/v1/me","status":200,"body":"{\"member\":{\"id\":7}}"}])");
  ASSERT_TRUE(request("/api/v1/me", "GET"));
  EXPECT_FALSE(session_of(t.app).member_id);
  EXPECT_NE(testing::read_file(t.dir.path() / "connection.json").find(R"("memberId":null)"), std::string::npos);

  // Only an exact 200 refreshes it.
  (*t.app.state->credentials_lock.lock())->member_id = "kept";
  // A 201 carrying another id leaves the member as it was, and none of these refreshes sends an
  // event.
  server.faults(R"([{"path":"/api/v1/me","status":201,"body":"{\"member\":{\"id\":\"other\"}}"}])");
  ASSERT_TRUE(request("/api/v1/me", "GET"));
  EXPECT_EQ(session_of(t.app).member_id, "kept");
  EXPECT_TRUE(t.shell.take_events().empty());
}

TEST_F(NetTest, SignOutForgetsOnlyOnAnExact200) {
  std::string token = sign_in();
  t.shell.take_events();
  // "times":1 limits the rule to one answer, so the second logout gets the server's normal 200.
  server.faults(R"([{"path":"/api/v1/auth/logout","status":202,"body":"{\"ok\":true}","times":1}])");
  ASSERT_TRUE(request("/api/v1/auth/logout", "POST"));
  EXPECT_EQ(session_of(t.app).token, token);
  EXPECT_TRUE(t.shell.take_events().empty());

  auto answer = request("/api/v1/auth/logout", "POST");
  // Only the 200 clears the token and the keychain entry. The member id stays, and one event is
  // sent.
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(response_of(*answer).status, 200);
  EXPECT_FALSE(session_of(t.app).token);
  EXPECT_FALSE(t.keychain.secret(server.url()));
  EXPECT_EQ(session_of(t.app).member_id, std::string(kAliceId)) << "the remembered member survives";
  auto events = t.shell.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "session-changed");
}

TEST_F(NetTest, AnyUnauthorizedJsonAnswerForgetsTheSession) {
  for (std::string_view label : {"expired session", "failed sign-in"}) {
    sign_in();
    t.shell.take_events();
    // The comma expression expires the session on the server first and then makes the request.
    // Both branches get a JSON 401 back as an ordinary answer, and that answer forgets the
    // session.
    Outcome<std::string> answer =
        label == "expired session"
            ? (server.call("POST", "/__standin/expire", "{}"), request("/api/v1/projects", "GET"))
            : request("/api/v1/auth/login", "POST", R"({"email":"alice@example.test","password":"wrong wrong wrong"})");
    ASSERT_TRUE(answer.ok()) << label << ": " << answer.error();
    EXPECT_EQ(response_of(*answer).status, 401) << label;
    EXPECT_FALSE(session_of(t.app).token) << label;
    EXPECT_FALSE(t.keychain.secret(server.url())) << label;
    EXPECT_EQ(t.shell.count("session-changed"), 1u) << label;
  }
  // Signed out, a 401 forgets nothing more and sends nothing.
  t.shell.take_events();
  ASSERT_TRUE(request("/api/v1/projects", "GET"));
  EXPECT_TRUE(t.shell.take_events().empty());
}

TEST_F(NetTest, AnswerForASessionThatEndedMeanwhileIsReplaced) {
  sign_in();
  t.shell.take_events();
  // The answer is held back 400 ms. std::async runs the request on its own thread while the test
  // forgets the session and signs in again.
  server.faults(R"([{"path":"/api/v1/me","delayHeadMs":400,"times":1}])");
  auto late = std::async(std::launch::async, [&] { return request("/api/v1/me", "GET"); });
  // Waits until the server has logged the request, so the session change happens while the answer
  // is on its way.
  ASSERT_TRUE(testing::eventually([&] { return server.requests_to("/api/v1/me").size() == 1; }));
  ASSERT_TRUE(forget(t.app));
  // A new sign-in happens while the old answer is still on its way.
  std::string next = sign_in();
  t.shell.take_events();

  auto answer = late.get();
  ASSERT_TRUE(answer.ok()) << answer.error();
  auto response = response_of(*answer);
  // The late 401 is replaced by the account-changed body and is not applied, so the new session
  // stays in place.
  EXPECT_EQ(response.status, 401);
  EXPECT_EQ(response.body, kAccountChangedBody);
  // Neither refreshed nor forgotten: the new session stands.
  EXPECT_EQ(session_of(t.app).token, next);
  EXPECT_EQ(t.keychain.secret(server.url()), next);
  EXPECT_TRUE(t.shell.take_events().empty());
}

TEST_F(NetTest, AnswerStartedSignedOutThatArrivesAfterASignInIsReplaced) {
  server.faults(R"([{"method":"GET","path":"/api/v1/me","delayHeadMs":400,"times":1}])");
  auto late = std::async(std::launch::async, [&] { return request("/api/v1/me", "GET"); });
  ASSERT_TRUE(testing::eventually([&] { return server.requests_to("/api/v1/me").size() == 1; }));
  std::string token = sign_in();

  auto answer = late.get();
  ASSERT_TRUE(answer.ok()) << answer.error();
  auto response = response_of(*answer);
  EXPECT_EQ(response.status, 401);
  EXPECT_EQ(response.body, kAccountChangedBody);
  EXPECT_EQ(session_of(t.app).token, token) << "the server's 401 did not forget the new session";
  // The only session-changed event is the sign-in's own; events were not cleared after it.
  EXPECT_EQ(t.shell.count("session-changed"), 1u);
}

TEST_F(NetTest, AnswerFromTheFormerServerIsReplaced) {
  server.faults(R"([{"path":"/api/v1/setup","delayHeadMs":400,"times":1}])");
  auto late = std::async(std::launch::async, [&] { return request("/api/v1/setup", "GET"); });
  ASSERT_TRUE(testing::eventually([&] { return server.requests_to("/api/v1/setup").size() == 1; }));
  // Changing the server while the answer is delayed is enough to replace it.
  ASSERT_TRUE(configure_server(t.app, "http://localhost:9"));
  auto answer = late.get();
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(response_of(*answer).body, kAccountChangedBody);
}

// A token belongs to the server that issued it: a sign-in that completes
// after the user moved to another server is not installed there.
TEST_F(NetTest, LateSignInAfterAServerChangeIsNotInstalled) {
  const std::string origin = server.url();
  server.faults(R"([{"path":"/api/v1/auth/login","delayHeadMs":400,"times":1}])");
  auto late = std::async(std::launch::async, [&] {
    return request("/api/v1/auth/login", "POST",
                   R"({"email":"alice@example.test","password":"correct horse battery"})");
  });
  ASSERT_TRUE(testing::eventually([&] { return server.requests_to("/api/v1/auth/login").size() == 1; }));
  ASSERT_TRUE(configure_server(t.app, "http://localhost:9"));
  std::string file_after_change = testing::read_file(t.dir.path() / "connection.json");

  auto answer = late.get();
  ASSERT_TRUE(answer.ok()) << answer.error();
  auto response = response_of(*answer);
  EXPECT_EQ(response.status, 401);
  EXPECT_EQ(response.body, kAccountChangedBody);

  auto session = session_of(t.app);
  EXPECT_EQ(session.server_url, "http://localhost:9");
  EXPECT_FALSE(session.token);
  EXPECT_FALSE(session.member_id);
  // The file written by the server change is left as it was, no session exists for the new
  // address, and the only event came from the change itself.
  EXPECT_EQ(testing::read_file(t.dir.path() / "connection.json"), file_after_change);
  EXPECT_EQ(t.shell.count("session-changed"), 1u) << "only the server change announced itself";
  EXPECT_FALSE(t.keychain.secret("http://localhost:9"));

  // The token waits in the keychain under the server that issued it, and
  // works there once the user comes back.
  auto stored = t.keychain.secret(origin);
  ASSERT_TRUE(stored);
  ASSERT_TRUE(configure_server(t.app, origin));
  EXPECT_EQ(session_of(t.app).token, stored);
  auto me = request("/api/v1/me", "GET");
  ASSERT_TRUE(me.ok()) << me.error();
  EXPECT_EQ(response_of(*me).status, 200);
}

TEST_F(NetTest, TokenAppearsInNoAnswerEventOrFile) {
  std::vector<std::string> answers;
  // Each answer must succeed and is kept for the search below; ASSERT inside the lambda only
  // leaves the lambda.
  auto keep = [&](Outcome<std::string> answer) {
    ASSERT_TRUE(answer.ok()) << answer.error();
    answers.push_back(*answer);
  };
  keep(request("/api/v1/auth/login", "POST", R"({"email":"alice@example.test","password":"correct horse battery"})"));
  std::string token = *t.keychain.secret(server.url());
  ASSERT_TRUE(watch_events(t.app));
  // Waits for the relay to connect, so its events are included in the search.
  ASSERT_TRUE(testing::eventually([&] { return t.shell.count("server-connection") >= 1; }));
  keep(request("/api/v1/me", "GET"));
  keep(request("/api/v1/projects", "GET"));
  keep(request("/api/v1/auth/logout", "POST"));

  for (const auto& answer : answers) EXPECT_EQ(answer.find(token), std::string::npos);
  for (const auto& event : t.shell.take_events()) EXPECT_EQ(event.payload.find(token), std::string::npos);
  // Every regular file under the test directory is read and searched for the token text.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(t.dir.path())) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(testing::read_file(entry.path()).find(token), std::string::npos) << entry.path();
    }
  }
}

TEST_F(NetTest, PoisonedSessionLockAnswersItsMessage) {
  // A poisoned lock gives the session message before anything is sent to the server.
  t.app.state->credentials_lock.poison();
  auto answer = request("/api/v1/setup", "GET");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Session indisponible.");
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace corvalen

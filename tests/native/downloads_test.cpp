/*
 * Tests the download command and the local-file save. Two pure helpers, file-name validation and
 * temporary-path naming, are checked directly. The Download fixture signs in against NetTest's
 * server, empties an output folder and answers the save dialog with a chosen path; each test then
 * calls download_file and inspects the folder, the server's recorded requests and the session.
 * Cases cover refusals before the dialog, the 64 MiB cap on received bytes, replacing a file only
 * after a complete transfer through a ".part" file beside it, and separate messages for network,
 * file-system and write failures. LocalFile sends save_local_file through the page protocol to
 * check its 32 MiB cap and strict reading of the bytes array.
 */
#include "downloads.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "commands.h"
#include "net_support.h"
#include "page_protocol.h"
#include "raw_server.h"
#include "session.h"

namespace corvalen {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::NetTest;
using testing::read_file;
using testing::session_of;
using testing::write_file;

// Expected error texts, compared verbatim with what download_file and the save command answer.
constexpr std::string_view kInvalidDownload = "Téléchargement invalide.";
constexpr std::string_view kFailed = "Le téléchargement a échoué.";
constexpr std::string_view kUnreachable = "Le serveur est injoignable.";
constexpr std::string_view kInterrupted = "Téléchargement interrompu.";
constexpr std::string_view kInvalidLocalFile = "Fichier local invalide.";

// The bytes the stand-in makes up for a file of a given size: 0..255 repeated.
bool holds_pattern(const std::string& bytes) {
  // Byte i must equal i modulo 256, the content the test server generates for a file described
  // only by its size.
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (static_cast<unsigned char>(bytes[i]) != (i & 0xFF)) return false;
  return true;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // Sorting makes comparisons independent of directory iteration order, and
  // ExistingFileIsReplacedOnlyAtTheEnd relies on its ordering.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FileName, AtMost120BytesWithoutSeparatorsOrLineBreaks) {
  struct Case {
    std::string name;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"corvalen-2025-01.csv", true},
      {"rapport final (v2) — été.pdf", true},
      {std::string(120, 'a'), true},
      {std::string(121, 'a'), false},
      {std::string(118, 'a') + "é", true},   // 119 characters, 120 bytes
      {std::string(119, 'a') + "é", false},  // 120 characters, 121 bytes
      {"a/b.csv", false},
      {"a\\b.csv", false},
      {"a\nb.csv", false},
      {"a\rb.csv", false},
      {"..", true},
  };
  // The limit counts UTF-8 bytes, not characters: 118 'a' plus "é" (2 bytes) is 120 bytes and
  // valid, 119 plus "é" is 121 and refused. The empty name and ".." pass this check.
  for (const auto& c : cases) EXPECT_EQ(valid_file_name(c.name), c.valid) << c.name;
}

TEST(TemporaryPath, ReplacesTheExtensionBesideTheChosenFile) {
  using namespace std::chrono;
  const system_clock::time_point now{
      duration_cast<system_clock::duration>(seconds(1'700'000'000) + nanoseconds(123'456'789))};
  struct Case {
    std::string chosen, temporary;
  };
  const std::vector<Case> cases = {
      {"/d/rapport.csv", "/d/rapport.corvalen-1700000000123456789.part"},
      {"/d/rapport", "/d/rapport.corvalen-1700000000123456789.part"},
      {"/d/archive.tar.gz", "/d/archive.tar.corvalen-1700000000123456789.part"},
      {"/d/.profil", "/d/.profil.corvalen-1700000000123456789.part"},
      {"/d/fin.", "/d/fin.corvalen-1700000000123456789.part"},
      {"/d.x/sans", "/d.x/sans.corvalen-1700000000123456789.part"},
  };
  // Only the last extension is replaced (archive.tar.gz becomes archive.tar.corvalen-…), a
  // leading-dot name keeps its whole name, "fin." loses only its final dot, and a dot in a folder
  // name is ignored.
  for (const auto& c : cases) EXPECT_EQ(temporary_path(c.chosen, now), fs::path(c.temporary)) << c.chosen;

  EXPECT_EQ(temporary_path("/d/a.csv", system_clock::time_point{}), fs::path("/d/a.corvalen-0.part"));
  // The epoch gives stamp 0, and a time before the epoch yields no path at all, so a negative
  // stamp never appears in a name.
  EXPECT_FALSE(temporary_path("/d/a.csv", system_clock::time_point{} - nanoseconds(1)));
}

class Download : public NetTest {
 protected:
  fs::path out;
  std::string token;

  void SetUp() override {
    NetTest::SetUp();
    token = sign_in();
    // Discards the events from sign-in so tests can check that a download emits none, and
    // clear_requests drops the sign-in requests so only download traffic is recorded.
    t.shell.take_events();
    out = t.dir.path() / "out";
    fs::create_directories(out);
    server.clear_requests();
  }

  void serve(std::string_view path, std::string_view description) {
    // Registers a served file on the test server as a JSON rule: the path plus description fields
    // such as "text", "size" or "contentType".
    server.file(R"({"path":")" + std::string(path) + R"(",)" + std::string(description) + "}");
  }

  Status download(const std::string& path, const fs::path& chosen, std::string filename = "rapport.csv") {
    // Queues the path the fake save dialog will return; filename is the name suggested to the
    // dialog.
    t.shell.dialog_answers = {chosen};
    return download_file(t.app, path, filename);
  }

  std::size_t downloads_sent(std::string_view path) { return server.requests_to(path).size(); }
};

TEST_F(Download, RefusalsComeBeforeTheDialog) {
  struct Case {
    std::string label, path, filename;
    std::string_view message;
  };
  const std::vector<Case> cases = {
      {"path outside the API", "/exports/1/file", "a.csv", kInvalidDownload},
      {"path with ..", "/api/v1/exports/../me", "a.csv", kInvalidDownload},
      {"name with a folder", "/api/v1/exports/1/file", "dossier/a.csv", kInvalidDownload},
      {"name with a line break", "/api/v1/exports/1/file", "a\n.csv", kInvalidDownload},
      {"name too long", "/api/v1/exports/1/file", std::string(119, 'a') + "é", kInvalidDownload},
  };
  // Each bad path or name gets the same generic message from download_file.
  for (const auto& c : cases) {
    auto answer = download_file(t.app, c.path, c.filename);
    ASSERT_FALSE(answer.ok()) << c.label;
    EXPECT_EQ(answer.error(), c.message) << c.label;
  }

  // forget drops the session, after which the refusal asks the user to sign in again.
  ASSERT_TRUE(forget(t.app));
  auto signed_out = download_file(t.app, "/api/v1/exports/1/file", "a.csv");
  ASSERT_FALSE(signed_out.ok());
  EXPECT_EQ(signed_out.error(), "Reconnectez-vous pour télécharger ce fichier.");

  // Poisoned after forget and still answering "Session indisponible.", so the lock failure is
  // reported before any token check.
  t.app.state->credentials_lock.poison();
  auto poisoned = download_file(t.app, "/api/v1/exports/1/file", "a.csv");
  ASSERT_FALSE(poisoned.ok());
  EXPECT_EQ(poisoned.error(), "Session indisponible.");

  // No case opened the dialog or sent a request: all refusals come first.
  EXPECT_TRUE(t.shell.dialog_names.empty());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Download, CancelledDialogSendsNothing) {
  // nullopt models a cancelled dialog, which download_file reports as success with no request and
  // no file.
  t.shell.dialog_answers = {std::nullopt};
  EXPECT_TRUE(download_file(t.app, "/api/v1/workspace/export", "corvalen-espace.json"));
  EXPECT_EQ(t.shell.dialog_names, std::vector<std::string>{"corvalen-espace.json"});
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(names_in(out).empty());
}

TEST_F(Download, SavesTheBodyWithTheTokenAsOnlyCredential) {
  serve("/api/v1/files/rapport.csv", R"("text":"projet;heures\nSite;12\n","contentType":"text/csv")");
  // Fixing the umask at 022 makes the 0644 check independent of the environment the tests run in.
  mode_t before = ::umask(022);
  auto answer = download("/api/v1/files/rapport.csv", out / "rapport.csv", "rapport.csv");
  ::umask(before);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(read_file(out / "rapport.csv"), "projet;heures\nSite;12\n");
  EXPECT_EQ(testing::mode_of(out / "rapport.csv"), 0644u);
  EXPECT_EQ(names_in(out), std::vector<std::string>{"rapport.csv"});
  EXPECT_EQ(t.shell.dialog_names, std::vector<std::string>{"rapport.csv"});

  // Passing true returns the full recorded requests, including headers and body, for the checks
  // below.
  auto sent = server.requests_to("/api/v1/files/rapport.csv", true);
  ASSERT_EQ(sent.size(), 1u);
  const json::Value& headers = *sent[0].find("headers");
  EXPECT_EQ(sent[0].find("method")->as_string(), "GET");
  // The bearer token is the only credential sent, with no idempotency key, no content type and an
  // empty body.
  EXPECT_EQ(headers.find("authorization")->as_string(), "Bearer " + token);
  EXPECT_EQ(headers.find("idempotency-key"), nullptr);
  EXPECT_EQ(headers.find("content-type"), nullptr);
  EXPECT_EQ(sent[0].find("body")->as_string(), "");
  EXPECT_TRUE(t.shell.take_events().empty());
}

TEST_F(Download, RefusedDownloadsAnswerTheServerMessageAndKeepTheSession) {
  struct Case {
    std::string label, rule;
    std::string message;
  };
  // For any non-success status, a JSON object's string "message" is passed through; anything else
  // gives kFailed. A 302 is not followed.
  const std::vector<Case> cases = {
      {"403 with message", R"("status":403,"body":"{\"message\":\"Vous n’avez pas les droits nécessaires.\"}")",
       "Vous n’avez pas les droits nécessaires."},
      {"401 with message", R"("status":401,"body":"{\"message\":\"Session expirée.\"}")", "Session expirée."},
      {"404 HTML", R"("status":404,"body":"<html><body>Introuvable</body></html>")", std::string(kFailed)},
      {"message not a text", R"("status":500,"body":"{\"message\":42}")", std::string(kFailed)},
      {"no message", R"("status":409,"body":"{\"error\":\"x\"}")", std::string(kFailed)},
      {"array", R"("status":400,"body":"[\"message\"]")", std::string(kFailed)},
      {"empty body", R"("status":500,"body":"")", std::string(kFailed)},
      {"redirect", R"("status":302,"headers":{"location":"/api/v1/files/x"},"body":"")", std::string(kFailed)},
  };
  write_file(out / "rapport.csv", "ancien contenu");
  // Each case must leave the existing file untouched, with no temporary file left beside it.
  for (const auto& c : cases) {
    server.faults(R"([{"path":"/api/v1/exports/1/file",)" + c.rule + "}]");
    auto answer = download("/api/v1/exports/1/file", out / "rapport.csv");
    ASSERT_FALSE(answer.ok()) << c.label;
    EXPECT_EQ(answer.error(), c.message) << c.label;
    EXPECT_EQ(names_in(out), std::vector<std::string>{"rapport.csv"}) << c.label;
    EXPECT_EQ(read_file(out / "rapport.csv"), "ancien contenu") << c.label;
  }
  // Even the 401 case keeps the session token and the keychain secret.
  EXPECT_EQ(session_of(t.app).token, token);
  EXPECT_TRUE(t.keychain.secret(server.url()));
  EXPECT_TRUE(t.shell.take_events().empty());
}

TEST_F(Download, SixtyFourMebibytesIsTheLimit) {
  // 67108864 is 64 × 1024 × 1024: exactly this size is saved whole, while one byte more is refused
  // with its own message.
  serve("/api/v1/files/exact.bin", R"("size":67108864)");
  auto exact = download("/api/v1/files/exact.bin", out / "exact.bin");
  ASSERT_TRUE(exact.ok()) << exact.error();
  std::string bytes = read_file(out / "exact.bin");
  EXPECT_EQ(bytes.size(), 67'108'864u);
  EXPECT_TRUE(holds_pattern(bytes));

  write_file(out / "over.bin", "ancien contenu");
  serve("/api/v1/files/over.bin", R"("size":67108865)");
  auto over = download("/api/v1/files/over.bin", out / "over.bin");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "L’export dépasse 64 Mio. Réduisez la sélection.");
  EXPECT_EQ(read_file(out / "over.bin"), "ancien contenu");
  // The refused download left over.bin as it was and no ".part" file.
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"exact.bin", "over.bin"}));
}

// Only bytes received count, not what the server announced.
TEST_F(Download, LimitCountsReceivedBytesNotTheAnnouncedLength) {
  // The raw handler announces a huge Content-Length, sends only "début" (6 UTF-8 bytes), then
  // closes. The download must not refuse on the header: it must fail as interrupted when the body
  // ends short.
  testing::RawServer liar([](testing::RawConnection& connection, int) {
    if (connection.read_request().empty()) return;
    connection.send("HTTP/1.1 200 OK\r\nContent-Length: 999999999999\r\n\r\n");
    connection.send("début");
    connection.shutdown();
  });
  (*t.app.state->credentials_lock.lock())->server_url = liar.url();
  auto answer = download("/api/v1/files/x", out / "x.bin");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), kInterrupted);
  EXPECT_TRUE(names_in(out).empty());
}

TEST_F(Download, ExistingFileIsReplacedOnlyAtTheEnd) {
  write_file(out / "rapport.csv", "ancien contenu");
  serve("/api/v1/files/rapport.csv", R"("text":"nouveau contenu")");
  // Holding back the body for 400 ms gives the test time to see the intermediate state while the
  // download runs on another thread.
  server.faults(R"([{"path":"/api/v1/files/rapport.csv","delayBodyMs":400}])");
  auto running =
      std::async(std::launch::async, [&] { return download("/api/v1/files/rapport.csv", out / "rapport.csv"); });

  // While the body is awaited: the old content, and the temporary file beside it.
  ASSERT_TRUE(eventually([&] { return names_in(out).size() == 2; }));
  auto names = names_in(out);
  ASSERT_EQ(names[1], "rapport.csv");
  // The temporary name follows temporary_path, "rapport.corvalen-<ns>.part", and sorts before
  // "rapport.csv" because 'o' comes before 's'.
  EXPECT_EQ(names[0].rfind("rapport.corvalen-", 0), 0u) << names[0];
  EXPECT_EQ(names[0].substr(names[0].size() - 5), ".part") << names[0];
  EXPECT_EQ(read_file(out / "rapport.csv"), "ancien contenu");

  auto answer = running.get();
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(read_file(out / "rapport.csv"), "nouveau contenu");
  EXPECT_EQ(names_in(out), std::vector<std::string>{"rapport.csv"});
}

TEST_F(Download, BrokenTransfersLeaveTheChosenPathAsItWas) {
  // A 400 ms limit is shorter than the 3000 ms delays, so both delay cases time out. A delay
  // before the response head is reported as unreachable, and one during the body as interrupted.
  t.app.timing.download_timeout = std::chrono::milliseconds(400);
  serve("/api/v1/files/r.csv", R"("size":100000)");
  struct Case {
    std::string label, rule;
    std::string_view message;
  };
  const std::vector<Case> cases = {
      {"connection cut", R"({"path":"/api/v1/files/r.csv","dropAfterBytes":5000})", kInterrupted},
      {"time limit while reading", R"({"path":"/api/v1/files/r.csv","delayBodyMs":3000})", kInterrupted},
      {"time limit before the head", R"({"path":"/api/v1/files/r.csv","delayHeadMs":3000})", kUnreachable},
  };
  write_file(out / "r.csv", "ancien contenu");
  for (const auto& c : cases) {
    server.faults("[" + c.rule + "]");
    auto answer = download("/api/v1/files/r.csv", out / "r.csv");
    ASSERT_FALSE(answer.ok()) << c.label;
    EXPECT_EQ(answer.error(), c.message) << c.label;
    EXPECT_EQ(names_in(out), std::vector<std::string>{"r.csv"}) << c.label;
    EXPECT_EQ(read_file(out / "r.csv"), "ancien contenu") << c.label;
  }

  int port;
  {
    // The server is destroyed at the end of this block, leaving a port with nothing listening, so
    // the next connection is refused and reported as unreachable.
    testing::RawServer closed([](testing::RawConnection&, int) {});
    port = std::stoi(closed.url().substr(closed.url().rfind(':') + 1));
  }
  (*t.app.state->credentials_lock.lock())->server_url = "http://127.0.0.1:" + std::to_string(port);
  auto unreachable = download("/api/v1/files/r.csv", out / "r.csv");
  ASSERT_FALSE(unreachable.ok());
  EXPECT_EQ(unreachable.error(), kUnreachable);
}

TEST_F(Download, FileSystemFailuresHaveTheirMessagesAndLeaveNoTemporaryFile) {
  serve("/api/v1/files/r.csv", R"("text":"contenu")");
  // A missing parent folder means the temporary file cannot be created beside the chosen path.
  auto no_folder = download("/api/v1/files/r.csv", out / "absent" / "r.csv");
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error(), "Impossible de créer le fichier.");
  EXPECT_TRUE(names_in(out).empty());

  // A folder at the chosen path: the rename cannot replace it.
  fs::create_directories(out / "dossier");
  auto onto_folder = download("/api/v1/files/r.csv", out / "dossier");
  ASSERT_FALSE(onto_folder.ok());
  EXPECT_EQ(onto_folder.error(), "Impossible de finaliser le téléchargement.");
  EXPECT_EQ(names_in(out), std::vector<std::string>{"dossier"});
  // The temporary file written beside "dossier" is removed once the rename fails.
  EXPECT_TRUE(names_in(out / "dossier").empty());
}

// Writes beyond a file-size limit fail: at a write for a large file, at the
// final flush for a small one.
TEST_F(Download, FailedWritesHaveTheirMessagesAndLeaveNoTemporaryFile) {
  serve("/api/v1/files/large.bin", R"("size":1048576)");
  serve("/api/v1/files/small.bin", R"("size":80000)");
  // SIGXFSZ is ignored so that exceeding RLIMIT_FSIZE makes the write fail with an error instead
  // of ending the process. The 50'000-byte limit lies below both file sizes.
  auto previous_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit previous{};
  ::getrlimit(RLIMIT_FSIZE, &previous);
  rlimit limited = previous;
  limited.rlim_cur = 50'000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  auto large = download("/api/v1/files/large.bin", out / "large.bin");
  auto small = download("/api/v1/files/small.bin", out / "small.bin");
  ::setrlimit(RLIMIT_FSIZE, &previous);
  ::signal(SIGXFSZ, previous_handler);

  ASSERT_FALSE(large.ok());
  EXPECT_EQ(large.error(), "Impossible d’écrire le fichier.");
  ASSERT_FALSE(small.ok());
  EXPECT_EQ(small.error(), "Impossible de finaliser le fichier.");
  EXPECT_TRUE(names_in(out).empty());
}

// The session is copied before the dialog: signing out while the dialog is
// open does not stop the download.
TEST_F(Download, SignOutWhileTheDialogIsOpenDoesNotStopTheDownload) {
  serve("/api/v1/files/r.csv", R"("text":"contenu")");
  // Runs during_dialog from inside save_dialog, then answers like the plain fake.
  struct SigningOutShell : testing::FakeShell {
    std::function<void()> during_dialog;
    std::optional<fs::path> save_dialog(const std::string& name) override {
      during_dialog();
      return FakeShell::save_dialog(name);
    }
  } shell;
  // A second App over the same keychain and tasks takes t's state so it uses the signing-out
  // shell; the state is moved back afterwards so session_of(t.app) below reads it.
  App app{shell, t.keychain, t.tasks};
  app.timing = t.app.timing;
  app.state = std::move(t.app.state);
  shell.dialog_answers = {out / "r.csv"};
  shell.during_dialog = [&] { EXPECT_TRUE(forget(app)); };
  auto answer = download_file(app, "/api/v1/files/r.csv", "r.csv");
  t.app.state = std::move(app.state);

  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(read_file(out / "r.csv"), "contenu");
  // The session lost its token, yet the one request sent still carried the token from before the
  // dialog.
  EXPECT_FALSE(session_of(t.app).token);
  auto sent = server.requests_to("/api/v1/files/r.csv", true);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].find("headers")->find("authorization")->as_string(), "Bearer " + token);
}

// ---------------------------------------------------------------- local files

class LocalFile : public ::testing::Test {
 protected:
  // No server, no session, no native state: the command needs none.
  testing::TestApp t;
  fs::path out = t.dir.path();

  // Runs the command as the page invokes it: the whole message text goes
  // through the page protocol, as the shell hands it over.
  std::pair<bool, std::string> invoke(const std::string& args_json) {
    auto reply = std::make_shared<testing::RecordingReply>();
    testing::FakePageWindow window;
    // The whole message is parsed as the page sends it and routed to dispatch_command through the
    // lambda, so parsing of the raw args text is part of what is tested.
    handle_page_message(R"({"cmd":"save_local_file","args":)" + args_json + "}", PageCaller{"main", true, window},
                        reply, [this](Invocation call) { return dispatch_command(t.app, std::move(call)); });
    return reply->wait();
  }

  // Builds a JSON array of count numbers (i * 7) & 0xFF. Each number has at most 3 digits plus a
  // comma, hence the reserve of count * 4 + 2.
  static std::string bytes_json(std::size_t count) {
    std::string text;
    text.reserve(count * 4 + 2);
    text += '[';
    for (std::size_t i = 0; i < count; ++i) {
      if (i) text += ',';
      text += std::to_string((i * 7) & 0xFF);
    }
    text += ']';
    return text;
  }
};

TEST_F(LocalFile, ThirtyTwoMebibytesIsTheLimit) {
  // 33'554'432 is 32 × 1024 × 1024: this many bytes are written exactly, and one more is refused
  // before the dialog opens.
  const std::size_t limit = 33'554'432;
  t.shell.dialog_answers = {out / "copie.json"};
  auto saved = invoke(R"({"filename":"copie.json","bytes":)" + bytes_json(limit) + "}");
  ASSERT_TRUE(saved.first) << saved.second;
  EXPECT_EQ(saved.second, "null");
  std::string bytes = read_file(out / "copie.json");
  ASSERT_EQ(bytes.size(), limit);
  bool same = true;
  for (std::size_t i = 0; i < bytes.size() && same; ++i)
    same = static_cast<unsigned char>(bytes[i]) == ((i * 7) & 0xFF);
  EXPECT_TRUE(same);

  t.shell.dialog_names.clear();
  auto over = invoke(R"({"filename":"copie.json","bytes":)" + bytes_json(limit + 1) + "}");
  EXPECT_FALSE(over.first);
  EXPECT_EQ(over.second, kInvalidLocalFile);
  EXPECT_TRUE(t.shell.dialog_names.empty());
}

TEST_F(LocalFile, NameRuleAndCancel) {
  // As JSON text: a "/", a "\\", a line feed, 121 bytes.
  for (std::string name : std::vector<std::string>{"a/b.csv", "a\\\\b.csv", "a\\nb.csv", std::string(121, 'x')}) {
    // The name is inserted raw into JSON, so the escaped forms decode to a backslash and a line
    // feed.
    auto answer = invoke(R"({"filename":")" + name + R"(","bytes":[1,2]})");
    EXPECT_FALSE(answer.first) << name;
    EXPECT_EQ(answer.second, kInvalidLocalFile) << name;
  }
  EXPECT_TRUE(t.shell.dialog_names.empty());

  t.shell.dialog_answers = {std::nullopt};
  // The empty name passes the name rule and is suggested to the dialog as "", and a cancelled
  // dialog answers success with "null".
  auto cancelled = invoke(R"({"filename":"","bytes":[1,2]})");
  EXPECT_TRUE(cancelled.first);
  EXPECT_EQ(cancelled.second, "null");
  EXPECT_EQ(t.shell.dialog_names, std::vector<std::string>{""});
}

TEST_F(LocalFile, WritesTheWholeFileOverWhatWasThere) {
  // The 1000-byte file shrinking to 3 bytes shows the file is truncated, not overwritten in place.
  write_file(out / "export.csv", std::string(1000, 'z'));
  t.shell.dialog_answers = {out / "export.csv"};
  auto answer = invoke(R"({"filename":"export.csv","bytes":[104,105,10]})");
  ASSERT_TRUE(answer.first) << answer.second;
  EXPECT_EQ(read_file(out / "export.csv"), "hi\n");

  t.shell.dialog_answers = {out / "absent" / "export.csv"};
  // A missing folder fails with the local-file save's own message, distinct from the download
  // messages.
  auto failed = invoke(R"({"filename":"export.csv","bytes":[1]})");
  EXPECT_FALSE(failed.first);
  EXPECT_EQ(failed.second, "Impossible d’enregistrer le fichier local.");
}

// The page's array is read straight from the invocation's text; it must
// accept and refuse exactly what a JSON array of integers 0 to 255 is.
TEST_F(LocalFile, BytesArgumentIsAnArrayOfIntegersFrom0To255) {
  struct Case {
    std::string args;
    // Holds the exact bytes the saved file must contain.
    std::optional<std::string> saved;  // none: refused before the dialog
  };
  const std::vector<Case> cases = {
      {R"({"filename":"f","bytes":[]})", ""},
      {R"({"filename":"f","bytes":[0,255, 65 ,	10]})", std::string("\x00\xFF"
                                                                    "A\n",
                                                                    4)},
      {"{\"bytes\" : [ 1 ] , \"filename\":\"f\" , \"extra\":{\"bytes\":[300]}}", "\x01"},
      {R"({"filename":"f","bytes":[1],"bytes":[2,3]})", "\x02\x03"},
      {R"({"filename":"f","byt\u0065s":[4]})", "\x04"},
      {R"({"filename":"f","bytes":[256]})", std::nullopt},
      {R"({"filename":"f","bytes":[-1]})", std::nullopt},
      {R"({"filename":"f","bytes":[-0]})", std::nullopt},
      {R"({"filename":"f","bytes":[1.0]})", std::nullopt},
      {R"({"filename":"f","bytes":[1e1]})", std::nullopt},
      {R"({"filename":"f","bytes":[01]})", std::nullopt},
      {R"({"filename":"f","bytes":["1"]})", std::nullopt},
      {R"({"filename":"f","bytes":[1,]})", std::nullopt},
      {R"({"filename":"f","bytes":[[1]]})", std::nullopt},
      {R"({"filename":"f","bytes":[1 2]})", std::nullopt},
      {R"({"filename":"f","bytes":null})", std::nullopt},
      {R"({"filename":"f","bytes":"AQI="})", std::nullopt},
      {R"({"filename":"f","bytes":[1],"bytes":[999]})", std::nullopt},
      {R"({"filename":"f"})", std::nullopt},
      {R"({"filename":7,"bytes":[1]})", std::nullopt},
      {R"({"filename":"f","bytes":[1]} x)", std::nullopt},
      {R"({"filename":"f","bytes":[1])", std::nullopt},
  };
  for (const auto& c : cases) {
    t.shell.dialog_names.clear();
    // Removing the file first lets a refused case be checked by its absence.
    fs::remove(out / "f");
    t.shell.dialog_answers = {out / "f"};
    auto answer = invoke(c.args);
    if (c.saved) {
      ASSERT_TRUE(answer.first) << c.args << ": " << answer.second;
      EXPECT_EQ(read_file(out / "f"), *c.saved) << c.args;
    } else {
      EXPECT_FALSE(answer.first) << c.args;
      EXPECT_TRUE(t.shell.dialog_names.empty()) << c.args;
      EXPECT_FALSE(fs::exists(out / "f")) << c.args;
    }
  }
}

}  // namespace
}  // namespace corvalen

// What `api_request` costs on top of the HTTP exchange itself: the same GET
// to the stand-in server (tests/standin, started here as a child process; it
// needs node) made three ways, for a small answer (/api/v1/projects, about
// 1 KiB), for /api/v1/me (a few hundred bytes, and the command rewrites
// connection.json with the member it names) and for a JSON answer of 1 MiB:
//   ApiRequest  the command (session copy, request, whole answer read, JSON
//               parsed and written again canonically, account check, ApiResponse)
//   Libcurl     one reused curl easy handle with the same headers, the body
//               appended to a string and nothing else
//   CurlCli     the curl command line, one process per request
// Real time per request; the ratios to Libcurl and CurlCli are printed last.
//
//   ninja -C build api_request_bench && build/bench/api_request_bench
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "api_request.h"
#include "app_config.h"
#include "fakes.h"
#include "http.h"
#include "json.h"
#include "standin_process.h"

namespace corvalen {
namespace {

constexpr std::string_view kSmallPath = "/api/v1/projects";
constexpr std::string_view kMePath = "/api/v1/me";
constexpr std::string_view kLargePath = "/api/v1/bench/large.json";

// A JSON document of about `target` bytes shaped like a list of time entries.
std::string large_document(std::size_t target) {
  std::string text = "{\"entries\":[";
  for (int i = 0; text.size() < target - 400; ++i) {
    if (i) text += ',';
    text += json::ObjectWriter()
                .string("id", "0f5c2d3e-0000-4000-8000-" + std::to_string(100000000000 + i))
                .string("memberName", "Alice Martin")
                .string("projectName", "Refonte du site")
                .string("description", "Intégration des maquettes, revue et corrections")
                .integer("seconds", 3600 + i)
                .integer("version", i % 7)
                .string("createdAt", "2025-01-15T08:30:00Z")
                .raw("segments", R"([{"startedAt":"2025-01-15T08:30:00Z","endedAt":"2025-01-15T09:30:00Z"}])")
                .finish();
  }
  text += "]}";
  return text;
}

struct Fixture {
  testing::StandinProcess standin{{"--seed"}};
  testing::TestApp t;
  std::string token;
  std::shared_ptr<HttpClient> hooks;

  Fixture() {
    auto state = std::make_unique<NativeState>();
    state->preferences_path = t.dir.path() / "connection.json";
    state->api_client = std::move(*HttpClient::create(t.app.timing.connect_timeout, std::string(USER_AGENT)));
    (*state->credentials_lock.lock())->server_url = standin.url();
    t.app.state = std::move(state);
    hooks = std::move(*HttpClient::create(std::chrono::seconds(5), "bench"));

    auto signed_in = api_request(t.app, {"/api/v1/auth/login", "POST",
                                         R"({"email":"alice@example.test","password":"correct horse battery"})", "k"});
    if (!signed_in) throw std::runtime_error("sign-in failed: " + signed_in.error());
    token = *t.keychain.secret(standin.url());

    std::string document = large_document(1024 * 1024);
    HttpRequest file;
    file.method = "POST";
    file.url = standin.url() + "/__standin/file";
    file.body = json::ObjectWriter()
                    .string("path", kLargePath)
                    .string("text", document)
                    .string("contentType", "application/json")
                    .finish();
    file.headers.emplace_back("Content-Type", "application/json");
    if (hooks->perform(file, {}).status != 200) throw std::runtime_error("file hook failed");
    std::fprintf(stderr, "stand-in %s, large answer %zu bytes\n", standin.url().c_str(), document.size());
  }
};

Fixture* fixture = nullptr;

void BM_ApiRequest(benchmark::State& state, std::string_view path) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto answer =
        api_request(fixture->t.app, {std::string(path), "GET", std::nullopt, "6f1d1c2e-8f55-4a8e-9a53-0d6c1e6b0c11"});
    if (!answer) {
      state.SkipWithError(answer.error().c_str());
      return;
    }
    bytes = answer->size();
    benchmark::DoNotOptimize(answer);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

size_t append_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

void BM_Libcurl(benchmark::State& state, std::string_view path) {
  CURL* curl = curl_easy_init();
  std::string url = fixture->standin.url() + std::string(path);
  std::string authorization = "Authorization: Bearer " + fixture->token;
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, authorization.c_str());
  headers = curl_slist_append(headers, "Idempotency-Key: 6f1d1c2e-8f55-4a8e-9a53-0d6c1e6b0c11");
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Corvalen/0.1.0");
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  for (auto _ : state) {
    body.clear();
    if (curl_easy_perform(curl) != CURLE_OK) {
      state.SkipWithError("curl failed");
      break;
    }
    benchmark::DoNotOptimize(body);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}

void BM_CurlCli(benchmark::State& state, std::string_view path) {
  // The token goes through a header file, not the command line.
  std::string header_file = (fixture->t.dir.path() / "headers").string();
  testing::write_file(header_file, "Authorization: Bearer " + fixture->token +
                                       "\nIdempotency-Key: 6f1d1c2e-8f55-4a8e-9a53-0d6c1e6b0c11\n");
  std::string url = fixture->standin.url() + std::string(path);
  std::string header_argument = "@" + header_file;
  for (auto _ : state) {
    pid_t pid = ::fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::execlp("curl", "curl", "-sf", "--http1.1", "-A", "Corvalen/0.1.0", "-H", header_argument.c_str(), url.c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("curl command failed");
      break;
    }
  }
}

// Keeps each run's real time per iteration, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs)
      if (!run.error_occurred && run.iterations > 0)
        seconds[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
  }
};

}  // namespace
}  // namespace corvalen

int main(int argc, char** argv) {
  using namespace corvalen;
  benchmark::Initialize(&argc, argv);
  Fixture shared;
  fixture = &shared;
  for (auto [label, path] : {std::pair{"small", kSmallPath}, std::pair{"me", kMePath}, std::pair{"1MiB", kLargePath}}) {
    benchmark::RegisterBenchmark((std::string("ApiRequest/") + label).c_str(), BM_ApiRequest, path)->UseRealTime();
    benchmark::RegisterBenchmark((std::string("Libcurl/") + label).c_str(), BM_Libcurl, path)->UseRealTime();
    benchmark::RegisterBenchmark((std::string("CurlCli/") + label).c_str(), BM_CurlCli, path)->UseRealTime();
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nper request         api_request     libcurl    curl CLI   api/libcurl   api/CLI\n");
  for (std::string label : {"small", "me", "1MiB"}) {
    double api = reporter.seconds["ApiRequest/" + label + "/real_time"];
    double lib = reporter.seconds["Libcurl/" + label + "/real_time"];
    double cli = reporter.seconds["CurlCli/" + label + "/real_time"];
    if (api == 0 || lib == 0 || cli == 0) continue;
    std::printf("%-12s %14.1f µs %9.1f µs %9.1f µs %11.2fx %9.2fx\n", label.c_str(), api * 1e6, lib * 1e6, cli * 1e6,
                api / lib, api / cli);
  }
  benchmark::Shutdown();
  fixture = nullptr;
  return 0;
}

// Speed of the offline store commands against the physical floor, measured
// in the same run, in the same directory, in turn with the store operation
// in every iteration (this machine's disk is shared and drifts):
//   - for writes: write as many bytes to a file and fsync it, replacing the
//     file's previous content (the store too drops its previous ".bak");
//   - for reads: open a file of as many bytes and read it whole into a string.
// The documents look like the local engine's: an object whose "entries" hold
// time entries of about fifteen fields each with "segments"
// [{startedAt, endedAt}], plus projects, the session and the other keys, the
// keys of its objects in the order the page builds them. Sizes: about 1 MiB,
// and just under the 16 MiB limit (the whole envelope text).
//
//   - Write/first:0: a changed document (two documents that differ in the
//     last entry's description, in turn) over the file the previous write
//     made: a running program;
//   - Write/first:1: the same over a file that something else put there
//     (here: the same envelope with a line feed appended), which must be
//     parsed: the first write after the program starts;
//   - WriteUnchanged: the stored document again (nothing is written);
//   - Read/first:0 and Read/first:1: reading, the file known or not, as above.
// Each line shows store_ms, floor_ms and their ratio. The target: a 16 MiB
// Write/first:0 within twice its floor.
//
// The files go to a new directory under $TMPDIR (or /tmp).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

#include "fakes.h"
#include "json.h"
#include "offline_store.h"

namespace json = corvalen::json;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

class DocumentMaker {
 public:
  explicit DocumentMaker(std::uint64_t seed) : random_(seed) {}

  // The page's text of a document of at most `target` bytes; `variant`
  // changes the description of the last entry only.
  std::string page_text(std::size_t target, int variant) {
    std::mt19937_64 saved = random_;
    std::string member = uuid();
    std::string out = R"({"schema":1,"session":{"member":{"id":")" + member +
                      R"(","name":"Élodie Martin","email":"elodie@example.org","role":"admin","enabled":true,)"
                      R"("createdAt":"2024-01-02T09:00:00.000Z"},"workspace":{"id":")" +
                      uuid() + R"(","name":"Atelier Corvalen","timezone":"Europe/Paris"},"csrf":"x","serverNow":1741939200},)";
    out += R"("projects":[)";
    for (int p = 0; p < 12; ++p) {
      if (p) out += ',';
      out += R"({"id":")" + uuid() + R"(","name":"Projet )" + std::to_string(p) +
             R"(","description":"Suivi du client","color":"#3366cc","archived":false,"version":4,"memberIds":[")" +
             member + R"("],"tasks":[{"id":")" + uuid() + R"(","projectId":"p","name":"Analyse","archived":false}]})";
    }
    out += R"(],"entries":[)";
    const std::string tail =
        R"(],"notes":[],"summaries":[],"pending":[],"offset":-3600,"lastOnline":"2025-03-14T08:15:00.000Z",)"
        R"("conflict":"","archives":[],"audit":[]})";
    std::string entry;
    std::size_t count = 0;
    for (;;) {
      entry.clear();
      append_entry(entry, member);
      if (out.size() + entry.size() + tail.size() + 64 > target && count > 0) break;
      if (count++ > 0) out += ',';
      out += entry;
    }
    if (variant != 0) {
      std::size_t at = out.rfind(R"("description":")");
      out.insert(at + 15, "modifié " + std::to_string(variant) + " ");
    }
    out += tail;
    random_ = saved;
    return out;
  }

 private:
  std::mt19937_64 random_;

  int pick(int n) { return static_cast<int>(random_() % static_cast<std::uint64_t>(n)); }

  std::string uuid() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s(36, '-');
    for (int i = 0; i < 36; ++i) {
      if (i != 8 && i != 13 && i != 18 && i != 23) s[i] = kHex[pick(16)];
    }
    return s;
  }

  std::string timestamp() {
    char buf[40];
    std::snprintf(buf, sizeof buf, "2025-%02d-%02dT%02d:%02d:%02d.000Z", 1 + pick(12), 1 + pick(28), pick(24),
                  pick(60), pick(60));
    return buf;
  }

  std::string description() {
    static const char* const words[] = {"Réunion", "client", "préparation", "du", "rapport", "mensuel", "révision",
                                        "code", "\\\"urgent\\\"", "déploiement", "tests", "équipe", "suivi",
                                        "facturation", "appel", "analyse", "maquette", "et", "sur", "le"};
    std::string s;
    for (int i = 0, n = 2 + pick(10); i < n; ++i) {
      if (i) s += ' ';
      s += words[pick(20)];
    }
    if (pick(10) == 0) s += "\\nSuite demain.";
    return s;
  }

  // A TimeEntry as the page builds it.
  void append_entry(std::string& out, const std::string& member) {
    std::string created = timestamp();
    out += R"({"id":")" + uuid() + R"(","memberId":")" + member + R"(","memberName":"Élodie Martin","projectId":")" +
           uuid() + R"(","projectName":"Projet )" + std::to_string(pick(12)) +
           R"(","projectColor":"#3366cc","taskId":)" + (pick(3) == 0 ? std::string("null") : "\"" + uuid() + "\"") +
           R"(,"taskName":"Analyse","kind":")" + (pick(2) ? "timer" : "interval") +
           R"(","state":"finished","description":")" + description() + R"(","workDate":null,"seconds":)" +
           std::to_string(pick(36000)) + R"(,"version":)" + std::to_string(1 + pick(20)) + R"(,"createdAt":")" +
           created + R"(","updatedAt":")" + timestamp() + R"(","segments":[)";
    for (int i = 0, n = 1 + pick(3); i < n; ++i) {
      if (i) out += ',';
      out += R"({"startedAt":")" + timestamp() + R"(","endedAt":")" + timestamp() + R"("})";
    }
    out += "]}";
  }
};

json::Value must_parse(const std::string& text) {
  auto parsed = json::parse(text);
  if (!parsed.ok()) throw std::runtime_error(parsed.error());
  return std::move(parsed.value());
}

struct Documents {
  json::Value a, b;  // differ in the last entry only
  std::size_t stored_size = 0;  // the envelope text's size
};

const Documents& documents(std::size_t mib) {
  static std::map<std::size_t, Documents> made;
  auto found = made.find(mib);
  if (found != made.end()) return found->second;
  // Just under the limit for 16: the envelope text, keys sorted, must fit.
  std::size_t target = mib == 16 ? corvalen::kOfflineStoreLimit - 4096 : mib * kMiB;
  DocumentMaker maker(42);
  Documents d;
  d.a = must_parse(maker.page_text(target, 0));
  d.b = must_parse(maker.page_text(target, 1));
  d.stored_size = corvalen::envelope_json({1, d.a}).size();
  if (d.stored_size > corvalen::kOfflineStoreLimit) throw std::runtime_error("document over the limit");
  return made.emplace(mib, std::move(d)).first->second;
}

// One application with its own store directory.
struct Bench {
  corvalen::testing::TestApp t;
  fs::path file;

  Bench() {
    const char* base = std::getenv("TMPDIR");
    t.shell.dir = fs::path(base != nullptr && *base != '\0' ? base : "/tmp") /
                  ("offline_store_bench_" + std::to_string(::getpid()));
    fs::remove_all(*t.shell.dir);
    fs::create_directories(*t.shell.dir);
    t.app.state = std::make_unique<corvalen::NativeState>();
    t.app.state->preferences_path = *t.shell.dir / "connection.json";
    file = *corvalen::offline_path(*t.app.state, true);
  }
  ~Bench() {
    std::error_code ignored;
    fs::remove_all(*t.shell.dir, ignored);
  }

  std::uint64_t revision() {
    auto envelope = corvalen::read_local_file(file);
    if (!envelope) throw std::runtime_error(envelope.error());
    return envelope->revision;
  }
  std::uint64_t write(std::uint64_t revision, const json::Value& data) {
    auto answer = corvalen::offline_write(t.app, true, revision, data, false);
    if (!answer) throw std::runtime_error(answer.error());
    return revision + 1;
  }
  // Makes the stored file one that the program did not write itself.
  void touch_from_outside() {
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0 || ::write(fd, "\n", 1) != 1) throw std::runtime_error("cannot append");
    ::close(fd);
  }
};

bool write_and_sync(const fs::path& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

std::string read_whole(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  ::fstat(fd, &info);
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  ssize_t n = ::read(fd, bytes.data(), bytes.size());
  ::close(fd);
  if (n != info.st_size) throw std::runtime_error("short read");
  return bytes;
}

std::size_t size_of(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)); }

using Clock = std::chrono::steady_clock;

// Times the store operation and its floor in each iteration, in turn one
// first and then the other, so that both see the same state of the machine.
class Pair {
 public:
  explicit Pair(benchmark::State& state) : state_(state) {}
  template <typename Floor, typename Store>
  void run(Floor floor, Store store) {
    bool floor_first = (count_++ % 2) == 0;
    double floor_s = 0, store_s = 0;
    if (floor_first) floor_s = timed(floor);
    store_s = timed(store);
    if (!floor_first) floor_s = timed(floor);
    floor_total_ += floor_s;
    store_total_ += store_s;
    state_.SetIterationTime(store_s);
  }
  ~Pair() {
    if (count_ == 0) return;
    state_.counters["floor_ms"] = floor_total_ / static_cast<double>(count_) * 1e3;
    state_.counters["store_ms"] = store_total_ / static_cast<double>(count_) * 1e3;
    state_.counters["ratio"] = store_total_ / floor_total_;
  }

 private:
  template <typename F>
  static double timed(F f) {
    auto start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
  benchmark::State& state_;
  std::size_t count_ = 0;
  double floor_total_ = 0, store_total_ = 0;
};

// Writing: against writing and flushing as many bytes to a file of the same
// directory (replacing its previous content, as the store replaces its
// previous ".bak").
void Write(benchmark::State& state) {
  const Documents& d = documents(size_of(state));
  Bench bench;
  const std::string bytes(d.stored_size, 'x');
  const fs::path floor_file = bench.file.parent_path() / "floor.json";
  std::uint64_t revision = bench.write(0, d.a);
  bool next_b = true;
  bool first = state.range(1) != 0;
  Pair pair(state);
  for (auto _ : state) {
    if (first) bench.touch_from_outside();
    pair.run([&] { write_and_sync(floor_file, bytes); },
             [&] {
               revision = bench.write(revision, next_b ? d.b : d.a);
               next_b = !next_b;
             });
  }
}

void WriteUnchanged(benchmark::State& state) {
  const Documents& d = documents(size_of(state));
  Bench bench;
  const std::string bytes(d.stored_size, 'x');
  const fs::path floor_file = bench.file.parent_path() / "floor.json";
  std::uint64_t revision = bench.write(0, d.a);
  Pair pair(state);
  for (auto _ : state) {
    pair.run([&] { write_and_sync(floor_file, bytes); },
             [&] {
               auto answer = corvalen::offline_write(bench.t.app, true, revision, d.a, false);
               if (!answer) state.SkipWithError("write failed");
             });
  }
  if (bench.revision() != revision) state.SkipWithError("an unchanged document was written");
}

// Reading: against reading as many bytes, whole, from a file of the same
// directory.
void Read(benchmark::State& state) {
  const Documents& d = documents(size_of(state));
  Bench bench;
  const fs::path floor_file = bench.file.parent_path() / "floor.json";
  write_and_sync(floor_file, std::string(d.stored_size, 'x'));
  bench.write(0, d.a);
  if (state.range(1) != 0) bench.touch_from_outside();
  Pair pair(state);
  for (auto _ : state) {
    pair.run([&] { benchmark::DoNotOptimize(read_whole(floor_file)); },
             [&] {
               auto answer = corvalen::offline_read(bench.t.app, true);
               if (!answer) state.SkipWithError("read failed");
               benchmark::DoNotOptimize(answer);
             });
  }
}

}  // namespace

// The second argument: 0 when the stored file is the one the store wrote
// last, 1 when something else put it there (the first command after start).
BENCHMARK(Write)->ArgsProduct({{1, 16}, {0, 1}})->ArgNames({"MiB", "first"})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(WriteUnchanged)->ArgsProduct({{1, 16}})->ArgNames({"MiB"})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Read)->ArgsProduct({{1, 16}, {0, 1}})->ArgNames({"MiB", "first"})->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

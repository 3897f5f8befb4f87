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

#include "documents.h"
#include "fakes.h"
#include "json.h"
#include "offline_store.h"

namespace json = corvalen::json;
namespace fs = std::filesystem;

namespace {

using corvalen::bench::DocumentMaker;

constexpr std::size_t kMiB = 1024 * 1024;

json::Value must_parse(const std::string& text) {
  auto parsed = json::parse(text);
  if (!parsed.ok()) throw std::runtime_error(parsed.error());
  return std::move(parsed.value());
}

struct Documents {
  json::Value a, b;             // differ in the last entry only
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
BENCHMARK(Write)
    ->ArgsProduct({{1, 16}, {0, 1}})
    ->ArgNames({"MiB", "first"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(WriteUnchanged)->ArgsProduct({{1, 16}})->ArgNames({"MiB"})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Read)
    ->ArgsProduct({{1, 16}, {0, 1}})
    ->ArgNames({"MiB", "first"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// Speed of the JSON reader, writer and comparison on documents shaped like the
// offline store's: an object whose "entries" hold time entries of about
// fifteen fields each, with a "segments" array of {startedAt, endedAt}.
//
// Two texts of each size (1 MiB and 16 MiB) are measured: the page's (keys in
// the order the web client builds them, as JSON.stringify leaves them) and the
// stored one (canonical: keys sorted, as the store writes it).
//
// StoreWrite is the whole of an offline store write of a changed document
// (read the page's text, read the stored file's text, compare, write
// canonically, write the file and flush it to the disk); WriteAndSync writes
// and flushes the same number of bytes and nothing else. The target is
// StoreWrite within twice WriteAndSync. StoreWriteByText does the same work
// without reading the stored text into values: the new document's canonical
// text is compared with the stored text byte for byte, which decides once
// is_canonical accepted the stored text. The file goes to $TMPDIR (or /tmp).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

#include "documents.h"
#include "json.h"

namespace json = corvalen::json;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

using corvalen::bench::DocumentMaker;

struct Fixture {
  std::string page;          // the page's text
  std::string page_changed;  // the same with the last entry changed
  std::string stored;        // the canonical text of `page`
  json::Value page_value;
  json::Value stored_value;
};

json::Value must_parse(const std::string& text) {
  auto parsed = json::parse(text);
  if (!parsed.ok()) throw std::runtime_error(parsed.error());
  return std::move(parsed.value());
}

const Fixture& fixture(std::size_t mib) {
  static std::map<std::size_t, Fixture> fixtures;
  auto it = fixtures.find(mib);
  if (it != fixtures.end()) return it->second;
  Fixture f;
  DocumentMaker maker(42);
  f.page = maker.page_text(mib * kMiB, 0);
  f.page_changed = maker.page_text(mib * kMiB, 1);
  f.page_value = must_parse(f.page);
  f.stored = json::write(f.page_value);
  f.stored_value = must_parse(f.stored);
  return fixtures.emplace(mib, std::move(f)).first->second;
}

// Reading the page's text, freeing the value included.
void BM_ParsePageText(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto parsed = json::parse(f.page);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.page.size()));
}

// The same without freeing the value (freeing 16 MiB of values costs about
// as much as building them, most of it inside the allocator).
void BM_ParsePageTextNotFreed(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto parsed = json::parse(f.page);
    benchmark::DoNotOptimize(parsed);
    state.PauseTiming();
    { auto freed = std::move(parsed); }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.page.size()));
}

void BM_ParseStoredText(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto parsed = json::parse(f.stored);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.stored.size()));
}

// Keys out of order: every object is sorted while written.
void BM_WritePageValue(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string text = json::write(f.page_value);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.stored.size()));
}

void BM_WriteStoredValue(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string text = json::write(f.stored_value);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.stored.size()));
}

// The page's document against the stored one: equal, so every value is visited.
void BM_EqualPageWithStored(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    bool same = json::equal(f.page_value, f.stored_value);
    if (!same) state.SkipWithError("documents differ");
    benchmark::DoNotOptimize(same);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.stored.size()));
}

void BM_EqualStoredWithStored(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  json::Value copy = f.stored_value;
  for (auto _ : state) {
    bool same = json::equal(copy, f.stored_value);
    if (!same) state.SkipWithError("documents differ");
    benchmark::DoNotOptimize(same);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.stored.size()));
}

void BM_IsCanonicalStoredText(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    bool canonical = json::is_canonical(f.stored);
    if (!canonical) state.SkipWithError("stored text not canonical");
    benchmark::DoNotOptimize(canonical);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.stored.size()));
}

std::string bench_file_path() {
  const char* dir = std::getenv("TMPDIR");
  std::filesystem::path base = dir != nullptr && *dir != '\0' ? dir : "/tmp";
  return (base / ("json_bench_" + std::to_string(::getpid()) + ".part")).string();
}

bool write_and_sync(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) {
      ok = false;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

void BM_WriteAndSync(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  std::string path = bench_file_path();
  for (auto _ : state) {
    if (!write_and_sync(path, f.stored)) state.SkipWithError("cannot write the file");
  }
  std::filesystem::remove(path);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.stored.size()));
}

void BM_StoreWrite(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  std::string path = bench_file_path();
  for (auto _ : state) {
    auto incoming = json::parse(f.page_changed);
    auto current = json::parse(f.stored);
    if (!incoming.ok() || !current.ok() || json::equal(*incoming, *current)) {
      state.SkipWithError("unexpected documents");
      break;
    }
    // The page's text is about the size of the canonical one: reserving it
    // spares the string its regrowth.
    std::string text;
    text.reserve(f.page_changed.size() + 64);
    text = R"({"revision":8,"data":)";
    json::write_to(text, *incoming);
    text += '}';
    if (!write_and_sync(path, text)) state.SkipWithError("cannot write the file");
  }
  std::filesystem::remove(path);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.stored.size()));
}

void BM_StoreWriteByText(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  std::string path = bench_file_path();
  for (auto _ : state) {
    auto incoming = json::parse(f.page_changed);
    if (!incoming.ok()) {
      state.SkipWithError("unexpected documents");
      break;
    }
    std::string text;
    text.reserve(f.page_changed.size() + 64);
    text = R"({"revision":8,"data":)";
    std::size_t data_start = text.size();
    json::write_to(text, *incoming);
    std::string_view data(text.data() + data_start, text.size() - data_start);
    // The stored text stands for the stored envelope's data.
    if (data == f.stored || !json::is_canonical(f.stored)) {
      state.SkipWithError("unexpected documents");
      break;
    }
    text += '}';
    if (!write_and_sync(path, text)) state.SkipWithError("cannot write the file");
  }
  std::filesystem::remove(path);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.stored.size()));
}

}  // namespace

BENCHMARK(BM_ParsePageText)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParsePageTextNotFreed)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseStoredText)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePageValue)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteStoredValue)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EqualPageWithStored)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EqualStoredWithStored)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IsCanonicalStoredText)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteAndSync)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreWrite)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreWriteByText)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

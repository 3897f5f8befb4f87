// Speed of the JSON reader, writer and comparison on documents shaped like the
// offline store's: an object whose "entries" hold time entries of about
// fifteen fields each, with a "segments" array of {startedAt, endedAt}.
//
// Two texts of each size (1 MiB and 16 MiB) are measured: the page's (keys in
// the order the web client builds them, as JSON.stringify leaves them) and the
// stored one (canonical: keys sorted, as the store writes it). The whole of
// an offline store write, against the disk's floor, is offline_store_bench.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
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

}  // namespace

BENCHMARK(BM_ParsePageText)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParsePageTextNotFreed)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseStoredText)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePageValue)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteStoredValue)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EqualPageWithStored)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EqualStoredWithStored)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

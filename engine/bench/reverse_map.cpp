// Fakes put back inside long texts: a reverse map of 100,000 text fakes (many
// sharing beginnings, as numbered placeholders do) replaces every whole-word
// fake in a 20 MB text that holds each of them, against the floor no text
// scan can beat: one memchr pass over the same bytes. Reports MB/s of both,
// their ratio, and the time to build the word matcher once.
#include "morva/core/restore/mapping/reverse_map.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kFakes = 100'000;
constexpr std::size_t kTextBytes = 20u * 1000u * 1000u;

using morva::core::Raw;
using morva::core::restore::RestoreCounts;
using morva::core::restore::ReverseMap;

// Numbered placeholders, two-word names and codes with a separator inside.
std::string fake(int i) {
  const std::string n = std::to_string(100000 + i);
  switch (i % 3) {
    case 0:
      return "Cliente_" + n;
    case 1:
      return "Verdi Luca" + n;
    default:
      return "K-" + n;
  }
}

struct Fixture {
  ReverseMap map;
  std::string text;

  Fixture() {
    static const char* filler[] = {"the", "Cliente", "of", "quarter", "Total,", "(net)", "Verdi"};
    for (int i = 0; i < kFakes; ++i) map.add(Raw("original " + std::to_string(i)), Raw(fake(i)));
    text.reserve(kTextBytes + 64);
    int next = 0;
    for (std::size_t w = 0; text.size() < kTextBytes; ++w) {
      text += (w % 20 == 0 && next < kFakes) ? fake(next++) : filler[w % 7];
      text += (w % 11 == 0) ? ", " : " ";
    }
    while (next < kFakes) text += fake(next++) + " ";
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ReplaceInsideVsMemchr(benchmark::State& state) {
  Fixture& f = fixture();
  auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(f.map.inner());  // built once, outside the scan timing
  const double build_s = seconds_since(start);
  double replace_s = 0, memchr_s = 0;
  std::int64_t replaced = 0;
  for (auto _ : state) {
    RestoreCounts counts;
    start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(f.map.replace_inside(f.text, counts));
    replace_s += seconds_since(start);
    replaced = counts.inside;

    start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(std::memchr(f.text.data(), 0x01, f.text.size()));
    memchr_s += seconds_since(start);
    state.SetIterationTime(seconds_since(start));
  }
  const double mb =
      static_cast<double>(f.text.size()) * static_cast<double>(state.iterations()) / 1e6;
  state.counters["replaced"] = static_cast<double>(replaced);
  state.counters["matcher_build_ms"] = build_s * 1e3;
  state.counters["replace_MBps"] = mb / replace_s;
  state.counters["memchr_MBps"] = mb / memchr_s;
  state.counters["memchr_over_replace"] = replace_s / memchr_s;
  if (replaced != kFakes) state.SkipWithError("a fake was missed");
}
BENCHMARK(BM_ReplaceInsideVsMemchr)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();

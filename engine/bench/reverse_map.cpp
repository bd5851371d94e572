// Fakes put back inside long texts: a reverse map of 100,000 text fakes (many
// sharing beginnings, as numbered placeholders do) replaces every whole-word
// fake in a 20 MB text that holds each of them, against the floor no text
// scan can beat: one memchr pass over the same bytes. Reports MB/s of both,
// their ratio, and the time to build the word matcher once.
#include "morva/core/restore/mapping/reverse_map.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "paired_passes.hpp"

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

void BM_ReplaceInsideVsMemchr(benchmark::State& state) {
  Fixture& f = fixture();
  const double build_s =
      morva::bench::seconds_of([&] { benchmark::DoNotOptimize(f.map.inner()); });  // built once
  std::int64_t replaced = 0;
  morva::bench::time_against(
      state, f.text.size(), {"replace", "memchr"},
      [&] {
        RestoreCounts counts;
        benchmark::DoNotOptimize(f.map.replace_inside(f.text, counts));
        replaced = counts.inside;
      },
      [&] { morva::bench::memchr_walk(f.text); });
  state.counters["replaced"] = static_cast<double>(replaced);
  state.counters["matcher_build_ms"] = build_s * 1e3;
  if (replaced != kFakes) state.SkipWithError("a fake was missed");
}
BENCHMARK(BM_ReplaceInsideVsMemchr)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();

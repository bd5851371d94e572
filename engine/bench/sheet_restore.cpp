// The restore of a shared-strings part, the biggest text an AI hands back:
// 500,000 items (every fourth a whole fake, every fourth holding one inside
// a longer text, every eighth a rich item of two runs), restored with a
// reverse map of 50,000 fakes, against the floor of the same streamed pass
// that only cuts the part into segments and copies them. A second case is
// hostile: 4,000,000 start tags of items with no end tag, which a lazy
// pattern would search to the end of the part once per tag. Each reports
// MB/s and "x_copy", its time over the copy's, measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "morva/core/formats/sheets/restore/shared_strings.hpp"
#include "morva/core/formats/sheets/xlsx/cells/segments.hpp"
#include "morva/core/io/sink.hpp"
#include "morva/core/io/source.hpp"
#include "morva/core/restore/mapping/reverse_map.hpp"

namespace {

using namespace morva::core;
using Clock = std::chrono::steady_clock;

constexpr int kFakes = 50'000;
constexpr int kItems = 500'000;
constexpr int kHostileTags = 4'000'000;

std::string fake(int i) {
  return "Kunde " + std::to_string(100000 + i);
}

restore::ReverseMap make_map() {
  restore::ReverseMap map;
  for (int i = 0; i < kFakes; ++i) map.add(Raw("Client " + std::to_string(i)), Raw(fake(i)));
  return map;
}

std::string typical_part() {
  std::string out = "<?xml version=\"1.0\"?><sst xmlns=\"m\" count=\"1\" uniqueCount=\"1\">";
  for (int i = 0; i < kItems; ++i) {
    const std::string f = fake(i % kFakes);
    switch (i % 8) {
      case 0:
      case 4:
        out += "<si><t>" + f + "</t></si>";
        break;
      case 1:
      case 5:
        out += "<si><t>Call " + f + " about invoice " + std::to_string(i) + "</t></si>";
        break;
      case 7:
        out += "<si><r><rPr><b/></rPr><t>Note</t></r><r><t xml:space=\"preserve\"> for " +
               std::to_string(i) + "</t></r></si>";
        break;
      default:
        out +=
            "<si><t>Hauptstra\xC3\x9F"
            "e " +
            std::to_string(i) + "</t></si>";
    }
  }
  return out + "</sst>";
}

std::string hostile_part() {
  std::string out = "<sst xmlns=\"m\">";
  out.reserve(kHostileTags * 4 + 64);
  for (int i = 0; i < kHostileTags; ++i) out += "<si>";
  return out + "</sst>";
}

double copy_seconds(const std::string& part) {
  const auto t0 = Clock::now();
  io::StringSource src(part);
  std::string out;
  out.reserve(part.size());
  io::StringSink sink(out);
  formats::sheets::xlsx::SegmentReader reader(src, formats::sheets::xlsx::sst_start(), "si>");
  while (auto segment = reader.next()) sink.write(*segment);
  benchmark::DoNotOptimize(out.data());
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void run(benchmark::State& state, const std::string& part) {
  static const restore::ReverseMap map = make_map();
  benchmark::DoNotOptimize(map.inner());  // built once, outside the timings
  double restore_s = 0, copy_s = 0;
  restore::RestoreCounts counts;
  for (auto _ : state) {
    counts = restore::RestoreCounts();
    const auto t0 = Clock::now();
    io::StringSource src(part);
    std::string out;
    out.reserve(part.size() + part.size() / 8);
    io::StringSink sink(out);
    formats::sheets::restore::restore_shared_strings(src, sink, map, counts);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    restore_s += seconds;
    copy_s += copy_seconds(part);
    state.SetIterationTime(seconds);
  }
  const double mb =
      static_cast<double>(part.size()) * static_cast<double>(state.iterations()) / 1e6;
  state.counters["MB"] = static_cast<double>(part.size()) / 1e6;
  state.counters["restore_MBps"] = mb / restore_s;
  state.counters["copy_MBps"] = mb / copy_s;
  state.counters["x_copy"] = restore_s / copy_s;
  state.counters["cells"] = static_cast<double>(counts.cells);
  state.counters["inside"] = static_cast<double>(counts.inside);
}

void BM_RestoreSharedStrings_Typical(benchmark::State& state) {
  static const std::string part = typical_part();
  run(state, part);
}

void BM_RestoreSharedStrings_Hostile(benchmark::State& state) {
  static const std::string part = hostile_part();
  run(state, part);
}

BENCHMARK(BM_RestoreSharedStrings_Typical)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();
BENCHMARK(BM_RestoreSharedStrings_Hostile)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();

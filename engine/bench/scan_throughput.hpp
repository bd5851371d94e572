// What the benchmarks of the hand-written scans share: hostile inputs made by
// repeating an unclosed unit up to a size, and a pass reported as MB/s and as
// its ratio to the floor under it, measured in the same run: one memchr walk
// over the same bytes counting "<". A linear scan keeps that ratio a small
// constant however large the input grows.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "process_memory.hpp"

namespace morva::bench {

inline constexpr std::size_t kMiB = 1 << 20;

// `head` followed by copies of `unit` until the text is at least `size` bytes.
inline std::string repeat_to(const std::string& head, const std::string& unit, std::size_t size) {
  std::string out = head;
  out.reserve(size + unit.size());
  while (out.size() < size) out += unit;
  return out;
}

// The seconds of the memchr walk over `bytes`.
inline double floor_seconds(const std::string& bytes) {
  std::size_t n = 0;
  const double s = seconds_of([&] {
    for (const char* p = bytes.data();
         (p = static_cast<const char*>(std::memchr(p, '<', bytes.data() + bytes.size() - p))) !=
         nullptr;
         ++p)
      ++n;
  });
  benchmark::DoNotOptimize(n);
  return s;
}

inline void report(benchmark::State& state, std::size_t bytes, double pass, double floor) {
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["MB_per_s"] = static_cast<double>(bytes) / 1e6 / pass;
  state.counters["ratio_to_memchr"] = pass / floor;
}

// One pass of `pass` per iteration, timed by hand (`prepare` runs untimed
// before it, and its result is handed to the pass), then reported against
// the floor of `bytes`.
template <typename Prepare, typename Pass>
void time_passes(benchmark::State& state, const std::string& bytes, Prepare&& prepare,
                 Pass&& pass) {
  const double floor = floor_seconds(bytes);
  double seconds = 0;
  for (auto _ : state) {
    auto prepared = prepare();
    seconds = seconds_of([&] { pass(prepared); });
    state.SetIterationTime(seconds);
  }
  report(state, bytes.size(), seconds, floor);
}

template <typename Pass>
void time_passes(benchmark::State& state, const std::string& bytes, Pass&& pass) {
  time_passes(
      state, bytes, [] { return 0; }, [&](int) { pass(); });
}

// The run settings of these benchmarks: one pass of a large input, its time
// taken by time_passes, in milliseconds.
inline void one_timed_pass(benchmark::internal::Benchmark* b) {
  b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
}

}  // namespace morva::bench

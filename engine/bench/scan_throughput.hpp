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

}  // namespace morva::bench

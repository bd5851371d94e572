// What the benchmarks of a text pass against a reference share: both passes
// run over the same bytes in every iteration, each timed on its own, and the
// pass is reported as MB/s next to the reference's MB/s and their ratio. The
// reference is a pass no better version of the measured one can beat (a
// memchr walk) or one it needs anyway (case folding), so that the ratio
// stays comparable across machines.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "process_memory.hpp"

namespace morva::bench {

// The counter names of the two passes: "<measured>_MBps", "<reference>_MBps"
// and "<reference>_over_<measured>".
struct PassNames {
  std::string measured;
  std::string reference;
};

// Runs `measured` then `reference` once per iteration, each over `bytes`
// bytes; the iteration's time is the measured pass.
template <typename Measured, typename Reference>
void time_against(benchmark::State& state, std::size_t bytes, const PassNames& names,
                  Measured&& measured, Reference&& reference) {
  double measured_s = 0, reference_s = 0;
  for (auto _ : state) {
    const double pass = seconds_of(measured);
    measured_s += pass;
    reference_s += seconds_of(reference);
    state.SetIterationTime(pass);
  }
  const double mb = static_cast<double>(bytes) * static_cast<double>(state.iterations()) / 1e6;
  state.counters[names.measured + "_MBps"] = mb / measured_s;
  state.counters[names.reference + "_MBps"] = mb / reference_s;
  state.counters[names.reference + "_over_" + names.measured] = measured_s / reference_s;
}

// The memchr walk over `text`: the floor under any scan of it.
inline void memchr_walk(const std::string& text) {
  benchmark::DoNotOptimize(std::memchr(text.data(), 0x01, text.size()));
}

}  // namespace morva::bench

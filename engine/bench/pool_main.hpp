// The main of a benchmark program that is also the executable of the worker
// pools its passes start: started with the child marker it runs as a pool
// worker, otherwise it runs the benchmarks named on its command line.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "morva/platform/allocator.hpp"
#include "morva/platform/process.hpp"

namespace morva::bench {

using ChildMain = int (*)(const std::vector<std::pair<std::string, std::string>>& args);

inline int benchmarks_or_child(int argc, char** argv, ChildMain child) {
  // As the engine's own processes do.
  platform::use_large_pages();
  if (auto args = platform::child_arguments(argc, argv)) return child(*args);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace morva::bench

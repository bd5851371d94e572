// Profiling speed: 2,000-value columns of each kind, in values per second,
// with the ratio to a plain pass that only folds every value (the cheapest
// walk over the same texts) measured in the same run.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "morva/core/detect/columns.hpp"
#include "morva/core/detect/dictionaries.hpp"

using namespace morva::core;
using namespace morva::core::detect;

namespace {

std::vector<Value> make_column(int kind) {
  static const char* const kNames[] = {"Giulia Neri", "Mario Rossi", "Anna Bianchi",
                                       "Luca Ferrari"};
  static const char* const kPlaces[] = {"Roma", "Milano", "Torino", "Napoli", "Bologna"};
  std::vector<Value> out;
  for (int i = 0; i < 2000; ++i) {
    std::string s;
    switch (kind) {
      case 0:
        s = kNames[i % 4];
        break;
      case 1:
        s = kPlaces[i % 5];
        break;
      case 2:
        s = std::to_string(1000 + i) + "," + std::to_string(i % 100);
        break;
      case 3:
        s = "user" + std::to_string(i) + "@example.com";
        break;
      case 4:
        s = "RSSMRA85T10A562S";
        break;
      case 5:
        s = "the parcel number " + std::to_string(i) + " arrived late and was left at the door";
        break;
    }
    out.emplace_back(Raw(s));
  }
  return out;
}

void BM_Profile(benchmark::State& state) {
  const auto column = make_column(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(profile_column(column, std::nullopt, std::nullopt));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(column.size()));
}

void BM_FoldReference(benchmark::State& state) {
  const auto column = make_column(static_cast<int>(state.range(0)));
  for (auto _ : state)
    for (const auto& v : column) benchmark::DoNotOptimize(fold(*v.text()));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(column.size()));
}

}  // namespace

// 0 names, 1 places, 2 numbers as text, 3 e-mails, 4 fiscal codes, 5 free text.
BENCHMARK(BM_Profile)->DenseRange(0, 5);
BENCHMARK(BM_FoldReference)->DenseRange(0, 5);
BENCHMARK_MAIN();

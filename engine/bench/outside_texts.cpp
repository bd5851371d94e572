// The texts outside the zones kept as digests (OutsideTexts): the texts of
// the generated 1,000,000-row workbook's shared strings (200,000 customers,
// 1,000 cities, 20,000 products), observed one by one, then sealed.
#include "morva/core/replace/outside_texts.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "xlsx_workbook.hpp"

namespace {

std::vector<std::string> workbook_texts() {
  const morva::bench::WorkbookSpec spec;
  std::vector<std::string> out;
  for (std::int64_t i = 0; i < spec.cities; ++i)
    out.push_back(i % 7 == 0 ? "Sankt Gallen-" + std::to_string(i) : "Köln " + std::to_string(i));
  for (std::int64_t i = 0; i < spec.customers; ++i) out.push_back(morva::bench::customer_name(i));
  for (std::int64_t i = 0; i < spec.products; ++i)
    out.push_back("Article " + std::to_string(i) + " & spare parts");
  return out;
}

void BM_OutsideTextsOneByOne(benchmark::State& state) {
  const std::vector<std::string> texts = workbook_texts();
  for (auto _ : state) {
    morva::core::replace::OutsideTexts kept;
    for (const std::string& t : texts) kept.observe(t);
    kept.seal();
    benchmark::DoNotOptimize(kept.size());
  }
  state.counters["texts"] = static_cast<double>(texts.size());
}

BENCHMARK(BM_OutsideTextsOneByOne)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();

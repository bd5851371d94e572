// The texts outside the zones kept as digests (OutsideTexts): the texts of
// the generated 1,000,000-row workbook's shared strings (200,000 customers,
// 1,000 cities, 20,000 products), observed one by one, then sealed, against
// the floor it cannot beat on one thread: each text's comparison form and
// one keyed digest of it, kept nowhere. Reports "x_floor", the time over
// that floor's, measured right before each pass.
#include "morva/core/replace/outside_texts.hpp"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "morva/core/replace/keyed_secret.hpp"
#include "xlsx_workbook.hpp"

namespace {

using Clock = std::chrono::steady_clock;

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

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One digest of each text's comparison form, on this thread.
double floor_seconds(const std::vector<std::string>& texts) {
  std::array<unsigned char, crypto_shorthash_siphashx24_KEYBYTES> key{};
  std::array<unsigned char, crypto_shorthash_siphashx24_BYTES> digest{};
  const Clock::time_point start = Clock::now();
  for (const std::string& t : texts) {
    const std::string norm = morva::core::replace::normalize(t);
    crypto_shorthash_siphashx24(digest.data(), reinterpret_cast<const unsigned char*>(norm.data()),
                                norm.size(), key.data());
    benchmark::DoNotOptimize(digest);
  }
  return seconds_since(start);
}

void BM_OutsideTextsOneByOne(benchmark::State& state) {
  const std::vector<std::string> texts = workbook_texts();
  double kept = 0;
  double floor = 0;
  for (auto _ : state) {
    floor += floor_seconds(texts);
    const Clock::time_point start = Clock::now();
    morva::core::replace::OutsideTexts outside;
    for (const std::string& t : texts) outside.observe(t);
    outside.seal();
    benchmark::DoNotOptimize(outside.size());
    const double seconds = seconds_since(start);
    kept += seconds;
    state.SetIterationTime(seconds);
  }
  state.counters["texts"] = static_cast<double>(texts.size());
  state.counters["x_floor"] = kept / floor;
}

BENCHMARK(BM_OutsideTextsOneByOne)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();

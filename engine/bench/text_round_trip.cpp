// The AI text round trip over a long answer with the pairs of a big export
// (50,000 names, 20,000 amounts, 2,000 dates), against a reference measured
// in the same run: full case folding of the same text, a pass that the
// conversion needs anyway for its folded copy. Reports MB/s of both and
// their ratio; the word finder and the number caches are built outside the
// timing, as a holder converts many texts with one maps object.
//
// Apart: the text tool's preparation from the pairs a restore kept, its maps
// and both word finders, over the pairs of the restore benchmark's zone
// (200,000 customers, each with its placeholder).
#include <benchmark/benchmark.h>

#include <string>

#include "morva/base/text.hpp"
#include "morva/core/fake/text.hpp"
#include "morva/core/restore/mapping/kept_pairs.hpp"
#include "morva/core/restore/text/maps.hpp"
#include "morva/jobs/restore/restore.hpp"
#include "paired_passes.hpp"
#include "xlsx_workbook.hpp"

namespace {

using morva::core::Raw;
using morva::core::restore::text::TextMaps;

constexpr int kNames = 50'000;
constexpr int kAmounts = 20'000;
constexpr int kDates = 2'000;
constexpr std::size_t kTextBytes = 4u * 1000u * 1000u;

std::string fake_name(int i) {
  return "Nome" + std::to_string(i * 7919 % 1'000'003) + " Cognome" + std::to_string(i);
}

struct Fixture {
  TextMaps maps;
  std::string answer;

  Fixture() {
    for (int i = 0; i < kNames; ++i) {
      maps.add(Raw{"Real" + std::to_string(i) + " Person" + std::to_string(i)}, Raw{fake_name(i)});
    }
    for (int i = 0; i < kAmounts; ++i) {
      maps.add(Raw{1000.0 + i * 3.25}, Raw{1500.0 + i * 4.5});
    }
    for (int i = 0; i < kDates; ++i) {
      const morva::base::Date real{2020 + i % 5, 1 + i % 12, 1 + i % 28};
      const morva::base::Date fake{2024, 1 + (i * 7) % 12, 1 + (i * 3) % 28};
      maps.add(Raw{real}, Raw{fake});
    }
    static const char* filler[] = {"the", "invoice", "of", "Zürich", "was", "paid,", "and"};
    answer.reserve(kTextBytes + 64);
    for (std::size_t w = 0; answer.size() < kTextBytes; ++w) {
      if (w % 25 == 0) {
        answer += fake_name(static_cast<int>(w % kNames));
      } else if (w % 25 == 7) {
        answer += std::to_string(1500 + (w % kAmounts) * 4) + ",50 €";
      } else if (w % 25 == 13) {
        answer += std::to_string(1 + w % 28) + "/03/2024";
      } else {
        answer += filler[w % 7];
      }
      answer += (w % 11 == 0) ? "\n" : " ";
    }
  }
};

void BM_FromAiVsCaseFolding(benchmark::State& state) {
  static Fixture f;
  benchmark::DoNotOptimize(f.maps.from_ai("warm up 1.234,50 and " + fake_name(1)));
  std::size_t marks = 0;
  morva::bench::time_against(
      state, f.answer.size(), {"convert", "casefold"},
      [&] { marks = f.maps.from_ai(f.answer).marks.size(); },
      [&] { benchmark::DoNotOptimize(morva::base::casefold(f.answer)); });
  state.counters["marks"] = static_cast<double>(marks);
  if (marks == 0) state.SkipWithError("nothing was converted");
}
BENCHMARK(BM_FromAiVsCaseFolding)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();

void BM_PrepareFromKeptPairs(benchmark::State& state) {
  constexpr std::int64_t kCustomers = 200'000;
  morva::core::restore::KeptPairs kept;
  for (std::int64_t i = 0; i < kCustomers; ++i) {
    kept.add(Raw{morva::bench::customer_name(i)},
             Raw{morva::core::fake::placeholder("Customer", i + 1)});
  }
  for (auto _ : state) {
    TextMaps maps;
    state.SetIterationTime(morva::bench::seconds_of([&] {
      maps = morva::core::restore::run::text_maps_of(kept);
      maps.build_finders();
    }));
    if (maps.redacted_count() == 0) state.SkipWithError("no maps were built");
  }
  state.counters["pairs"] = static_cast<double>(kCustomers);
}
BENCHMARK(BM_PrepareFromKeptPairs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();

// The leak matcher over a job with 200,000 originals, run on a 50 MB text
// that holds every one of them, against the floor no text scan can beat: one
// memchr pass over the same bytes. Reports MB/s of both and their ratio.
#include "morva/core/replace/leaks.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "morva/core/secrets.hpp"
#include "paired_passes.hpp"

namespace {

constexpr int kOriginals = 200'000;
constexpr std::size_t kTextBytes = 50u * 1000u * 1000u;

// One to three words: customer codes, names and short phrases.
std::string original(int i) {
  const std::string id = std::to_string(i * 7919 % 1'000'003);
  switch (i % 3) {
    case 0:
      return "cust" + id;
    case 1:
      return "mario" + id + " rossi";
    default:
      return "via " + id + " roma nord";
  }
}

struct Fixture {
  morva::core::SecretValueSet set;
  std::string text;

  Fixture() {
    static const char* filler[] = {"the", "report", "of", "quarter", "Total,", "(net)", "and"};
    std::vector<std::string> originals;
    for (int i = 0; i < kOriginals; ++i) {
      originals.push_back(original(i));
      set.add(originals.back());
    }
    text.reserve(kTextBytes + 64);
    std::size_t next = 0;
    for (std::size_t w = 0; text.size() < kTextBytes; ++w) {
      if (w % 20 == 0 && next < originals.size()) {
        text += originals[next++];
      } else {
        text += filler[w % 7];
      }
      text += (w % 11 == 0) ? "\t" : " ";
    }
    while (next < originals.size()) text += originals[next++] + " ";
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_LeakHitsVsMemchr(benchmark::State& state) {
  Fixture& f = fixture();
  const morva::core::replace::LeakMatcher matcher(f.set);
  benchmark::DoNotOptimize(matcher.longest());  // the automaton is built outside the timing
  std::size_t found = 0;
  morva::bench::time_against(
      state, f.text.size(), {"matcher", "memchr"}, [&] { found = matcher.hits(f.text).size(); },
      [&] { morva::bench::memchr_walk(f.text); });
  state.counters["found"] = static_cast<double>(found);
  if (found != static_cast<std::size_t>(kOriginals)) state.SkipWithError("an original was missed");
}
BENCHMARK(BM_LeakHitsVsMemchr)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();

// The no-leak check of a clean output: `contains` over a 50 MB text that
// holds no original, made of ordinary words (several of them prefixes of
// originals), punctuation and a little non-ASCII text.
void BM_LeakContainsCleanText(benchmark::State& state) {
  Fixture& f = fixture();
  const morva::core::replace::LeakMatcher matcher(f.set);
  benchmark::DoNotOptimize(matcher.longest());
  static const char* words[] = {"the",    "Mario",   "via",   "customer", "cust",  "Roma,",
                                "(nord)", "rossi's", "total", "Zürich",   "12.5%", "report"};
  std::string text;
  text.reserve(kTextBytes + 64);
  for (std::size_t w = 0; text.size() < kTextBytes; ++w) {
    text += words[(w * 7) % 12];
    text += (w % 13 == 0) ? "  " : " ";
  }
  bool any = false;
  for (auto _ : state) any = matcher.contains(text);
  if (any) state.SkipWithError("a clean text was flagged");
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_LeakContainsCleanText)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same check cell by cell: 500,000 short texts, one call each, where the
// cost of a call (normalizing, reaching the automaton) counts as much as the
// scan.
void BM_LeakContainsCells(benchmark::State& state) {
  Fixture& f = fixture();
  const morva::core::replace::LeakMatcher matcher(f.set);
  benchmark::DoNotOptimize(matcher.longest());
  std::vector<std::string> cells;
  std::size_t bytes = 0;
  for (int i = 0; i < 500'000; ++i) {
    switch (i % 4) {
      case 0:
        cells.push_back("Mario " + std::to_string(i));
        break;
      case 1:
        cells.push_back(std::to_string(i * 31));
        break;
      case 2:
        cells.push_back("Total quarter " + std::to_string(i % 4));
        break;
      default:
        cells.push_back("via Roma, " + std::to_string(i % 97) + " (nord)");
    }
    bytes += cells.back().size();
  }
  std::size_t found = 0;
  for (auto _ : state) found = matcher.count(cells);
  if (found != 0) state.SkipWithError("a clean cell was flagged");
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.SetItemsProcessed(static_cast<std::int64_t>(cells.size()) * state.iterations());
}
BENCHMARK(BM_LeakContainsCells)->Unit(benchmark::kMillisecond)->Iterations(3);

// Building the automaton over the 200,000 originals, and letting it go. A
// set keeps the index its first matcher built for the others, so each build
// asks for it afresh.
void BM_LeakMatcherBuild(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    f.set.keep_word_index(nullptr);
    const morva::core::replace::LeakMatcher matcher(f.set);
    benchmark::DoNotOptimize(matcher.longest());
  }
  f.set.keep_word_index(nullptr);
}
BENCHMARK(BM_LeakMatcherBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

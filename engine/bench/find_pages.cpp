// Find and deep grid pages on the generated 1,000,000-row workbook of
// xlsx_workbook.hpp (MORVA_BENCH_XLSX_ROWS overrides the row count), through
// the spreadsheet adapter on a file opened as the file API opens it:
//
// - BM_FindStreamed: a find of a customer met a few times in the sheet on a
//   file without a page index (the sheet read from its top);
// - BM_FindIndexed: the same find once the file's page index is built
//   (goal: under 1,000 ms);
// - BM_DeepPageAfterOpen: a 200-row page near the sheet's end right after
//   the open, before any page index (goal: under 200 ms);
// - BM_DeepPageIndexed: the same page from the page index.
//
// "hits" is the find's total; "cpu_ms" the processor time of one find over
// all threads.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "morva/core/find.hpp"
#include "morva/core/formats/sheets/adapter/sheets_adapter.hpp"
#include "xlsx_workbook.hpp"

namespace {

using morva::bench::Generated;
using morva::bench::scratch;
namespace core = morva::core;
namespace sheets = morva::core::formats::sheets;

// The customer of the sheet's middle row, by the generator's rule for
// column C: met a few times.
std::string rare_text(const Generated& input) {
  const auto row = static_cast<std::uint64_t>(input.facts.zone_cells / 2 + 2);
  return morva::bench::customer_name(static_cast<std::int64_t>(
      row * 7919 % static_cast<std::uint64_t>(morva::bench::WorkbookSpec{}.customers)));
}

std::unique_ptr<core::formats::OpenFile> opened(bool indexed) {
  const sheets::SheetsAdapter& adapter = sheets::sheets_adapter();
  auto f = adapter.open(morva::bench::workbook().path, std::nullopt, scratch().dir());
  adapter.inventory(*f);
  if (indexed) adapter.prepare_pages(*f);
  return f;
}

core::formats::PreviewRequest deep_page(const Generated& input) {
  return core::formats::PreviewRequest{
      .part = "s1",
      .start = std::max<std::int64_t>(0, input.facts.zone_cells - 9'800),
      .count = 200};
}

void find_on(benchmark::State& state, bool indexed) {
  morva::bench::run_guarded(state, [&](benchmark::State& s) {
    const Generated& input = morva::bench::workbook();
    auto f = opened(indexed);
    const core::TextQuery query(rare_text(input));
    core::FindResult found;
    const std::clock_t cpu = std::clock();
    for (auto _ : s) found = sheets::sheets_adapter().find(*f, query);
    // Every thread's processor time, the find's own threads included.
    s.counters["cpu_ms"] = static_cast<double>(std::clock() - cpu) * 1000.0 / CLOCKS_PER_SEC /
                           static_cast<double>(s.iterations());
    if (found.total() == 0) throw std::runtime_error("the find found nothing");
    s.counters["hits"] = static_cast<double>(found.total());
  });
}

void BM_FindStreamed(benchmark::State& state) {
  find_on(state, false);
}

void BM_FindIndexed(benchmark::State& state) {
  find_on(state, true);
}

void BM_DeepPageAfterOpen(benchmark::State& state) {
  morva::bench::run_guarded(state, [&](benchmark::State& s) {
    const Generated& input = morva::bench::workbook();
    for (auto _ : s) {
      s.PauseTiming();
      auto f = opened(false);
      s.ResumeTiming();
      benchmark::DoNotOptimize(sheets::sheets_adapter().preview(*f, deep_page(input)));
    }
  });
}

void BM_DeepPageIndexed(benchmark::State& state) {
  morva::bench::run_guarded(state, [&](benchmark::State& s) {
    const Generated& input = morva::bench::workbook();
    auto f = opened(true);
    for (auto _ : s) {
      benchmark::DoNotOptimize(sheets::sheets_adapter().preview(*f, deep_page(input)));
    }
  });
}

}  // namespace

BENCHMARK(BM_FindStreamed)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FindIndexed)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DeepPageAfterOpen)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DeepPageIndexed)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_MAIN();

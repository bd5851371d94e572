// The formula index over a generated 1,000,000-row worksheet holding a
// formula in every row (filled-down sums, one lookup column every tenth row,
// a shared formula block), against one pass of the cell tokenizer over the
// same bytes measured in the same run.
#include "morva/core/formats/sheets/analysis/formula_index.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "morva/core/formats/sheets/xlsx/cells/scanner.hpp"
#include "morva/core/io/source.hpp"
#include "tests/core/formats/sheets/xlsx/test_support.hpp"

namespace {

using namespace morva::core::formats::sheets;

constexpr int kRows = 1'000'000;

const std::string& sheet_bytes() {
  static const std::string bytes = [] {
    std::string rows;
    rows.reserve(static_cast<std::size_t>(kRows) * 110);
    for (int r = 1; r <= kRows; ++r) {
      const std::string n = std::to_string(r);
      rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"C" + n + "\">";
      // Multiples of ten are tested first and take the lookup even inside a shared block: row 2010
      // gets VLOOKUP, not a shared formula.
      if (r % 10 == 0) {
        rows += "<f>VLOOKUP(A" + n + ",Data!$A:$D,2,FALSE)</f>";
      } else if (r % 1000 < 100) {
        // Within each thousand, the row with remainder 1 carries the shared formula's text and the
        // following ones only its number. Row 2001 defines si 2001, and row 2005 computes 2005 - 5
        // + 1 = 2001 to refer to it. From remainder 101 on, rows have a formula text of their own.
        rows += r % 1000 == 1
                    ? "<f t=\"shared\" ref=\"C" + n + "\" si=\"" + n + "\">A" + n + "*2</f>"
                    : "<f t=\"shared\" si=\"" + std::to_string(r - r % 1000 + 1) + "\"/>";
      } else {
        rows += "<f>A" + n + "+B" + n + "</f>";
      }
      rows += "<v>1</v></c></row>";
    }
    return morva::core::formats::sheets::xlsx::testing::worksheet(rows);
  }();
  return bytes;
}

double tokenize_seconds() {
  const auto start = std::chrono::steady_clock::now();
  morva::core::io::StringSource src(sheet_bytes());
  auto tokens = xlsx::iter_cell_tokens(src);
  // Adding up the columns and handing the sum to DoNotOptimize gives each token a use, so the
  // compiler can't drop the pass.
  std::int64_t n = 0;
  while (auto token = tokens.next()) n += token->col;
  benchmark::DoNotOptimize(n);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Tokenize(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tokenize_seconds());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sheet_bytes().size()));
}

void BM_BuildIndex(benchmark::State& state) {
  // One tokenizer pass in the same process serves as the yardstick, so the ratio depends less on
  // the machine than the rows per second do.
  const double reference = tokenize_seconds();
  double spent = 0;
  std::int64_t formulas = 0;
  std::size_t runs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // Each sheet comes with a function that opens a new source over its bytes, not with an open
    // one. The second is named Data because the VLOOKUP formulas refer to a sheet of that name.
    const formulas::FormulaIndex idx = formulas::build_index(
        {{"s1", "Sheet1",
          [] { return std::make_unique<morva::core::io::StringSource>(sheet_bytes()); }},
         {"s2", "Data",
          [] { return std::make_unique<morva::core::io::StringSource>(std::string()); }}});
    // Taken before idx is destroyed, so freeing the index is not part of this time, though it is
    // part of the library's own.
    spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    formulas = idx.formulas;
    runs = idx.runs.size();
  }
  const double per_pass = spent / static_cast<double>(state.iterations());
  // With 0.5 s per pass and a reference of 0.25 s, this gives 2,000,000 rows per second and a
  // ratio of 2.
  state.counters["rows_per_second"] = static_cast<double>(kRows) / per_pass;
  state.counters["ratio_to_tokenizer"] = per_pass / reference;
  std::printf(
      "build_index: %.0f rows/s (%lld formulas in %zu runs), %.2fx the time of one tokenizer "
      "pass\n",
      static_cast<double>(kRows) / per_pass, static_cast<long long>(formulas), runs,
      per_pass / reference);
}

}  // namespace

BENCHMARK(BM_Tokenize)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_BuildIndex)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_MAIN();

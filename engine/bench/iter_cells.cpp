// Streaming a generated 1,000,000-row x 10-column worksheet with iter_cells,
// against plain inflation of the same member measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "morva/core/formats/sheets/xlsx/reader.hpp"
#include "morva/core/formats/sheets/xlsx/sharedstrings.hpp"
#include "tests/core/formats/sheets/xlsx/test_support.hpp"

namespace {

using namespace morva::core::formats::container;
using namespace morva::core::formats::sheets::xlsx;

constexpr int kRows = 1'000'000;
constexpr int kCols = 10;
constexpr const char* kPart = "xl/worksheets/sheet1.xml";

// The package is built on the first call and kept for the whole run, so both benchmarks read
// identical bytes; each calls this before its loop, which keeps the generation out of the timings.
const std::string& package_bytes() {
  static const std::string bytes = [] {
    std::string rows;
    rows.reserve(static_cast<std::size_t>(kRows) * kCols * 28);
    for (int r = 1; r <= kRows; ++r) {
      const std::string rs = std::to_string(r);
      rows += "<row r=\"" + rs + "\">";
      for (int c = 1; c <= kCols; ++c) {
        rows += "<c r=\"" + index_to_col(c) + rs + "\"";
        if (c % 3 == 0) rows += " t=\"s\"";
        rows += "><v>";
        // Columns 3, 6 and 9 hold shared-string indexes, the others plain numbers: in row 1,
        // column 3 gets index 4 and column 4 gets 11. The modulo keeps each index within 0 to 99.
        rows += c % 3 == 0 ? std::to_string((r + c) % 100) : std::to_string(r * 7 + c);
        rows += "</v></c>";
      }
      rows += "</row>";
    }
    return testing::make_zip({{kPart, testing::worksheet(rows)}});
  }();
  return bytes;
}

const SharedStrings& strings() {
  static const SharedStrings table = [] {
    std::vector<std::string> texts;
    // The entry count must cover the modulo used in package_bytes(), or a cell would point past
    // the table.
    for (int i = 0; i < 100; ++i) texts.push_back("text " + std::to_string(i));
    return SharedStrings(std::move(texts), {});
  }();
  return table;
}

// Times one full pass over the member, opening included, discarding the bytes and keeping only
// their count. The static buffer is shared between calls, so two must not run at once.
double inflate_seconds(const OoxmlPackage& pkg) {
  const auto start = std::chrono::steady_clock::now();
  auto stream = pkg.open(kPart);
  static char buf[1 << 16];
  std::uint64_t total = 0;
  while (std::size_t n = stream->read(buf, sizeof buf)) total += n;
  benchmark::DoNotOptimize(total);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_PlainInflate(benchmark::State& state) {
  OoxmlPackage pkg(morva::core::io::MemorySource::borrow(package_bytes()));
  for (auto _ : state) benchmark::DoNotOptimize(inflate_seconds(pkg));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pkg.size(kPart)));
}

void BM_IterCells(benchmark::State& state) {
  OoxmlPackage pkg(morva::core::io::MemorySource::borrow(package_bytes()));
  // One pass taken before the loop serves as the baseline, outside both the library's timing and
  // `spent`.
  const double reference = inflate_seconds(pkg);
  double spent = 0;
  std::int64_t cells = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto reader = iter_cells(pkg, kPart, strings());
    while (auto cell = reader.next()) {
      benchmark::DoNotOptimize(cell->col);
      ++cells;
    }
    spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double per_pass = spent / static_cast<double>(state.iterations());
  // The library divides this total by its own measured time, CPU time by default, whereas the
  // printed rate uses the wall-clock mean per pass, so the two can differ.
  state.counters["cells_per_second"] =
      benchmark::Counter(static_cast<double>(cells), benchmark::Counter::kIsRate);
  // A pass of 3 s against a reference of 1.5 s gives 2.0.
  state.counters["ratio_to_inflate"] = per_pass / reference;
  std::printf("iter_cells: %.0f cells/s, %.2fx the time of plain inflation\n",
              static_cast<double>(kRows) * kCols / per_pass, per_pass / reference);
}

}  // namespace

BENCHMARK(BM_PlainInflate)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IterCells)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_MAIN();

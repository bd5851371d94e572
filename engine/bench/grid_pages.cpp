// A grid page deep in a generated 1,000,000-row worksheet, streamed from the
// top of the part and served from the sheet's page index, and a deep page of
// a delimited file with and without the remembered record offsets.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "morva/core/formats/sheets/preview/page_index.hpp"
#include "morva/core/formats/sheets/preview/pages.hpp"
#include "morva/core/formats/sheets/xlsx/package.hpp"
#include "morva/core/io/source.hpp"
#include "tests/core/formats/sheets/xlsx/test_support.hpp"

namespace {

using namespace morva::core;
using namespace morva::core::formats::sheets;
namespace formats = morva::core::formats;

constexpr int kRows = 1'000'000;
constexpr const char* kPart = "xl/worksheets/sheet1.xml";
// Rows 990,000 to 990,500 lie within the million generated ones, near the end, where reading from
// the top costs most. The CSV benchmarks ask for the same page.
const formats::PreviewRequest kDeep{.part = "s1", .start = 990'000, .count = 500};

const std::string& package_bytes() {
  static const std::string bytes = [] {
    std::string rows;
    rows.reserve(static_cast<std::size_t>(kRows) * 80);
    for (int r = 1; r <= kRows; ++r) {
      const std::string rs = std::to_string(r);
      rows += "<row r=\"" + rs + "\"><c r=\"A" + rs + "\"><v>" + rs + "</v></c><c r=\"B" + rs +
              "\" t=\"inlineStr\"><is><t>name " + rs + "</t></is></c></row>";
    }
    // The archive holds the worksheet part alone, so the benchmarks address it by kPart and supply
    // the texts and styles themselves.
    return xlsx::testing::make_zip({{kPart, xlsx::testing::worksheet(rows)}});
  }();
  return bytes;
}

// An opened package with what a preview needs beside it. The package borrows the static bytes,
// which outlive it. Members are initialized in the order declared, so texts must stay after sst
// and styles. The shared strings stay empty because the sheet's names are inline strings.
struct Book {
  xlsx::OoxmlPackage pkg{io::MemorySource::borrow(package_bytes())};
  xlsx::SharedStrings sst;
  xlsx::Styles styles{{0}, {}};
  WorkbookTexts texts{sst, styles, false};
};

void BM_DeepPageStreamed(benchmark::State& state) {
  Book book;
  for (auto _ : state) {
    benchmark::DoNotOptimize(preview_xlsx(book.pkg, kPart, "s1", book.texts, kDeep, 2));
  }
}

void BM_DeepPageIndexed(benchmark::State& state) {
  Book book;
  // Built once before the loop, so only the page is timed; BM_IndexPages measures the cost of
  // building with the same arguments.
  const auto index = index_pages(book.pkg, kPart, nullptr, std::size_t{1} << 30);
  if (!index) {
    state.SkipWithError("no index");
    return;
  }
  std::printf("page index: %zu blocks, %zu compressed bytes\n", index->blocks.size(), index->size);
  for (auto _ : state) {
    // The preview gets a pointer into the optional, so the index has to live as long as the loop.
    benchmark::DoNotOptimize(preview_xlsx(book.pkg, kPart, "s1", book.texts, kDeep, 2, &*index));
  }
}

void BM_IndexPages(benchmark::State& state) {
  Book book;
  for (auto _ : state) {
    benchmark::DoNotOptimize(index_pages(book.pkg, kPart, nullptr, std::size_t{1} << 30));
  }
}

const std::filesystem::path& csv_file() {
  static const std::filesystem::path path = [] {
    auto p = std::filesystem::temp_directory_path() / "bench_grid_pages.csv";
    std::ofstream out(p, std::ios::binary);
    out << "id,name,amount\n";
    // Row 98, for example, is 98,"name 98",1.5, since 98 % 97 is 1. The quotes make the reader
    // handle quoted fields on every record.
    for (int r = 1; r <= kRows; ++r) out << r << ",\"name " << r << "\"," << r % 97 << ".5\n";
    return p;
  }();
  return path;
}

csv::CsvDialect csv_dialect() {
  csv::CsvDialect d;
  d.encoding = "utf-8";
  // Matches the three columns written by csv_file; the two have to change together.
  d.cols = 3;
  return d;
}

void BM_CsvDeepPageFromTheTop(benchmark::State& state) {
  const auto dialect = csv_dialect();
  for (auto _ : state) benchmark::DoNotOptimize(preview_csv(csv_file(), dialect, kDeep));
}

void BM_CsvDeepPageRemembered(benchmark::State& state) {
  const auto dialect = csv_dialect();
  // Declared outside the loop so that the offsets found by the untimed call below serve all the
  // timed ones.
  CsvMarks marks;
  preview_csv(csv_file(), dialect, kDeep, &marks);  // the first deep page remembers the way
  for (auto _ : state) benchmark::DoNotOptimize(preview_csv(csv_file(), dialect, kDeep, &marks));
}

}  // namespace

BENCHMARK(BM_DeepPageStreamed)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DeepPageIndexed)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_IndexPages)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CsvDeepPageFromTheTop)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CsvDeepPageRemembered)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_MAIN();

// Reading a generated legacy workbook of 200,000 rows x 5 columns (a BIFF8
// sheet holds at most 65,536 rows, so the rows are spread over four sheets of
// 50,000) through the legacy workbook reader, every cell converted to its typed
// value; against a plain walk over the same stream's records, measured in the
// same run. Reports cells per second and the ratio to the walk.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "morva/core/formats/sheets/xls/biff_records.hpp"
#include "morva/core/formats/sheets/xls/values.hpp"
#include "tests/core/formats/sheets/xls/biff_test_streams.hpp"

namespace {

using morva::core::formats::sheets::xls::BiffRecord;
using morva::core::formats::sheets::xls::BiffRecordReader;
using morva::core::formats::sheets::xls::BiffWorkbook;
using morva::core::formats::sheets::xls::LegacyWorkbook;
using morva::test::Bytes;
using morva::test::cell_head;
using morva::test::StreamBuilder;

constexpr int kSheets = 4;
constexpr int kRowsPerSheet = 50'000;
// Distinct shared strings for 200,000 referencing cells, so each is used ten times on average.
constexpr int kStrings = 20'000;
// The most data bytes a BIFF8 record may hold; longer content has to go on in CONTINUE records.
constexpr std::size_t kMaxRecord = 8224;

// The shared strings, split into an SST record and CONTINUE records at string
// boundaries.
void shared_strings(StreamBuilder& b) {
  std::vector<Bytes> records(1);
  // The SST opens with two counts: references in the whole workbook (one per row, 200,000), then
  // distinct strings.
  records[0].u32(kSheets * kRowsPerSheet).u32(kStrings);
  for (int i = 0; i < kStrings; ++i) {
    // 1,000,003 is prime and larger than kStrings, so no two numbers coincide: i = 127 gives
    // 1,005,713 % 1,000,003 = 5,710.
    std::string s = "customer " + std::to_string(i * 7919 % 1'000'003);
    // The 3 covers the character count (two bytes) and the option byte ahead of the text. Moving
    // on before the limit is passed keeps each string whole within one record.
    if (records.back().size() + 3 + s.size() > kMaxRecord) records.emplace_back();
    records.back().str16(s);
  }
  b.rec(0x00FC, records[0]);
  for (std::size_t i = 1; i < records.size(); ++i) b.rec(0x003C, records[i]);
}

// Built on the first call and kept for the life of the program, so both benchmarks and the
// reference walk read identical bytes.
const std::vector<std::uint8_t>& stream_bytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    StreamBuilder b;
    b.bof(0x0600, 0x0005);
    b.rec(0x00E0, Bytes().u16(0).u16(0).u32(0).u32(0).u32(0).u32(0).u16(0));
    // The second XF, index 1, uses built-in number format 14, a date; the cells of column 3 point
    // to it.
    b.rec(0x00E0, Bytes().u16(0).u16(14).u32(0).u32(0).u32(0).u32(0).u16(0));
    shared_strings(b);
    std::vector<std::size_t> offsets;
    for (int s = 0; s < kSheets; ++s) offsets.push_back(b.boundsheet8("Sheet" + std::to_string(s)));
    b.eof();
    for (int s = 0; s < kSheets; ++s) {
      // BOUNDSHEET8 records hold the position of their sheet's BOF, known only once the earlier
      // sheets are written, so each is filled in just before that BOF.
      b.set_offset(offsets[s]);
      b.bof(0x0600, 0x0010);
      for (int r = 0; r < kRowsPerSheet; ++r) {
        auto row = static_cast<std::uint16_t>(r);
        b.rec(0x00FD, cell_head(row, 0).u32((r * 31 + s) % kStrings));
        // An RK number: bit 1 marks an integer held in the upper 30 bits, so row 5 is stored as 5
        // << 2 | 2 = 22.
        b.rec(0x027E, cell_head(row, 1).u32((static_cast<std::uint32_t>(r) << 2) | 0x02));
        b.rec(0x0203, cell_head(row, 2).f64(r * 1.25 + 0.1));
        b.rec(0x0203, cell_head(row, 3, 1).f64(40000 + r % 9000));
        // A LABEL record carries its text in the cell itself, bypassing the shared table.
        b.rec(0x0204, cell_head(row, 4).str16("note " + std::to_string(r)));
      }
      b.eof();
    }
    return b.get();
  }();
  return bytes;
}

double walk_seconds() {
  const auto start = std::chrono::steady_clock::now();
  BiffRecordReader reader(stream_bytes());
  BiffRecord record;
  std::size_t records = 0;
  while (reader.next(record)) {
    benchmark::DoNotOptimize(record.data.data());
    ++records;
  }
  benchmark::DoNotOptimize(records);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::int64_t read_all() {
  // Opening the workbook anew on each call puts its parsing inside the caller's timing, along with
  // the cells.
  LegacyWorkbook wb(BiffWorkbook::from_stream(stream_bytes()));
  std::int64_t cells = 0;
  for (std::size_t i = 0; i < wb.sheet_count(); ++i) {
    auto sheet = wb.sheet(i);
    for (const auto& cell : sheet.cells()) {
      auto value = sheet.value(cell);
      benchmark::DoNotOptimize(value);
      ++cells;
    }
  }
  return cells;
}

void BM_RecordWalk(benchmark::State& state) {
  stream_bytes();  // generated before the clock starts
  for (auto _ : state) benchmark::DoNotOptimize(walk_seconds());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream_bytes().size()));
}

void BM_XlsRead(benchmark::State& state) {
  stream_bytes();
  double reference = 0;
  double spent = 0;
  std::int64_t cells = 0;
  for (auto _ : state) {
    // Walking in every iteration gives both sums the same number of passes, so their quotient
    // needs no scaling. The library's own time for this benchmark includes the walk; the counters
    // rely on `spent` alone.
    reference += walk_seconds();
    const auto start = std::chrono::steady_clock::now();
    cells += read_all();
    spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["cells_per_s"] = benchmark::Counter(static_cast<double>(cells) / spent);
  state.counters["ratio_to_record_walk"] = spent / reference;
  std::printf("xls read: %.0f cells/s, %.1fx a plain record walk of the same stream\n",
              static_cast<double>(cells) / spent, spent / reference);
}

BENCHMARK(BM_RecordWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XlsRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

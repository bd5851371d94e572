// Throughput of the residual scans on hostile input: 64 MiB worksheets whose
// tail is one run of unclosed elements (header and footer blocks, list
// validations, hyperlink blocks, row tags without an end), and a 64 MiB part
// of unclosed attribute values, where a backtracking pattern with a lazy match
// up to an end tag would go quadratic. Each pass prints MB/s and its ratio to
// the floor under it, measured in the same run: one memchr walk over the same
// bytes counting "<". A linear scan keeps that ratio a small constant however
// large the input grows (compare the 16 MiB and 64 MiB runs).
#include <benchmark/benchmark.h>

#include <string>

#include "morva/core/formats/sheets/xlsx/residuals/texts.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/worksheet_scan.hpp"
#include "morva/core/replace/leaks.hpp"
#include "morva/core/secrets.hpp"
#include "scan_throughput.hpp"

namespace {

using morva::bench::kMiB;
using morva::bench::one_timed_pass;
using morva::bench::repeat_to;
using morva::bench::time_passes;
using namespace morva::core;
using namespace morva::core::formats::sheets::xlsx;

// The tails that each pattern family would chase to the end of the input.
std::string hostile_sheet(int kind, std::size_t size) {
  const std::string head = "<worksheet><sheetData/>";
  switch (kind) {
    case 0:
      return repeat_to(head, "<headerFooter><oddHeader>&amp;LNorth Quay ", size);
    case 1:
      return repeat_to(head, "<dataValidation type=\"list\"><formula1>\"Elm,Oak\"", size);
    case 2:
      return repeat_to(head, "<hyperlinks><hyperlink ref=\"A1\" display=\"Elm\"/>", size);
    default:
      return repeat_to(head, "<row r=\"1\" <col hidden=\"1\" <c r=\"A1\" <f>", size);
  }
}

const replace::LeakMatcher& matcher() {
  static const SecretValueSet originals{"north quay", "elm"};
  static const replace::LeakMatcher m(originals);
  return m;
}

void BM_HostileWorksheet(benchmark::State& state) {
  const std::string sheet = hostile_sheet(static_cast<int>(state.range(0)),
                                          static_cast<std::size_t>(state.range(1)) * kMiB);
  time_passes(state, sheet, [&] {
    io::StringSource src(sheet);
    benchmark::DoNotOptimize(scan_worksheet(src, &matcher(), "s1"));
  });
}

void BM_HostilePartTexts(benchmark::State& state) {
  const std::string part = repeat_to("<a>", " b=\"Elm <c d=\"North Quay>x",
                                     static_cast<std::size_t>(state.range(0)) * kMiB);
  time_passes(state, part, [&] {
    io::StringSource src(part);
    benchmark::DoNotOptimize(count_mentions(matcher(), stream_texts(src)));
  });
}

// Arguments: the kind of unclosed element (header and footer, list validation,
// hyperlinks, row/col/cell/formula tags) and the size in MiB.
BENCHMARK(BM_HostileWorksheet)->ArgsProduct({{0, 1, 2, 3}, {16, 64}})->Apply(one_timed_pass);
BENCHMARK(BM_HostilePartTexts)->Arg(16)->Arg(64)->Apply(one_timed_pass);

}  // namespace

BENCHMARK_MAIN();

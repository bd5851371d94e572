// The residual scans over arbitrary bytes with a small matcher: the bytes as a
// worksheet (both roads must give equal records, at a chunk size the input
// picks), as a tail, as a fragment cut into texts, and as every kind of part
// the package scan counts. Whatever the bytes, the scans end with counts that
// hold together, never a crash, a hang or an unbounded allocation.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "morva/base/text.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/codes.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/part_scan.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/texts.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/worksheet_scan.hpp"
#include "morva/core/replace/leaks.hpp"
#include "morva/core/secrets.hpp"
#include "tests/core/formats/sheets/xlsx/test_support.hpp"

using namespace morva::core;
using namespace morva::core::formats::sheets::xlsx;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

const replace::LeakMatcher& matcher() {
  static const SecretValueSet originals{"harbour street", "elm", "north quay"};
  static const replace::LeakMatcher m(originals);
  return m;
}

void check_scan(const SheetScan& s) {
  check(s.formulas >= 0 && s.hidden >= 0);
  check(s.literal_mentions >= 0 && s.literal_mentions <= s.literal_formulas);
  check(s.header_footer_mentions >= 0 && s.header_footer_mentions <= s.header_footer);
  check(s.validation_mentions >= 0 && s.validation_mentions <= s.validation_lists);
  check(s.hyperlinks >= 0 && s.hyperlink_mentions >= 0);
  check(s.literal_cells.size() <= MAX_CELLS);
  check(static_cast<std::int64_t>(s.literal_cells.size()) <= s.literal_mentions);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t chunk = size == 0 ? 0 : static_cast<unsigned char>(bytes[0]) % 64;

  morva::core::io::StringSource direct_src(bytes);
  const SheetScan direct = scan_worksheet(direct_src, &matcher(), "s1", chunk);
  morva::core::io::StringSource pre_src(bytes);
  const SheetPrescan pre = prescan_worksheet(pre_src, chunk);
  check(direct == scan_prescanned(pre, &matcher(), "s1"));
  check_scan(direct);
  morva::core::io::StringSource plain_src(bytes);
  const SheetScan plain = scan_worksheet(plain_src, nullptr, "s1", chunk);
  check(plain.formulas == direct.formulas && plain.hidden == direct.hidden &&
        plain.literal_formulas == direct.literal_formulas && plain.literal_mentions == 0 &&
        plain.literal_cells.empty());

  SheetScan tail;
  scan_tail(bytes, tail, &matcher());
  check_scan(tail);

  auto texts = texts_of(bytes);
  while (auto text = texts.next()) {
    check(!text->empty() && morva::base::is_valid_utf8(*text));
    check(morva::base::strip(*text).size() == text->size());
  }

  const auto pkg =
      testing::open_bytes(testing::make_zip({{"docProps/core.xml", bytes},
                                             {"xl/charts/chart1.xml", bytes},
                                             {"xl/comments1.xml", bytes},
                                             {"xl/drawings/drawing1.xml", bytes},
                                             {"xl/pivotCache/pivotCacheDefinition1.xml", bytes},
                                             {"xl/worksheets/_rels/sheet1.xml.rels", bytes}},
                                            true));
  const Tallies tallies = scan_parts(pkg, {}, &matcher(), chunk);
  for (const auto& [code, tally] : tallies) check(tally.count >= 0 && tally.mentions >= 0);
  return 0;
}

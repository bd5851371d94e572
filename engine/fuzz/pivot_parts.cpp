// The pivot and list cleanups over arbitrary bytes: the bytes as a pivot
// cache definition (its source and fields read, then rewritten for a mapped
// cache with zones and for an unresolved one), as a records part (rewritten
// whole and streamed at a read size the input picks), as a pivot table part
// (cleaned, and read for its layout and its rows without filters inside a
// package), as a worksheet tail with list validations, a filter and
// conditional formats, and as a
// table part with its column names and filter. Whatever the
// bytes, every call ends with a result or a MorvaError, never a crash, a hang
// or an unbounded allocation.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz_support.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/xlsx/package.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/filter_values.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/pivots/layout.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/pivots/rewrite.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/pivots/view.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/rule_texts.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/table_columns.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/validation_lists.hpp"
#include "morva/core/io/sink.hpp"
#include "morva/core/io/source.hpp"
#include "tests/core/formats/sheets/xlsx/test_support.hpp"

using namespace morva::core;
using namespace morva::core::formats;
using namespace morva::core::formats::sheets;
using namespace morva::core::formats::sheets::xlsx;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Texts get a longer fake with the characters the rewrites must escape.
std::optional<Value> fake(const Value& v) {
  if (const auto* t = std::get_if<std::string>(&v.raw())) return Value("<\"&," + *t + "'>");
  if (const auto* n = std::get_if<std::int64_t>(&v.raw())) return Value(*n / 2 + 1);
  if (const auto* x = std::get_if<double>(&v.raw())) return Value(*x * 0.5);
  if (std::get_if<morva::base::Date>(&v.raw()) != nullptr)
    return Value(morva::base::Date{2001, 2, 3});
  if (const auto* dt = std::get_if<morva::base::DateTime>(&v.raw()))
    return Value(morva::base::DateTime{{2001, 2, 3}, dt->time});
  return std::nullopt;
}

const SheetZones& zones() {
  static const SheetZones z = [] {
    SheetZones s("s1");
    s.add(0, "z1", 2, 2, 1048576, 2);
    s.add(1, "z2", 1, 1, 50, 300);
    s.finish();
    return s;
  }();
  return z;
}

std::string rels(const std::string& type, const std::string& target) {
  return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
         "relationships/" +
         type + "\" Target=\"" + target + "\"/></Relationships>";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t chunk = size == 0 ? 0 : 1 + static_cast<unsigned char>(bytes[0]) % 64;
  morva::fuzz::RuleFakes fakes(fake);
  const SheetIds sheet_ids = {{"Data", "s1"}, {"R&D", "s2"}};

  // As a cache definition.
  const PivotSource found = pivot_source(bytes, sheet_ids);
  check(found.sheet_id || (found.first_row == 0 && found.first_col == 0));
  const PivotSource source{"s1", 1, 1, 1048576, 4};
  auto mapped = std::make_shared<Fakers>(pivot_fields(bytes, source, &zones(), fakes, nullptr));
  auto loose =
      std::make_shared<Fakers>(pivot_fields(bytes, PivotSource{}, nullptr, fakes, nullptr));
  check(mapped->size() == loose->size());
  clean_pivot_definition(bytes, *mapped, true);
  clean_pivot_definition(bytes, *loose, false);

  // As a records part, whole and streamed.
  rewrite_records(bytes, *mapped, true);
  for (const auto& [fakers, is_mapped] : {std::pair(mapped, true), std::pair(loose, false)}) {
    io::StringSource src(bytes);
    std::string written;
    io::StringSink sink(written);
    records_stream(fakers, is_mapped, chunk)(src, sink);
  }

  // As a pivot table part.
  clean_pivot_table(bytes, *mapped, true);
  clean_pivot_table(bytes, *loose, false);

  // As a worksheet tail, and as a table part.
  clean_validation_lists(bytes, &zones(), "s1", fakes, {{2, "Name"}});
  xlsx::SheetInfo sheet;
  sheet.sheet_id = "s1";
  sheet.zones = zones();
  sheet.labels = {{2, "Name"}};
  (void)with_filter_values(bytes, decided_filter_fakes(sheet, fakes));
  (void)with_rule_texts(bytes, decided_rule_fakes(sheet, fakes));
  (void)with_filter_values(table_with_faked_columns(bytes, sheet, fakes),
                           filter_fakes(sheet, fakes));

  // Every pivot part of one table at once, read for its layout and rows.
  try {
    const OoxmlPackage pkg = testing::open_members({
        {"xl/worksheets/sheet1.xml", testing::worksheet("")},
        {"xl/worksheets/_rels/sheet1.xml.rels", rels("pivotTable", "../pivotTables/p1.xml")},
        {"xl/pivotTables/p1.xml", bytes},
        {"xl/pivotTables/_rels/p1.xml.rels", rels("pivotCacheDefinition", "../pivotCache/d1.xml")},
        {"xl/pivotCache/d1.xml", bytes},
        {"xl/pivotCache/_rels/d1.xml.rels", rels("pivotCacheRecords", "r1.xml")},
        {"xl/pivotCache/r1.xml", bytes},
    });
    for (auto& [part, map] : sheet_pivot_maps(pkg, "xl/worksheets/sheet1.xml", sheet_ids)) {
      check(map.columns.size() == map.keys.size() + map.data.size());
      if (auto view = read_view(pkg, part, map)) {
        for (const auto& row : view->rows) check(row.size() == map.keys.size() + map.data.size());
      }
    }
  } catch (const MorvaError&) {
  }
  return 0;
}

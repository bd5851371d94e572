/*
 * Checks the summary drawn from an opened workbook: its sheets, tables, names, sizes, flags and
 * warnings. A source is opened first, then read through the reader for its family (an OOXML
 * package, a legacy workbook or delimited text), and each of these ends in the same
 * SheetsInventory. That common form lets an encrypted workbook be compared whole with its plain
 * counterpart. Other tests cover the reuse of sheet sizes measured earlier, the printed form that
 * leaves names out, and the parsing of stored dimensions.
 */
#include "morva/core/formats/sheets/inventory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "tests/core/formats/sheets/open_fixtures.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;

// Shared by the encrypted fixtures opened in EncryptedEqualsOriginal.
const char* kPassword = "Secret-Pass1";

using ::morva::testing::office_fixture;
using ::morva::testing::open_fixture;

// inventory_xlsx returns a pair, of which only the inventory is kept. The package ends with this
// function, so the inventory must not depend on it afterwards.
SheetsInventory xlsx_inventory(const SheetSource& source) {
  xlsx::OoxmlPackage pkg(source.open());
  return inventory_xlsx(source, pkg).first;
}

// The buffer is sized for the whole source, then cut to the count read_at returns, so a short read
// leaves no zero tail that would pass for file content.
std::vector<std::uint8_t> all_bytes(const io::RandomSource& src) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(src.size()));
  out.resize(src.read_at(0, reinterpret_cast<char*>(out.data()), out.size()));
  return out;
}

// The legacy reader takes the whole file as bytes. The pointer from open() lives until the end of
// the full expression, so the copy is complete before the source is let go.
SheetsInventory xls_inventory(const SheetSource& source) {
  xls::LegacyWorkbook wb = xls::LegacyWorkbook::open(all_bytes(*source.open()));
  return inventory_xls(source, wb);
}

TEST(InventoryTest, WorkbookPackage) {
  SheetSource source = open_source(open_fixture("book.xlsx"));
  SheetsInventory inv = xlsx_inventory(source);
  EXPECT_EQ(inv.family, "sheets");
  EXPECT_EQ(inv.kind, SheetKind::XLSX);
  EXPECT_EQ(inv.parts, (std::vector<std::string>{"s1", "s2", "s3", "s4", "s5"}));
  EXPECT_EQ(inv.warnings, (std::vector<std::string>{"hidden_sheets"}));

  struct Expect {
    const char* id;
    const char* state;
    const char* kind;
    std::int64_t rows, cols;
    const char* name;
    std::vector<std::string> tables;
  };
  const Expect sheets[] = {
      // Stored dimension A1:D4, cells reach I10: the scan wins.
      {"s1", "visible", "worksheet", 10, 9, "Sales", {"t1", "t2"}},
      // Stored dimension A1:Z1000, cells only in A1:B5.
      {"s2", "hidden", "worksheet", 5, 2, "Hidden", {}},
      {"s3", "visible", "chartsheet", 0, 0, "Chart", {}},
      {"s4", "veryHidden", "worksheet", 2, 2, "Very", {"t3"}},
      // No cell: the stored dimension A1:A1 stands.
      {"s5", "visible", "worksheet", 1, 1, "Empty", {}},
  };
  // Stops the test on a count mismatch, because the loop indexes the expected rows by position.
  ASSERT_EQ(inv.sheets.size(), std::size(sheets));
  for (std::size_t i = 0; i < inv.sheets.size(); ++i) {
    const SheetInfo& s = inv.sheets[i];
    EXPECT_EQ(s.id, sheets[i].id);
    // The index is one-based and counts chart sheets too, so the sheet after the chart "s3" is
    // still number 4.
    EXPECT_EQ(s.index, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(s.state, sheets[i].state) << s.id;
    EXPECT_EQ(s.kind, sheets[i].kind) << s.id;
    EXPECT_EQ(s.rows, sheets[i].rows) << s.id;
    EXPECT_EQ(s.cols, sheets[i].cols) << s.id;
    EXPECT_EQ(s.name, sheets[i].name) << s.id;
    EXPECT_EQ(s.tables, sheets[i].tables) << s.id;
  }
  EXPECT_EQ(inv.sheets[2].charts, 1);

  // Table ids run through the whole workbook and do not restart per sheet: the only table of s4 is
  // t3.
  ASSERT_EQ(inv.tables.size(), 3u);
  EXPECT_EQ(inv.tables[0],
            (TableInfo{"t1", "s1", "C5:F10", "Orders", {"Id", "Customer", "City", "Amount"}}));
  EXPECT_EQ(inv.tables[1].id, "t2");
  EXPECT_EQ(inv.tables[1].sheet_id, "s1");
  EXPECT_EQ(inv.tables[2].id, "t3");
  EXPECT_EQ(inv.tables[2].sheet_id, "s4");
  EXPECT_EQ(inv.defined_names, (std::vector<std::string>{"Region"}));
  EXPECT_TRUE(inv.has_doc_properties);
  EXPECT_FALSE(inv.has_vba);
  EXPECT_FALSE(inv.csv.has_value());

  EXPECT_EQ(inv.sheet("s4").name, "Very");
  // Lookup goes by exact id: neither an id past the end nor "S1" in another case finds a sheet.
  EXPECT_MORVA_ERROR(inv.sheet("s6"), ErrorCode::INTERNAL, "no_such_sheet");
  EXPECT_MORVA_ERROR(inv.sheet("S1"), ErrorCode::INTERNAL, "no_such_sheet");
  // The id may come from a request: the error does not repeat it.
  EXPECT_EQ(morva::testing::thrown_error([&] { inv.sheet("Sales"); }).value().repr(),
            "MorvaError(E_INTERNAL, {'reason': 'no_such_sheet'})");
}

// The worksheets' measure, handed on: taken as it is, without a second scan.
TEST(InventoryTest, AWorksheetMeasuredBeforeIsNotScannedAgain) {
  SheetSource source = open_source(open_fixture("book.xlsx"));
  MeasuredExtents measured;
  {
    // This first run only fills the map. Its package ends with the block, and the second run opens
    // a new one, so sizes can carry over through the map alone.
    xlsx::OoxmlPackage pkg(source.open());
    (void)inventory_xlsx(source, pkg, nullptr, &measured);
  }
  // The four worksheets as the scan found them; the empty one measures (0, 0).
  std::vector<MeasuredExtent> found;
  // Sorting by rows, then columns, makes the comparison independent of the order in which the map
  // yields its parts.
  for (const auto& [part, extent] : measured) found.push_back(extent);
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return std::pair(a.rows, a.cols) < std::pair(b.rows, b.cols);
  });
  // There are four entries for five sheets, as the chart sheet is not measured. The empty sheet is
  // (0, 0) here although its inventory shows 1 by 1: the fallback to the stored dimension does not
  // alter the measure.
  EXPECT_EQ(found, (std::vector<MeasuredExtent>{{0, 0}, {2, 2}, {5, 2}, {10, 9}}));

  MeasuredExtents given = measured;
  // No sheet of the fixture is 7 by 3, so these numbers in the inventory can only come from the
  // map.
  for (auto& [part, extent] : given) extent = {7, 3};
  const MeasuredExtents before = given;
  xlsx::OoxmlPackage pkg(source.open());
  const SheetsInventory inv = inventory_xlsx(source, pkg, nullptr, &given).first;
  for (const SheetInfo& sheet : inv.sheets) {
    if (sheet.kind != "worksheet") continue;
    EXPECT_EQ(std::pair(sheet.rows, sheet.cols), std::pair(std::int64_t{7}, std::int64_t{3}))
        << sheet.id;
  }
  // The given map is left as it was: a run that finds its measures there neither adds nor
  // overwrites entries.
  EXPECT_EQ(given, before);
}

TEST(InventoryTest, PrintedFormHasNoNames) {
  SheetSource source = open_source(open_fixture("book.xlsx"));
  std::string text = to_string(xlsx_inventory(source));
  for (const char* name :
       {"Sales", "Chart", "Very", "Empty", "Orders", "Customer", "Region", "Second", "Third"}) {
    EXPECT_EQ(text.find(name), std::string::npos) << name << " in " << text;
  }
  // The searched text stops after "cols=2" without a closing bracket, so more fields may follow.
  // The table form below closes right after ref, which leaves no room for its name or columns.
  EXPECT_NE(text.find("SheetInfo(id='s2', index=2, state='hidden', kind='worksheet', rows=5, "
                      "cols=2"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("TableInfo(id='t1', sheet_id='s1', ref='C5:F10')"), std::string::npos);
}

TEST(InventoryTest, MacroPackageKeepsTheSourceWarningsFirst) {
  const morva::testing::ScratchDir dir;
  // The copy gives macro content an .xlsx name, which is what raises "extension_mismatch". That
  // warning belongs to the source and must precede those found in the package.
  fs::copy_file(open_fixture("macro.xlsm"), dir.path("Book.xlsx"));
  SheetSource source = open_source(dir.path("Book.xlsx"));
  SheetsInventory inv = xlsx_inventory(source);
  EXPECT_EQ(inv.kind, SheetKind::XLSM);
  EXPECT_TRUE(inv.has_vba);
  EXPECT_EQ(inv.warnings,
            (std::vector<std::string>{"extension_mismatch", "vba_present", "hidden_sheets"}));
}

// A decrypted workbook inventories exactly like its unencrypted original,
// apart from the source's own warning.
TEST(InventoryTest, EncryptedEqualsOriginal) {
  struct Case {
    const char* plain;
    const char* encrypted;
    bool legacy;
  };
  const Case cases[] = {
      {"plain.xlsx", "agile_sha512.xlsx", false},
      {"plain.xlsx", "standard_aes128.xlsx", false},
      {"plain.xls", "rc4.xls", true},
      {"plain.xls", "rc4_cryptoapi.xls", true},
  };
  for (const Case& c : cases) {
    SheetSource plain = open_source(office_fixture(c.plain));
    SheetSource enc = open_source(office_fixture(c.encrypted), std::string(kPassword));
    SheetsInventory a = c.legacy ? xls_inventory(plain) : xlsx_inventory(plain);
    SheetsInventory b = c.legacy ? xls_inventory(enc) : xlsx_inventory(enc);
    // This must hold before the erase below, which drops the first warning whatever it is.
    EXPECT_EQ(b.warnings.front(), "was_encrypted") << c.encrypted;
    // Removes the plain legacy file's own source warning; for the .xlsx rows it removes nothing.
    // The encrypted side is not filtered this way, so equality also requires that it lacks this
    // warning.
    a.warnings.erase(std::remove(a.warnings.begin(), a.warnings.end(), "xls_output_is_xlsx"),
                     a.warnings.end());
    b.warnings.erase(b.warnings.begin());
    EXPECT_EQ(a, b) << c.encrypted << "\n" << a << "\n" << b;
    // Two empty inventories would compare equal too, so this keeps the comparison from passing on
    // nothing.
    EXPECT_FALSE(a.sheets.empty());
  }
}

TEST(InventoryTest, LegacyWorkbook) {
  SheetSource source = open_source(office_fixture("sheets.xls"));
  SheetsInventory inv = xls_inventory(source);
  EXPECT_EQ(inv.kind, SheetKind::XLS);
  EXPECT_EQ(inv.warnings.front(), "xls_output_is_xlsx");
  ASSERT_FALSE(inv.sheets.empty());
  for (std::size_t i = 0; i < inv.sheets.size(); ++i) {
    // Legacy sheets get the same one-based "s" ids as those of a package.
    EXPECT_EQ(inv.sheets[i].id, "s" + std::to_string(i + 1));
    EXPECT_EQ(inv.sheets[i].kind, "worksheet");
  }
  EXPECT_TRUE(inv.tables.empty());
  EXPECT_TRUE(inv.defined_names.empty());
  EXPECT_FALSE(inv.date1904);
  SheetSource d1904 = open_source(office_fixture("date1904.xls"));
  EXPECT_TRUE(xls_inventory(d1904).date1904);
}

// An Excel 95 workbook in the 1904 date system with a chart sheet beside its
// worksheet: the chart sheet keeps its kind (no zone, page or analysis may take
// it for data), and the date system is the workbook's.
TEST(InventoryTest, LegacyChartSheetAndDateSystem) {
  SheetSource source = open_source(office_fixture("chart_1904.xls"));
  SheetsInventory inv = xls_inventory(source);
  EXPECT_TRUE(inv.date1904);
  ASSERT_EQ(inv.sheets.size(), 2u);
  EXPECT_EQ(inv.sheets[0].kind, "worksheet");
  EXPECT_EQ(inv.sheets[0].name, "Data");
  EXPECT_EQ(inv.sheets[0].rows, 1);
  EXPECT_EQ(inv.sheets[1].kind, "chartsheet");
  EXPECT_EQ(inv.sheets[1].name, "Chart");
  EXPECT_EQ(inv.sheets[1].rows, 0);
}

TEST(InventoryTest, DelimitedText) {
  const morva::testing::ScratchDir dir;
  fs::copy_file(open_fixture("clients.csv"), dir.path("Clients 2024.csv"));
  // Only the last extension is dropped for the sheet name, so "report.2024.csv" must give
  // "report.2024" and not "report".
  fs::copy_file(open_fixture("clients.csv"), dir.path("report.2024.csv"));
  SheetsInventory inv = inventory_csv(open_source(dir.path("Clients 2024.csv")));
  EXPECT_EQ(inv.kind, SheetKind::CSV);
  EXPECT_EQ(inv.parts, (std::vector<std::string>{"s1"}));
  ASSERT_EQ(inv.sheets.size(), 1u);
  const SheetInfo& s = inv.sheets[0];
  EXPECT_EQ(s.name, "Clients 2024");
  EXPECT_EQ(s.state, "visible");
  EXPECT_EQ(s.kind, "worksheet");
  // Needed before inv.csv is dereferenced below.
  ASSERT_TRUE(inv.csv.has_value());
  EXPECT_EQ(s.rows, inv.csv->rows);
  EXPECT_EQ(s.cols, inv.csv->cols);
  EXPECT_EQ(inv.csv->delimiter, ';');
  EXPECT_EQ(inv.warnings.front(), "csv_ragged_rows");
  EXPECT_EQ(inventory_csv(open_source(dir.path("report.2024.csv"))).sheets[0].name, "report.2024");
}

TEST(InventoryTest, StoredDimensions) {
  struct Case {
    std::optional<std::string> dimension;
    std::int64_t rows, cols;
  };
  // The result is the bottom-right corner as (rows, cols): "A1:D20" gives (20, 4), and "B3" alone
  // gives (3, 2). Dollar signs and letter case do not matter. Incomplete references such as "A1:"
  // or "1:5" give (0, 0), just like a missing dimension.
  const Case cases[] = {
      {"A1:D20", 20, 4},   {"B3", 3, 2},
      {"$A$1:$F$9", 9, 6}, {"a1:c7", 7, 3},
      {"A1:", 0, 0},       {"1:5", 0, 0},
      {"", 0, 0},          {std::nullopt, 0, 0},
      {"A1", 1, 1},        {"XFD1048576", 1048576, 16384},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::dims(c.dimension), std::make_pair(c.rows, c.cols))
        << c.dimension.value_or("<none>");
  }
  // The spelling matches the state attribute of OOXML workbooks, so both families report
  // visibility in the same words.
  EXPECT_EQ(detail::state(xls::SheetVisibility::HIDDEN), "hidden");
  EXPECT_EQ(detail::state(xls::SheetVisibility::VERY_HIDDEN), "veryHidden");
  EXPECT_EQ(detail::state(xls::SheetVisibility::VISIBLE), "visible");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets

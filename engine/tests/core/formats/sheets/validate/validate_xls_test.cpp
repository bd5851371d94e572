/*
 * Checks validate_xls, which compares a BIFF workbook with the xlsx copy made from it. Several
 * tests build the input in memory with legacy(), write the copy from literal worksheet XML with
 * copy(), and describe the sheets with entries(); a zone is a ColumnZone. Others let
 * write_xls_as_xlsx produce the copy, and then the writer's sheet list and the validator's must
 * agree on names and zones. Input cells count from zero, zones and cell references from one.
 */
#include "morva/core/formats/sheets/validate/validate_xls.hpp"

#include <gtest/gtest.h>

#include "morva/core/formats/sheets/xls/values.hpp"
#include "morva/core/formats/sheets/xls/writer.hpp"
#include "morva/core/replace/keyed_secret.hpp"
#include "tests/core/formats/sheets/xls/biff_test_streams.hpp"
#include "tests/core/formats/sheets/xlsx/writer/workbook_support.hpp"
#include "tests/support/files.hpp"

namespace morva::core::formats::sheets {
namespace MORVA_TEST_FILE {

using test::Bytes;
using test::cell_head;
using test::StreamBuilder;

// One stored cell of a test workbook, zero-based.
struct Cell {
  std::uint16_t row;
  std::uint16_t col;
  std::variant<double, std::string, bool> value;
  bool date = false;      // formatted as a date (built-in format 14)
  bool duration = false;  // formatted as elapsed time (built-in format 46)
};

// A BIFF8 workbook of the given sheets, named Sheet1, Sheet2, ...
xls::LegacyWorkbook legacy(const std::vector<std::vector<Cell>>& sheets) {
  StreamBuilder b;
  b.bof(0x0600, 0x0005);
  // The order of these three records fixes the indexes that cells refer to: 0 is plain, 1 carries
  // format 14, 2 carries format 46.
  b.rec(0x00E0, Bytes().u16(0).u16(0).u16(0).u32(0).u32(0).u32(0).u16(0));
  b.rec(0x00E0, Bytes().u16(0).u16(14).u16(0).u32(0).u32(0).u32(0).u16(0));
  b.rec(0x00E0, Bytes().u16(0).u16(46).u16(0).u32(0).u32(0).u32(0).u16(0));
  // Sheet names are written before any sheet, when the sheets' positions are not known yet. What
  // boundsheet8 returns is kept here and passed to set_offset once the sheet's turn comes.
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    offsets.push_back(b.boundsheet8("Sheet" + std::to_string(i + 1)));
  }
  b.eof();
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    // Has to come before the sheet's own bof, since the offset must lead to the start of that
    // sheet.
    b.set_offset(offsets[i]);
    b.bof(0x0600, 0x0010);
    for (const Cell& c : sheets[i]) {
      // A cell flagged as both date and duration becomes a date.
      const std::uint16_t xf = c.date ? 1 : c.duration ? 2 : 0;
      if (const auto* d = std::get_if<double>(&c.value)) {
        b.rec(0x0203, cell_head(c.row, c.col, xf).f64(*d));
      } else if (const auto* s = std::get_if<std::string>(&c.value)) {
        b.rec(0x0204, cell_head(c.row, c.col, xf).str16(*s));
      } else {
        b.rec(0x0205, cell_head(c.row, c.col, xf).u8(std::get<bool>(c.value) ? 1 : 0).u8(0));
      }
    }
    b.eof();
  }
  return xls::LegacyWorkbook(xls::BiffWorkbook::from_stream(b.get()));
}

// Puts one whole column, counted from one, in the zone z1. The row is ignored, so a header cell is
// in the zone too. The pointer lookup returns leads to tid_ and lasts as long as the zone object,
// which the shared pointers in the sheet entries keep alive.
class ColumnZone final : public ZoneLookup {
 public:
  explicit ColumnZone(std::int64_t col) : col_(col) {}
  bool empty() const override { return false; }
  const std::string* lookup(std::int64_t, std::int64_t col) const override {
    return col == col_ ? &tid_ : nullptr;
  }

 private:
  std::int64_t col_;
  std::string tid_ = "z1";
};

// Describes n sheets with the names legacy() gives them, so the names agree unless a test changes
// one. The same lookup goes to every sheet; a test that wants a zone on one sheet sets that
// entry's zones afterwards.
std::vector<XlsValidationSheet> entries(std::size_t n,
                                        std::shared_ptr<const ZoneLookup> zones = nullptr) {
  std::vector<XlsValidationSheet> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back({"s" + std::to_string(i + 1), "Sheet" + std::to_string(i + 1), zones});
  return out;
}

class ValidateXlsTest : public ::testing::Test {
 protected:
  // A copy whose worksheets hold the given cells (rows of XML).
  std::filesystem::path copy(const std::vector<std::string>& sheet_cells) {
    std::vector<std::string> sheets;
    for (const auto& cells : sheet_cells) sheets.push_back(xlsx::testing::worksheet(cells));
    // The counter gives each case its own file, so no copy is written over another.
    const auto path = dir_.path("out" + std::to_string(++n_) + ".xlsx");
    xlsx::testing::write_package(path, xlsx::testing::workbook(sheets));
    return path;
  }

  morva::testing::ScratchDir dir_;
  int n_ = 0;
  SecretValueSet originals_{replace::normalize("Bob Jones")};
};

TEST_F(ValidateXlsTest, CellsComparedOnTheirPlainValue) {
  struct Case {
    const char* name;
    Cell input;
    std::string output;  // the cell element at A1
    std::vector<std::string> failures;
  };
  // Value and type both count: the number 42.0 equals a number cell written as 42 or 42.0, while a
  // text 42 against the number, or true against 1, is a change. A date is compared with its time:
  // 45306 is midnight, and 45306.520833333336 adds 12.5 hours, half past twelve.
  const std::vector<Case> cases = {
      {"float_and_integer", {0, 0, 42.0}, "<c r=\"A1\"><v>42</v></c>", {}},
      {"integer_and_float_text", {0, 0, 42.0}, "<c r=\"A1\"><v>42.0</v></c>", {}},
      {"text_against_number",
       {0, 0, std::string("42")},
       "<c r=\"A1\"><v>42</v></c>",
       {"non_target_changed"}},
      {"other_number", {0, 0, 42.5}, "<c r=\"A1\"><v>42</v></c>", {"non_target_changed"}},
      {"same_text",
       {0, 0, std::string("Rome")},
       "<c r=\"A1\" t=\"inlineStr\"><is><t>Rome</t></is></c>",
       {}},
      {"boolean", {0, 0, true}, "<c r=\"A1\" t=\"b\"><v>1</v></c>", {}},
      {"boolean_against_one", {0, 0, true}, "<c r=\"A1\"><v>1</v></c>", {"non_target_changed"}},
      {"date_and_midnight", {0, 0, 45306.0, true}, "<c r=\"A1\" s=\"1\"><v>45306</v></c>", {}},
      {"date_and_half_past_noon",
       {0, 0, 45306.0, true},
       "<c r=\"A1\" s=\"1\"><v>45306.520833333336</v></c>",
       {"non_target_changed"}},
      // A duration is copied as its number of days: no duration type exists there.
      {"duration_as_days", {0, 0, 1.5, false, true}, "<c r=\"A1\"><v>1.5</v></c>", {}},
      {"duration_changed",
       {0, 0, 1.5, false, true},
       "<c r=\"A1\"><v>2.5</v></c>",
       {"non_target_changed"}},
      {"cell_dropped", {0, 0, std::string("Rome")}, "", {"non_target_changed"}},
      {"cell_added", {0, 0, std::string("")}, "<c r=\"A1\"><v>1</v></c>", {"non_target_changed"}},
  };
  for (const Case& c : cases) {
    const xls::LegacyWorkbook wb = legacy({{c.input}});
    // An empty output leaves the row out altogether, which is how the dropped cell is made.
    const auto out = copy({c.output.empty() ? "" : "<row r=\"1\">" + c.output + "</row>"});
    EXPECT_EQ(validate_xls(wb, out, entries(1), originals_).failures, c.failures) << c.name;
  }
}

TEST_F(ValidateXlsTest, ZoneCellsAreSearchedForOriginalTexts) {
  // Column 1 is A, which is column 0 in the input cells below.
  const auto zones = std::make_shared<ColumnZone>(1);
  const xls::LegacyWorkbook wb = legacy(
      {{{0, 0, std::string("Bob Jones")}, {1, 0, 7.0}, {2, 0, std::string("Ann")}, {0, 1, 5.0}}});
  struct Case {
    const char* name;
    std::string rows;
    std::vector<std::string> failures;
  };
  // Texts in the zone may change or vanish; only a match with an original counts, and letter case
  // or extra spaces do not hide one. In the last case A1 is met before B1, so the leak is listed
  // first, and the added C1 does not repeat non_target_changed.
  const std::vector<Case> cases = {
      {"faked",
       "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Zed Fake</t></is></c><c r=\"B1\"><v>5</v>"
       "</c></row>",
       {}},
      {"original_in_other_case",
       "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t> BOB  jones</t></is></c><c r=\"B1\"><v>5"
       "</v></c></row>",
       {"leak_in_zone"}},
      {"number_equal_to_an_original_is_not_examined",
       "<row r=\"1\"><c r=\"B1\"><v>5</v></c></row><row r=\"2\"><c r=\"A2\"><v>7</v></c></row>",
       {}},
      {"changed_outside_and_leaked_inside",
       "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Bob Jones</t></is></c><c r=\"B1\"><v>6</v>"
       "</c><c r=\"C1\"><v>6</v></c></row>",
       {"leak_in_zone", "non_target_changed"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validate_xls(wb, copy({c.rows}), entries(1, zones), originals_).failures, c.failures)
        << c.name;
  }
}

// A failure names the copy's part, the sheet's position and the first cells
// that fail, in sheet order; the first failure of the run decides.
TEST_F(ValidateXlsTest, AFailureNamesItsPartSheetAndFirstCells) {
  const auto zones = std::make_shared<ColumnZone>(3);
  // On the second sheet A1, B2, D4 and E5 will differ outside the zone, A3 is equal, and C1, in
  // the zone, holds an original in the copy.
  const xls::LegacyWorkbook wb =
      legacy({{{0, 0, 1.0}},
              {{0, 0, 1.0}, {1, 1, 2.0}, {2, 0, 3.0}, {3, 3, 4.0}, {4, 4, 5.0}, {0, 2, 6.0}}});
  const auto out = copy({"<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>",
                         "<row r=\"1\"><c r=\"A1\"><v>9</v></c>"
                         "<c r=\"C1\" t=\"inlineStr\"><is><t>Bob Jones</t></is></c></row>"
                         "<row r=\"2\"><c r=\"B2\"><v>9</v></c></row>"
                         "<row r=\"3\"><c r=\"A3\"><v>3</v></c></row>"
                         "<row r=\"4\"><c r=\"D4\"><v>9</v></c></row>"
                         "<row r=\"5\"><c r=\"E5\"><v>9</v></c></row>"});
  auto sheets = entries(2);
  sheets[1].zones = zones;
  const ValidationResult r = validate_xls(wb, out, sheets, originals_);
  // Codes stand in the order they are first met: A1 differs before C1 leaks.
  EXPECT_EQ(r.failures, (std::vector<std::string>{"non_target_changed", "leak_in_zone"}));
  EXPECT_EQ(r.where, "xl/worksheets/sheet2.xml");
  EXPECT_EQ(r.sheet, 2);
  // The list stops at three cells: E5 differs too but comes fourth. C1 is left out because its
  // failure, leak_in_zone, is not the first of the run.
  EXPECT_EQ(r.cells, (std::vector<std::string>{"A1", "B2", "D4"}));

  // A well-formedness failure names its member only.
  auto members = xlsx::testing::workbook(
      {xlsx::testing::worksheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>")});
  // The element is left open, which breaks this part without touching those the workbook reader
  // needs.
  members.emplace_back("xl/extra.xml", "<a>");
  const auto malformed = dir_.path("malformed.xlsx");
  xlsx::testing::write_package(malformed, members);
  const ValidationResult m =
      validate_xls(legacy({{{0, 0, 1.0}}}), malformed, entries(1), originals_);
  EXPECT_EQ(m.where, "xl/extra.xml");
  EXPECT_FALSE(m.sheet.has_value());
  EXPECT_TRUE(m.cells.empty());
}

// The legacy fixtures with times, elapsed times, month formats, hundredths of
// a second and the 1904 date system: their copies validate with any zone,
// with the stored values kept or faked.
TEST_F(ValidateXlsTest, CopiesOfFormattedWorkbooksValidateWithAnyZone) {
  for (const char* name : {"number_formats.xls", "dates_1904.xls", "export.xls"}) {
    SCOPED_TRACE(name);
    const xls::LegacyWorkbook wb = xls::LegacyWorkbook::open(
        morva::testing::read_bytes(morva::testing::fixture("core/formats/sheets", name)));
    // Pass 0 has no zone, so every cell is compared; passes 1 to 11 move the zone from column A to
    // column K.
    for (std::int64_t col = 0; col <= 11; ++col) {
      SCOPED_TRACE(col);
      const auto zones = col == 0 ? nullptr : std::make_shared<ColumnZone>(col);
      std::vector<xls::XlsSheet> sheets;
      std::vector<XlsValidationSheet> expected;
      for (std::size_t i = 0; i < wb.sheet_count(); ++i) {
        xls::XlsSheet s;
        s.sheet_id = "s" + std::to_string(i + 1);
        s.index = static_cast<std::int64_t>(i + 1);
        s.state = std::string(wb.sheet_state(i));
        s.name = wb.sheet_name(i);
        // The other sheets stay without a zone and must come through unchanged.
        if (i == 0) s.zones = zones;
        // Filled before s is moved from on the next line. Name and zones must be the ones the
        // writer gets, or the faked cells would look like changes.
        expected.push_back({s.sheet_id, s.name, s.zones});
        sheets.push_back(std::move(s));
      }
      const auto out = dir_.path("copy" + std::to_string(++n_) + ".xlsx");
      // Fakes of the value's own type, as the replacement source makes them.
      xls::write_xls_as_xlsx(
          wb, sheets,
          [](const LocatedValue& v) -> std::optional<Value> {
            // Row 2 keeps its stored value, so one copy mixes kept and faked cells.
            if (v.where().row == 2) return std::nullopt;
            if (v.value().kind() == ValueKind::UNKNOWN_TEXT) {
              return Value("Zed " + std::to_string(v.where().row), ValueKind::UNKNOWN_TEXT);
            }
            // Anything but text goes back as the same value, which takes it through the writer's
            // replacement path without changing it.
            return v.value();
          },
          out);
      const ValidationResult r = validate_xls(wb, out, expected, originals_);
      EXPECT_TRUE(r.ok) << r;
    }
  }
}

TEST_F(ValidateXlsTest, SheetNamesAndOrder) {
  const xls::LegacyWorkbook wb = legacy({{{0, 0, 1.0}}, {{0, 0, 2.0}}});
  const auto out = copy({"<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>",
                         "<row r=\"1\"><c r=\"A1\"><v>2</v></c></row>"});
  EXPECT_TRUE(validate_xls(wb, out, entries(2), originals_).ok);
  // Swapped: the names differ in order, and no cell is compared.
  auto swapped = entries(2);
  std::swap(swapped[0].name, swapped[1].name);
  EXPECT_EQ(validate_xls(wb, out, swapped, originals_).failures,
            std::vector<std::string>{"structure_changed"});
  // A sheet the user renamed is compared with the input's sheet in its place.
  auto renamed = entries(2);
  renamed[0].name = "Sheet1";
  // Both sheets now differ from the input in A1, 2 against 1 and 1 against 2, which still gives
  // the code once.
  const auto swapped_cells = copy({"<row r=\"1\"><c r=\"A1\"><v>2</v></c></row>",
                                   "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"});
  EXPECT_EQ(validate_xls(wb, swapped_cells, renamed, originals_).failures,
            std::vector<std::string>{"non_target_changed"});
}

TEST_F(ValidateXlsTest, PackageFindings) {
  const xls::LegacyWorkbook wb = legacy({{{0, 0, 1.0}}});
  const auto not_zip = dir_.write("not.xlsx", "plain text");
  EXPECT_EQ(validate_xls(wb, not_zip, entries(1), originals_),
            (ValidationResult{false, {"package_invalid"}}));
  // For this format a missing copy gets the same answer as one that is no zip archive.
  EXPECT_EQ(validate_xls(wb, dir_.path("missing.xlsx"), entries(1), originals_),
            (ValidationResult{false, {"package_invalid"}}));

  auto members = xlsx::testing::workbook(
      {xlsx::testing::worksheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>")});
  members.emplace_back("xl/extra.xml", "<a>");
  const auto path = dir_.path("malformed.xlsx");
  xlsx::testing::write_package(path, members);
  // A malformed extra part does not end the run: cells are still compared, as the changed input
  // below shows by adding non_target_changed after the XML code.
  EXPECT_EQ(validate_xls(wb, path, entries(1), originals_).failures,
            std::vector<std::string>{"xml_not_well_formed"});
  const xls::LegacyWorkbook changed = legacy({{{0, 0, 2.0}}});
  EXPECT_EQ(validate_xls(changed, path, entries(1), originals_).failures,
            (std::vector<std::string>{"xml_not_well_formed", "non_target_changed"}));

  // A part the reader needs, broken: the copy does not open.
  for (auto& [name, data] : members) {
    // Cuts the workbook part off inside its root tag. The run then ends with package_invalid
    // alone, without the XML code that extra.xml, still in the package, would bring.
    if (name == "xl/workbook.xml") data = "<workbook";
  }
  const auto broken = dir_.path("broken.xlsx");
  xlsx::testing::write_package(broken, members);
  EXPECT_EQ(validate_xls(wb, broken, entries(1), originals_),
            (ValidationResult{false, {"package_invalid"}}));
}

// The copies the legacy writer makes validate: as they are, and with fakes
// in a zone.
TEST_F(ValidateXlsTest, TheLegacyWritersCopiesValidate) {
  // The cells cover a date, a bare fraction, a boolean, an elapsed time of 1.25 days and a text
  // with the control character U+0001. XML 1.0 cannot hold that character, so the copy has to
  // store the text in some other form and must still count as unchanged.
  const xls::LegacyWorkbook wb = legacy({{{0, 0, std::string("Name")},
                                          {1, 0, std::string("Bob Jones")},
                                          {1, 1, 42.0},
                                          {2, 1, 45306.0, true},
                                          {3, 1, 0.25},
                                          {3, 2, true},
                                          {4, 0, std::string("Ann\x01X")},
                                          {5, 2, 1.25, false, true}},
                                         {{0, 0, std::string("other")}}});
  const auto zones = std::make_shared<ColumnZone>(1);
  std::vector<xls::XlsSheet> sheets;
  for (std::size_t i = 0; i < wb.sheet_count(); ++i) {
    xls::XlsSheet s;
    s.sheet_id = "s" + std::to_string(i + 1);
    s.index = static_cast<std::int64_t>(i + 1);
    s.name = wb.sheet_name(i);
    sheets.push_back(std::move(s));
  }
  const auto identity = dir_.path("identity.xlsx");
  // Returning nullopt keeps the stored value, and no sheet has a zone yet, so every cell is
  // compared as untouched.
  xls::write_xls_as_xlsx(
      wb, sheets, [](const LocatedValue&) { return std::nullopt; }, identity);
  EXPECT_TRUE(validate_xls(wb, identity, entries(2), originals_).ok)
      << validate_xls(wb, identity, entries(2), originals_);

  // From here on the first sheet has a zone over column A. The validator's entry below gets the
  // same one, since a fake outside its zones would count as a change.
  sheets[0].zones = zones;
  const auto faked = dir_.path("faked.xlsx");
  xls::write_xls_as_xlsx(
      wb, sheets,
      [](const LocatedValue& v) -> std::optional<Value> {
        return Value("Zed " + std::to_string(v.where().row), ValueKind::UNKNOWN_TEXT);
      },
      faked);
  auto zoned = entries(2);
  zoned[0].zones = zones;
  EXPECT_TRUE(validate_xls(wb, faked, zoned, originals_).ok)
      << validate_xls(wb, faked, zoned, originals_);
}

TEST_F(ValidateXlsTest, TheCopyOfTheExportFixtureValidates) {
  const xls::LegacyWorkbook wb = xls::LegacyWorkbook::open(
      morva::testing::read_bytes(morva::testing::fixture("core/formats/sheets", "export.xls")));
  std::vector<xls::XlsSheet> sheets;
  std::vector<XlsValidationSheet> expected;
  for (std::size_t i = 0; i < wb.sheet_count(); ++i) {
    xls::XlsSheet s;
    s.sheet_id = "s" + std::to_string(i + 1);
    s.index = static_cast<std::int64_t>(i + 1);
    s.state = std::string(wb.sheet_state(i));
    s.name = wb.sheet_name(i);
    // Without a zone, each cell of the fixture has to equal its input.
    expected.push_back({s.sheet_id, s.name, nullptr});
    sheets.push_back(std::move(s));
  }
  const auto out = dir_.path("export.xlsx");
  xls::write_xls_as_xlsx(
      wb, sheets, [](const LocatedValue&) { return std::nullopt; }, out);
  const ValidationResult r = validate_xls(wb, out, expected, originals_);
  EXPECT_TRUE(r.ok) << r;
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets

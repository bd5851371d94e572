/*
 * Checks the export of an opened .xls workbook to an .xlsx package, comparing the XML text of the
 * zip members with exact strings. The export tests share one path: a workbook is read from a
 * fixture or built from records in memory, sheets_of describes its sheets, the writer runs with a
 * replacement callback, and members unpacks the result in zip order. Cells in a ColumnZone are
 * offered to the callback, which returns a fake or nullopt to keep the cell. Other tests call
 * cell_xml and StyleTable directly, so a wrong cell or style can be told apart from a wrong
 * package. Expected style numbers rest on one layout: 0 to 3 are fixed (general, date, date-time,
 * time) and the workbook's own formats start at 4.
 */
#include "morva/core/formats/sheets/xls/writer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "morva/base/numbers.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/container/zipread.hpp"
#include "morva/core/formats/sheets/inventory.hpp"
#include "morva/core/formats/sheets/source.hpp"
#include "morva/core/formats/sheets/xlsx/package.hpp"
#include "morva/core/formats/sheets/xlsx/reader.hpp"
#include "morva/core/formats/sheets/xlsx/sharedstrings.hpp"
#include "morva/core/formats/sheets/xlsx/workbook.hpp"
#include "tests/core/formats/sheets/xls/biff_test_streams.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets::xls {
namespace MORVA_TEST_FILE {

using base::Date;
using base::DateTime;
using base::Duration;
using base::Time;

// Opens the members that are compared in full. The newline after the declaration is part of the
// expected bytes.
constexpr std::string_view kDecl =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

using morva::testing::ScratchDir;

// Puts one whole column in a single zone, whatever the row. Columns count from 1, so ColumnZone(1,
// "z1") covers column A, header cell included.
class ColumnZone final : public ZoneLookup {
 public:
  ColumnZone(std::int64_t col, std::string tid) : col_(col), tid_(std::move(tid)) {}
  // Tells callers that the sheet has zones, so its cells have to be looked up. Sheets straight
  // from sheets_of carry no lookup, and for them the callback is not called.
  bool empty() const override { return false; }
  // Returns a pointer into this object, or null for a cell outside the zone. The pointer is good
  // only while the ColumnZone lives, which the shared_ptr stored in the sheet takes care of during
  // an export.
  const std::string* lookup(std::int64_t, std::int64_t col) const override {
    return col == col_ ? &tid_ : nullptr;
  }

 private:
  std::int64_t col_;
  std::string tid_;
};

// Describes the workbook's sheets in their own order with ids s1, s2 and so on, and a 1-based
// index. Zones, labels and header row keep their defaults; a test that wants fakes sets them
// afterwards on the entry it needs.
std::vector<XlsSheet> sheets_of(const LegacyWorkbook& wb) {
  std::vector<XlsSheet> out;
  for (std::size_t i = 0; i < wb.sheet_count(); ++i) {
    XlsSheet s;
    s.sheet_id = "s" + std::to_string(i + 1);
    s.index = static_cast<std::int64_t>(i + 1);
    s.state = std::string(wb.sheet_state(i));
    s.name = wb.sheet_name(i);
    out.push_back(std::move(s));
  }
  return out;
}

// Returns name and text of each entry in the order the zip lists them, and tests rely on that
// order: 2 is the workbook part, 4 the styles and 5 the first worksheet. Adding a part before the
// worksheets shifts those indexes in the tests below.
std::vector<std::pair<std::string, std::string>> members(const std::filesystem::path& path) {
  auto src = io::FileSource::open(path);
  container::ZipReader zip(src);
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& info : zip.entries()) {
    // Method 8 is deflate, so a member that was merely stored fails here in whichever test reads
    // the package.
    EXPECT_EQ(info.compress_type, 8);
    out.emplace_back(info.filename, zip.open(info)->read_all());
  }
  return out;
}

// The fixture has three sheets: Data with mixed cells, a merge and dates, Hidden with one text
// cell, and an empty very hidden one whose name needs XML escaping.
LegacyWorkbook fixture() {
  return LegacyWorkbook::open(
      morva::testing::read_bytes(morva::testing::fixture("core/formats/sheets", "export.xls")));
}

// ---- the whole package from a real .xls ------------------------------------

TEST(WriteXlsAsXlsx, IdentityExportOfTheFixture) {
  ScratchDir dir;
  LegacyWorkbook wb = fixture();
  auto sheets = sheets_of(wb);
  // Counts the callback's calls. Returning nullopt would keep every cell anyway, so only the
  // counter can show that the callback was not consulted.
  int asked = 0;
  auto identity = [&](const LocatedValue&) -> std::optional<Value> {
    ++asked;
    return std::nullopt;
  };
  write_xls_as_xlsx(wb, sheets, identity, dir.path() / "out.xlsx");
  EXPECT_EQ(asked, 0);  // no sheet has zones

  auto m = members(dir.path() / "out.xlsx");
  std::vector<std::string> names;
  for (const auto& [name, text] : m) names.push_back(name);
  // The order is checked as well as the names. There is no shared strings part, because text is
  // written inline in the cells.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                       "xl/_rels/workbook.xml.rels", "xl/styles.xml", "xl/worksheets/sheet1.xml",
                       "xl/worksheets/sheet2.xml", "xl/worksheets/sheet3.xml"}));
  // Common prefix of the spreadsheet content types; each override adds its own ending, such as
  // .worksheet+xml.
  const std::string ct = "application/vnd.openxmlformats-officedocument.spreadsheetml";
  // The overrides name the styles after the worksheets, although styles.xml comes before them in
  // the zip. The two orders are separate, and both are fixed by this test.
  EXPECT_EQ(m[0].second,
            std::string(kDecl) +
                "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                "<Default Extension=\"rels\" "
                "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                "<Override PartName=\"/xl/workbook.xml\" ContentType=\"" +
                ct + ".sheet.main+xml\"/>" +
                "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"" + ct +
                ".worksheet+xml\"/>" +
                "<Override PartName=\"/xl/worksheets/sheet2.xml\" ContentType=\"" + ct +
                ".worksheet+xml\"/>" +
                "<Override PartName=\"/xl/worksheets/sheet3.xml\" ContentType=\"" + ct +
                ".worksheet+xml\"/>" + "<Override PartName=\"/xl/styles.xml\" ContentType=\"" + ct +
                ".styles+xml\"/></Types>");
  // Serves twice: as the prefix of the relationship types and as the namespace bound to r: in the
  // workbook and worksheet roots.
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  EXPECT_EQ(m[1].second,
            std::string(kDecl) +
                "<Relationships "
                "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                "<Relationship Id=\"rId1\" Type=\"" +
                rel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
  // A visible sheet gets no state attribute. The r:id values have to match the relationship ids in
  // the next member, or a sheet would point at the wrong part. fullCalcOnLoad asks the application
  // that opens the file to recalculate it.
  EXPECT_EQ(m[2].second,
            std::string(kDecl) +
                "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                "xmlns:r=\"" +
                rel +
                "\"><sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/>"
                "<sheet name=\"Hidden\" sheetId=\"2\" r:id=\"rId2\" state=\"hidden\"/>"
                "<sheet name=\"A&amp;&quot;B\" sheetId=\"3\" r:id=\"rId3\" state=\"veryHidden\"/>"
                "</sheets><calcPr fullCalcOnLoad=\"1\"/></workbook>");
  // Sheets take rId1 to rId3 in workbook order and the styles take the next free id, here rId4, so
  // the styles id moves with the number of sheets.
  EXPECT_EQ(
      m[3].second,
      std::string(kDecl) +
          "<Relationships "
          "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
          "<Relationship Id=\"rId1\" Type=\"" +
          rel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" +
          rel + "/worksheet\" Target=\"worksheets/sheet2.xml\"/><Relationship Id=\"rId3\" Type=\"" +
          rel + "/worksheet\" Target=\"worksheets/sheet3.xml\"/><Relationship Id=\"rId4\" Type=\"" +
          rel + "/styles\" Target=\"styles.xml\"/></Relationships>");
  // The styles carry the workbook's own format codes ("General" is no custom one).
  EXPECT_EQ(m[4].second, StyleTable(wb).xml());
  // Custom formats are numbered from 164 upwards in the package. They belong to styles 4, 5 and 6,
  // which the cells B4, C4 and D4 of the first sheet use below.
  EXPECT_NE(m[4].second.find("<numFmts count=\"3\"><numFmt numFmtId=\"164\" "
                             "formatCode=\"YYYY-MM-DD\"/><numFmt numFmtId=\"165\" "
                             "formatCode=\"YYYY-MM-DD hh:mm\"/><numFmt numFmtId=\"166\" "
                             "formatCode=\"hh:mm\"/></numFmts>"),
            std::string::npos)
      << m[4].second;
  const std::string head =
      std::string(kDecl) +
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"" +
      rel + "\"><sheetData>";
  // Rows and cells with nothing in them are left out, so rows 3 and 6 are missing and the merge
  // B2:C3 has a cell only at its top left. Serial 45306 is 2024-01-15, the .5 in C4 is noon and
  // 0.25 in D4 is 06:00. The leading blank in A4 needs xml:space="preserve", or a reader could
  // drop it.
  EXPECT_EQ(m[5].second,
            head +
                "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Name</t></is></c>"
                "<c r=\"B1\" t=\"inlineStr\"><is><t>When</t></is></c></row>"
                "<row r=\"2\"><c r=\"B2\" t=\"inlineStr\"><is><t>merged</t></is></c></row>"
                "<row r=\"4\"><c r=\"A4\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> "
                "lead</t></is></c>"
                "<c r=\"B4\" s=\"4\"><v>45306</v></c><c r=\"C4\" s=\"5\"><v>45306.5</v></c>"
                "<c r=\"D4\" s=\"6\"><v>0.25</v></c></row>"
                "<row r=\"5\"><c r=\"A5\"><v>7</v></c><c r=\"B5\"><v>2.5</v></c>"
                "<c r=\"C5\" t=\"b\"><v>1</v></c></row>"
                "<row r=\"7\"><c r=\"AB7\" t=\"inlineStr\"><is><t>a&lt;b</t></is></c></row>"
                "</sheetData><mergeCells count=\"1\"><mergeCell "
                "ref=\"B2:C3\"/></mergeCells></worksheet>");
  EXPECT_EQ(m[6].second,
            head +
                "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>hidden text</t></is></c>"
                "</row></sheetData></worksheet>");
  // A sheet without cells still gets its own part, with an empty sheetData element.
  EXPECT_EQ(m[7].second, head + "</sheetData></worksheet>");

  // The package reader opens it and sees the same sheets.
  xlsx::OoxmlPackage pkg(io::FileSource::open(dir.path() / "out.xlsx"));
  // Loading the structure resolves names and states through the real reader, which catches a
  // package whose text matches but whose escaping or relationships do not read back.
  xlsx::WorkbookStructure st = xlsx::load_structure(pkg);
  ASSERT_EQ(st.sheets.size(), 3u);
  EXPECT_EQ(st.sheets[2].name, "A&\"B");
  EXPECT_EQ(st.sheets[1].state, "hidden");
  EXPECT_EQ(st.sheets[2].state, "veryHidden");
  EXPECT_FALSE(st.date1904);

  // Its inventory shows the sheets, states, names and extents of the .xls's own.
  SheetSource xls_source =
      open_source(morva::testing::fixture("core/formats/sheets", "export.xls"));
  // Both inventories are taken from files on disk, so the comparison covers what each reader sees
  // and not what the writer was handed.
  SheetsInventory before = inventory_xls(xls_source, wb);
  SheetSource xlsx_source = open_source(dir.path() / "out.xlsx");
  xlsx::OoxmlPackage reopened(xlsx_source.open());
  SheetsInventory after = inventory_xlsx(xlsx_source, reopened).first;
  ASSERT_EQ(after.sheets.size(), 3u);
  EXPECT_EQ(after.sheets, before.sheets);
  // The extent reaches the last used cell, AB7: row 7, and column AB is 26 + 2 = 28.
  EXPECT_EQ(after.sheets[0].rows, 7);
  EXPECT_EQ(after.sheets[0].cols, 28);
  EXPECT_EQ(after.sheets[2].rows, 0);
  // Two sheets are hidden, one of them very hidden, yet the warning appears once for the workbook.
  EXPECT_EQ(after.warnings, (std::vector<std::string>{"hidden_sheets"}));
}

// ---- fakes -------------------------------------------------------------------

TEST(WriteXlsAsXlsx, FakesByTheirOwnTypeAndTheSameQuestionsAsCollectPass) {
  ScratchDir dir;
  LegacyWorkbook wb = fixture();
  auto sheets = sheets_of(wb);
  sheets[0].zones = std::make_shared<ColumnZone>(1, "z1");  // column A
  sheets[0].labels = {{1, "Name"}};
  // Row 1 holds the labels. It lies in the zone too, so its own cell is offered to the callback,
  // but with an empty label, as asserted further down.
  sheets[0].header_row = 1;

  // Gathers the zone values first, without writing anything. The export must later ask for the
  // same values in the same order, so that fakes prepared from the first pass fit the second.
  std::vector<LocatedValue> collect_pass;
  for (LocatedValue& lv : iter_xls_values(wb, sheets, nullptr))
    collect_pass.push_back(std::move(lv));
  // Only Data has a zone, so A1 of the hidden sheet does not count. Rows 2 and 7 of Data have no
  // cell in column A.
  ASSERT_EQ(collect_pass.size(), 3u);  // A1, A4, A5

  std::vector<LocatedValue> asked;
  auto fakes = [&](const LocatedValue& lv) -> std::optional<Value> {
    // Records the question before choosing an answer, so the kept cell A4 is in the list as well.
    asked.push_back(lv);
    if (lv.where().row == 5) return Value(std::string("seven"));  // a number cell, a text fake
    if (lv.where().row == 4) return std::nullopt;                 // kept as read
    return Value(DateTime{{2024, 1, 15}, {8, 30, 15, 0}});
  };
  write_xls_as_xlsx(wb, sheets, fakes, dir.path() / "out.xlsx");
  EXPECT_EQ(asked, collect_pass);
  EXPECT_EQ(asked[1].label(), "Name");
  EXPECT_EQ(asked[0].label(), "");

  std::string sheet1 = members(dir.path() / "out.xlsx")[5].second;
  // The header was text; its fake is a date-time and is written as one. 08:30:15 is 30615 of 86400
  // seconds, or 0.35434..., and the whole serial is written with 15 significant digits.
  EXPECT_NE(sheet1.find("<c r=\"A1\" s=\"2\"><v>45306.3543402778</v></c>"), std::string::npos);
  EXPECT_NE(sheet1.find("<c r=\"A4\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> lead</t>"),
            std::string::npos);
  EXPECT_NE(sheet1.find("<c r=\"A5\" t=\"inlineStr\"><is><t>seven</t></is></c>"),
            std::string::npos);
}

// ---- cells --------------------------------------------------------------------

TEST(CellXml, EveryKindOfValue) {
  // JSON-like infinities and NaN have no number form in a cell, so the table expects both signs of
  // infinity and NaN to become the error value #NUM! with type e.
  const double inf = std::numeric_limits<double>::infinity();
  // Pairs a value with the complete cell element expected for it. No workbook format is given
  // here, so the style comes from the type of the value alone.
  struct Case {
    XlsValue value;
    std::string xml;
  };
  // Whole doubles lose their ".0", while times and durations keep it: 3.0 gives 3, but midnight
  // gives 0.0 and one day gives 1.0. A date-time at midnight takes the date style 1 instead of 2.
  // 1900-02-28 is serial 59, the last day before the leap day that the 1900 date system wrongly
  // counts. A duration of 1 day and 43200 seconds is 1 + 43200/86400 = 1.5. A time alone keeps
  // full precision, unlike the 15 digits of a date-time.
  const Case cases[] = {
      {std::int64_t{7}, "<c r=\"B12\"><v>7</v></c>"},
      {std::int64_t{-12}, "<c r=\"B12\"><v>-12</v></c>"},
      {3.0, "<c r=\"B12\"><v>3</v></c>"},
      {0.1, "<c r=\"B12\"><v>0.1</v></c>"},
      {0.0001, "<c r=\"B12\"><v>0.0001</v></c>"},
      {0.00001, "<c r=\"B12\"><v>1e-05</v></c>"},
      {1e16, "<c r=\"B12\"><v>1e+16</v></c>"},
      {-0.0, "<c r=\"B12\"><v>-0</v></c>"},
      {inf, "<c r=\"B12\" t=\"e\"><v>#NUM!</v></c>"},
      {-inf, "<c r=\"B12\" t=\"e\"><v>#NUM!</v></c>"},
      {std::nan(""), "<c r=\"B12\" t=\"e\"><v>#NUM!</v></c>"},
      {true, "<c r=\"B12\" t=\"b\"><v>1</v></c>"},
      {false, "<c r=\"B12\" t=\"b\"><v>0</v></c>"},
      {DateTime{{2024, 1, 15}, {12, 0, 0, 0}}, "<c r=\"B12\" s=\"2\"><v>45306.5</v></c>"},
      {DateTime{{2024, 1, 15}, {8, 30, 15, 0}}, "<c r=\"B12\" s=\"2\"><v>45306.3543402778</v></c>"},
      {DateTime{{2024, 1, 15}, {}}, "<c r=\"B12\" s=\"1\"><v>45306</v></c>"},
      {Date{2024, 1, 15}, "<c r=\"B12\" s=\"1\"><v>45306</v></c>"},
      {Date{1900, 2, 28}, "<c r=\"B12\" s=\"1\"><v>59</v></c>"},
      {Time{6, 0, 0, 0}, "<c r=\"B12\" s=\"3\"><v>0.25</v></c>"},
      {Time{0, 0, 0, 0}, "<c r=\"B12\" s=\"3\"><v>0.0</v></c>"},
      {Time{8, 30, 15, 0}, "<c r=\"B12\" s=\"3\"><v>0.35434027777777777</v></c>"},
      {Duration{1, 43200, 0}, "<c r=\"B12\"><v>1.5</v></c>"},
      {Duration{1, 0, 0}, "<c r=\"B12\"><v>1.0</v></c>"},
      {std::string("plain"), "<c r=\"B12\" t=\"inlineStr\"><is><t>plain</t></is></c>"},
      {std::string("a<b & c>d \"q\" 'a'"),
       "<c r=\"B12\" t=\"inlineStr\"><is><t>a&lt;b &amp; c&gt;d \"q\" 'a'</t></is></c>"},
      {std::string("tail\n"),
       "<c r=\"B12\" t=\"inlineStr\"><is><t xml:space=\"preserve\">tail\n</t></is></c>"},
      {std::string("   "),
       "<c r=\"B12\" t=\"inlineStr\"><is><t xml:space=\"preserve\">   </t></is></c>"},
      {std::string("\u00a0nbsp"),
       "<c r=\"B12\" t=\"inlineStr\"><is><t xml:space=\"preserve\">\u00a0nbsp</t></is></c>"},
      // What XML cannot carry.
      {std::string("a\x01"
                   "b\x1f"
                   "c\td"),
       "<c r=\"B12\" t=\"inlineStr\"><is><t>a_x0001_b_x001F_c\td</t></is></c>"},
      {std::string("one\r\ntwo"),
       "<c r=\"B12\" t=\"inlineStr\"><is><t>one_x000D_\ntwo</t></is></c>"},
      {std::string("\xef\xbf\xbf"), "<c r=\"B12\" t=\"inlineStr\"><is><t>_xFFFF_</t></is></c>"},
      {std::string("_x0041_ and _x41_"),
       "<c r=\"B12\" t=\"inlineStr\"><is><t>_x005F_x0041_ and _x41_</t></is></c>"},
  };
  // Text that XML cannot carry is written as _xHHHH_, so text that already looks like that has its
  // first underscore escaped as _x005F_. _x41_ has two digits, not four, and stays. The carriage
  // return is escaped because XML parsers turn CR LF into LF. In the table, the literal with
  // control characters is split because a hex escape would otherwise swallow the letter b after
  // it.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Puts the position in the table, counted from 0, into the failure message, since the cases
    // have no names.
    SCOPED_TRACE(i);
    EXPECT_EQ(cell_xml("B12", cases[i].value), cases[i].xml);
  }
}

// ---- number formats ------------------------------------------------------------

// A workbook whose cell formats (XF 0, 1, ...) use the given format ids, with
// the FORMAT records given, and one sheet whose row 1 holds `number` in each
// cell format in turn.
LegacyWorkbook formatted(const std::vector<std::uint16_t>& xf_ids,
                         const std::vector<std::pair<std::uint16_t, std::string>>& formats,
                         double number = 0.5, bool date1904 = false) {
  // Writes the records in the order a workbook stream needs: first the globals with date mode,
  // formats, cell formats and sheet entry, then the sheet itself.
  test::StreamBuilder b;
  b.bof(0x0600, 0x0005);
  if (date1904) b.rec(0x0022, test::Bytes().u16(1));
  for (const auto& [id, code] : formats) b.rec(0x041E, test::Bytes().u16(id).str16(code));
  // Position in this loop is the cell format's index, the number that cells and style_of use. Of
  // the fields only the format id varies; the rest are zeros that fill the record to 20 bytes.
  for (std::uint16_t id : xf_ids) {
    b.rec(0x00E0, test::Bytes().u16(0).u16(id).u16(0).u32(0).u32(0).u32(0).u16(0));
  }
  // The sheet entry has to hold the stream position of the sheet, which is not known yet. The
  // returned place is filled in by set_offset once the globals are closed, immediately before the
  // sheet's first record.
  std::size_t at = b.boundsheet8("S");
  b.eof();
  b.set_offset(at);
  b.bof(0x0600, 0x0010);
  for (std::size_t xf = 0; xf < xf_ids.size(); ++xf) {
    // Row and column are 0-based in the record and the column equals the cell format index, so
    // format 0 lands in A1, format 1 in B1 and so on.
    b.rec(0x0203, test::cell_head(0, static_cast<std::uint16_t>(xf), static_cast<std::uint16_t>(xf))
                      .f64(number));
  }
  b.eof();
  return LegacyWorkbook(xls::BiffWorkbook::from_stream(b.get()));
}

TEST(StyleTable, EveryLegacyFormatBecomesThePackagesFormat) {
  // One legacy format and what it must become: a built-in id with no code, or a custom id with its
  // code. Ids below 164 in numfmt mean that the package's own built-in is used.
  struct Case {
    const char* name;
    std::uint16_t legacy_id;
    std::vector<std::pair<std::uint16_t, std::string>> formats;
    std::int64_t numfmt;              // in the package
    std::optional<std::string> code;  // its custom code
  };
  // Taken from the library's own table instead of being spelled out, so the test checks that this
  // code reaches the package, not its wording.
  const std::string dollars(*legacy_builtin_code(5));
  const std::vector<Case> cases = {
      {"general", 0, {}, 0, std::nullopt},
      {"time_builtin", 20, {}, 20, std::nullopt},
      {"time_am_pm", 18, {}, 18, std::nullopt},
      {"minutes_seconds", 45, {}, 45, std::nullopt},
      {"elapsed", 46, {}, 46, std::nullopt},
      {"month_year", 17, {}, 17, std::nullopt},
      {"day_month", 16, {}, 16, std::nullopt},
      {"percent", 10, {}, 10, std::nullopt},
      // Ids whose package meaning is not fixed: written as what they stand for.
      {"currency_without_record", 5, {}, 164, dollars},
      {"accounting_without_record", 43, {}, 164, std::string(*legacy_builtin_code(43))},
      // A code the workbook defines wins, whatever its id.
      {"currency_with_record", 5, {{5, "#,##0 \"EUR\""}}, 164, "#,##0 \"EUR\""},
      {"builtin_redefined", 14, {{14, "dd/mm/yyyy"}}, 164, "dd/mm/yyyy"},
      {"custom", 170, {{170, "[h]:mm"}}, 164, "[h]:mm"},
      {"general_by_code", 164, {{164, "General"}}, 0, std::nullopt},
      {"control_dropped", 165, {{165, std::string("0.0\x01\x02\"x\"")}}, 164, "0.0\"x\""},
      // A locale's own date: a plain date; its own times keep their ids.
      {"locale_date", 30, {}, 164, "yyyy-mm-dd"},
      {"locale_era_date", 57, {}, 164, "yyyy-mm-dd"},
      {"locale_time", 32, {}, 32, std::nullopt},
      {"reserved", 24, {}, 24, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cell format 0 is General and the tested format is number 1, so a table that ignored its
    // argument would fail for most cases. With one tested format per workbook, a custom code gets
    // 164 whatever its legacy id: 170 becomes 164 too.
    LegacyWorkbook wb = formatted({0, c.legacy_id}, c.formats);
    StyleTable table(wb);
    const std::int64_t style = table.style_of(1);
    EXPECT_EQ(table.styles().numfmt_id(style), c.numfmt);
    const auto code = table.styles().code(style);
    // Compares optionals, so a code where none is expected fails as much as a missing or different
    // one.
    EXPECT_EQ(code ? std::optional<std::string>(std::string(*code)) : std::nullopt, c.code);
    // The copy's format reads the number as the workbook's did.
    EXPECT_EQ(table.styles().kind(style), wb.styles().kind(1));
    // Elapsed formats are checked apart from the kind, because the writer treats their cells as
    // plain numbers when it asks for fakes.
    EXPECT_EQ(is_elapsed_style(table.styles(), style), is_elapsed_style(wb.styles(), 1));
  }
}

TEST(StyleTable, OneStylePerFormatAndTheStylesMember) {
  LegacyWorkbook wb =
      formatted({0, 20, 165, 20, 14, 166, 0}, {{165, "0.0\" a&b\""}, {166, "0.0\" a&b\""}});
  StyleTable table(wb);
  // The fixed styles first; equal formats share a style, the fixed ones included.
  EXPECT_EQ(table.style_of(0), 0);
  // Styles 0 to 3 are taken, so the first format that matches none of them becomes style 4. Index
  // 3 uses the same id 20 and gets 4 again.
  EXPECT_EQ(table.style_of(1), 4);
  EXPECT_EQ(table.style_of(2), 5);
  EXPECT_EQ(table.style_of(3), 4);
  // Id 14 is the format of the fixed date style, so no new style is added for it.
  EXPECT_EQ(table.style_of(4), STYLE_DATE);
  // Ids 165 and 166 differ but carry the same code, and the code decides: both share style 5 and a
  // single custom format.
  EXPECT_EQ(table.style_of(5), 5);
  EXPECT_EQ(table.style_of(6), 0);
  // An index beyond the workbook's cell formats falls back to the general style instead of
  // failing.
  EXPECT_EQ(table.style_of(900), 0);  // no such cell format
  const std::string xml = table.xml();
  EXPECT_NE(xml.find("<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"0.0&quot; "
                     "a&amp;b&quot;\"/></numFmts>"),
            std::string::npos)
      << xml;
  // Six styles in all: four fixed plus the two added for id 20 and the custom code. The general
  // one comes first and has no applyNumberFormat.
  EXPECT_NE(xml.find("<cellXfs count=\"6\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
                     "borderId=\"0\" xfId=\"0\"/><xf numFmtId=\"14\""),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<xf numFmtId=\"20\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
                     "applyNumberFormat=\"1\"/><xf numFmtId=\"164\""),
            std::string::npos)
      << xml;
}

// Cells that keep their value keep the stored number and its format; a fake
// keeps the format when it reads back as its own kind of value.
TEST(WriteXlsAsXlsx, StoredNumbersAndFormatsAreKept) {
  ScratchDir dir;
  // 0.1 + 0.2 and a date-time with hundredths of a second: any trip through a
  // typed value and back would move them.
  LegacyWorkbook wb =
      formatted({0, 20, 165, 22}, {{165, "yyyy-mm-dd hh:mm:ss.00"}}, 40652.155699537034, true);
  // No zones are set, so the cells here are kept as read.
  auto sheets = sheets_of(wb);
  auto none = [](const LocatedValue&) -> std::optional<Value> { return std::nullopt; };
  write_xls_as_xlsx(wb, sheets, none, dir.path() / "out.xlsx");
  auto m = members(dir.path() / "out.xlsx");
  // The 1904 setting travels with the file and the stored serials are not shifted. Without the
  // flag a reader would place each date 1462 days too early.
  EXPECT_NE(m[2].second.find("<workbookPr date1904=\"1\"/><sheets>"), std::string::npos);
  // The same number must appear to its last digit in all four cells. Only the style differs:
  // format 22 in D1 is the fixed date-time style 2, while id 20 and the custom code take 4 and 5.
  EXPECT_NE(m[5].second.find("<row r=\"1\"><c r=\"A1\"><v>40652.155699537034</v></c>"
                             "<c r=\"B1\" s=\"4\"><v>40652.155699537034</v></c>"
                             "<c r=\"C1\" s=\"5\"><v>40652.155699537034</v></c>"
                             "<c r=\"D1\" s=\"2\"><v>40652.155699537034</v></c></row>"),
            std::string::npos)
      << m[5].second;

  // Fakes: a time fake under a time format keeps it; a number fake under a
  // time format, which would read back as a time, and a date-time fake in
  // a General cell take the formats of their own types.
  LegacyWorkbook times = formatted({0, 20, 20}, {}, 0.25);
  auto time_sheets = sheets_of(times);
  // Column 2 is B1, which has the time format. 06:30 is 6.5/24 = 0.2708333333333333, and style 4
  // is the workbook's own format rather than the fixed time style 3.
  time_sheets[0].zones = std::make_shared<ColumnZone>(2, "z1");
  write_xls_as_xlsx(
      times, time_sheets,
      [](const LocatedValue&) -> std::optional<Value> {
        return Value(Time{6, 30, 0, 0});
      },
      dir.path() / "time.xlsx");
  EXPECT_NE(members(dir.path() / "time.xlsx")[5].second.find(
                "<c r=\"B1\" s=\"4\"><v>0.2708333333333333</v></c>"),
            std::string::npos);
  write_xls_as_xlsx(
      times, time_sheets, [](const LocatedValue&) -> std::optional<Value> { return Value(0.5); },
      dir.path() / "number.xlsx");
  // With the time format kept, 0.5 would read back as 12:00. The missing s attribute means style
  // 0, so it stays a number.
  EXPECT_NE(members(dir.path() / "number.xlsx")[5].second.find("<c r=\"B1\"><v>0.5</v></c>"),
            std::string::npos);
  // Starts from fresh sheet entries so that only column A, the General cell, lies in a zone.
  auto general = sheets_of(times);
  general[0].zones = std::make_shared<ColumnZone>(1, "z1");
  write_xls_as_xlsx(
      times, general,
      [](const LocatedValue&) -> std::optional<Value> {
        return Value(DateTime{{2024, 1, 15}, {12, 0, 0, 0}});
      },
      dir.path() / "date.xlsx");
  EXPECT_NE(
      members(dir.path() / "date.xlsx")[5].second.find("<c r=\"A1\" s=\"2\"><v>45306.5</v></c>"),
      std::string::npos);
}

// A zone number shown as elapsed time, built-in ([h]:mm:ss) or custom
// ([h]:mm), is asked for as the number it stores, and its fake keeps the
// elapsed format: the copy shows a duration, and a restore can give the
// number back. A text fake in the same cell keeps the format as well.
TEST(WriteXlsAsXlsx, ElapsedTimesAreFakedAsTheirNumbers) {
  ScratchDir dir;
  // Elapsed hours may pass 24, which a time of day cannot hold; the serial is 37.75/24, about
  // 1.573 days.
  const double stored = 37.75 / 24;  // 37:45 hours
  LegacyWorkbook wb = formatted({0, 46, 164}, {{164, "[h]:mm"}}, stored);
  auto sheets = sheets_of(wb);
  // Column 2 has the built-in elapsed format and column 3 the custom one. Both have to behave
  // alike.
  for (const std::int64_t col : {2, 3}) {
    SCOPED_TRACE(col);
    sheets[0].zones = std::make_shared<ColumnZone>(col, "z1");
    std::vector<Value> asked;
    const auto halve = [&](const LocatedValue& lv) -> std::optional<Value> {
      // std::get throws unless the value holds a double, so the callback also proves that the cell
      // was not offered as a duration.
      asked.push_back(lv.value());
      return Value(std::get<double>(lv.value().raw()) / 2, ValueKind::NUMBER);
    };
    const std::filesystem::path out = dir.path() / ("elapsed" + std::to_string(col) + ".xlsx");
    write_xls_as_xlsx(wb, sheets, halve, out);
    EXPECT_EQ(asked, std::vector<Value>{Value(stored, ValueKind::NUMBER)});
    // Carries the cell reference together with its style, leaving the last quote open for the text
    // added in the check below.
    const std::string ref = col == 2 ? "B1\" s=\"4" : "C1\" s=\"5";
    EXPECT_NE(members(out)[5].second.find("<c r=\"" + ref + "\"><v>" +
                                          base::repr_float(stored / 2) + "</v></c>"),
              std::string::npos)
        << members(out)[5].second;
    // The collecting pass must present the cell in the same form as the export, or a fake prepared
    // for one would not match the other.
    base::Pull<LocatedValue> collected = iter_xls_values(wb, sheets, nullptr);
    EXPECT_EQ(collected.next()->value(), Value(stored, ValueKind::NUMBER));
  }
  // The zone is still the one from the last round of the loop, column 3, which is why the check
  // looks at C1.
  write_xls_as_xlsx(
      wb, sheets,
      [](const LocatedValue&) -> std::optional<Value> { return Value(std::string("x")); },
      dir.path() / "text.xlsx");
  EXPECT_NE(
      members(dir.path() / "text.xlsx")[5].second.find("<c r=\"C1\" s=\"5\" t=\"inlineStr\">"),
      std::string::npos);
}

TEST(WriteXlsAsXlsx, TheNumberFormatsFixtureKeepsEveryFormat) {
  ScratchDir dir;
  LegacyWorkbook wb = LegacyWorkbook::open(morva::testing::read_bytes(
      morva::testing::fixture("core/formats/sheets", "number_formats.xls")));
  auto sheets = sheets_of(wb);
  auto none = [](const LocatedValue&) -> std::optional<Value> { return std::nullopt; };
  write_xls_as_xlsx(wb, sheets, none, dir.path() / "out.xlsx");
  xlsx::OoxmlPackage pkg(io::FileSource::open(dir.path() / "out.xlsx"));
  const xlsx::WorkbookStructure st = xlsx::load_structure(pkg);
  const xlsx::Styles styles = xlsx::load_styles(pkg, st.styles_part);
  // Column by column, the format of row 2 in the copy: built-in id or code.
  const std::vector<std::pair<std::int64_t, std::string>> expected = {
      {0, ""},
      {20, ""},
      {18, ""},
      {45, ""},
      {46, ""},
      {17, ""},
      {16, ""},
      {-1, "yyyy\\-mm\\-dd\\ hh:mm:ss.00"},
      {-1, std::string(*legacy_builtin_code(5))},
      {10, ""},
      {-1, "0.0\" kg\""}};
  std::map<std::int64_t, std::int64_t> style_by_col;
  // Left empty on purpose: the writer puts text inline, so there are no shared strings to load for
  // the reader.
  const xlsx::SharedStrings sst;
  for (const xlsx::RawCell& cell : xlsx::iter_cells(pkg, st.sheets[0].part, sst)) {
    // Row 2 holds the samples; the style is looked up by column afterwards.
    if (cell.row == 2) style_by_col[cell.col] = cell.style;
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const std::int64_t style = style_by_col[static_cast<std::int64_t>(i + 1)];
    const auto code = styles.code(style);
    if (expected[i].first >= 0) {
      EXPECT_EQ(styles.numfmt_id(style), expected[i].first);
      EXPECT_FALSE(code.has_value());
    } else {
      // Stops the test here, since the next line reads through the optional.
      ASSERT_TRUE(code.has_value());
      EXPECT_EQ(*code, expected[i].second);
    }
  }
}

// ---- failures ----------------------------------------------------------------

TEST(WriteXlsAsXlsx, FailuresKeepTheirCodes) {
  ScratchDir dir;
  LegacyWorkbook wb = fixture();
  auto sheets = sheets_of(wb);
  auto none = [](const LocatedValue&) -> std::optional<Value> { return std::nullopt; };
  // The parent directory does not exist, so the file cannot be created and the export reports a
  // write failure.
  EXPECT_MORVA_ERROR(write_xls_as_xlsx(wb, sheets, none, dir.path() / "no" / "x.xlsx"),
                     ErrorCode::WRITE_FAILED, "zip_write");
  // An existing path is never written over (a device included).
  if (std::filesystem::exists("/dev/full")) {
    EXPECT_MORVA_ERROR(write_xls_as_xlsx(wb, sheets, none, "/dev/full"), ErrorCode::WRITE_FAILED,
                       "output_exists");
  }
  // A replacement source that fails passes its error through.
  sheets[0].zones = std::make_shared<ColumnZone>(1, "z1");
  // Throws at the first zone cell, when the export is already under way. INTERNAL must come out
  // unchanged and not be turned into WRITE_FAILED.
  auto failing = [](const LocatedValue&) -> std::optional<Value> {
    throw MorvaError(ErrorCode::INTERNAL, {{"reason", "boom"}});
  };
  EXPECT_MORVA_ERROR(write_xls_as_xlsx(wb, sheets, failing, dir.path() / "f.xlsx"),
                     ErrorCode::INTERNAL, "boom");
  // A failed export leaves no partial package behind.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "f.xlsx"));
}

TEST(WriteXlsAsXlsx, CancellationIsNotAWriteFailure) {
  ScratchDir dir;
  test::StreamBuilder b;
  b.bof(0x0600, 0x0005);
  std::size_t at = b.boundsheet8("S");
  b.eof();
  b.set_offset(at);
  b.bof(0x0600, 0x0010);
  // Fills 100 rows of 50 columns, with i as the value: i = 120 goes to row 2, column 20, both
  // counted from 0.
  for (int i = 0; i < 5000; ++i) {
    b.rec(0x0203, test::cell_head(static_cast<std::uint16_t>(i / 50), i % 50).f64(i));
  }
  b.eof();
  LegacyWorkbook wb(xls::BiffWorkbook::from_stream(b.get()));
  auto sheets = sheets_of(wb);
  CancelToken token;
  // Cancelled before the export starts, so the result does not depend on timing. The caller must
  // see CANCELLED, not WRITE_FAILED, and find no file at the target path.
  token.cancel();
  auto none = [](const LocatedValue&) -> std::optional<Value> { return std::nullopt; };
  EXPECT_MORVA_ERROR(write_xls_as_xlsx(wb, sheets, none, dir.path() / "a.xlsx", &token),
                     ErrorCode::CANCELLED, "");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "a.xlsx"));
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xls

// The workbook structure, shared strings and styles of one fixture package,
// plus the table-driven rules of each reader.
#include <gtest/gtest.h>

#include <sstream>
#include <tuple>

#include "morva/core/formats/sheets/xlsx/sharedstrings.hpp"
#include "morva/core/formats/sheets/xlsx/styles.hpp"
#include "morva/core/formats/sheets/xlsx/workbook.hpp"
#include "test_support.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

using ::morva::testing::NO_PART;
using testing::open_bytes;
using testing::open_members;

// Builds small packages in memory, plus one stored workbook file, and checks what the structure,
// shared-strings and styles readers return for them. Two helpers write the relationship and
// main-namespace XML; a test puts their output into a package, loads it and compares fields or the
// error's code, reason and part. The structure comes first in the fixture test, as it yields the
// part names that the other two loaders are then given. Much of the rest pins edge behaviour:
// missing parts, malformed numbers, indexes out of range, and printed forms that must not show
// workbook content.
const std::string kRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
// Ends in a slash because the short relationship type is appended to it directly.
const std::string kRt = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Each tuple is id, short type and target. The type gets the office-document prefix, so
// "worksheet" becomes a full relationship type. Nothing is escaped, so values must already be
// valid inside a double-quoted attribute.
std::string rels_xml(const std::vector<std::tuple<std::string, std::string, std::string>>& items) {
  std::string out = "<Relationships xmlns=\"" + kRelNs + "\">";
  for (const auto& [id, type, target] : items) {
    out +=
        "<Relationship Id=\"" + id + "\" Type=\"" + kRt + type + "\" Target=\"" + target + "\"/>";
  }
  return out + "</Relationships>";
}

// Binds the main namespace as default and r for relationship ids, so a body can use r:id without
// declaring it. The body goes in as raw XML, and attrs needs a leading space because it follows a
// closing quote.
std::string main_xml(const std::string& root, const std::string& body,
                     const std::string& attrs = "") {
  return "<" + root + " xmlns=\"" + testing::kMainNs +
         "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"" +
         attrs + ">" + body + "</" + root + ">";
}

// ---- the fixture workbook -----------------------------------------------------------

TEST(Structure, FixtureWorkbookIsReadAsStored) {
  auto pkg = open_bytes(morva::testing::read_file(
      morva::testing::fixture("core/formats/sheets/xlsx", "structure.xlsx")));
  const WorkbookStructure s = load_structure(pkg);

  // Stops the test if the count is wrong, since the lines below index into the vector.
  ASSERT_EQ(s.sheets.size(), 4u);
  const SheetPart& pay = s.sheets[0];
  // Sheet indexes count from 1 while the vector counts from 0.
  EXPECT_EQ(pay.index, 1);
  EXPECT_EQ(pay.name, "Salaries");
  EXPECT_EQ(pay.state, "visible");
  EXPECT_EQ(pay.kind, "worksheet");
  EXPECT_EQ(pay.part, "xl/worksheets/sheet1.xml");
  EXPECT_EQ(pay.header, (SheetHeader{"A1:C2", 3}));
  ASSERT_EQ(pay.tables.size(), 2u);
  EXPECT_EQ(pay.tables[0],
            (TablePart{"xl/tables/table1.xml", "Payroll", "A1:B2", {"Employee", "Pay"}}));
  // A column without a name stays in the list as an empty string, so column positions are kept.
  EXPECT_EQ(pay.tables[1], (TablePart{"xl/tables/table2.xml", "Bonuses", "C1:C2", {""}}));
  EXPECT_EQ(pay.pivot_tables, 1);  // the second pivot table's part is missing
  EXPECT_EQ(pay.charts, 2);        // the picture is not a chart
  EXPECT_EQ(pay.comments, 2);

  EXPECT_EQ(s.sheets[1].state, "hidden");
  EXPECT_EQ(s.sheets[2].state, "veryHidden");
  EXPECT_EQ(s.sheets[2].header, SheetHeader{});
  const SheetPart& chart = s.sheets[3];
  EXPECT_EQ(chart.kind, "chartsheet");
  // A chart sheet has no cell grid to describe, so its header is the shared empty one.
  EXPECT_EQ(chart.header, EMPTY_HEADER);
  EXPECT_EQ(chart.charts, 1);

  ASSERT_EQ(s.defined_names.size(), 3u);
  EXPECT_EQ(s.defined_names[0], (DefinedName{"PayrollTotal", false, std::nullopt}));
  // Local sheet 0 is a real value and differs from nullopt, which stands for a name not tied to a
  // sheet. Code that tests this field must not treat 0 as absent.
  EXPECT_EQ(s.defined_names[1], (DefinedName{"_xlnm._FilterDatabase", true, 0}));
  EXPECT_EQ(s.defined_names[2].local_sheet, std::nullopt);

  EXPECT_TRUE(s.date1904);
  EXPECT_EQ(s.pivot_caches, 1);
  EXPECT_EQ(s.external_links, 1);  // counted though its part is missing
  EXPECT_FALSE(s.has_vba);
  EXPECT_TRUE(s.has_doc_properties);
  EXPECT_FALSE(s.has_custom_properties);
  EXPECT_EQ(s.styles_part, "xl/styles.xml");
  EXPECT_EQ(s.shared_strings_part, "xl/sharedStrings.xml");
  // An optional part that the workbook does not have is nullopt and not an empty string.
  EXPECT_EQ(s.calc_chain_part, std::nullopt);
  EXPECT_EQ(s.workbook_part, "xl/workbook.xml");

  // No printed form shows a sheet, table, column or defined name.
  const std::string printed = to_string(s);
  for (const char* secret : {"Salaries", "Hidden people", "Secret", "Chart of pay", "Payroll",
                             "Bonuses", "Employee", "PayrollTotal", "FilterDatabase"}) {
    EXPECT_EQ(printed.find(secret), std::string::npos) << secret;
  }
  // The printed form must still be useful: states, part names and cell ranges stay visible, which
  // also shows that the search above did not pass on an empty string.
  EXPECT_NE(printed.find("state='veryHidden'"), std::string::npos);
  EXPECT_NE(printed.find("TablePart(part='xl/tables/table1.xml', ref='A1:B2')"), std::string::npos);

  // Takes the part name found by load_structure, so this also checks that the two fit together.
  const SharedStrings sst = load_shared_strings(pkg, s.shared_strings_part);
  ASSERT_EQ(sst.size(), 3);
  EXPECT_EQ(sst.at(0), "Employee");
  EXPECT_EQ(sst.at(1), "Pay (EUR)");
  EXPECT_EQ(sst.at(2), "Ada Lovelace");
  EXPECT_FALSE(sst.is_rich(0));
  EXPECT_TRUE(sst.is_rich(1));
  // Printing a table gives its entry count and none of its texts.
  EXPECT_EQ(to_string(sst), "SharedStrings(<3 redacted>)");

  const Styles styles = load_styles(pkg, s.styles_part);
  // One number format id per cell format, in file order. The calls to kind and code below take a
  // position in this list, not a format id: kind(1) looks up 164 and kind(2) looks up 9.
  EXPECT_EQ(styles.xf_numfmt(), (std::vector<std::int64_t>{0, 164, 9, 165, 14}));
  EXPECT_EQ(styles.kind(1), FormatKind::DATE);
  EXPECT_EQ(styles.kind(2), FormatKind::PERCENT);
  EXPECT_EQ(styles.kind(3), FormatKind::CURRENCY);
  EXPECT_EQ(styles.kind(4), FormatKind::NUMBER);  // custom code replaces built-in 14
  EXPECT_EQ(styles.code(3), "#,##0.00 [$\u20ac-410]");
  // Position 0 has format id 0, for which the file defines no custom code, so there is no code to
  // return.
  EXPECT_EQ(styles.code(0), std::nullopt);
}

// ---- structure rules ------------------------------------------------------------------

TEST(Structure, WorkbookAndSheetPartsMustExist) {
  // Shared by the cases below. Its one sheet refers to rId1, and each package breaks the path from
  // that id to a part at a different point.
  const std::string book =
      main_xml("workbook", "<sheets><sheet name=\"a\" r:id=\"rId1\"/></sheets>");
  EXPECT_MORVA_ERROR(load_structure(open_members({{"xl/other.xml", "<a/>"}})),
                     ErrorCode::FILE_CORRUPT, "missing_workbook", NO_PART);
  // The package relationship names xl/book.xml, which is absent. The workbook at the usual path is
  // not used instead: a stated relationship wins over the default location.
  auto missing_book =
      open_members({{"_rels/.rels", rels_xml({{"r", "officeDocument", "xl/book.xml"}})},
                    {"xl/workbook.xml", book}});
  EXPECT_MORVA_ERROR(load_structure(missing_book), ErrorCode::FILE_CORRUPT, "missing_workbook",
                     NO_PART);
  // With no package relationships the workbook is found at its usual path, so the failure moves on
  // to the sheet, whose rId1 resolves to nothing.
  auto no_rel = open_members({{"xl/workbook.xml", book}});
  EXPECT_MORVA_ERROR(load_structure(no_rel), ErrorCode::FILE_CORRUPT, "missing_sheet_part",
                     NO_PART);
  // Here rId1 resolves, relative to the workbook's folder, to xl/worksheets/s.xml, but the package
  // has no such part. The reason is the same as for an unknown id.
  auto no_part = open_members(
      {{"xl/workbook.xml", book},
       {"xl/_rels/workbook.xml.rels", rels_xml({{"rId1", "worksheet", "worksheets/s.xml"}})}});
  EXPECT_MORVA_ERROR(load_structure(no_part), ErrorCode::FILE_CORRUPT, "missing_sheet_part",
                     NO_PART);
  // A workbook without sheets is accepted. Macros and the data model are recognised by the
  // presence of their parts, whereas the styles part is reported only when a relationship leads to
  // it, so the unlinked xl/styles.xml is ignored.
  auto empty = open_members({{"xl/workbook.xml", main_xml("workbook", "")},
                             {"xl/vbaProject.bin", "x"},
                             {"xl/model/item.data", "x"},
                             {"xl/styles.xml", "<s/>"}});
  const auto s = load_structure(empty);
  EXPECT_TRUE(s.sheets.empty());
  EXPECT_TRUE(s.has_vba);
  EXPECT_TRUE(s.has_data_model);
  EXPECT_EQ(s.styles_part, std::nullopt);
}

// Covers values that are passed through, mapped or rejected: relationship types as sheet kinds, an
// unknown state, and number and flag attributes in unusual spellings.
TEST(Structure, KindsFlagsAndIndexes) {
  const std::string book = main_xml(
      "workbook",
      "<workbookPr date1904=\"TRUE\"/><sheets><sheet r:id=\"a\"/><sheet r:id=\"b\"/>"
      "<sheet r:id=\"c\" state=\"odd\"/></sheets><definedNames><definedName name=\"n\" "
      "localSheetId=\"007\"/><definedName localSheetId=\"\"/><definedName localSheetId=\" 1\"/>"
      "</definedNames>");
  auto pkg =
      open_members({{"xl/workbook.xml", book},
                    {"xl/_rels/workbook.xml.rels", rels_xml({{"a", "xlIntlMacrosheet", "m.xml"},
                                                             {"b", "customKind", "c.xml"},
                                                             {"c", "dialogsheet", "d.xml"},
                                                             {"v", "vbaProject", "missing.bin"}})},
                    {"xl/m.xml", "<m/>"},
                    {"xl/c.xml", "<c/>"},
                    {"xl/d.xml", "<d/>"},
                    {"XL/model/x", "x"}});
  const auto s = load_structure(pkg);
  ASSERT_EQ(s.sheets.size(), 3u);
  // The international macro sheet type is folded into "macrosheet", while a type the reader does
  // not know is kept as written, as the next sheet shows. Callers must therefore expect kinds
  // outside the usual set.
  EXPECT_EQ(s.sheets[0].kind, "macrosheet");
  EXPECT_EQ(s.sheets[1].kind, "customKind");
  EXPECT_EQ(s.sheets[2].kind, "dialogsheet");
  EXPECT_EQ(s.sheets[2].index, 3);
  // An unknown state is passed on unchanged instead of falling back to "visible".
  EXPECT_EQ(s.sheets[2].state, "odd");
  // The flag's spelling is case-sensitive: "TRUE" does not switch the workbook to 1904 dates.
  EXPECT_FALSE(s.date1904);
  // The relationship alone is enough, although its target is missing from the package.
  EXPECT_TRUE(s.has_vba);
  // The folder name is matched with its case, so "XL/model/x" does not count as a data model.
  EXPECT_FALSE(s.has_data_model);
  ASSERT_EQ(s.defined_names.size(), 3u);
  // Leading zeros are accepted, so "007" is 7. An empty value and one with a leading space are not
  // numbers here and leave the name without a sheet.
  EXPECT_EQ(s.defined_names[0].local_sheet, 7);
  EXPECT_EQ(s.defined_names[1].local_sheet, std::nullopt);
  EXPECT_EQ(s.defined_names[2].local_sheet, std::nullopt);
}

// ---- shared strings ------------------------------------------------------------------------

TEST(SharedStringsTable, EntriesKeepTheirIndexesAndText) {
  // Two kinds of empty entry come first, so an entry that was skipped would shift the texts after
  // it. Cells refer to shared strings by position, which makes such a shift a wrong value in every
  // later cell.
  const std::string sst =
      main_xml("sst",
               "<si><t/></si><si/><si><t>a</t><t>b</t></si>"
               "<si><r><t>x</t><t>ignored</t></r><r><rPr/></r><r><t> y </t></r></si>"
               "<si><t xml:space=\"preserve\">  lead</t><rPh><t>phon</t></rPh></si>"
               "<si><t>trail  </t></si>");
  auto pkg = open_members({{"xl/sharedStrings.xml", sst},
                           {"xl/other.xml", "<sst xmlns=\"urn:x\"><si><t>q</t></si></sst>"}});
  SharedStrings table = load_shared_strings(pkg, "xl/sharedStrings.xml");
  ASSERT_EQ(table.size(), 6);
  // Direct t elements are joined ("a" and "b" give "ab"), but a run counts only its first t, so
  // "ignored" is left out and the fourth entry is "x y ". Outer spaces stay even without
  // xml:space, as in "trail  ".
  const std::vector<std::string> want = {"", "", "ab", "x y ", "  lead", "trail  "};
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(table.at(static_cast<std::int64_t>(i)), want[i]);
  EXPECT_TRUE(table.is_rich(3));
  EXPECT_FALSE(table.is_rich(2));
  // Asking for the rich mark past the end is answered with false, whereas at() raises for the same
  // kind of index.
  EXPECT_FALSE(table.is_rich(99));
  EXPECT_MORVA_ERROR(table.at(-1), ErrorCode::INTERNAL, "bad_shared_string_index", NO_PART);
  // With six entries the valid indexes are 0 to 5, so 6 is the first one past the end.
  EXPECT_MORVA_ERROR(table.at(6), ErrorCode::INTERNAL, "bad_shared_string_index", NO_PART);
  std::ostringstream os;
  os << table;
  EXPECT_EQ(os.str(), "SharedStrings(<6 redacted>)");
  // Wiping removes the texts and brings the size to 0 but leaves the rich marks, so is_rich(3) is
  // still true. A size of 0 therefore does not mean that the marks are gone.
  table.wipe();
  EXPECT_EQ(table.size(), 0);
  EXPECT_TRUE(table.is_rich(3));
  EXPECT_EQ(to_string(table), "SharedStrings(<0 redacted>)");

  // No part name, a name that is not in the package and a root in another namespace all give an
  // empty table and no error. Only a part that is there and cannot be parsed raises.
  EXPECT_EQ(load_shared_strings(pkg, std::nullopt).size(), 0);
  EXPECT_EQ(load_shared_strings(pkg, "xl/none.xml").size(), 0);
  EXPECT_EQ(load_shared_strings(pkg, "xl/other.xml").size(), 0);
  auto broken = open_members({{"xl/s.xml", "<!DOCTYPE x><sst/>"}});
  EXPECT_MORVA_ERROR(load_shared_strings(broken, "xl/s.xml"), ErrorCode::FILE_CORRUPT,
                     "dtd_not_allowed", "xl");
  // Broken after entries were read: the error passes and no partial table
  // comes back (the texts read so far die in cleansing storage).
  const std::string opened = main_xml("sst", "<si><t>Mario Rossi</t></si><si><t>Anna");
  // main_xml always closes the root, so the closing tag is cut off again. The input then ends
  // inside the second entry's text.
  auto cut = open_members({{"xl/s.xml", opened.substr(0, opened.rfind("</sst>"))}});
  EXPECT_MORVA_ERROR(load_shared_strings(cut, "xl/s.xml"), ErrorCode::FILE_CORRUPT, "bad_xml",
                     "xl");
}

// The visitor must deliver what the table would hold, one call per entry with rising indexes and
// the runs already joined: "tw" and "o" arrive as a single "two" marked rich.
TEST(SharedStringsTable, EachEntryIsHandedOverInOrder) {
  const std::string sst = main_xml(
      "sst", "<si><t>one</t></si><si/><si><r><t>tw</t></r><r><t>o</t></r></si><si><t>3</t></si>");
  auto pkg = open_members({{"xl/s.xml", sst}});
  std::vector<std::tuple<std::int64_t, std::string, bool>> seen;
  each_shared_string(pkg, "xl/s.xml", [&](std::int64_t i, std::string_view text, bool rich) {
    seen.emplace_back(i, std::string(text), rich);
  });
  using Entry = std::tuple<std::int64_t, std::string, bool>;
  EXPECT_EQ(seen, (std::vector<Entry>{
                      {0, "one", false}, {1, "", false}, {2, "two", true}, {3, "3", false}}));
  seen.clear();
  // The callback records any call at all, so the empty check below proves that it was never
  // invoked for a missing name or a missing part.
  each_shared_string(pkg, std::nullopt, [&](std::int64_t i, std::string_view, bool) {
    seen.emplace_back(i, "", false);
  });
  each_shared_string(pkg, "xl/none.xml", [&](std::int64_t i, std::string_view, bool) {
    seen.emplace_back(i, "", false);
  });
  EXPECT_TRUE(seen.empty());
  // A part broken after its first entry: that entry was handed over, then the error.
  const std::string opened = main_xml("sst", "<si><t>a</t></si><si><t>b");
  auto cut = open_members({{"xl/s.xml", opened.substr(0, opened.rfind("</sst>"))}});
  std::int64_t handed = 0;
  EXPECT_MORVA_ERROR(
      each_shared_string(cut, "xl/s.xml", [&](std::int64_t, std::string_view, bool) { ++handed; }),
      ErrorCode::FILE_CORRUPT, "bad_xml", "xl");
  // The second entry was still open when the input ended, so it was not delivered. A caller can
  // thus have acted on entries before the error reaches it.
  EXPECT_EQ(handed, 1);
}

// ---- styles -------------------------------------------------------------------------------------

TEST(StylesClassify, CodesByTheirFirstSection) {
  const std::pair<const char*, FormatKind> cases[] = {
      {"", FormatKind::GENERAL},
      {"General", FormatKind::GENERAL},
      {"GENERAL", FormatKind::GENERAL},
      {"General;-General", FormatKind::GENERAL},
      {"@", FormatKind::TEXT},
      {" \"x\" @ ", FormatKind::TEXT},
      {"0 @", FormatKind::NUMBER},
      {"#,##0.00 [$\u20ac-410]", FormatKind::CURRENCY},
      {"[$USD] #,##0", FormatKind::CURRENCY},
      {"$#,##0", FormatKind::CURRENCY},
      {"\"$\"#,##0", FormatKind::CURRENCY},
      {"\\$#,##0", FormatKind::CURRENCY},
      {"#,##0 \u20ac", FormatKind::CURRENCY},
      {"[$-409]d/m/yy", FormatKind::DATE},
      {"[Red\u20ac]0", FormatKind::NUMBER},  // symbol inside a non-currency bracket
      {"0%", FormatKind::PERCENT},
      {"0\\%", FormatKind::NUMBER},
      {"0\"%\"", FormatKind::NUMBER},
      {"0.00E+00", FormatKind::SCIENTIFIC},
      {"##0.0E-0", FormatKind::SCIENTIFIC},
      {"dd/mm/yyyy", FormatKind::DATE},
      {"mmm", FormatKind::DATE},
      {"hh:mm", FormatKind::TIME},
      {"mm:ss", FormatKind::TIME},
      {"dd/mm/yyyy hh:mm", FormatKind::DATETIME},
      {"h:mm AM/PM", FormatKind::TIME},
      {"[h]:mm:ss", FormatKind::TIME},
      {"[h]:mm", FormatKind::DATE},
      {"# ?/?", FormatKind::FRACTION},
      {"# ?"
       "?/??",
       FormatKind::FRACTION},
      {"# ?/8", FormatKind::NUMBER},
      {"0;[Red]-0", FormatKind::NUMBER},
      {";;;", FormatKind::GENERAL},
      {"???", FormatKind::GENERAL},
  };
  for (const auto& [code, kind] : cases) {
    EXPECT_EQ(classify(code), kind) << code;
  }
}

TEST(StylesTable, IdsCodesAndKinds) {
  // Sets up the conflicts to settle: a custom code for built-in id 14, an id that is not a number,
  // id 200 defined twice, and cell formats with a bad or absent id. The cellStyleXfs entry must
  // not be counted as a cell format.
  const std::string styles = main_xml(
      "styleSheet",
      "<numFmts><numFmt numFmtId=\"14\" formatCode=\"0.0\"/><numFmt numFmtId=\"x\" "
      "formatCode=\"@\"/>"
      "<numFmt numFmtId=\"200\" formatCode=\"0%\"/><numFmt numFmtId=\"200\" formatCode=\"hh:mm\"/>"
      "</numFmts><cellXfs><xf numFmtId=\"14\"/><xf numFmtId=\"bad\"/><xf/><xf numFmtId=\"200\"/>"
      "<xf numFmtId=\"22\"/><xf numFmtId=\"24\"/><xf numFmtId=\"49\"/></cellXfs>"
      "<cellStyleXfs><xf numFmtId=\"10\"/></cellStyleXfs>");
  auto pkg = open_members({{"xl/styles.xml", styles}});
  const Styles s = load_styles(pkg, "xl/styles.xml");
  // A bad or absent id becomes 0 but keeps its place, because cells refer to formats by position.
  // The 10 from cellStyleXfs does not appear.
  EXPECT_EQ(s.xf_numfmt(), (std::vector<std::int64_t>{14, 0, 0, 200, 22, 24, 49}));
  // The ids 14 and 200 remain: the entry with id "x" is dropped and the repeated 200 counts once.
  EXPECT_EQ(s.custom_codes().size(), 2u);
  // Position 0 is a number because the custom "0.0" replaces the built-in date 14. Position 3 is a
  // time because the later "hh:mm" for 200 replaces "0%". Position 5 has id 24, which has no known
  // format and falls back to general.
  const FormatKind kinds[] = {FormatKind::NUMBER, FormatKind::GENERAL,  FormatKind::GENERAL,
                              FormatKind::TIME,   FormatKind::DATETIME, FormatKind::GENERAL,
                              FormatKind::TEXT};
  for (std::int64_t i = 0; i < 7; ++i) {
    EXPECT_EQ(s.kind(i), kinds[i]) << i;
  }
  // A position outside the seven formats, on either side, gives id 0 and so the general kind, with
  // no error.
  EXPECT_EQ(s.numfmt_id(-1), 0);
  EXPECT_EQ(s.numfmt_id(7), 0);
  EXPECT_EQ(s.kind(-1), FormatKind::GENERAL);
  EXPECT_EQ(s.kind(1000), FormatKind::GENERAL);
  // This call takes a format id and not a position. The custom code is looked at first, so 14 is a
  // number, while 15 has no custom code and keeps its built-in date.
  EXPECT_EQ(s.numfmt_kind(14), FormatKind::NUMBER);
  EXPECT_EQ(s.numfmt_kind(15), FormatKind::DATE);
  EXPECT_EQ(s.code(3), "hh:mm");
  std::ostringstream os;
  os << s;
  EXPECT_EQ(os.str(), "Styles(xfs=7, custom_codes=2)");

  // No styles part and a missing styles part both behave like an empty table, in which any
  // position is general.
  const Styles none = load_styles(pkg, std::nullopt);
  EXPECT_EQ(none, Styles());
  EXPECT_EQ(load_styles(pkg, "xl/missing.xml").kind(3), FormatKind::GENERAL);
}

TEST(StylesTable, BuiltinIds) {
  // Mostly picks ids at the edges of ranges: 27, 36 and 58 are dates, while their outer neighbours
  // 26 and 59 are general. Ids without a built-in meaning, including -1, give general and no
  // error.
  const std::pair<std::int64_t, FormatKind> cases[] = {
      {0, FormatKind::GENERAL},  {4, FormatKind::NUMBER},      {8, FormatKind::CURRENCY},
      {10, FormatKind::PERCENT}, {11, FormatKind::SCIENTIFIC}, {13, FormatKind::FRACTION},
      {17, FormatKind::DATE},    {21, FormatKind::TIME},       {22, FormatKind::DATETIME},
      {23, FormatKind::GENERAL}, {26, FormatKind::GENERAL},    {27, FormatKind::DATE},
      {36, FormatKind::DATE},    {42, FormatKind::CURRENCY},   {43, FormatKind::NUMBER},
      {47, FormatKind::TIME},    {48, FormatKind::SCIENTIFIC}, {49, FormatKind::TEXT},
      {58, FormatKind::DATE},    {59, FormatKind::GENERAL},    {-1, FormatKind::GENERAL}};
  for (const auto& [id, kind] : cases) {
    EXPECT_EQ(builtin_kind(id), kind) << id;
  }
  // Parsing a kind's name and printing it again must return the same text.
  for (const char* text : {"general", "datetime", "fraction"}) {
    EXPECT_EQ(to_string(format_kind_from_string(text)), text);
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx

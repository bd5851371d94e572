/*
 * Workbooks are exported with write_xlsx and the packages read back, to check which bytes change
 * and which stay. A test opens a workbook, builds contexts that tie zones to its sheets, and hands
 * both to the writer with a replacement source that supplies the fakes. What is then compared
 * includes the sheet XML, the shared-string table, entry order and metadata, cell digests, the
 * questions put to the source, and the errors thrown. The opened workbook has to outlive the
 * write, because the writer works from it and not from the path.
 */
#include "morva/core/formats/sheets/xlsx/writer/package_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "morva/core/formats/sheets/xlsx/cells/digest.hpp"
#include "morva/core/formats/sheets/xlsx/cells/scanner.hpp"
#include "tests/core/formats/sheets/xlsx/writer/workbook_support.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;
using namespace testing;
using morva::testing::NO_PART;

fs::path writer_fixture(const std::string& name) {
  return morva::testing::fixture("core/formats/sheets/xlsx/writer", name);
}

// The whole package is read for one member. A missing name throws from at, which fails the test
// instead of yielding an empty string.
std::string member_of(const fs::path& path, const std::string& name) {
  return read_package(path).members.at(name);
}

// The bytes of `xml` with the first occurrence of `cut` removed.
std::string without(std::string xml, const std::string& cut) {
  // If cut does not occur, xml comes back unchanged, so an expected value built from it still
  // holds the part that the output should have lost.
  std::size_t at = xml.find(cut);
  if (at != std::string::npos) xml.erase(at, cut.size());
  return xml;
}

// The worked example: the table's entries 0 and 2 are still referenced,
// entry 1 ("beta") only by B2, whose fake is a number; the number 5 in B3 and
// B4 gets the text fake "Fake".
class WorkedExampleTest : public ::testing::Test {
 protected:
  // The zone covers column B from row 2 down to the last row a sheet can have, so the header B1
  // stays outside. The fakes are looked up by the text of the value, which is why the number 5 is
  // entered as "5".
  WorkedExampleTest() : sf_(open_workbook(writer_fixture("shared.xlsx"))) {
    source_.fakes["beta"] = Value(std::int64_t{42}, ValueKind::NUMBER);
    source_.fakes["5"] = Value("Fake", ValueKind::UNKNOWN_TEXT);
    contexts_ = contexts_of(*sf_, {{"s1", zone("s1", 2, 2, 1048576, 2)}});
  }
  // The set that write_xlsx returns goes to applied_, replacing that of an earlier call. source_
  // is not reset, so its questions and repeats add up over several writes in one test.
  fs::path write(const std::string& name, const XlsxWriteOptions& options = {}) {
    fs::path out = dir_.path() / name;
    applied_ = write_xlsx(*sf_, contexts_, source_, out, options);
    return out;
  }

  morva::testing::ScratchDir dir_;
  std::unique_ptr<SheetsFile> sf_;
  TableSource source_;
  std::vector<SheetContext> contexts_;
  std::set<std::string> applied_;
};

// Entry 1 is emptied rather than removed, because removing it would shift "gamma" from 2 to 1 and
// break the cells that point to it. The new text goes to the end as entry 3. The count of 6 is the
// number of cells still using the table: A1, A2, A3, B3, A4 and B4.
TEST_F(WorkedExampleTest, SharedStringsKeepTheirIndicesAndComeLast) {
  fs::path out = write("out.xlsx");
  ReadBack back = read_package(out);
  ASSERT_FALSE(back.entries.empty());
  EXPECT_EQ(back.entries.back().filename, "xl/sharedStrings.xml");
  const std::string sst = back.members.at("xl/sharedStrings.xml");
  EXPECT_EQ(sst,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<sst "
            "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"6\" "
            "uniqueCount=\"4\"><si><t>alpha</t></si><si><t/></si><si><r><t>gam</t></r><r><rPr><b/>"
            "</rPr><t>ma</t></r></si><si><t>Fake</t></si></sst>");
  // B2 loses its t="s" along with its index, since 42 would otherwise be read as a place in the
  // table. B3 and B4 go the other way, from a number to a string cell. B5 lies in the zone but
  // holds a formula, so it is not replaced and only loses its stored result.
  EXPECT_EQ(back.members.at("xl/worksheets/sheet1.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<worksheet "
            "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
            "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>"
            "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>2</v></c><c r=\"B2\"><v>42</v></c></row>"
            "<row r=\"3\"><c r=\"A3\" t=\"s\"><v>0</v></c><c r=\"B3\" t=\"s\"><v>3</v></c></row>"
            "<row r=\"4\"><c r=\"A4\" t=\"s\"><v>2</v></c><c r=\"B4\" t=\"s\"><v>3</v></c></row>"
            "<row r=\"5\"><c r=\"B5\"><f>SUM(B3:B4)</f></c><c r=\"C5\"><f>A1&amp;\"x\"</f></c>"
            "<c r=\"D5\"><v>3.5</v></c></row></sheetData>"
            "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\"/></worksheet>");
  // A sheet without zones is streamed too: its formulas lose their results.
  EXPECT_NE(back.members.at("xl/worksheets/sheet2.xml").find("<c r=\"A1\"><f>Sheet1!D5*2</f></c>"),
            std::string::npos);
  // The questions are for "beta" and for the 5 in B3. The 5 in B4 has the same target and value,
  // so it is reported as a repeat and not asked again.
  ASSERT_EQ(source_.asked.size(), 2u);
  EXPECT_EQ(source_.repeats, (std::map<std::string, int>{{"z1:replaced", 1}}));
  // Document properties are cleaned in every export.
  EXPECT_EQ(applied_, (std::set<std::string>{"doc_properties"}));
}

TEST_F(WorkedExampleTest, EverythingElseKeepsItsBytes) {
  fs::path out = write("out.xlsx");
  ReadBack in = read_package(writer_fixture("shared.xlsx"));
  ReadBack back = read_package(out);

  // The input's order less the folder and the chain, the table moved last;
  // every entry deflated with its input's date, time and attributes.
  std::vector<std::string> expected_order;
  // The filter works on the input's own list, so the expected order follows the fixture if entries
  // are added to it.
  for (const auto& e : in.entries) {
    if (e.filename != "xl/media/" && e.filename != "xl/calcChain.xml" &&
        e.filename != "xl/sharedStrings.xml")
      expected_order.push_back(e.filename);
  }
  expected_order.push_back("xl/sharedStrings.xml");
  std::vector<std::string> order;
  for (const auto& e : back.entries) {
    order.push_back(e.filename);
    SCOPED_TRACE(e.filename);
    // Method 8 is deflate in the ZIP format. It is expected even for the image, whatever method
    // the input used for it.
    EXPECT_EQ(e.compress_type, 8);
    // Entries are matched by name because the table has moved, so positions in the two packages no
    // longer agree.
    auto source = std::find_if(in.entries.begin(), in.entries.end(),
                               [&](const auto& i) { return i.filename == e.filename; });
    ASSERT_NE(source, in.entries.end());
    EXPECT_EQ(e.date_time, source->date_time);
    EXPECT_EQ(e.external_attr, source->external_attr);
  }
  EXPECT_EQ(order, expected_order);

  // These parts hold nothing the export has to change, so their unpacked content must be equal
  // byte for byte.
  for (const char* same : {"_rels/.rels", "xl/styles.xml", "xl/media/image1.png"}) {
    EXPECT_EQ(back.members.at(same), in.members.at(same)) << same;
  }
  // Document properties are cleaned whatever was chosen.
  EXPECT_EQ(back.members.at("docProps/core.xml"),
            without(in.members.at("docProps/core.xml"), ">Someone</dc:creator>")
                .insert(in.members.at("docProps/core.xml").find("<dc:creator>") + 11, "/>"));
  // The chain is gone from everywhere, and the workbook recalculates on open.
  EXPECT_EQ(back.members.count("xl/calcChain.xml"), 0u);
  // The content type entry must go together with the part, or the package would declare a part it
  // does not contain.
  EXPECT_EQ(back.members.at("[Content_Types].xml"),
            without(in.members.at("[Content_Types].xml"),
                    "<Override PartName=\"/xl/calcChain.xml\" ContentType=\"application/"
                    "vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml\"/>"));
  // The workbook's relationship to the chain goes too, since its target no longer exists.
  EXPECT_EQ(back.members.at("xl/_rels/workbook.xml.rels"),
            without(in.members.at("xl/_rels/workbook.xml.rels"),
                    "<Relationship Id=\"rIdC\" "
                    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                    "calcChain\" Target=\"calcChain.xml\"/>"));
  // The old element is cut and the new one put in at the same offset. The offset is taken from the
  // input and still fits, because nothing before it has changed.
  EXPECT_EQ(back.members.at("xl/workbook.xml"),
            without(in.members.at("xl/workbook.xml"), "<calcPr calcId=\"191029\"/>")
                .insert(in.members.at("xl/workbook.xml").find("<calcPr"),
                        "<calcPr calcId=\"191029\" fullCalcOnLoad=\"1\"/>"));
}

TEST_F(WorkedExampleTest, DigestsOfTheUntouchedCellsOfEveryStreamedSheet) {
  // The map starts with a foreign entry to show that the writer adds to it and does not clear it:
  // one old entry plus two sheets makes three.
  DigestMap digests{{"other", "kept"}};
  fs::path out = write("out.xlsx", {.digests = &digests});
  ASSERT_EQ(digests.size(), 3u);
  EXPECT_EQ(digests.at("other"), "kept");
  // The same digest comes out of the written sheet: the cells outside the
  // zone that hold no formula.
  for (const auto& [part, zoned] : {std::pair<std::string, bool>{"xl/worksheets/sheet1.xml", true},
                                    {"xl/worksheets/sheet2.xml", false}}) {
    SCOPED_TRACE(part);
    io::StringSource sheet(member_of(out, part));
    CellDigest expected;
    base::Pull<CellToken> cells = iter_cell_tokens(sheet);
    while (auto token = cells.next()) {
      // The skipped cells are those an export may change: formulas, which lose their results, and
      // on the first sheet column B from row 2. What remains must give the same digest before and
      // after the write.
      if (token->has_formula() || (zoned && token->col == 2 && token->row >= 2)) continue;
      expected.add(*token);
    }
    EXPECT_EQ(digests.at(part), expected.digest());
  }
}

// A sheet of several megabytes, whose digest is taken beside its rewrite,
// gives the digest of its own untouched cells as a small one does.
TEST(BigSheetDigest, TheDigestBesideTheRewriteIsTheWrittenSheets) {
  morva::testing::ScratchDir dir;
  std::string rows;
  // Column A will be the zone, column B stays untouched, and each ninth row gets a formula in C.
  // All three kinds of cell are thus spread over the whole sheet and not gathered at one end.
  for (int r = 1; r <= 40'000; ++r) {
    const std::string n = std::to_string(r);
    rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"inlineStr\"><is><t>Name " + n +
            "</t></is></c><c r=\"B" + n + "\"><v>" + n + "</v></c>" +
            (r % 9 == 0 ? "<c r=\"C" + n + "\"><f>B" + n + "*2</f><v>1</v></c>" : "") + "</row>";
  }
  const fs::path in = dir.path() / "big.xlsx";
  write_package(in, workbook({worksheet(rows)}, {}));
  auto sf = open_workbook(in);
  std::vector<SheetContext> contexts = contexts_of(*sf, {{"s1", zone("s1", 1, 1, 40'000, 1)}});
  TableSource source;
  DigestMap digests;
  const fs::path out = dir.path() / "out.xlsx";
  write_xlsx(*sf, contexts, source, out, {.digests = &digests});
  const std::string sheet = member_of(out, "xl/worksheets/sheet1.xml");
  // This guards the premise of the test: if the rows became shorter, the sheet could shrink until
  // it no longer counted as big, and the test would pass without proving anything.
  ASSERT_GT(sheet.size(), 2'000'000u);
  io::StringSource written(sheet);
  CellDigest expected;
  base::Pull<CellToken> cells = iter_cell_tokens(written);
  while (auto token = cells.next()) {
    // Column A is left out whole because the zone spans all 40,000 rows, and the C cells drop out
    // as formulas. Only the numbers in B enter the digest.
    if (token->has_formula() || token->col == 1) continue;
    expected.add(*token);
  }
  EXPECT_EQ(digests.at("xl/worksheets/sheet1.xml"), expected.digest());
}

// Pieces of 64 bytes split even these small parts into many, so the threads have work to share and
// a wrong joining order would show in the bytes. The output of one thread is the reference for two
// and eight.
TEST_F(WorkedExampleTest, SameBytesForAnyCompressionThreadCount) {
  std::string first;
  for (unsigned threads : {1u, 2u, 8u}) {
    SCOPED_TRACE(threads);
    const std::string name = "out" + std::to_string(threads) + ".xlsx";
    fs::path out = write(name, {.zip = {.threads = threads, .piece_size = 64}});
    std::string bytes = morva::testing::read_file(out);
    if (first.empty()) first = bytes;
    EXPECT_TRUE(bytes == first);
    // The archive test runs only where unzip is installed. With -t it unpacks and verifies each
    // entry without writing files, which catches an archive that is the same for every thread
    // count but broken.
    if (std::system("command -v unzip >/dev/null 2>&1") == 0) {
      EXPECT_EQ(std::system(("unzip -tqq '" + out.string() + "' >/dev/null").c_str()), 0);
    }
  }
}

TEST(PackageWriterTest, DatesInThe1904System) {
  morva::testing::ScratchDir dir;
  auto sf = open_workbook(writer_fixture("dates1904.xlsx"));
  RuleSource rule;
  auto contexts = contexts_of(*sf, {{"s1", zone("s1", 2, 2, 1048576, 2)}});
  write_xlsx(*sf, contexts, rule, dir.path() / "out.xlsx");
  const std::string sheet = member_of(dir.path() / "out.xlsx", "xl/worksheets/sheet1.xml");
  // In the 1904 system day 0 is 1 January 1904, so 16 March 2024 is 43905, which is 1462 less than
  // its 1900 serial 45367. The fraction is the time of day: .25 is 06:00 and .5732638889 is
  // 13:45:30. B5 holds an ISO date and keeps that form. A6 lies outside the zone.
  for (const char* cell :
       {"<c r=\"B2\" s=\"1\"><v>43905</v></c>", "<c r=\"B3\" s=\"2\"><v>43905.25</v></c>",
        "<c r=\"B4\" s=\"2\"><v>43905.5732638889</v></c>",
        "<c r=\"B5\" s=\"1\" t=\"d\"><v>2024-03-16T00:00:00</v></c>",
        "<c r=\"A6\" s=\"1\"><v>43904</v></c>"}) {
    EXPECT_NE(sheet.find(cell), std::string::npos) << cell;
  }
}

// python3-openpyxl reads every copy with the fakes in the zones and every
// other value as it was.
TEST(PackageWriterTest, AnIndependentReaderSeesTheFakesAndNothingElseChanged) {
  struct Case {
    fs::path input;
    std::map<std::string, SheetZones> zones;
    std::string specs;
  };
  // The corners are given as first row, first column, last row, last column, so 3, 1, 4, 2 is
  // A3:B4 and 3, 5, 4, 5 is E3:E4.
  SheetZones libre("s1");
  libre.add(0, "z1", 3, 1, 4, 2);
  libre.add(1, "z2", 3, 5, 4, 5);
  libre.finish();
  // The specs repeat the zones as cell ranges for the checker, and the two must be changed
  // together. The literals with \xC3\xA9, the UTF-8 bytes of an accented e, are split right after
  // it because a hex escape would swallow the following "e" as one more digit.
  const Case cases[] = {
      {writer_fixture("shared.xlsx"), {{"s1", zone("s1", 2, 2, 1048576, 2)}}, "Sheet1:B2:B1048576"},
      {writer_fixture("dates1904.xlsx"),
       {{"s1", zone("s1", 2, 2, 1048576, 2)}},
       "Sheet1:B2:B1048576"},
      {morva::testing::fixture("core/formats/sheets", "other_programs/libreoffice.xlsx"),
       {{"s1", libre}},
       "'Donn\xC3\xA9"
       "es:A3:B4' 'Donn\xC3\xA9"
       "es:E3:E4'"},
  };
  const fs::path checker = morva::testing::source_dir() /
                           "engine/tests/core/formats/sheets/xlsx/writer/check_with_openpyxl.py";
  morva::testing::ScratchDir dir;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.filename().string());
    auto sf = open_workbook(c.input);
    RuleSource rule;
    auto contexts = contexts_of(*sf, c.zones);
    const fs::path out = dir.path() / ("out" + std::to_string(++n) + ".xlsx");
    write_xlsx(*sf, contexts, rule, out);
    // The specs go in without added quotes so that the shell splits them into separate arguments.
    // A sheet name that needs quoting therefore carries its own quotes.
    const std::string command = "/usr/bin/python3 '" + checker.string() + "' '" + c.input.string() +
                                "' '" + out.string() + "' " + c.specs;
    // The result of system is a wait status, so the exit code has to be unpacked before it is
    // compared. Exit code 77 means the library is not installed. The skip leaves the test at once,
    // so the later cases do not run either.
    const int status = std::system(command.c_str());
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no python3-openpyxl";
    EXPECT_EQ(status, 0);
  }
}

// Everything a write puts to its replacement source, in order: each question
// (target, place, value) and each count of a repeat. Fakes by RuleSource's
// rule, but the text "keep" is kept.
class TracingSource final : public ReplacementSource {
 public:
  std::vector<std::string> trace;

  std::optional<Value> replacement_for(const LocatedValue& located) override {
    // The raw value is turned into text whatever its type, so questions about strings, numbers and
    // dates can be compared as plain lines.
    const std::string value = std::visit([](const auto& raw) { return text_form(CellValue(raw)); },
                                         located.value().raw());
    // The line is recorded before the decision, so a value that ends up kept leaves a trace as
    // well.
    trace.push_back("ask " + located.target_id() + " " + located.where().part + "!" +
                    std::to_string(located.where().row) + "," +
                    std::to_string(located.where().col) + " " + value);
    if (value == "keep") return std::nullopt;
    return rule_.fake_for(located);
  }
  // This one leaves no trace, so a call to it does not show up when the two passes are compared.
  std::optional<Value> fake_for(const LocatedValue& located) override {
    return rule_.fake_for(located);
  }
  void repeat(const std::string& target_id, bool replaced) override {
    trace.push_back("repeat " + target_id + (replaced ? " replaced" : " kept"));
  }

 private:
  RuleSource rule_;
};

// Deciding alone (the replay of an export) puts to the replacement source
// exactly what writing the copy puts, in the same order: shared and inline
// strings, numbers, serial and ISO dates, formulas in and out of the zones,
// empty values, kept values, repeats within a sheet and across sheets, two
// zones on one sheet; with and without a shared-string table.
TEST(PackageWriterTest, DecidingAloneAsksWhatTheWriteAsksInTheSameOrder) {
  const std::string inline_cid = "<is><t>Cid</t></is>";
  // Column A lies outside the zones, B belongs to z1 and C to z2. The 5 in C2 and the 5 in B3 are
  // both asked because their targets differ, while C3 repeats C2. The second "keep", in C9, gives
  // a repeat of a kept value.
  const std::string first_rows =
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Name</t></is></c></row>"
      "<row r=\"2\"><c r=\"A2\"><v>1</v></c><c r=\"B2\" t=\"inlineStr\">" +
      inline_cid +
      "</c><c r=\"C2\"><v>5</v></c></row>"
      "<row r=\"3\"><c r=\"B3\"><v>5</v></c><c r=\"C3\"><v>5</v></c></row>"
      "<row r=\"4\"><c r=\"B4\" s=\"1\"><v>43905</v></c></row>"
      "<row r=\"5\"><c r=\"B5\" s=\"1\" t=\"d\"><v>2024-03-16T00:00:00</v></c></row>"
      "<row r=\"6\"><c r=\"B6\"><f>A2*2</f><v>2</v></c><c r=\"C6\" t=\"str\"><f>\"x\"</f>"
      "<v>x</v></c></row>"
      "<row r=\"7\"><c r=\"B7\" t=\"inlineStr\">" +
      inline_cid +
      "</c><c r=\"B8\" s=\"1\"/>"
      "<c r=\"C7\" t=\"inlineStr\"><is><t>keep</t></is></c></row>"
      "<row r=\"9\"><c r=\"B9\" t=\"inlineStr\"><is><t> </t></is></c>"
      "<c r=\"C9\" t=\"inlineStr\"><is><t>keep</t></is></c></row>"
      "<row r=\"10\"><c r=\"B10\" t=\"inlineStr\"><is><t> </t></is></c>"
      "<c r=\"C10\"><v>2.5</v></c></row>";
  // The indices follow the table passed below: 0 "Ann", 1 "Bob", 2 a single space, 3 "keep". "Bob"
  // in A12 is outside the zones, so this sheet does not ask about it.
  const std::string shared_rows =
      "<row r=\"11\"><c r=\"B11\" t=\"s\"><v>0</v></c><c r=\"C11\" t=\"s\"><v>3</v></c></row>"
      "<row r=\"12\"><c r=\"A12\" t=\"s\"><v>1</v></c><c r=\"B12\" t=\"s\"><v>0</v></c>"
      "<c r=\"C12\" t=\"s\"><v>2</v></c></row>"
      "<row r=\"13\"><c r=\"B13\" t=\"s\"><v>2</v></c><c r=\"C13\" t=\"s\"><v>3</v></c></row>";
  // The 5 in B2, the date in B3 and "Cid" in B4 have already been met in column B of the first
  // sheet. The 6 in B5 is new.
  const std::string second_rows =
      "<row r=\"2\"><c r=\"B2\"><v>5</v></c><c r=\"B3\" s=\"1\"><v>43905</v></c></row>"
      "<row r=\"4\"><c r=\"B4\" t=\"inlineStr\">" +
      inline_cid +
      "</c><c r=\"A4\"><v>5</v></c>"
      "<c r=\"B5\"><v>6</v></c></row>";
  const std::string second_shared =
      "<row r=\"6\"><c r=\"B6\" t=\"s\"><v>1</v></c><c r=\"B7\" t=\"s\"><v>0</v></c></row>";
  struct Case {
    const char* label;
    bool table;
  };
  morva::testing::ScratchDir dir;
  for (const Case c : {Case{"shared-string table", true}, Case{"inline strings only", false}}) {
    SCOPED_TRACE(c.label);
    const fs::path input = dir.path(std::string(c.table ? "t" : "i") + ".xlsx");
    write_package(
        input,
        workbook({worksheet(first_rows + (c.table ? shared_rows : "")),
                  worksheet(second_rows + (c.table ? second_shared : ""))},
                 c.table ? std::optional<std::vector<std::string>>({"Ann", "Bob", " ", "keep"})
                         : std::nullopt));
    SheetZones first("s1");
    first.add(0, "z1", 2, 2, 1048576, 2);
    first.add(1, "z2", 2, 3, 1048576, 3);
    first.finish();
    const std::map<std::string, SheetZones> zones = {{"s1", first},
                                                     {"s2", zone("s2", 2, 2, 1048576, 2)}};
    // Each pass opens the workbook afresh and has its own source. Decisions remembered from the
    // first pass would otherwise turn the second one's questions into repeats.
    auto pass = [&](bool decisions_only) {
      auto sf = open_workbook(input);
      auto contexts = contexts_of(*sf, zones);
      TracingSource source;
      XlsxWriteOptions options;
      options.decisions_only = decisions_only;
      const fs::path out = dir.path(std::string(c.table ? "t" : "i") +
                                    (decisions_only ? "-decided.xlsx" : "-written.xlsx"));
      write_xlsx(*sf, contexts, source, out, options);
      // Deciding alone must not create the output file, although it is given a path.
      EXPECT_EQ(fs::exists(out), !decisions_only);
      return source.trace;
    };
    const std::vector<std::string> written = pass(false);
    const std::vector<std::string> decided = pass(true);
    EXPECT_EQ(decided, written);
    // The workbook does take every road: new values, kept ones, repeats of
    // both, and a repeat on the second sheet of a value the first decided.
    EXPECT_GE(std::count_if(written.begin(), written.end(),
                            [](const std::string& t) { return t.starts_with("ask "); }),
              8);
    EXPECT_NE(std::find(written.begin(), written.end(), "repeat z2 kept"), written.end());
    EXPECT_NE(std::find(written.begin(), written.end(), "repeat z1 replaced"), written.end());
    // The first sheet asked about 5 for z1 at B3, so the same value in B2 of the second sheet must
    // come as a repeat.
    EXPECT_EQ(std::find(written.begin(), written.end(), "ask z1 s2!2,2 5"), written.end());
  }
}

TEST(PackageWriterTest, FailuresLeaveNoOutput) {
  morva::testing::ScratchDir dir;
  // The table has one string, so index 9 in A1 is out of range. B1 and C1 hold the numbers for
  // which the source will return a boolean and a time.
  write_package(dir.path() / "book.xlsx",
                workbook({worksheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>9</v></c>"
                                    "<c r=\"B1\"><v>1</v></c><c r=\"C1\"><v>2</v></c></row>")},
                         std::vector<std::string>{"a"}));
  auto sf = open_workbook(dir.path() / "book.xlsx");
  TableSource source;
  source.fakes["1"] = Value(true, ValueKind::BOOLEAN);
  source.fakes["2"] = Value(base::Time{6, 0, 0, 0}, ValueKind::TIME);
  std::filesystem::create_directory(dir.path() / "taken");
  // The temporary stream closes at the end of this statement, so the text is on disk before any
  // write is tried.
  std::ofstream(dir.path() / "taken" / "out.xlsx") << "mine";

  struct Case {
    const char* name;
    SheetZones zones;
    fs::path out;
    ErrorCode code;
    const char* reason;
    const char* part;
  };
  // Each of the first three zones covers a single cell, which picks the failure. The boolean and
  // time cases also show that the bad index in A1 does no harm while A1 is outside the zone.
  const Case cases[] = {
      {"bad index", zone("s1", 1, 1, 1, 1), dir.path() / "a.xlsx", ErrorCode::FILE_CORRUPT,
       "bad_shared_string_index", "worksheet"},
      {"boolean fake", zone("s1", 1, 2, 1, 2), dir.path() / "b.xlsx", ErrorCode::INTERNAL,
       "bool_fake", NO_PART},
      {"time fake", zone("s1", 1, 3, 1, 3), dir.path() / "c.xlsx", ErrorCode::INTERNAL,
       "unsupported_fake", NO_PART},
      {"no such folder", SheetZones("s1"), dir.path() / "missing" / "d.xlsx",
       ErrorCode::WRITE_FAILED, "zip_write", NO_PART},
      {"existing output", SheetZones("s1"), dir.path() / "taken" / "out.xlsx",
       ErrorCode::WRITE_FAILED, "output_exists", NO_PART},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto contexts = contexts_of(*sf, {{"s1", c.zones}});
    EXPECT_MORVA_ERROR(write_xlsx(*sf, contexts, source, c.out), c.code, c.reason, c.part);
    // Only the reason (and the part) travel: never a path or a system message.
    auto e = morva::testing::thrown_error([&] { write_xlsx(*sf, contexts, source, c.out); });
    ASSERT_TRUE(e.has_value());
    // The parameters are the reason and, where there is one, the part: two for the bad index, one
    // for the other cases.
    EXPECT_EQ(e->params().size(), c.part ? 2u : 1u);
  }
  // These three fail while cells are being rewritten, after writing may have begun, so a partial
  // file must not stay behind.
  for (const char* gone : {"a.xlsx", "b.xlsx", "c.xlsx"}) {
    EXPECT_FALSE(fs::exists(dir.path() / gone)) << gone;
  }
  EXPECT_EQ(morva::testing::read_file(dir.path() / "taken" / "out.xlsx"), "mine");
}

// The name is built by putting a _rels folder beside the part and adding .rels to its file name. A
// part at the root, such as a.xml, must not get a leading slash.
TEST(PackageWriterTest, RelationshipsPartNames) {
  EXPECT_EQ(rels_part("xl/workbook.xml"), "xl/_rels/workbook.xml.rels");
  EXPECT_EQ(rels_part("a.xml"), "_rels/a.xml.rels");
  EXPECT_EQ(rels_part("xl/worksheets/sheet1.xml"), "xl/worksheets/_rels/sheet1.xml.rels");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx

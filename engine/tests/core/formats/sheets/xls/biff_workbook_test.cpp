/*
 * Checks the reader of BIFF workbook streams from two sides. Fixture files are opened whole and
 * compared, sheet by sheet and cell by cell, with JSON dumps of what xlrd reads; other streams are
 * assembled record by record with StreamBuilder and passed to from_stream, skipping the compound
 * file around them. Opening handles the globals (sheet list, formats, shared strings), while a
 * sheet's own records are read when sheet() is called, so the malformed cases note at which of the
 * two steps they must fail. Hand-built streams depend on call order, since set_offset writes the
 * current stream length into an earlier BOUNDSHEET.
 */
#include "morva/core/formats/sheets/xls/biff_workbook.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <tuple>

#include "morva/core/errors.hpp"
#include "tests/core/formats/sheets/xls/biff_test_streams.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets::xls {
namespace MORVA_TEST_FILE {

using test::Bytes;
using test::cell_head;
using test::StreamBuilder;

using morva::testing::read_bytes;

std::filesystem::path fixture(std::string_view name) {
  return morva::testing::fixture("core/formats/office", name);
}

// ---- every fixture reads as xlrd reads it ----------------------------------

class BiffFixtureTest : public ::testing::TestWithParam<const char*> {};

// The cell lists are compared by index, so the reader must return the same cells as the dump in
// the same order, not just the same set.
TEST_P(BiffFixtureTest, MatchesXlrd) {
  std::string name = GetParam();
  auto bytes = read_bytes(fixture(name));
  ASSERT_FALSE(bytes.empty());
  std::ifstream js(fixture(name + ".json"));
  nlohmann::json expected = nlohmann::json::parse(js);

  BiffWorkbook wb = BiffWorkbook::open(bytes);
  // xlrd writes BIFF8 as 80 and older versions as 70 or 50, while the reader knows only 8 and 5,
  // so a dump saying 70 expects 5.
  EXPECT_EQ(wb.biff_version(), expected["biff_version"].get<int>() >= 80 ? 8 : 5);
  EXPECT_EQ(wb.date1904(), expected["datemode"].get<int>() == 1);
  EXPECT_EQ(wb.codepage(), expected["codepage"].get<int>());
  ASSERT_EQ(wb.sheets().size(), expected["sheets"].size());

  for (std::size_t s = 0; s < wb.sheets().size(); ++s) {
    SCOPED_TRACE("sheet " + std::to_string(s));
    const auto& xs = expected["sheets"][s];
    EXPECT_EQ(wb.sheets()[s].name, xs["name"].get<std::string>());
    EXPECT_EQ(static_cast<int>(wb.sheets()[s].visibility), xs["visibility"].get<int>());

    BiffSheet sheet = wb.sheet(s);
    std::vector<BiffRange> merged;
    for (const auto& m : xs["merged"]) {  // xlrd: rlo, rhi, clo, chi, upper ends excluded
      // BiffRange includes its last row and column, so the dump's upper ends drop by one: rows 1
      // to 3 exclusive become 1 to 2.
      merged.push_back({m[0].get<std::uint32_t>(), m[1].get<std::uint32_t>() - 1,
                        m[2].get<std::uint16_t>(),
                        static_cast<std::uint16_t>(m[3].get<int>() - 1)});
    }
    EXPECT_EQ(sheet.merged(), merged);

    // Must be an ASSERT: the loop below indexes both lists with the same i.
    ASSERT_EQ(sheet.cells().size(), xs["cells"].size());
    for (std::size_t i = 0; i < sheet.cells().size(); ++i) {
      const BiffCell& c = sheet.cells()[i];
      const auto& x = xs["cells"][i];
      SCOPED_TRACE("cell " + std::to_string(c.row) + "," + std::to_string(c.col));
      EXPECT_EQ(c.row, x["row"].get<std::uint32_t>());
      EXPECT_EQ(c.col, x["col"].get<std::uint16_t>());
      std::string type = x["type"];
      if (type == "text") {
        ASSERT_EQ(c.type, BiffCellType::TEXT);
        EXPECT_EQ(sheet.text(c), x["value"].get<std::string>());
      } else if (type == "number" || type == "date") {
        ASSERT_EQ(c.type, BiffCellType::NUMBER);
        // The dump keeps numbers as strings and strtod turns them back into doubles, so the
        // comparison can be exact, with no tolerance.
        EXPECT_EQ(c.number, std::strtod(x["value"].get<std::string>().c_str(), nullptr));
      } else if (type == "boolean") {
        ASSERT_EQ(c.type, BiffCellType::BOOLEAN);
        EXPECT_EQ(c.code != 0, x["value"].get<bool>());
      } else {
        // Whatever is not text, number, date or boolean in the dump is taken as an error cell, so
        // a new type in a dump would fail here.
        ASSERT_EQ(c.type, BiffCellType::ERROR);
        EXPECT_EQ(c.code, x["value"].get<int>());
        EXPECT_EQ(biff_error_text(c.code), x["text"].get<std::string>());
      }
    }
  }
}

// Each name needs a twin with ".json" appended in the same directory, because the test builds that
// path from the parameter.
INSTANTIATE_TEST_SUITE_P(Fixtures, BiffFixtureTest,
                         ::testing::Values("types.xls", "date1904.xls", "sheets.xls", "bigsst.xls",
                                           "cyrillic.xls", "cp932.xls", "cp936.xls"));

TEST(BiffWorkbook, UsedRangeAndFormats) {
  BiffWorkbook wb = BiffWorkbook::open(read_bytes(fixture("types.xls")));
  BiffSheet sheet = wb.sheet(0);
  ASSERT_TRUE(sheet.used_range().has_value());
  // The range reads first row, last row, first column, last column, zero-based with both ends
  // included.
  EXPECT_EQ(*sheet.used_range(), (BiffRange{0, 7, 0, 5}));
  // The date cell's format is a code the workbook defines.
  const BiffCell& date = sheet.cells()[10];
  // The date cell is picked by its place in the list; this check catches a fixture change that
  // puts a cell of another row there.
  ASSERT_EQ(date.row, 2u);
  ASSERT_LT(date.xf, wb.xf_formats().size());
  // A format is found in two steps: the cell's xf is an index into xf_formats, and the number
  // stored there is the key into format_codes.
  auto code = wb.format_codes().find(wb.xf_formats()[date.xf]);
  ASSERT_NE(code, wb.format_codes().end());
  EXPECT_EQ(code->second, "YYYY-MM-DD");

  BiffWorkbook sheets = BiffWorkbook::open(read_bytes(fixture("sheets.xls")));
  // A sheet without cells has no used range at all, which keeps it apart from a sheet whose only
  // cell is at 0,0.
  BiffSheet empty = sheets.sheet(3);
  EXPECT_TRUE(empty.cells().empty());
  EXPECT_FALSE(empty.used_range().has_value());
  // A bad sheet index is the caller's mistake, so it is reported as INTERNAL and not as a corrupt
  // file.
  EXPECT_MORVA_ERROR(sheets.sheet(4), ErrorCode::INTERNAL, "no_such_sheet");
}

// ---- record layouts no fixture program writes ------------------------------

TEST(BiffWorkbook, Biff5WithCodePage) {
  StreamBuilder b;
  b.bof(0x0500, 0x0005);
  b.rec(0x0042, Bytes().u16(1251));
  b.rec(0x0022, Bytes().u16(1));
  // BIFF5 strings are a length and then bytes in the workbook's code page, without the flags byte
  // that BIFF8 puts between them.
  b.rec(0x041E, Bytes().u16(164).u8(10).raw("dd/mm/yyyy"));
  b.rec(0x00E0, Bytes().u16(0).u16(0).u32(0).u32(0).u32(0).u16(0));
  // The second field of an XF is its format number, so cells with xf 1 use the custom format 164
  // defined above.
  b.rec(0x00E0, Bytes().u16(0).u16(164).u32(0).u32(0).u32(0).u16(0));
  std::size_t at = b.boundsheet5("\xcb\xe8\xf1\xf2", 1);  // "Лист" in cp1251
  b.eof();
  // Has to come directly before the sheet's BOF: it stores the stream length at this moment as the
  // sheet's offset.
  b.set_offset(at);
  b.bof(0x0500, 0x0010);
  b.rec(0x0204, cell_head(0, 0).u16(6).raw("\xcf\xf0\xe8\xe2\xe5\xf2"));  // "Привет"
  // The low two bits of an RK are flags and the value sits above them: 0x02 marks an integer, 0x01
  // a value to divide by 100. Here 45306 is shifted left by two and flagged as an integer.
  b.rec(0x027E, cell_head(0, 1, 1).u32((45306u << 2) | 0x02));            // integer RK
  // One MULRK record gives several cells of a row. The head supplies row, first column and the
  // first xf, and the next u16(0) is the second cell's xf. 1234 with both flags set reads as 1234
  // / 100 = 12.34; 0x3FF80000 has both flags clear, so it is the upper half of a double, 1.5.
  b.rec(0x00BD, cell_head(1, 0)
                    .u32((1234u << 2) | 0x03)  // 12.34: integer, hundredths
                    .u16(0)
                    .u32(0x3FF80000u)  // 1.5: the top bits of a double
                    .u16(2));          // last column
  Bytes formula = cell_head(2, 0);
  // The eight result bytes end in 0xFFFF, which says the result is not a number; a first byte of 0
  // says it is text held in the STRING record that follows.
  formula.u8(0).u8(0).u8(0).u8(0).u8(0).u8(0).u16(0xFFFF).u16(0).u32(0).u16(0);
  b.rec(0x0006, formula);
  b.rec(0x0207, Bytes().u16(3).raw("\xe4\xe0!"));  // "да!"
  b.eof();

  BiffWorkbook wb = BiffWorkbook::from_stream(b.get());
  EXPECT_EQ(wb.biff_version(), 5);
  EXPECT_EQ(wb.codepage(), 1251);
  EXPECT_TRUE(wb.date1904());
  ASSERT_EQ(wb.sheets().size(), 1u);
  EXPECT_EQ(wb.sheets()[0].name, "Лист");
  EXPECT_EQ(wb.sheets()[0].visibility, SheetVisibility::HIDDEN);
  EXPECT_EQ(wb.format_codes().at(164), "dd/mm/yyyy");
  EXPECT_EQ(wb.xf_formats(), (std::vector<std::uint16_t>{0, 164}));

  BiffSheet sheet = wb.sheet(0);
  const auto& cells = sheet.cells();
  // Five cells from four cell records, as the MULRK yields two; the STRING record fills in the
  // formula's cell and adds none.
  ASSERT_EQ(cells.size(), 5u);
  EXPECT_EQ(sheet.text(cells[0]), "Привет");
  EXPECT_EQ(cells[1].number, 45306.0);
  EXPECT_EQ(cells[1].xf, 1);
  EXPECT_EQ(cells[2].number, 12.34);
  EXPECT_EQ(cells[3].number, 1.5);
  EXPECT_EQ(cells[3].col, 1);
  EXPECT_EQ(cells[4].type, BiffCellType::TEXT);
  EXPECT_EQ(sheet.text(cells[4]), "да!");
}

TEST(BiffWorkbook, SharedStringsCutAtContinueBoundaries) {
  StreamBuilder b;
  b.bof(0x0600, 0x0005);
  std::size_t at = b.boundsheet8("S");
  // Three strings: the first cut inside its characters, going on as UTF-16;
  // the second with formatting runs and phonetic data cut between them; the
  // third whole in the last record.
  Bytes sst;
  sst.u32(3).u32(3);
  sst.u16(6).u8(0x00).raw("abc");  // 3 of 6 compressed characters
  // The record ends here although the string announces six characters, so the reader must carry
  // the remaining three into the CONTINUE record.
  b.rec(0x00FC, sst);
  Bytes c1;
  // A CONTINUE that resumes inside characters opens with a fresh flags byte; 0x01 switches the
  // last three characters to 16-bit units, so one string mixes both widths.
  c1.u8(0x01).u16(0x0416).u16(0x0436).u16(0xD83D);  // Ж ж and a high surrogate
  // Flags 0x0C announce one formatting run of four bytes and three phonetic bytes. Both follow the
  // characters and must be skipped to find the next string.
  c1.u16(2).u8(0x0C).u16(1).u32(3).raw("xy");       // rich + ext string "xy"
  c1.u32(0xAABBCCDD);                               // its one run
  b.rec(0x003C, c1);
  Bytes c2;
  // This cut falls outside the characters, so no flags byte precedes the data. Taking "p" for one
  // would shift everything after it and lose "end".
  c2.raw("ph!").str16("end");  // the 3 phonetic bytes, then the last string
  b.rec(0x003C, c2);
  b.eof();
  b.set_offset(at);
  b.bof(0x0600, 0x0010);
  for (std::uint16_t i = 0; i < 3; ++i) b.rec(0x00FD, cell_head(i, 0).u32(i));
  b.eof();

  BiffWorkbook wb = BiffWorkbook::from_stream(b.get());
  BiffSheet sheet = wb.sheet(0);
  ASSERT_EQ(sheet.cells().size(), 3u);
  // The high surrogate is the string's sixth and last unit, so it has no partner and decodes to
  // U+FFFD.
  EXPECT_EQ(sheet.text(sheet.cells()[0]), "abcЖж\xEF\xBF\xBD");
  EXPECT_EQ(sheet.text(sheet.cells()[1]), "xy");
  EXPECT_EQ(sheet.text(sheet.cells()[2]), "end");
}

TEST(BiffWorkbook, FormulaResultsOrderAndNestedSubstreams) {
  StreamBuilder b;
  b.bof(0x0600, 0x0005);
  std::size_t at = b.boundsheet8("S");
  b.eof();
  b.set_offset(at);
  b.bof(0x0600, 0x0010);
  // Builds a formula whose result is not a number: byte 0 of the result is the kind (0 text, 1
  // boolean, 2 error, 3 empty text) and byte 2 the boolean or error code.
  auto formula = [](std::uint16_t row, std::uint16_t col, std::uint8_t kind, std::uint8_t v) {
    Bytes f = cell_head(row, col);
    f.u8(kind).u8(0).u8(v).u8(0).u8(0).u8(0).u16(0xFFFF).u16(0).u32(0).u16(0);
    return f;
  };
  // Rows 3, 1 and 0 are written in that order, though the cells are expected sorted by row and
  // column.
  b.rec(0x0006, formula(3, 0, 1, 1));     // boolean true
  b.rec(0x0006, formula(3, 1, 2, 0x07));  // #DIV/0!
  b.rec(0x0006, formula(3, 2, 3, 0));     // the empty text
  b.rec(0x0006, formula(1, 0, 0, 0));     // text whose STRING never comes
  b.rec(0x0203, cell_head(0, 4).f64(2.5));
  b.rec(0x0203, cell_head(0, 4).f64(7.0));  // same position: the later record wins
  b.bof(0x0600, 0x0020);                    // an embedded chart, skipped whole
  // Position 9,9 belongs to the chart. Its EOF must close only the chart, or the merged range
  // after it would be lost.
  b.rec(0x0203, cell_head(9, 9).f64(1.0));
  b.eof();
  b.rec(0x00E5, Bytes().u16(1).u16(1).u16(2).u16(1).u16(2));
  b.eof();

  BiffWorkbook wb = BiffWorkbook::from_stream(b.get());
  BiffSheet sheet = wb.sheet(0);
  const auto& c = sheet.cells();
  // Two records share 0,4 and the chart's number is left out, so seven cell records give five
  // cells.
  ASSERT_EQ(c.size(), 5u);
  EXPECT_EQ(std::tie(c[0].row, c[0].col), std::make_tuple(0u, std::uint16_t{4}));
  EXPECT_EQ(c[0].number, 7.0);
  EXPECT_EQ(c[1].row, 1u);
  EXPECT_EQ(sheet.text(c[1]), "");
  EXPECT_EQ(c[2].type, BiffCellType::BOOLEAN);
  EXPECT_EQ(c[2].code, 1);
  EXPECT_EQ(c[3].type, BiffCellType::ERROR);
  EXPECT_EQ(biff_error_text(c[3].code), "#DIV/0!");
  EXPECT_EQ(c[4].type, BiffCellType::TEXT);
  // The chart's cell would have stretched this range to row 9 and column 9.
  EXPECT_EQ(*sheet.used_range(), (BiffRange{0, 3, 0, 4}));
  EXPECT_EQ(sheet.merged(), (std::vector<BiffRange>{{1, 2, 1, 2}}));
}

// One damaged stream and the error it must give.
struct BadStream {
  const char* name;
  std::vector<std::uint8_t> stream;
  ErrorCode code;
  const char* reason;
  bool on_sheet;  // the failure comes when the sheet is read
};

std::vector<BadStream> bad_streams() {
  std::vector<BadStream> out;
  out.push_back({"empty", {}, ErrorCode::FILE_CORRUPT, "bad_xls", false});
  out.push_back(
      {"not_bof", StreamBuilder().eof().get(), ErrorCode::FILE_CORRUPT, "bad_xls", false});
  // 0x0409 is the BOF of BIFF4: a known but older layout, so it is called unsupported, not
  // corrupt.
  out.push_back({"biff4", StreamBuilder().rec(0x0409, Bytes().u16(0).u16(0x10)).get(),
                 ErrorCode::UNSUPPORTED_FORMAT, "old_xls", false});
  {
    StreamBuilder b;
    // The globals stop after FILEPASS without an EOF; encryption must be reported ahead of the
    // missing end.
    b.bof(0x0600, 0x0005).rec(0x002F, Bytes().u16(1));
    out.push_back({"filepass", b.get(), ErrorCode::FILE_ENCRYPTED, "", false});
  }
  {
    std::vector<std::uint8_t> cut = StreamBuilder().bof(0x0600, 0x0005).get();
    // The BOF takes 4 header and 16 payload bytes; dropping 3 leaves 13 of the 16 the header
    // promises.
    cut.resize(cut.size() - 3);
    out.push_back({"cut_record", cut, ErrorCode::FILE_CORRUPT, "bad_xls", false});
  }
  // Writes valid globals with one sheet and one shared string, then lets the body append the
  // sheet. With place false the sheet's offset stays 0.
  auto with_sheet = [](const std::function<void(StreamBuilder&)>& body, bool place = true) {
    StreamBuilder b;
    b.bof(0x0600, 0x0005);
    b.rec(0x00FC, Bytes().u32(1).u32(1).str16("only"));
    std::size_t at = b.boundsheet8("S");
    b.eof();
    if (place) b.set_offset(at);
    body(b);
    return b.get();
  };
  out.push_back({"sst_index", with_sheet([](StreamBuilder& b) {
                   // The shared string table has one entry, so index 1 is just past its end.
                   b.bof(0x0600, 0x0010).rec(0x00FD, cell_head(0, 0).u32(1)).eof();
                 }),
                 ErrorCode::FILE_CORRUPT, "bad_xls", true});
  out.push_back({"wide_column", with_sheet([](StreamBuilder& b) {
                   b.bof(0x0600, 0x0010).rec(0x0203, cell_head(0, 20000).f64(1)).eof();
                 }),
                 ErrorCode::FILE_CORRUPT, "bad_xls", true});
  out.push_back({"short_number", with_sheet([](StreamBuilder& b) {
                   // A NUMBER payload needs 14 bytes, six of head and eight of double; this one
                   // has 8.
                   b.bof(0x0600, 0x0010).rec(0x0203, cell_head(0, 0).u16(1)).eof();
                 }),
                 ErrorCode::FILE_CORRUPT, "bad_xls", true});
  out.push_back({"bad_merge", with_sheet([](StreamBuilder& b) {
                   // Two ranges are announced and only one is present.
                   b.bof(0x0600, 0x0010).rec(0x00E5, Bytes().u16(2).u16(0).u16(0).u16(0).u16(0));
                   b.eof();
                 }),
                 ErrorCode::FILE_CORRUPT, "bad_xls", true});
  out.push_back({"no_sheet_bof",
                 with_sheet([](StreamBuilder& b) { b.rec(0x0203, cell_head(0, 0).f64(1)).eof(); }),
                 ErrorCode::FILE_CORRUPT, "bad_xls", true});
  // An offset of 0 points at the globals' own BOF.
  out.push_back({"sheet_is_globals", with_sheet([](StreamBuilder& b) { b.eof(); }, false),
                 ErrorCode::FILE_CORRUPT, "bad_xls", true});
  out.push_back({"label_too_long", with_sheet([](StreamBuilder& b) {
                   // The label claims 50 characters and carries two.
                   b.bof(0x0600, 0x0010).rec(0x0204, cell_head(0, 0).u16(50).u8(0).raw("ab")).eof();
                 }),
                 ErrorCode::FILE_CORRUPT, "bad_xls", true});
  return out;
}

TEST(BiffWorkbook, MalformedStreams) {
  for (const BadStream& bad : bad_streams()) {
    SCOPED_TRACE(bad.name);
    EXPECT_MORVA_ERROR(
        [&] {
          BiffWorkbook wb = BiffWorkbook::from_stream(bad.stream);
          // Reached only when opening succeeded, so an entry whose globals are damaged fails here.
          // The ASSERT returns from the lambda alone, and the loop goes on to the next stream.
          ASSERT_TRUE(bad.on_sheet) << "opened";
          wb.sheet(0);
        }(),
        bad.code, bad.reason);
  }
}

TEST(BiffWorkbook, NotACompoundFile) {
  // Longer than the 512-byte header of a compound file, but without its signature.
  std::vector<std::uint8_t> junk(600, 0x41);
  EXPECT_MORVA_ERROR(BiffWorkbook::open(junk), ErrorCode::FILE_CORRUPT, "bad_cfb");
}

TEST(BiffWorkbook, EntryPrintsNoName) {
  // Sheet names are user data, so printing an entry may show its visibility but not its name.
  BiffSheetEntry e{"Secret payroll", SheetVisibility::VERY_HIDDEN, BiffSheetType::WORKSHEET, 0};
  std::ostringstream os;
  os << e;
  EXPECT_EQ(os.str().find("Secret"), std::string::npos);
  EXPECT_NE(os.str().find("veryHidden"), std::string::npos);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xls

namespace morva::core::formats::sheets::xls {
namespace MORVA_TEST_FILE {

// Protected workbooks of the decryption tests (password "Secret-Pass1"): read
// with the password they give the very cells of their plain twin.
TEST(BiffWorkbook, ProtectedWorkbooks) {
  for (const char* name : {"rc4", "rc4_cryptoapi"}) {
    SCOPED_TRACE(name);
    auto encrypted = read_bytes(fixture(std::string(name) + ".xls"));
    BiffWorkbook plain =
        BiffWorkbook::open(read_bytes(fixture(std::string(name) + ".decrypted.xls")));
    BiffWorkbook wb = BiffWorkbook::open(encrypted, "Secret-Pass1");
    ASSERT_EQ(wb.sheets().size(), plain.sheets().size());
    // Without these two checks an empty result on both sides would let the loops below pass
    // without comparing anything.
    ASSERT_FALSE(wb.sheets().empty());
    EXPECT_FALSE(wb.sheet(0).cells().empty());
    for (std::size_t s = 0; s < wb.sheets().size(); ++s) {
      EXPECT_EQ(wb.sheets()[s].name, plain.sheets()[s].name);
      BiffSheet a = wb.sheet(s);
      BiffSheet b = plain.sheet(s);
      ASSERT_EQ(a.cells().size(), b.cells().size());
      for (std::size_t i = 0; i < a.cells().size(); ++i) {
        EXPECT_EQ(a.text(a.cells()[i]), b.text(b.cells()[i]));
        EXPECT_EQ(a.cells()[i].number, b.cells()[i].number);
      }
    }
    // A missing password and a wrong one give different codes, so a caller can tell whether to ask
    // for the first time or again.
    EXPECT_MORVA_ERROR(BiffWorkbook::open(encrypted), ErrorCode::FILE_ENCRYPTED, "");
    EXPECT_MORVA_ERROR(BiffWorkbook::open(encrypted, "wrong"), ErrorCode::BAD_PASSWORD, "");
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xls

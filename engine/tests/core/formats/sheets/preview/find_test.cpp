/*
 * Searches small sheets for a text and compares the cells found, over worksheets, a legacy
 * workbook and a delimited file. Worksheet XML is built in memory and searched in two ways:
 * streamed in chunks through hits_of, and through a page index in indexed_hits. Both must agree
 * with a run that tokenizes every cell, whatever the chunk or block size, because the shortcuts
 * that skip segments may save work but not lose a match. The query's own tests and the byte-level
 * checks are also tried alone, on short strings.
 */
#include "morva/core/formats/sheets/preview/find.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "morva/core/formats/sheets/xls/values.hpp"
#include "tests/core/formats/sheets/preview/preview_support.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets {
namespace MORVA_TEST_FILE {

using testing::sheet_xml;
using testing::strings;

// Runs the streamed search over one part and returns its hits. The shared strings that match are
// worked out first and passed in, so a cell can be judged by its index. If the search throws, the
// hits gathered so far are lost with the local result; a test that needs them has to call the
// search itself.
std::vector<FindHit> hits_of(const std::string& part, const std::vector<std::string>& table,
                             const TextQuery& query, std::size_t chunk = 0,
                             CancelToken* cancel = nullptr) {
  const auto sst = strings(table);
  const xlsx::Styles styles = testing::grid_styles();
  FindResult out;
  io::StringSource src(part);
  find_xlsx_source(src, "s1", WorkbookTexts{sst, styles, false}, query, out, cancel,
                   matching_shared_strings(sst, query), chunk);
  return out.hits();
}

// Rows and columns count from 1, so at(1, 2) is B1. The sheet id is the one both helpers pass to
// the search.
FindHit at(std::int64_t row, std::int64_t col) {
  return FindHit{"s1", row, col};
}

// Rows 2 to 899 that match nothing.
std::string numbered_pad() {
  std::string rows;
  // These rows carry no number of their own and take it from their position after row 1. Their
  // shared string is index 1, which must not match the query of the test using them.
  for (int r = 2; r < 900; ++r) rows += "<row><c t=\"s\"><v>1</v></c></row>";
  return rows;
}

TEST(FindXlsx, WhatIsComparedByStoredType) {
  // A1 and B1 both read "abc", but A1 is a formula's cached text and B1 a shared string, so a
  // query without a digit finds only B1. In D1, style 1 shows the serial 45000 as a date, 15 March
  // 2023, which is why "2023" finds it.
  const std::string rows =
      "<row r=\"1\"><c r=\"A1\" t=\"str\"><f>X</f><v>abc</v></c><c r=\"B1\" t=\"s\"><v>0</v></c>"
      "<c r=\"C1\" t=\"e\"><v>#N/A</v></c><c r=\"D1\" s=\"1\"><v>45000</v></c>"
      "<c r=\"E1\" t=\"b\"><v>1</v></c></row>";
  const std::vector<std::string> table = {"abc"};
  const struct {
    const char* text;
    std::vector<FindHit> hits;
  } cases[] = {
      {"abc", {at(1, 2)}},   // a cached formula text is no string cell
      {"#N/A", {}},          // no digit: error cells are never compared
      {"2023", {at(1, 4)}},  // a date by its display text
      {"true", {at(1, 5)}},  // a boolean word
      {"#DIV/0!", {}},       // a digit: compared, and nothing matches
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hits_of(sheet_xml(rows), table, TextQuery(c.text)), c.hits) << c.text;
  }
  // Here the text cell has no formula and the query holds a digit, and the cell is found.
  EXPECT_EQ(hits_of(sheet_xml("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>x1</v></c></row>"), {},
                    TextQuery("x1")),
            std::vector<FindHit>{at(1, 1)});
}

TEST(FindXlsx, PrefilterNeverHidesAMatch) {
  // Each case: a cell that only a tokenized read finds, in a segment that
  // a byte search for the query text would pass over.
  const std::string pad = "<row><c t=\"s\"><v>1</v></c></row>";
  const struct {
    const char* name;
    std::string row;
    const char* query;
  } cases[] = {
      {"rich text runs",
       "<row><c t=\"inlineStr\"><is><r><t>Ros</t></r><r><t>si</t></r></is></c></row>", "rossi"},
      {"leading zeros", "<row><c t=\"s\"><v>000</v></c></row>", "abc"},
      {"blanks", "<row><c t=\"s\"><v> 0 </v></c></row>", "abc"},
      {"character reference", "<row><c t=\"inlineStr\"><is><t>&#97;bc</t></is></c></row>", "abc"},
      {"plain", "<row><c t=\"inlineStr\"><is><t>xABCx</t></is></c></row>", "abc"},
  };
  for (const auto& c : cases) {
    // The pad row is 32 bytes long, so a 256-byte chunk spans about eight of them and the 50 on
    // each side fill several chunks. With no row numbers in the XML, the hit is at row 51 only if
    // the 50 rows before it were counted.
    std::string rows;
    for (int i = 0; i < 50; ++i) rows += pad;
    rows += c.row;
    for (int i = 0; i < 50; ++i) rows += pad;
    // Small chunks, so that most segments are skipped by the prefilter.
    EXPECT_EQ(hits_of(sheet_xml(rows), {"abc", "zzz"}, TextQuery(c.query), 256),
              std::vector<FindHit>{at(51, 1)})
        << c.name;
  }
}

TEST(FindXlsx, SkippedSegmentsStillCountTheirRows) {
  std::string rows;
  // Each turn adds two rows, one of them a self-closed empty one, so the matching row is number
  // 401. A count that missed the empty form would report 201.
  for (int i = 0; i < 200; ++i) rows += "<row><c t=\"s\"><v>1</v></c></row><row/>";
  rows += "<row><c t=\"s\"><v>0</v></c><c t=\"s\"><v>0</v></c></row>";
  CancelToken cancel;
  EXPECT_EQ(hits_of(sheet_xml(rows), {"needle", "hay"}, TextQuery("needle"), 128, &cancel),
            (std::vector<FindHit>{at(401, 1), at(401, 2)}));
  EXPECT_GT(cancel.items(), 1);
}

TEST(FindXlsx, CancelledSearchStops) {
  CancelToken cancel;
  // Cancelling before the search starts keeps the test free of timing: the first check of the
  // token has to throw.
  cancel.cancel();
  EXPECT_MORVA_ERROR(hits_of(sheet_xml("<row><c t=\"s\"><v>1</v></c></row>"), {"a", "b"},
                             TextQuery("a"), 0, &cancel),
                     ErrorCode::CANCELLED, "", morva::testing::NO_PART);
}

// A built worksheet with the shapes real sheets have: shared and inline
// strings, rows with and without "r", cells numbered out of order, numbers,
// dates, a cached formula text and a stored value that reads as no number.
std::string built_rows() {
  // B1 is stored ahead of A1, so columns must come from the cell references and not from the order
  // in the XML.
  std::string rows =
      "<row r=\"1\"><c r=\"B1\" t=\"s\"><v>0</v></c><c r=\"A1\" t=\"inlineStr\"><is><t>Rossi "
      "Anna 12</t></is></c></row>";
  for (int r = 2; r < 300; ++r) {
    const std::string n = std::to_string(r);
    // Every third row leaves out its number and must follow on from the row before it, as row 3
    // does from row 2.
    rows += r % 3 == 0 ? "<row>" : "<row r=\"" + n + "\">";
    // r % 4 + 1 stays within 1 to 4, so these filler cells never point at string 0 or 5, which the
    // queries look for. The serials start at 44002 in June 2020 and pass into 2021 after row 196.
    rows += "<c t=\"s\"><v>" + std::to_string(r % 4 + 1) + "</v></c><c s=\"1\"><v>" +
            std::to_string(44000 + r) + "</v></c><c><v>" + n + ".25</v></c>";
    // Three cells come before this one, so the extra cells of rows 150 to 152 stand in column 4.
    if (r == 150) rows += "<c t=\"str\"><f>A1</f><v>rossi anna 12</v></c>";
    if (r == 151) rows += "<c><v>Rossi Anna 12</v></c>";
    if (r == 152) rows += "<c t=\"inlineStr\"><is><r><t>Hay</t></r><r><t>stack</t></r></is></c>";
    // The column steps back from E to C, and C already holds the row's number cell.
    if (r == 160) rows += "<c r=\"E160\" t=\"s\"><v>5</v></c><c r=\"C160\" t=\"s\"><v>0</v></c>";
    rows += "</row>";
  }
  rows += "<row r=\"300\"><c r=\"J300\" t=\"inlineStr\"><is><t>  Needle  </t></is></c></row>";
  return rows;
}

// String 5 is used by E160 alone and its text is nowhere in the sheet XML, so only the index in
// that cell can lead to it.
const std::vector<std::string> kBuiltTable = {
    "needle in a sheet", "alpha", "beta", "gamma", "delta", "only shared"};

// Builds the page index first and then searches that instead of the source. The total is handed
// out separately because the hit list is capped while the total counts every match.
std::vector<FindHit> indexed_hits(const std::string& part, const std::vector<std::string>& table,
                                  const TextQuery& query, std::size_t block,
                                  std::int64_t* total = nullptr) {
  const auto sst = strings(table);
  const xlsx::Styles styles = testing::grid_styles();
  io::StringSource src(part);
  const auto index = index_pages(src, nullptr, std::size_t{1} << 30, block);
  FindResult out;
  find_xlsx_indexed(*index, "s1", WorkbookTexts{sst, styles, false}, query, out, nullptr,
                    matching_shared_strings(sst, query));
  if (total != nullptr) *total = out.total();
  return out.hits();
}

TEST(FindXlsx, IndexedAndStreamedFindTheSame) {
  const std::string part = sheet_xml(built_rows());
  // The flags after the text are, in order, match case, whole word and whole cell, as the case
  // names show.
  const struct {
    const char* name;
    TextQuery query;
  } cases[] = {
      {"case variant", TextQuery("NEEDLE")},
      {"whole cell with blanks", TextQuery(" needle ", false, false, true)},
      {"match case misses", TextQuery("needle", true)},
      {"first row, shared", TextQuery("in a sheet")},
      {"last row, inline", TextQuery("Needle", true)},
      {"only in a shared string", TextQuery("only shared")},
      {"inline string with digits", TextQuery("Rossi Anna 12")},
      {"rich text runs", TextQuery("haystack")},
      {"a date", TextQuery("2020-")},
      {"a number", TextQuery("7.25")},
      {"a boolean word", TextQuery("true")},
      {"whole word", TextQuery("anna", false, true)},
      {"no match", TextQuery("nowhere")},
      {"no match with a digit", TextQuery("nowhere 7")},
  };
  for (const auto& c : cases) {
    // One chunk tokenizes every cell: the answer without any shortcut.
    const std::vector<FindHit> whole = hits_of(part, kBuiltTable, c.query);
    EXPECT_EQ(hits_of(part, kBuiltTable, c.query, 200), whole) << c.name;
    // 64 bytes is less than any row of this sheet, which runs to at least 75, while 700 holds
    // several rows. The block size must not change the answer.
    for (const std::size_t block : {std::size_t{64}, std::size_t{700}, PAGE_BLOCK}) {
      EXPECT_EQ(indexed_hits(part, kBuiltTable, c.query, block), whole) << c.name << " " << block;
    }
  }
  // Row 150 holds a cached formula text and row 151 a stored value that is no number. The digits
  // in the query let both be compared, unlike the digitless "abc" of the first test.
  EXPECT_EQ(hits_of(part, kBuiltTable, TextQuery("rossi anna 12")),
            (std::vector<FindHit>{at(1, 1), at(150, 4), at(151, 4)}));
  EXPECT_EQ(hits_of(part, kBuiltTable, TextQuery("only shared")),
            (std::vector<FindHit>{at(160, 5)}));
}

TEST(FindXlsx, IndexedFindKeepsTheFirstHitsAndCountsAll) {
  std::string rows;
  for (int r = 1; r <= 12'000; ++r) rows += "<row><c t=\"s\"><v>0</v></c></row>";
  const std::string part = sheet_xml(rows);
  std::int64_t total = 0;
  const auto hits = indexed_hits(part, {"x"}, TextQuery("x"), 4096, &total);
  EXPECT_EQ(hits, hits_of(part, {"x"}, TextQuery("x")));
  EXPECT_EQ(hits.size(), MAX_HITS);
  // Each row gives one hit, so the last one kept is at the row whose number equals the cap. The
  // 2,000 matches after it are still counted in the total.
  EXPECT_EQ(hits.back(), at(10'000, 1));
  EXPECT_EQ(total, 12'000);
}

TEST(FindXlsx, IndexedFindStopsOnCancelAndOnErrors) {
  const std::string part = sheet_xml(built_rows());
  const auto sst = strings(kBuiltTable);
  const xlsx::Styles styles = testing::grid_styles();
  io::StringSource src(part);
  // The index is built without the cancelled token, so the error below can come only from the
  // search.
  const auto index = index_pages(src, nullptr, std::size_t{1} << 30, 256);
  CancelToken cancel;
  cancel.cancel();
  FindResult out;
  const TextQuery query("needle");
  EXPECT_MORVA_ERROR(find_xlsx_indexed(*index, "s1", WorkbookTexts{sst, styles, false}, query, out,
                                       &cancel, matching_shared_strings(sst, query)),
                     ErrorCode::CANCELLED, "", morva::testing::NO_PART);

  // A cell beyond the sheet's columns, after a match: the match stays.
  const std::string bad = sheet_xml("<row r=\"1\"><c t=\"s\"><v>0</v></c></row>" + numbered_pad() +
                                    "<row r=\"900\"><c r=\"XFE900\" t=\"s\"><v>0</v></c></row>");
  // XFE is one column past XFD, the last a worksheet can have. The padding rows put that cell many
  // 256-byte blocks after the match in row 1. Building the index must still succeed, as the error
  // is expected from the search.
  io::StringSource bad_src(bad);
  const auto bad_index = index_pages(bad_src, nullptr, std::size_t{1} << 30, 256);
  // The result lives outside the call that throws, so the hit found before the bad cell can still
  // be read.
  FindResult partial;
  EXPECT_MORVA_ERROR(find_xlsx_indexed(*bad_index, "s1", WorkbookTexts{sst, styles, false}, query,
                                       partial, nullptr, matching_shared_strings(sst, query)),
                     ErrorCode::FILE_CORRUPT, "cell_out_of_range", morva::testing::NO_PART);
  EXPECT_EQ(partial.hits(), std::vector<FindHit>{at(1, 1)});
}

TEST(TextQuery, NeedsACharacterNoNumberShows) {
  EXPECT_TRUE(TextQuery("2024-01-05 10:00").could_match_only("0123456789-: "));
  EXPECT_TRUE(TextQuery("INF", false).could_match_only("inf"));
  EXPECT_FALSE(TextQuery("INF", true).could_match_only("inf"));
  // The folded query needs r, o, s and i besides the digits and blank; "o" is not in the set, so
  // one character is enough to rule the set out.
  EXPECT_FALSE(TextQuery("Rossi 12").could_match_only("0123456789 rsi"));
  // A whole-cell query drops its outer blanks, otherwise the blank missing from the set would make
  // this false.
  EXPECT_TRUE(TextQuery(" 12 ", false, false, true).could_match_only("12"));
}

TEST(BytePredicate, AbsentWhenRawBytesCannotShowTheText) {
  // XML may write these characters as references, "&" as an entity for one, so their absence from
  // the raw bytes proves nothing and no probe is given. An empty text gives none either.
  for (const char* text : {"", "AT&T", "a<b", "say \"x\"", "it's"}) {
    EXPECT_FALSE(byte_probe(TextQuery(text))) << text;
  }
  EXPECT_FALSE(byte_probe(TextQuery("  ", false, false, true)));
  const auto probe = byte_probe(TextQuery(" Word ", false, false, true));
  ASSERT_TRUE(probe);
  EXPECT_TRUE((*probe)("<t>WORD</t>"));
  const auto cased = byte_probe(TextQuery("Word", true));
  EXPECT_FALSE((*cased)("<t>word</t>"));
  // Case folding has to reach beyond ASCII, where a letter takes more than one byte in UTF-8.
  const auto folded = byte_probe(TextQuery("ÉTÉ"));
  EXPECT_TRUE((*folded)("<t>été</t>"));
}

TEST(HoldsIndex, ByValueNotByText) {
  EXPECT_TRUE(holds_index("<v>12</v>", "12"));
  // Blanks, leading zeros and a plus sign leave the value at 12, so each of these must count as
  // holding the index.
  EXPECT_TRUE(holds_index("<v> 0012 </v>", "12"));
  EXPECT_TRUE(holds_index("<v>+12</v>", "12"));
  EXPECT_TRUE(holds_index("<v>000</v>", "0"));
  // The digits 12 occur inside 112 and 123, and 2 ends 1.2, but none of them is the index asked
  // for; a plain substring search would accept all three.
  EXPECT_FALSE(holds_index("<v>112</v>", "12"));
  EXPECT_FALSE(holds_index("<v>123</v>", "12"));
  EXPECT_FALSE(holds_index("<v>1.2</v>", "2"));
}

class LegacyFind : public ::testing::Test {
 protected:
  LegacyFind()
      : wb_(xls::LegacyWorkbook::open(morva::testing::read_bytes(
            morva::testing::fixture("core/formats/sheets", "grid.xls")))) {}
  std::vector<FindHit> hits(const TextQuery& query) {
    FindResult out;
    find_legacy(wb_.sheet(0), "s1", query, out, nullptr);
    return out.hits();
  }
  xls::LegacyWorkbook wb_;
};

TEST_F(LegacyFind, EveryNonEmptyValueByItsDisplayText) {
  EXPECT_EQ(hits(TextQuery("first")), std::vector<FindHit>{at(5, 3)});
  // Whole-cell matching keeps "0" from also hitting longer display texts that merely contain a
  // zero, such as the 2024 date found below.
  EXPECT_EQ(hits(TextQuery("0", false, false, true)), std::vector<FindHit>{at(5, 4)});
  EXPECT_EQ(hits(TextQuery("false")), std::vector<FindHit>{at(5, 5)});
  EXPECT_EQ(hits(TextQuery("12", false, false, true)), std::vector<FindHit>{at(5, 6)});
  EXPECT_EQ(hits(TextQuery("2024-01")), std::vector<FindHit>{at(10, 4)});
  CancelToken cancel;
  cancel.cancel();
  FindResult out;
  EXPECT_MORVA_ERROR(find_legacy(wb_.sheet(0), "s1", TextQuery("first"), out, &cancel),
                     ErrorCode::CANCELLED, "", morva::testing::NO_PART);
  // The same query finds a cell when it is not cancelled, so a total of 0 shows that the search
  // stopped before recording anything.
  EXPECT_EQ(out.total(), 0);
}

TEST(FindCsv, FieldsAsWrittenHeaderIncluded) {
  const auto path = std::filesystem::temp_directory_path() / "grid_find.csv";
  // The unnamed stream closes at the end of this statement, so the bytes are on disk before the
  // searches open the file.
  std::ofstream(path, std::ios::binary) << "name,amount\nrossi,\"1,5\"\n  ,x rossi\n";
  csv::CsvDialect dialect;
  dialect.encoding = "utf-8";
  dialect.cols = 2;
  FindResult out;
  find_csv(path, dialect, TextQuery("a"), out, nullptr);
  EXPECT_EQ(out.hits(), (std::vector<FindHit>{{"s1", 1, 1}, {"s1", 1, 2}}));
  // The quotes keep "1,5" together as one field, so the hit is in column 2 and the comma inside it
  // does not split it.
  FindResult comma;
  find_csv(path, dialect, TextQuery("1,5"), comma, nullptr);
  EXPECT_EQ(comma.hits(), (std::vector<FindHit>{{"s1", 2, 2}}));
  // Whole-cell matching leaves out "x rossi" in row 3.
  FindResult word;
  find_csv(path, dialect, TextQuery("rossi", false, false, true), word, nullptr);
  EXPECT_EQ(word.hits(), (std::vector<FindHit>{{"s1", 2, 1}}));
  std::filesystem::remove(path);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets

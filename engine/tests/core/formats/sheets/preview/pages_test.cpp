/*
 * Pins down the grid a preview page gives for worksheets, CSV files and legacy workbooks: which
 * rows it holds, how wide they are, which heights go with them, and where reading stops. Most
 * worksheet tests build XML in memory and read it through page_of, many of them at several chunk
 * sizes, because where the input is cut must not change the page. The large-sheet tests compare a
 * page read through a prebuilt index with one streamed from the top. The CSV tests do the same
 * with remembered record offsets. Page starts count from 0 while "r" counts from 1, so start 4
 * means row 5.
 */
#include "morva/core/formats/sheets/preview/pages.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "morva/core/formats/sheets/preview/page_index.hpp"
#include "morva/core/formats/sheets/xls/values.hpp"
#include "tests/core/formats/sheets/preview/preview_support.hpp"
#include "tests/core/formats/sheets/xlsx/test_support.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets {
namespace MORVA_TEST_FILE {

using testing::numbered_rows;
using testing::page_of;
using testing::sheet_xml;
using testing::strings;
using Rows = std::vector<std::vector<std::string>>;

// Text goes in unescaped, so a caller that needs "<" or "&" in a cell has to pass it already
// escaped. An empty text still writes a cell.
std::string inline_cell(const std::string& ref, const std::string& text) {
  return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

// The page has exactly count rows, whatever the sheet stores: row 1 is not in the part and still
// comes out blank. Width 2 is a minimum, and C2 raises it to 3 for all five rows. Row 6 lies past
// the page and adds neither text nor height.
TEST(XlsxPage, ExactlyCountRowsOfWidthTexts) {
  const std::string rows = "<row r=\"2\" ht=\"15\">" + inline_cell("B2", "b2") +
                           "<c r=\"C2\"><v>3</v></c></row>"
                           "<row r=\"3\" ht=\"500\"><c r=\"A3\" s=\"1\"/></row>"
                           "<row r=\"4\" ht=\"0\">" +
                           inline_cell("A4", "") + "</row><row r=\"5\" ht=\"1.2.3\"/>" +
                           "<row r=\"6\" ht=\"12\">" + inline_cell("A6", "outside") + "</row>";
  const auto sst = strings({});
  const PreviewPage page =
      page_of(sheet_xml(rows), sst, {.part = "x", .start = 0, .count = 5}, /*width=*/2);
  // The request asked for "x", but the page carries the id handed to the reader, which page_of
  // fixes as "s1".
  EXPECT_EQ(page.part, "s1");
  EXPECT_EQ(page.start, 0);
  EXPECT_EQ(page.rows,
            (Rows{{"", "", ""}, {"", "b2", "3"}, {"", "", ""}, {"", "", ""}, {"", "", ""}}));
  // Heights are keyed by zero-based row, so row 2 stands under 1. The values 500, 0 and "1.2.3"
  // leave no entry rather than being clamped or failing the page.
  EXPECT_EQ(page.heights, (std::map<std::int64_t, double>{{1, 15.0}}));
}

// Width is worked out from the cells of the requested rows alone. AB is column 26 + 2 = 28, so the
// first page grows from 10 to 28 texts with "far" at index 27, while the page of row 2 stays at
// 10.
TEST(XlsxPage, AFarCellWidensOnlyItsOwnPage) {
  const std::string rows = "<row r=\"1\">" + inline_cell("AB1", "far") + "</row><row r=\"2\">" +
                           inline_cell("A2", "a") + "</row>";
  const auto sst = strings({});
  const PreviewPage first =
      page_of(sheet_xml(rows), sst, {.part = "s1", .start = 0, .count = 1}, 10);
  ASSERT_EQ(first.rows.size(), 1U);
  EXPECT_EQ(first.rows[0].size(), 28U);
  EXPECT_EQ(first.rows[0][27], "far");
  const PreviewPage second =
      page_of(sheet_xml(rows), sst, {.part = "s1", .start = 1, .count = 1}, 10);
  EXPECT_EQ(second.rows, (Rows{{"a", "", "", "", "", "", "", "", "", ""}}));
}

// Out-of-range requests are adjusted instead of raising an error. A start of -5 becomes 0, a count
// of 5000 is cut to 2000, and a count of -1 gives no rows. A start of 10 in a sheet of 3 rows is
// kept as it is and gives 3 blank rows.
TEST(XlsxPage, RequestsAreBoundedSilently) {
  const std::string part = sheet_xml(numbered_rows(3, false));
  const auto sst = strings({});
  const struct {
    std::int64_t start, count, want_start;
    std::size_t rows;
  } cases[] = {
      {-5, 2, 0, 2}, {0, 5000, 0, 2000}, {0, 0, 0, 0}, {0, -1, 0, 0}, {10, 3, 10, 3},
  };
  for (const auto& c : cases) {
    const PreviewPage page = page_of(part, sst, {.part = "s1", .start = c.start, .count = c.count});
    EXPECT_EQ(page.start, c.want_start) << c.start << "/" << c.count;
    EXPECT_EQ(page.rows.size(), c.rows) << c.start << "/" << c.count;
    EXPECT_TRUE(page.heights.empty());
  }
  // No worksheet is read for an empty page, not even a damaged one.
  EXPECT_TRUE(page_of("garbage", sst, {.part = "s1", .count = 0}).rows.empty());
}

// No row here states its number, so the count has to carry on from one chunk to the next, also
// over the rows skipped before the page. Start 398 gives rows 399 and 400, then two blanks for the
// rest of the count.
TEST(XlsxPage, RowsWithoutNumbersAreCountedAcrossChunks) {
  const std::string part = sheet_xml(numbered_rows(400, false));
  const auto sst = strings({});
  for (const std::size_t chunk : {std::size_t{0}, std::size_t{64}}) {
    const PreviewPage page = page_of(part, sst, {.part = "s1", .start = 2, .count = 2}, 1, chunk);
    EXPECT_EQ(page.rows, (Rows{{"row 3"}, {"row 4"}})) << chunk;
    const PreviewPage deep = page_of(part, sst, {.part = "s1", .start = 398, .count = 4}, 1, chunk);
    EXPECT_EQ(deep.rows, (Rows{{"row 399"}, {"row 400"}, {""}, {""}})) << chunk;
  }
}

TEST(XlsxPage, CellsOfADamagedRowDoNotDependOnTheChunkSize) {
  // A row end inside a row's start tag lets the reader cut the row in two:
  // its cell still belongs to the page's first row, at every chunk size.
  const std::string part =
      "<worksheet><sheetData><row r=\"1\" h</row><x:c t=\"str\"><v>7</v></x:c></row>"
      "<row><c><v>8</v></c></row></sheetData></worksheet>";
  const auto sst = strings({});
  // Growing the chunk one byte at a time moves the cut through the damaged tag and its neighbours,
  // rather than testing a few lucky positions.
  for (std::size_t chunk = 16; chunk <= 120; ++chunk) {
    EXPECT_EQ(page_of(part, sst, {.part = "s1", .start = 0, .count = 2}, 1, chunk).rows,
              (Rows{{"7"}, {"8"}}))
        << chunk;
  }
}

// Fuzz inputs where rows go backwards after an unclosed row tag: the page
// read in small chunks must be the page read whole. Each file is the fuzz
// target's input (chunk size, page start and count, then the sheet data).
class ChunkedPageSeed : public ::testing::TestWithParam<const char*> {};

// The seed's first byte, its chunk size, is not used, since the loop tries every size from 16 to
// 215. The other two choose the page, and starts 0 and 9 are tried as well, so one seed covers up
// to three pages.
TEST_P(ChunkedPageSeed, ReadsTheSamePageAtEveryChunkSize) {
  std::ifstream in(morva::testing::source_dir() / "engine/fuzz/corpus/grid_pages" / GetParam(),
                   std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The header takes three bytes, and substr(3) throws on a shorter string, so a missing or
  // truncated seed has to end the test here.
  ASSERT_GE(bytes.size(), 3U);
  // Plain char may be signed, and a byte of 0x80 or more would then give a negative remainder. As
  // unsigned, 0xFF is 255, and 255 % 40 gives start 15.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const std::string part = "<worksheet><sheetData>" + bytes.substr(3) + "</sheetData></worksheet>";
  const auto sst = strings({"abc", "", "7"});
  for (const std::int64_t start : {std::int64_t{byte(1) % 40u}, std::int64_t{0}, std::int64_t{9}}) {
    const PreviewRequest request{.part = "s1", .start = start, .count = byte(2) % 20};
    // Leaving out the chunk argument gives page_of's default of 0, the reading that all the small
    // chunks are compared with.
    const PreviewPage whole = page_of(part, sst, request, 3);
    for (std::size_t chunk = 16; chunk < 216; ++chunk) {
      const PreviewPage small = page_of(part, sst, request, 3, chunk);
      EXPECT_EQ(small.rows, whole.rows) << chunk << " " << start;
      EXPECT_EQ(small.heights, whole.heights) << chunk << " " << start;
    }
  }
}

// Test names may hold only letters, digits and underscores, and the seed file names contain
// hyphens, so the cases are named by position: index 0 becomes seed_1.
INSTANTIATE_TEST_SUITE_P(BackwardsRows, ChunkedPageSeed,
                         ::testing::Values("backwards-rows-unclosed-tag-1",
                                           "backwards-rows-unclosed-tag-2",
                                           "backwards-rows-unclosed-tag-3",
                                           "cell-past-page-before-a-later-height"),
                         [](const auto& info) { return "seed_" + std::to_string(info.index + 1); });

TEST(XlsxPage, ACellPastThePageEndsItBeforeALaterRowsHeight) {
  // Row 2 holds a cell of row 6, past a page of rows 1 to 5: the page ends
  // there, so the height of the row tag after it is not the page's, however
  // the part is cut.
  const std::string rows = "<row r=\"1\">" + inline_cell("A1", "one") + "</row><row ht=\"15\">" +
                           inline_cell("A6", "six") + "</row><row ht=\"20\">" +
                           inline_cell("A3", "three") + "</row>";
  const auto sst = strings({});
  for (const std::size_t chunk : {std::size_t{0}, std::size_t{16}, std::size_t{40}}) {
    const PreviewPage page =
        page_of(sheet_xml(rows), sst, {.part = "s1", .start = 0, .count = 5}, 1, chunk);
    // The second row tag has no "r" and follows row 1, so it is row 2 and its 15 stands under
    // index 1. The 20 of the next tag must not appear.
    EXPECT_EQ(page.heights, (std::map<std::int64_t, double>{{1, 15.0}})) << chunk;
    EXPECT_EQ(page.rows[0], (std::vector<std::string>{"one"})) << chunk;
    // A3 does belong to a row of this page, but it is stored after A6, where reading has already
    // ended, so its row stays blank.
    EXPECT_EQ(page.rows[2], (std::vector<std::string>{""})) << chunk;
  }
}

// Here the row tag itself ends the page: row 9 lies past rows 1 to 3, so row 2 stored after it
// gives neither its text nor its height of 30.
TEST(XlsxPage, ARowTagPastThePageEndsItEvenWhenLaterRowsGoBack) {
  const std::string rows = "<row r=\"1\">" + inline_cell("A1", "one") + "</row><row r=\"9\"/>" +
                           "<row r=\"2\" ht=\"30\">" + inline_cell("A2", "two") + "</row>";
  const auto sst = strings({});
  for (const std::size_t chunk : {std::size_t{0}, std::size_t{16}, std::size_t{40}}) {
    const PreviewPage page =
        page_of(sheet_xml(rows), sst, {.part = "s1", .start = 0, .count = 3}, 1, chunk);
    EXPECT_EQ(page.rows, (Rows{{"one"}, {""}, {""}})) << chunk;
    EXPECT_TRUE(page.heights.empty()) << chunk;
  }
}

// Going back to a row before the page is not an error and does not disturb what was read: A2 comes
// after A5, and the page of row 5 still holds "five" alone.
TEST(XlsxPage, RowsStoredBelowAHigherRowBeforeThePageAreSkipped) {
  const std::string rows = "<row r=\"5\">" + inline_cell("A5", "five") + "</row><row r=\"2\">" +
                           inline_cell("A2", "two") + "</row>";
  const auto sst = strings({});
  EXPECT_EQ(page_of(sheet_xml(rows), sst, {.part = "s1", .start = 4, .count = 1}, 1).rows,
            (Rows{{"five"}}));
}

// GoogleTest makes a new fixture object for each test, so the fixture keeps just a pointer to one
// shared static string. Tests must treat that string as read-only. Each call to indexed() builds
// an index of its own, which a test may wipe without touching the others.
class BigSheet : public ::testing::Test {
 protected:
  BigSheet() : part_(&big_part()) {}
  // More than 4 MiB of rows written without "r", made once.
  static const std::string& big_part() {
    static const std::string part = sheet_xml(numbered_rows(150'000, false));
    return part;
  }
  PageIndex indexed(std::size_t room = PAGE_BLOCK * 64) const {
    io::StringSource src(*part_);
    auto index = index_pages(
        src, [] { return false; }, room);
    EXPECT_TRUE(index);
    return std::move(*index);
  }
  const std::string* part_;
};

// The package's sheet is empty on purpose: if the indexed path fell back to the package, the page
// would come out blank and differ from the streamed one. Start 149,000 is row 149,001. A start
// past the last row still gives its two blank rows.
TEST_F(BigSheet, DeepPageIsTheSameWithAndWithoutTheIndex) {
  ASSERT_GT(part_->size(), std::size_t{4} << 20);
  const auto sst = strings({});
  const xlsx::Styles styles = testing::grid_styles();
  const PageIndex index = indexed();
  const PreviewRequest request{.part = "s1", .start = 149'000, .count = 500};
  const PreviewPage streamed = page_of(*part_, sst, request, 1);
  const auto pkg_less = WorkbookTexts{sst, styles, false};
  // Only the index is read: the package's part holds no rows at all.
  const auto pkg = xlsx::testing::open_members({{"xl/worksheets/sheet1.xml", sheet_xml("")}});
  const PreviewPage fast =
      preview_xlsx(pkg, "xl/worksheets/sheet1.xml", "s1", pkg_less, request, 1, &index);
  EXPECT_EQ(fast, streamed);
  EXPECT_EQ(fast.rows.front(), std::vector<std::string>{"row 149001"});
  const PreviewPage beyond = preview_xlsx(pkg, "xl/worksheets/sheet1.xml", "s1", pkg_less,
                                          {.part = "s1", .start = 200'000, .count = 2}, 1, &index);
  EXPECT_EQ(beyond.rows, (Rows{{""}, {""}}));
}

TEST_F(BigSheet, BlocksRejoinToThePartAndCarryTheirRows) {
  const PageIndex index = indexed();
  ASSERT_GE(index.blocks.size(), 3U);
  ASSERT_EQ(index.before.size(), index.blocks.size());
  ASSERT_EQ(index.lasts.size(), index.blocks.size());
  EXPECT_EQ(index.before[0], 0);
  for (std::size_t i = 0; i + 1 < index.blocks.size(); ++i) {
    // Row numbers run on across block borders: a block starts from the number the one before it
    // ended on. This is what lets rows without "r" be numbered when reading begins in the middle
    // of the sheet.
    EXPECT_EQ(index.before[i + 1], index.lasts[i]);
  }
  EXPECT_EQ(index.lasts.back(), 150'000);
  std::string joined;
  for (auto blocks = index.segments_from(1); auto b = blocks.next();) joined += *b;
  // Starting from row 1 must give back every byte in order, including the XML before the first row
  // and the closing tags after the last.
  EXPECT_EQ(joined, *part_);
  EXPECT_FALSE(index.segments_from(150'001).next());

  // Numbered rows give the same row lists.
  const std::string numbered = sheet_xml(numbered_rows(150'000, true));
  io::StringSource src(numbered);
  const auto with_r = index_pages(src, nullptr, PAGE_BLOCK * 64);
  ASSERT_TRUE(with_r);
  EXPECT_EQ(with_r->lasts.back(), 150'000);
  EXPECT_EQ(with_r->before.size(), with_r->lasts.size());
}

// The callback says stop the first time it is asked, and the count of 1 shows that it is not asked
// again. Room is an inclusive limit: an index of exactly whole.size fits, and one less gives no
// index at all rather than a partial one.
TEST_F(BigSheet, StopAndRoomGiveNoIndex) {
  io::StringSource stopped(*part_);
  int asked = 0;
  EXPECT_FALSE(index_pages(
      stopped, [&] { return ++asked > 0; }, PAGE_BLOCK * 64));
  EXPECT_EQ(asked, 1);
  const PageIndex whole = indexed();
  io::StringSource exact(*part_);
  const auto fits = index_pages(exact, nullptr, whole.size);
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->size, whole.size);
  io::StringSource tight(*part_);
  EXPECT_FALSE(index_pages(tight, nullptr, whole.size - 1));
  io::StringSource none(*part_);
  EXPECT_FALSE(index_pages(none, nullptr, 10));
}

TEST_F(BigSheet, WipedIndexYieldsNothing) {
  PageIndex index = indexed();
  index.wipe();
  EXPECT_FALSE(index.segments_from(1).next());
  // Each cell's text starts with "row", so finding that word in the printed index would mean sheet
  // text had survived the wipe.
  EXPECT_EQ(to_string(index).find("row"), std::string::npos);
}

// The stream is a temporary, so the file is flushed and closed before the path is returned. Binary
// mode keeps line ends as given. Each test uses its own file name and removes the file at its end.
std::filesystem::path write_csv(const std::string& name, const std::string& text) {
  const auto path = std::filesystem::temp_directory_path() / name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

csv::CsvDialect utf8_dialect(std::int64_t cols, bool bom = false) {
  csv::CsvDialect d;
  d.encoding = "utf-8";
  d.bom = bom;
  d.cols = cols;
  return d;
}

// With no start or count given, the page begins at record 0 and has 500 rows, the file's 4 records
// followed by blanks. Short records are padded to the dialect's 3 columns, "007" keeps its zeros,
// and the quoted comma does not split "1,5".
TEST(CsvPage, HeaderIsRowZeroAndFieldsStayAsWritten) {
  const auto path = write_csv("grid_page.csv", "code,amount,name\n007,\"1,5\",x\n8,2\n9,3,z\n");
  const PreviewPage page = preview_csv(path, utf8_dialect(3), {.part = "s9"});
  EXPECT_EQ(page.part, "s1");
  ASSERT_EQ(page.rows.size(), 500U);
  EXPECT_EQ(page.rows[0], (std::vector<std::string>{"code", "amount", "name"}));
  EXPECT_EQ(page.rows[1], (std::vector<std::string>{"007", "1,5", "x"}));
  EXPECT_EQ(page.rows[2], (std::vector<std::string>{"8", "2", ""}));
  EXPECT_EQ(page.rows[4], (std::vector<std::string>{"", "", ""}));
  EXPECT_TRUE(page.heights.empty());
  std::filesystem::remove(path);
}

TEST(CsvPage, RememberedRecordsGiveTheSamePages) {
  std::string text = "\xEF\xBB\xBFh\xC3\xA9,x\n";
  for (int i = 1; i <= 20'000; ++i) {
    text += std::to_string(i) + ",\"q\n" + std::to_string(i) + "\"\r\n";
  }
  const auto path = write_csv("grid_marks.csv", text);
  const csv::CsvDialect dialect = utf8_dialect(2, true);
  CsvMarks marks;
  for (const std::int64_t start : {std::int64_t{0}, std::int64_t{12'000}, std::int64_t{19'990},
                                   std::int64_t{4'096}, std::int64_t{8'191}}) {
    const PreviewRequest request{.part = "s1", .start = start, .count = 20};
    EXPECT_EQ(preview_csv(path, dialect, request, &marks), preview_csv(path, dialect, request))
        << start;
  }
  EXPECT_GE(marks.offsets.size(), 3U);
  // The byte order mark must stay out of the first field when the page is read with marks, too.
  EXPECT_EQ(preview_csv(path, dialect, {.part = "s1", .start = 0, .count = 1}, &marks).rows[0][0],
            "h\xC3\xA9");
  std::filesystem::remove(path);
}

// The bad bytes are in record 1 and the page holds just record 2. The read still fails, so records
// skipped on the way to a page are not exempt from decoding.
TEST(CsvPage, UndecodableBytesBeforeThePageFail) {
  const auto path = write_csv("grid_bad.csv", "a,b\n\xFF\xFE,c\nd,e\n");
  EXPECT_MORVA_ERROR(preview_csv(path, utf8_dialect(2), {.part = "s1", .start = 2, .count = 1}),
                     ErrorCode::FILE_CORRUPT, "bad_encoding", morva::testing::NO_PART);
  std::filesystem::remove(path);
}

class LegacyPage : public ::testing::Test {
 protected:
  LegacyPage()
      : wb_(xls::LegacyWorkbook::open(morva::testing::read_bytes(
            morva::testing::fixture("core/formats/sheets", "grid.xls")))) {}
  xls::LegacyWorkbook wb_;
};

// The sheet's first four rows are blank but keep the full width of 6, and the first value stands
// at column index 2. Zero and FALSE show as text, not as blanks. In the page from 15, index 4 is
// zero-based sheet row 19. A sheet without cells gives the asked number of rows, each with no
// texts.
TEST_F(LegacyPage, ValuesStandAtTheirOwnRowsAndColumns) {
  const xls::LegacySheet sheet = wb_.sheet(0);
  const PreviewPage page = preview_legacy(sheet, "s1", {.part = "s1", .start = 0, .count = 10});
  ASSERT_EQ(page.rows.size(), 10U);
  for (std::size_t r = 0; r < 4; ++r) EXPECT_EQ(page.rows[r], std::vector<std::string>(6)) << r;
  EXPECT_EQ(page.rows[4], (std::vector<std::string>{"", "", "first", "0", "FALSE", "12"}));
  EXPECT_EQ(page.rows[9][3], "2024-01-15");
  const PreviewPage tail = preview_legacy(sheet, "s1", {.part = "s1", .start = 15, .count = 10});
  EXPECT_EQ(tail.rows[4][5], "last");
  EXPECT_EQ(tail.rows[5], std::vector<std::string>(6));
  const PreviewPage empty = preview_legacy(wb_.sheet(1), "s2", {.part = "s2", .count = 3});
  EXPECT_EQ(empty.rows, (Rows{{}, {}, {}}));
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets

/*
 * Drives SheetsAdapter over small workbooks, a delimited text and a legacy workbook, checking
 * preview pages, column widths, search, pivot pages and the page indexes built in the background.
 * Packages are put together as XML in memory, written to a scratch folder and opened through the
 * adapter. The tests then compare both the returned pages and what the opened file keeps, such as
 * its pivot views, legacy readers and page indexes. Closing a file has to empty those, even while
 * an indexing thread is at work.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "morva/core/formats/sheets/adapter/sheets_adapter.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/pivots/view.hpp"
#include "morva/platform/foreground.hpp"
#include "tests/core/formats/sheets/adapter/adapter_support.hpp"
#include "tests/core/formats/sheets/preview/preview_support.hpp"
#include "tests/core/formats/sheets/xlsx/residuals/pivots/package_support.hpp"
#include "tests/core/formats/sheets/xlsx/writer/workbook_support.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;
using xlsx::testing::Members;

// A workbook written to a file of its own and opened through the adapter.
// Each test's files in a folder of its own: a name made of the process id
// alone met a file an earlier run had left behind.
class GridFiles : public ::testing::Test {
 protected:
  // Ownership moves from the unique_ptr to a shared_ptr because start_page_thread takes the file
  // that way. The cast is unchecked, so it relies on the adapter opening a SheetsFile here.
  std::shared_ptr<SheetsFile> open(const Members& members) {
    // The counter gives a test's second and third workbook a name of its own: grid_0.xlsx, then
    // grid_1.xlsx.
    const fs::path path = scratch_.path("grid_" + std::to_string(opened_++) + ".xlsx");
    xlsx::testing::write_package(path, members);
    std::unique_ptr<OpenFile> f = adapter_.open(path, std::nullopt, scratch_.path());
    return std::shared_ptr<SheetsFile>(static_cast<SheetsFile*>(f.release()));
  }
  // Members are destroyed in reverse order, so the folder goes after the adapter.
  morva::testing::ScratchDir scratch_;
  SheetsAdapter adapter_;
  int opened_ = 0;
};

// The text goes into the markup unescaped, so it must hold no & or <.
std::string inline_row(std::int64_t r, const std::string& text) {
  const std::string n = std::to_string(r);
  return "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"inlineStr\"><is><t>" + text +
         "</t></is></c></row>";
}

TEST_F(GridFiles, PreviewAndLayoutOfAWorksheet) {
  const std::string sheet =
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><cols><col "
      "min=\"1\" max=\"1\" width=\"20\"/></cols><sheetData>" +
      inline_row(1, "head") + "<row r=\"2\"><c r=\"B2\" s=\"1\"><v>60</v></c></row>" +
      "</sheetData></worksheet>";
  auto f = open(xlsx::testing::workbook({sheet}));
  const PreviewPage page = adapter_.preview(*f, {.part = "s1", .start = 0, .count = 3});
  // Serial 60 stands for 29 February 1900 in the 1900 date system, a day that never existed; the
  // page gives 1 March. The third row lies past the data, yet a count of 3 yields it as an empty
  // row padded to the two columns in use.
  EXPECT_EQ(page.rows, (Rows{{"head", ""}, {"", "1900-03-01"}, {"", ""}}));
  EXPECT_EQ(adapter_.layout(*f, "s1").widths, (std::map<std::int64_t, double>{{1, 20.0}}));
  EXPECT_MORVA_ERROR(adapter_.preview(*f, {.part = "s9"}), ErrorCode::INVALID_PLAN, "unknown_sheet",
                     morva::testing::NO_PART);
  EXPECT_MORVA_ERROR(adapter_.layout(*f, "s9"), ErrorCode::INVALID_PLAN, "unknown_sheet",
                     morva::testing::NO_PART);
}

TEST_F(GridFiles, FindKeepsTheFirstHitsAndCountsAll) {
  // One match a row: 6,000 in each of three sheets, 18,000 in all.
  std::string rows;
  for (int r = 1; r <= 6000; ++r) {
    rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) +
            "\" t=\"s\"><v>0</v></c></row>";
  }
  const std::string sheet = testing::sheet_xml(rows);
  auto f = open(xlsx::testing::workbook({sheet, sheet, sheet}, std::vector<std::string>{"abc"}));
  const FindResult all = adapter_.find(*f, TextQuery("abc"));
  EXPECT_EQ(all.hits().size(), MAX_HITS);
  EXPECT_EQ(all.total(), 18'000);
  EXPECT_TRUE(all.truncated());
  // The kept hits follow sheet and row order: 6,000 from s1 and 4,000 from s2 make the 10,000 that
  // MAX_HITS allows, while the total goes on counting.
  EXPECT_EQ(all.hits().back(), (FindHit{"s2", 4000, 1}));
  // An unknown id in the list, s7, is passed over without an error, unlike in preview and layout.
  const FindResult some = adapter_.find(*f, TextQuery("abc"), std::vector<std::string>{"s3", "s7"});
  EXPECT_EQ(some.total(), 6000);
  EXPECT_EQ(some.hits().front(), (FindHit{"s3", 1, 1}));
  // An empty list means no sheet at all; leaving the list out means every sheet.
  EXPECT_EQ(adapter_.find(*f, TextQuery("abc"), std::vector<std::string>{}).total(), 0);
  CancelToken cancel;
  // Cancelled beforehand, so the search must raise instead of returning a partial result.
  cancel.cancel();
  EXPECT_MORVA_ERROR(adapter_.find(*f, TextQuery("abc"), std::nullopt, &cancel),
                     ErrorCode::CANCELLED, "", morva::testing::NO_PART);
}

TEST(GridOtherKinds, DelimitedTextAndLegacySheets) {
  const SheetsAdapter adapter;
  auto csv = testing::open_fixture(adapter, "clienti.csv");
  EXPECT_MORVA_ERROR(adapter.preview(*csv, {.part = "s2"}), ErrorCode::INVALID_PLAN,
                     "unknown_sheet", morva::testing::NO_PART);
  const PreviewPage page = adapter.preview(*csv, {.part = "s1", .start = 0, .count = 2});
  EXPECT_EQ(page.part, "s1");
  EXPECT_EQ(page.rows.size(), 2U);
  EXPECT_EQ(adapter.layout(*csv, "s1"), PageLayout{});
  // Delimited text ignores the list of sheets: even with an empty one, the first cell's own text
  // is found.
  EXPECT_GT(adapter.find(*csv, TextQuery(page.rows[0][0]), std::vector<std::string>{}).total(), 0);

  std::unique_ptr<OpenFile> opened =
      adapter.open(morva::testing::fixture("core/formats/sheets", "grid.xls"), std::nullopt,
                   fs::temp_directory_path());
  SheetsFile& xls = as_sheets(*opened);
  const PreviewPage first = adapter.preview(xls, {.part = "s1", .start = 0, .count = 5});
  EXPECT_EQ(first.rows[4], (std::vector<std::string>{"", "", "first", "0", "FALSE", "12"}));
  // The address is kept to show that the second preview reuses the reader the first one made; it
  // is not used after close().
  const auto* reader = xls.legacy_sheets.at("s1").get();
  adapter.preview(xls, {.part = "s1", .start = 10, .count = 5});
  EXPECT_EQ(xls.legacy_sheets.at("s1").get(), reader);
  EXPECT_EQ(adapter.layout(xls, "s1"), PageLayout{});
  EXPECT_EQ(adapter.find(xls, TextQuery("last")).hits(), (std::vector<FindHit>{{"s1", 20, 6}}));
  EXPECT_TRUE(adapter.pivot_maps(xls).empty());
  adapter.prepare_pages(xls);
  // Legacy sheets get no page index, so the preparation is not even marked as started.
  EXPECT_FALSE(xls.pages_started);
  xls.close();
  EXPECT_TRUE(xls.legacy_sheets.empty());
}

// A workbook whose first sheet holds a filtered pivot table at C5, drawn
// from the second sheet.
Members pivot_workbook(bool filtered, bool with_records = true) {
  // Four ordinary rows above the pivot table, whose head then lands on row 5.
  std::string above;
  for (int r = 1; r <= 4; ++r) above += inline_row(r, "top " + std::to_string(r));
  Members m = xlsx::testing::workbook(
      {testing::sheet_xml(above), testing::sheet_xml(inline_row(1, "City"))});
  const std::string fields =
      "<cacheField name=\"City\"><sharedItems><s v=\"Rome\"/><s v=\"Milan\"/><s v=\"Pisa\"/>"
      "</sharedItems></cacheField><cacheField name=\"Amount\"/>";
  // The h="1" hides the second item, Milan, and is the only difference between the filtered and
  // the unfiltered table.
  const std::string table = xlsx::testing::pivot_table(
      std::string("<location ref=\"C5:D8\" firstHeaderRow=\"1\" firstDataRow=\"1\" "
                  "firstDataCol=\"1\"/><pivotFields count=\"2\"><pivotField axis=\"axisRow\">"
                  "<items><item x=\"0\"/><item x=\"1\"") +
      (filtered ? " h=\"1\"" : "") +
      "/><item x=\"2\"/></items></pivotField><pivotField dataField=\"1\"/></pivotFields>"
      "<rowFields count=\"1\"><field x=\"0\"/></rowFields><dataFields count=\"1\"><dataField "
      "name=\"Total\" fld=\"1\"/></dataFields>");
  // Each x points into the City items, so the records read Rome 1, Milan 2, Pisa 3, Rome 4.
  const std::string recs = xlsx::testing::records(
      "<r><x v=\"0\"/><n v=\"1\"/></r><r><x v=\"1\"/><n v=\"2\"/></r><r><x v=\"2\"/><n "
      "v=\"3\"/></r><r><x v=\"0\"/><n v=\"4\"/></r>");
  for (auto& [name, data] : xlsx::testing::pivot_members(
           table,
           xlsx::testing::cache_definition(fields,
                                           "<worksheetSource ref=\"A1:B5\" sheet=\"Sheet2\"/>"),
           recs, with_records)) {
    // The generated second sheet is dropped in favour of the one made above, since two members of
    // one name would clash. Its relationships move to sheet1, which is what places the pivot table
    // there.
    if (name == "xl/worksheets/sheet2.xml") continue;
    std::string target = name;
    if (name == "xl/worksheets/_rels/sheet2.xml.rels")
      target = "xl/worksheets/_rels/sheet1.xml.rels";
    m.emplace_back(target, data);
  }
  return m;
}

TEST_F(GridFiles, PivotPageShowsTheRowsTheFilterHides) {
  auto f = open(pivot_workbook(true));
  const auto maps = adapter_.pivot_maps(*f);
  ASSERT_EQ(maps.size(), 1U);
  EXPECT_EQ(maps[0].first, "s1");
  const xlsx::PivotMap& map = maps[0].second;
  EXPECT_EQ(map.head_row, 5);
  EXPECT_EQ(map.first_col, 3);
  EXPECT_GT(map.hidden, 0);

  const PivotPage page = adapter_.pivot_page(*f, "s1", 0, 10);
  ASSERT_EQ(f->pivot_views.size(), 1U);
  // A reference into the view the file holds, good until close() empties pivot_views.
  const auto& cache = f->pivot_views.begin()->second->rows;
  ASSERT_EQ(cache.size(), 3U);  // Rome, Milan and Pisa: the hidden Milan included
  // Five rows up to and including the head at row 5, then one for each city.
  EXPECT_EQ(page.total, 5 + 3);
  ASSERT_EQ(page.rows.size(), 8U);
  // Rows above the table keep their own width; they are not padded to the table's columns.
  EXPECT_EQ(page.rows[0], std::vector<std::string>{"top 1"});
  EXPECT_EQ(page.rows[3], std::vector<std::string>{"top 4"});
  // Two blanks stand for columns A and B, as the table starts at C.
  std::vector<std::string> head = {"", ""};
  for (const auto& column : map.columns) head.push_back(column.label);
  EXPECT_EQ(page.rows[4], head);
  for (std::size_t i = 0; i < cache.size(); ++i) {
    std::vector<std::string> row = {"", ""};
    row.insert(row.end(), cache[i].begin(), cache[i].end());
    EXPECT_EQ(page.rows[5 + i], row) << i;
  }
  // Starts count from zero over the whole page, so 4 is the head and 5 the first city.
  EXPECT_EQ(adapter_.pivot_page(*f, "s1", 4, 1).rows, Rows{head});
  EXPECT_EQ(adapter_.pivot_page(*f, "s1", 5, 1).rows[0], page.rows[5]);
  const PivotPage beyond = adapter_.pivot_page(*f, "s1", 8, 5);
  EXPECT_TRUE(beyond.rows.empty());
  EXPECT_EQ(beyond.total, 8);
  // The reasons differ: s2 exists but has no pivot table, s9 does not exist.
  EXPECT_MORVA_ERROR(adapter_.pivot_page(*f, "s2", 0, 5), ErrorCode::INVALID_PLAN, "no_pivot",
                     morva::testing::NO_PART);
  EXPECT_MORVA_ERROR(adapter_.pivot_page(*f, "s9", 0, 5), ErrorCode::INVALID_PLAN, "unknown_sheet",
                     morva::testing::NO_PART);
  f->close();
  EXPECT_TRUE(f->pivot_views.empty());
}

TEST_F(GridFiles, NoPivotWithoutAFilterOrWithoutRecords) {
  // Two separate grounds for refusal: records present but nothing hidden, then an item hidden but
  // no records to go with it.
  for (const bool filtered : {false, true}) {
    auto f = open(pivot_workbook(filtered, /*with_records=*/filtered ? false : true));
    EXPECT_MORVA_ERROR(adapter_.pivot_page(*f, "s1", 0, 5), ErrorCode::INVALID_PLAN, "no_pivot",
                       morva::testing::NO_PART)
        << filtered;
    EXPECT_TRUE(f->pivot_views.empty());
  }
}

// A worksheet of more than PAGES_FROM bytes, rows without "r".
std::string big_sheet() {
  return testing::sheet_xml(testing::numbered_rows(150'000, false));
}

TEST_F(GridFiles, IndexedPagesEqualStreamedOnes) {
  // The second sheet is there to be left without an index, being too small: page_count stays at 1.
  auto f = open(xlsx::testing::workbook({big_sheet(), testing::sheet_xml("")}));
  const PreviewRequest deep{.part = "s1", .start = 149'000, .count = 500};
  // Read before prepare_pages so that this page comes from streaming; asking later would compare
  // the index with itself.
  const PreviewPage streamed = adapter_.preview(*f, deep);
  adapter_.prepare_pages(*f);
  EXPECT_TRUE(f->pages_started);
  EXPECT_EQ(f->page_count(), 1U);
  ASSERT_TRUE(f->page_index("xl/worksheets/sheet1.xml"));
  EXPECT_EQ(adapter_.preview(*f, deep), streamed);
  // The start is zero-based, hence 149,000 gives row 149,001.
  EXPECT_EQ(streamed.rows[0][0], "row 149001");
  // A second preparation does nothing.
  EXPECT_FALSE(adapter_.plan_pages(*f));
  f->close();
  EXPECT_EQ(f->page_count(), 0U);
}

TEST_F(GridFiles, ClosingDuringIndexingLeavesNoIndex) {
  auto closed = open(xlsx::testing::workbook({big_sheet()}));
  // The second file shows that closing one leaves the other's indexing alone.
  auto kept = open(xlsx::testing::workbook({big_sheet()}));
  std::atomic<int> reports{0};
  const auto count_reports = [&reports](std::string_view) { ++reports; };
  const std::shared_future<void> closed_done = start_page_thread(adapter_, closed, count_reports);
  const std::shared_future<void> kept_done = start_page_thread(adapter_, kept, count_reports);
  closed->close();
  // Both waits come before the checks, and are also needed because count_reports refers to the
  // local counter.
  closed_done.wait();
  kept_done.wait();
  EXPECT_EQ(closed->page_count(), 0U);
  EXPECT_EQ(kept->page_count(), 1U);
  // Being closed midway is an ordinary end, not something to report.
  EXPECT_EQ(reports.load(), 0);
  // A file closed before its thread begins starts nothing and reports nothing.
  auto early = open(xlsx::testing::workbook({big_sheet()}));
  early->close();
  start_page_thread(adapter_, early, count_reports).wait();
  EXPECT_EQ(early->page_count(), 0U);
}

TEST_F(GridFiles, IndexingWaitsWhileForegroundWorkRuns) {
  const auto foreground = std::make_shared<platform::ForegroundWork>();
  auto f = open(xlsx::testing::workbook({big_sheet()}));
  // An optional, so that the foreground scope can be ended by reset() in the middle of the test.
  std::optional<platform::ForegroundWork::Scope> job(std::in_place, *foreground);
  const std::shared_future<void> done = start_page_thread(adapter_, f, {}, foreground);
  // The future must still be pending after 300 ms, because the scope is held.
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_EQ(f->page_count(), 0U);
  job.reset();
  done.wait();
  EXPECT_EQ(f->page_count(), 1U);

  // A file closed while its indexing waits ends the wait with no index.
  auto closed = open(xlsx::testing::workbook({big_sheet()}));
  // This scope lasts to the end of the test, so only close() can let the wait finish.
  const platform::ForegroundWork::Scope still_running(*foreground);
  const std::shared_future<void> closed_done = start_page_thread(adapter_, closed, {}, foreground);
  closed->close();
  closed_done.wait();
  EXPECT_EQ(closed->page_count(), 0U);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets

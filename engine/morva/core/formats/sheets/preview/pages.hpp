// Grid pages: one rectangle of display text of one sheet, for worksheets of
// .xlsx/.xlsm packages, sheets of legacy .xls workbooks and delimited text.
// Rows and columns of a page are 0-based and absolute (page row 0 is the
// sheet's row 1, column 0 its column A), so the grid places a page wherever
// it lies; every page has exactly `count` rows of `width` texts, the empty
// text where there is nothing.
//
// A worksheet is streamed lexically and read only up to the page's end: rows
// before the page cost a search over their row tags, never a tokenized cell.
// With a page index the read starts at the block holding the page's first
// row. Pages take no cancel token. Texts are user data: never logged, never
// part of an error. Nothing lasts beyond one call.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morva/core/formats/base.hpp"
#include "morva/core/formats/sheets/csv/dialect.hpp"
#include "morva/core/formats/sheets/preview/page_index.hpp"
#include "morva/core/formats/sheets/preview/resume_points.hpp"
#include "morva/core/formats/sheets/xlsx/package.hpp"
#include "morva/core/formats/sheets/xlsx/sharedstrings.hpp"
#include "morva/core/formats/sheets/xlsx/styles.hpp"

namespace morva::core::formats::sheets {

namespace xls {
class LegacySheet;
}

// The most rows one grid page holds (the file API's own page limit is
// another, checked there).
inline constexpr std::int64_t MAX_PAGE_ROWS = 2000;
// Row heights outside (0, MAX_ROW_HEIGHT] are not reported.
inline constexpr double MAX_ROW_HEIGHT = 409.0;

// The request's start raised to 0 and its count held within 0..MAX_PAGE_ROWS.
std::pair<std::int64_t, std::int64_t> bounded_page(const PreviewRequest& request);

// 0-based row -> 0-based column -> text, only where a cell has a text.
using PageCells = std::map<std::int64_t, std::map<std::int64_t, std::string>>;

// `count` rows from `start`, each `width` texts from `cells`.
std::vector<std::vector<std::string>> pad_page(const PageCells& cells, std::int64_t start,
                                               std::int64_t count, std::int64_t width);

// What a worksheet page reads besides the part: the workbook's strings,
// formats and date system.
struct WorkbookTexts {
  const xlsx::SharedStrings& sst;
  const xlsx::Styles& styles;
  bool date1904 = false;
};

// One page of a worksheet part. `width` is the sheet's column count; a cell
// further right widens the page. With an index the page is read from it;
// else, with the part's resume points, from the last point before the page's
// first row (the part opened again and read on from there); else from the
// top. Errors of the package, the segment reader, the tokenizer and the
// display text pass unchanged.
PreviewPage preview_xlsx(const xlsx::OoxmlPackage& pkg, std::string_view sheet_part,
                         std::string_view sheet_id, const WorkbookTexts& texts,
                         const PreviewRequest& request, std::int64_t width,
                         const PageIndex* index = nullptr, const ResumePoints* points = nullptr);

// The same from a page index alone: the part itself is not read.
PreviewPage preview_indexed(const PageIndex& index, std::string_view sheet_id,
                            const WorkbookTexts& texts, const PreviewRequest& request,
                            std::int64_t width);

// The same over a byte source of the part (tests, fuzzing).
PreviewPage preview_xlsx_source(io::ByteSource& src, std::string_view sheet_id,
                                const WorkbookTexts& texts, const PreviewRequest& request,
                                std::int64_t width, std::size_t chunk_size = 0);

// One page of a legacy sheet: the used range's values at their own rows and
// columns, the page as wide as the used range's last column + 1.
PreviewPage preview_legacy(const xls::LegacySheet& sheet, std::string_view sheet_id,
                           const PreviewRequest& request);

// Where the records of a delimited file start, remembered between pages of
// one open file so that a deep page need not parse the file from its top.
// Entry k is the byte offset of record k * CSV_MARK_EVERY (0-based) and the
// number of the record the reader counts there. Owned by the open file; one
// page at a time uses it.
inline constexpr std::int64_t CSV_MARK_EVERY = 4096;
struct CsvMarks {
  std::vector<std::uint64_t> offsets;
  void wipe() { offsets.clear(); }
};

// One page of a delimited file ("s1"): records from the top of the file
// (a header is record 0), fields as written, `dialect.cols` wide. With
// marks, the read starts at the nearest remembered record before the page
// and remembers the ones it passes.
PreviewPage preview_csv(const std::filesystem::path& path, const csv::CsvDialect& dialect,
                        const PreviewRequest& request, CsvMarks* marks = nullptr);

}  // namespace morva::core::formats::sheets

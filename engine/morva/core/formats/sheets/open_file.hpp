// The open spreadsheet: the family's OpenFile, holding the opened input and
// the readers built over it on first use (package, workbook structure, shared
// strings, number formats, inventory, legacy workbook), plus the per-file
// flags and results that the passes share. Every pass over a spreadsheet
// (the collect pass, the rewrite pass, validation, previews) reads the file through one of these,
// so each reader is built at most once per open file.
//
// A reader that fails to build stays unbuilt and the next call tries again.
// close() releases the readers and wipes every in-memory copy of the content
// (the column indexes and their caches too); the inventory, the structure,
// the number formats and the digests survive it.
// No path, name or content reaches a printed form: only the file id, the
// family and the flags print.
//
// One thread at a time uses a SheetsFile; only the page thread works beside
// it, and touches nothing but `closing` and the page indexes (behind their
// own lock) and the package reader it was handed.
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "morva/base/secure.hpp"
#include "morva/core/formats/base.hpp"
#include "morva/core/formats/sheets/analysis/column_analysis.hpp"
#include "morva/core/formats/sheets/inventory.hpp"
#include "morva/core/formats/sheets/preview/page_index.hpp"
#include "morva/core/formats/sheets/preview/pages.hpp"
#include "morva/core/formats/sheets/source.hpp"
#include "morva/core/formats/sheets/xlsx/colindex.hpp"
#include "morva/core/formats/sheets/xlsx/package.hpp"
#include "morva/core/formats/sheets/xlsx/sharedstrings.hpp"
#include "morva/core/formats/sheets/xlsx/styles.hpp"
#include "morva/core/formats/sheets/xlsx/workbook.hpp"
#include "morva/core/formats/sheets/zones.hpp"
#include "morva/core/values.hpp"

namespace morva::core::formats::sheets {

namespace xls {
class LegacyWorkbook;
class LegacySheet;
}  // namespace xls
namespace xlsx {
class PivotView;
struct SheetPrescan;
// What a worksheet's parallel collect pass found for its rewrite pass (the writer's).
struct CollectedSheet;
struct CellTexts;
}  // namespace xlsx

// What decides, for one column of a worksheet, which target owns each of its
// cells: the column's spans of narrow zones, then every wide range over it,
// each in the order the sheet's zone lookup keeps them. Equal keys give equal
// owners for every cell of the column.
struct ColumnSpans {
  std::vector<ColumnEntry> spans;
  std::vector<WideEntry> wide;
  friend auto operator<=>(const ColumnSpans&, const ColumnSpans&) = default;
};

// One cell of a column that the collect pass may take when the column is read from its
// index: its row, its distinct cell's id in the part's index, its target.
struct IndexCandidate {
  std::uint32_t row = 0;
  std::uint32_t id = 0;
  std::string target_id;
  friend bool operator==(const IndexCandidate&, const IndexCandidate&) = default;
};
using CandidateList = std::vector<IndexCandidate>;

// Where a candidate list is kept: worksheet part, column, the column's spans.
struct CandidateKey {
  std::string part;
  std::int64_t col = 0;
  ColumnSpans spans;
  friend auto operator<=>(const CandidateKey&, const CandidateKey&) = default;
};

// A kept candidate list and when it was made (a running number of the file),
// so that the oldest lists of a column are the ones let go. A list is never
// changed once kept; holders keep it alive past its eviction.
struct KeptCandidates {
  std::shared_ptr<const CandidateList> list;
  std::uint64_t made = 0;
};

template <typename K, typename V>
using SecretTree = std::map<K, V, std::less<>, base::SecureAllocator<std::pair<const K, V>>>;

class SheetsFile final : public OpenFile {
 public:
  SheetsFile(SheetSource source, std::filesystem::path tmp_dir);
  ~SheetsFile() override;

  // The opened input; INTERNAL "file_closed" after close().
  const SheetSource& src() const;
  // The package reader of an .xlsx/.xlsm (the package reader's errors).
  const xlsx::OoxmlPackage& package();
  // The workbook structure, read on first use (by the inventory when that
  // comes first; the package reader's errors); INTERNAL
  // "no_workbook_structure" for .xls and delimited text.
  const xlsx::WorkbookStructure& structure();
  // The input's shared-string table (empty when the workbook has none).
  const xlsx::SharedStrings& shared_strings();
  // The workbook's number formats.
  const xlsx::Styles& styles();
  // The package reader shared with its holder: a thread that reads members
  // beside the file's owner (the page thread) keeps the reader, and the bytes
  // under it, alive through a close() on the owner's side; its reads then
  // fail with an error and never reach released memory.
  std::shared_ptr<const xlsx::OoxmlPackage> shared_package();
  // The legacy workbook of an .xls.
  const xls::LegacyWorkbook& legacy_workbook();
  // The inventory. An .xls the legacy reader cannot open or read is
  // FILE_CORRUPT "bad_xls"; a kind the family does not read is
  // UNSUPPORTED_FORMAT.
  const SheetsInventory& inventory();

  // Releases the readers, wipes the decrypted bytes, the shared strings and
  // every column index, and empties the index caches below.
  void close() override;

  // The input the package reads, once the package is open: pool processes
  // read this same open file, never the path again. nullptr before.
  const io::RandomSource* input() const { return input_.get(); }

  // What was read of a file to restore ahead of its map (its worksheets'
  // cells), while that reading is held; set and cleared by the reading.
  // Not owned.
  RestoreAhead* restore_ahead = nullptr;
  // Passes A and B of a big worksheet may run in several processes.
  bool parallel = false;
  // Passes that only count or collect may read column indexes.
  bool use_index = false;
  // A parallel collect pass keeps its part's residual prescan for the
  // residual scan of an export; a replay of an export scans no residuals.
  bool residual_prescans = true;
  // Worksheet part -> the 16-byte digest of its untouched cells in the last
  // .xlsx/.xlsm output written from this file. Kept by close().
  std::map<std::string, std::string> digests;
  // Worksheet part -> the first occurrences that parallel collect pass found, for
  // the rewrite pass of the same part, which takes them. A later read of the part with
  // other zones keeps them as they are; one with the same zones renews them.
  // Emptied by close().
  std::map<std::string, std::shared_ptr<xlsx::CollectedSheet>> collected;
  // Worksheet part -> the texts of its cells, noted by a parallel collect pass
  // for the read of every text in the file that follows it. The file does not
  // change while open, so a record holds whatever zones came later. Emptied
  // by close().
  std::map<std::string, std::shared_ptr<const xlsx::CellTexts>> cell_texts;

  // The caches of passes that read column indexes (use_index), all empty
  // when the file is opened and emptied by close(). Worksheet part -> its
  // column index, built once.
  std::map<std::string, xlsx::ColumnIndex> indexes;
  // The candidate lists of the collect pass by part, column and spans; a few per
  // column at most (the writer lets the oldest go).
  std::map<CandidateKey, KeptCandidates> candidates;
  std::uint64_t candidates_made = 0;
  // The column analysis of the whole file, computed once on first request
  // and dropped by close().
  std::optional<std::vector<ColumnAnalysis>> analysis;
  // Sheet id -> the header row the zone plan in hand chose for that sheet (0:
  // none), given by sheet_headers instead of its guess. Set anew by every
  // plan read on this file; empty when the plan leaves the guess.
  std::map<std::string, std::int64_t> header_rows;
  // Worksheet part -> the part's residual prescan, kept for later scans: of
  // every part scanned in a file that reads column indexes, and of a part
  // that a parallel collect pass read; emptied by close().
  std::map<std::string, std::shared_ptr<const xlsx::SheetPrescan>> prescans;
  // Set by close() once the readers are closed; a thread working beside the
  // owner polls it and stores nothing once it is set.
  std::atomic<bool> closing{false};

  // The grid's state. The page thread (the only writer of the page indexes)
  // runs beside the owner; everything else here belongs to the owner.
  // Set once page preparation has begun; never set back.
  bool pages_started = false;
  // The finished page index of a worksheet part, or null. One step under
  // the pages lock, so a reader sees no index or a finished one.
  std::shared_ptr<const PageIndex> page_index(std::string_view part) const;
  // Stores a finished index unless the file is closing: the test and the
  // store are one step that close() cannot split, so the file holds no index
  // after its close. Returns whether it was stored. An index may be shared
  // with the file's search copy; it is wiped when its last holder lets go
  // (make it with shared_page_index).
  bool store_page_index(const std::string& part, std::shared_ptr<const PageIndex> index);
  // Every stored index by part, in one step.
  std::vector<std::pair<std::string, std::shared_ptr<const PageIndex>>> page_indexes() const;
  // How many page indexes are stored.
  std::size_t page_count() const;
  // Pivot table part -> its unfiltered rows, read once; wiped by close().
  std::map<std::string, std::shared_ptr<const xlsx::PivotView>> pivot_views;
  // Sheet id -> the opened legacy sheet of an .xls, opened on first use.
  std::map<std::string, std::shared_ptr<const xls::LegacySheet>> legacy_sheets;
  // Worksheet part -> how far its cells reach, as the inventory measured it;
  // set beforehand, it spares the inventory scanning a part that an earlier
  // opening of the same file measured. Kept by close().
  MeasuredExtents measured_extents;
  // Worksheet part -> the resume points the inventory's scan took, for pages
  // asked for before the part's page index is ready; the owner's only.
  // Emptied by close(), each wiped once no page still reads it.
  std::map<std::string, std::shared_ptr<const ResumePoints>, std::less<>> resume_points;
  // Where the records of a delimited file start, for deep grid pages.
  CsvMarks csv_marks;

  // Worksheet part -> distinct cell id -> its value.
  SecretTree<std::string, SecretTree<std::uint32_t, Value>> cell_values;
  // (part, distinct cell id) -> the normalised text of its value, none when
  // the value is no text.
  SecretTree<std::pair<std::string, std::uint32_t>, std::optional<base::SecretString>> cell_norms;

 private:
  std::optional<SheetSource> source_;
  std::optional<SheetsInventory> inventory_;
  std::optional<xlsx::WorkbookStructure> structure_;
  std::shared_ptr<const io::RandomSource> input_;
  std::shared_ptr<xlsx::OoxmlPackage> package_;
  std::optional<xlsx::SharedStrings> shared_strings_;
  std::optional<xlsx::Styles> styles_;
  std::unique_ptr<xls::LegacyWorkbook> legacy_;
  mutable std::mutex pages_mutex_;
  std::map<std::string, std::shared_ptr<const PageIndex>, std::less<>> pages_;
};

// "SheetsFile(file_id=..., family=sheets, kind=xlsx, parallel=False,
// use_index=False)".
std::string to_string(const SheetsFile& file);
std::ostream& operator<<(std::ostream& os, const SheetsFile& file);

}  // namespace morva::core::formats::sheets

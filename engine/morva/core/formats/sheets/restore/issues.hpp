// The restore's issue tracker: per column of a restored file, how its text
// and number cells fared, turned at the end into a short list of issues that
// tell the user where to look. Stage: restore.
//
// A column gets an "ambiguous" issue when some of its cells held a fake that
// stands for more than one original (they were left as they were); a
// "partial" issue when most cells of one kind (texts, or numbers) were
// restored but some of that kind were not (the AI may have computed or
// rewritten them); an "unencodable" issue when restored values had to be
// written in an ASCII fallback because the file's encoding cannot hold them.
// The topmost noted cell of a column, when it is a text in which nothing was
// found, is the column's header and is never flagged.
//
// The tracker keeps counters and a few row numbers per column, never a value;
// sheet names are user data that reach only the issues. One tracker serves
// one restore on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morva/core/formats/sheets/restore/counts.hpp"

namespace morva::core::formats::sheets::restore {

// The most cell references one issue lists, and the most issues a restore
// returns.
inline constexpr std::size_t MAX_REFS = 6;
inline constexpr std::size_t MAX_ISSUES = 200;

namespace issue {
inline constexpr std::string_view AMBIGUOUS = "ambiguous";
inline constexpr std::string_view PARTIAL = "partial";
inline constexpr std::string_view UNENCODABLE = "unencodable";
}  // namespace issue

// A noted cell's kind: a text, or a number (a date in a workbook too).
enum class CellKind { TEXT, NUMBER };

// What happened to a noted cell. KEPT: it holds a value the export left as
// it was (ReverseMap::kept), which counts nowhere but can be a column's
// first note, its header.
enum class CellStatus { RESTORED, AMBIGUOUS, MISSED, KEPT };

// The status that the counts of one cell give: restored when whole values or
// words inside grew, else ambiguous when ambiguous values grew, else missed.
struct CountsSnapshot {
  std::int64_t cells = 0;
  std::int64_t inside = 0;
  std::int64_t ambiguous = 0;
  explicit CountsSnapshot(const core::restore::RestoreCounts& counts);
  CellStatus status_now(const core::restore::RestoreCounts& counts) const;
  // Takes the cell's restored whole values and inner words off `counts`
  // again: what was found could not be written.
  void take_back(core::restore::RestoreCounts& counts) const;
};

// One column's notes: counters and the first rows of each trouble.
class ColumnTally {
 public:
  void note(std::int64_t row, CellKind kind, CellStatus status);
  void note_unencodable(std::int64_t row);
  // A number cell noted missed whose number is that of a text fake read as
  // a code (code_as_number).
  void note_code_read() { ++code_reads_; }
  // Whether a tool took the column for numbers and dropped its codes'
  // leading zeros: then its number cells that read as code fakes are put
  // back as those codes. The column is headed by a zone's own header (a
  // text the export kept), at least two of its numbers read as codes, and
  // they make three quarters of those it missed, and with those it restored
  // three quarters of all: one count of 47 among other numbers is no code.
  bool codes_rewritten() const;
  // Takes in the notes of `later`, made after this tally's: the result is
  // the tally those notes would have left had they been made here one by one.
  void add(const ColumnTally& later);
  // Whether nothing was noted.
  bool empty() const { return !first_row_ && unencodable_ == 0; }
  // This column's issues, in the tracker's order within a column.
  void issues(const std::string& sheet, std::int64_t col,
              std::vector<core::restore::RestoreIssue>& out) const;

 private:
  // The column's first note: its row, and whether it was a missed text.
  std::optional<std::int64_t> first_row_;
  bool first_missed_text_ = false;
  bool first_kept_text_ = false;
  std::int64_t restored_[2] = {0, 0};
  std::int64_t missed_[2] = {0, 0};
  std::vector<std::int64_t> missed_refs_[2];
  std::int64_t ambiguous_ = 0;
  std::vector<std::int64_t> ambiguous_refs_;
  std::int64_t unencodable_ = 0;
  std::vector<std::int64_t> unencodable_refs_;
  std::int64_t code_reads_ = 0;
};

// The notes of one run of a sheet's cells, kept by the thread that reads
// them and handed to the tracker whole, in the runs' reading order: a big
// sheet notes millions of cells.
class SheetNotes {
 public:
  void note(std::int64_t row, std::int64_t col, CellKind kind, CellStatus status) {
    tally(col).note(row, kind, status);
  }
  void note_unencodable(std::int64_t row, std::int64_t col) { tally(col).note_unencodable(row); }
  void note_code_read(std::int64_t col) { tally(col).note_code_read(); }

 private:
  friend class Tracker;
  // Columns up to this one are found by position, the rare others by number.
  static constexpr std::int64_t kNearCols = 1024;
  ColumnTally& tally(std::int64_t col);

  std::vector<ColumnTally> near_;  // column c at c - 1
  std::map<std::int64_t, ColumnTally> far_;
};

class Tracker {
 public:
  // `row` and `col` are 1-based (in delimited text the record number and the
  // field position). Notes come in reading order, at most one per cell.
  void note(std::string_view sheet, std::int64_t row, std::int64_t col, CellKind kind,
            CellStatus status);
  // A cell noted restored whose value was written in its ASCII fallback.
  void note_unencodable(std::string_view sheet, std::int64_t row, std::int64_t col);
  // The notes of a run of `sheet`'s cells that follows every note so far.
  void add(std::string_view sheet, const SheetNotes& notes);

  // The issues of every column, columns ordered by sheet name (code point by
  // code point) then number; within a column "ambiguous", "partial" for its
  // texts, "partial" for its numbers, "unencodable". Columns are taken until
  // MAX_ISSUES issues are reached; the first MAX_ISSUES are returned.
  std::vector<core::restore::RestoreIssue> issues() const;
  // The columns, by sheet, whose number cells mostly read as code fakes.
  std::map<std::string, std::set<std::int64_t>, std::less<>> code_columns() const;

 private:
  ColumnTally& col(std::string_view sheet, std::int64_t col);

  // UTF-8 compared byte by byte orders names by code point.
  std::map<std::pair<std::string, std::int64_t>, ColumnTally> cols_;
};

}  // namespace morva::core::formats::sheets::restore

// The worksheet cell restore: the per-cell callback that the worksheet copy
// (scan_sheet) calls for every stored cell of a worksheet being restored.
// Stage: restore.
//
// By stored cell: an inline string gets the original of a whole text fake,
// else the fakes inside it replaced; a number gets its original, looked up
// as a date when its number format is a date or date-time format (a serial
// that is no date of years 1..9999, or not finite, is no fake) and as a
// number otherwise; an ISO-date cell gets its original; a formula gets its
// string literals restored, references to renamed sheets rewritten and,
// unless told to keep them, its cached result dropped so that the workbook
// recalculates. A shared-string cell is never rewritten (the table is
// restored as a whole); it only counts what its string restores, once per
// cell. Boolean, error and formula-string cells without a formula stay.
//
// A rewritten cell keeps its prefix, reference, style and other attributes
// and may change type with its original (a text fake of a number becomes a
// number cell). Every non-blank text and number cell is noted in the tracker
// with what happened to it, a number cell that found nothing but reads as a
// code fake as such; formula cells are counted, not noted.
//
// No value reaches an error.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "morva/base/secure.hpp"
#include "morva/core/formats/sheets/open_file.hpp"
#include "morva/core/formats/sheets/restore/counts.hpp"
#include "morva/core/formats/sheets/restore/issues.hpp"
#include "morva/core/formats/sheets/xlsx/cells/rewrite.hpp"
#include "morva/core/formats/sheets/xlsx/rename/sheet_renames.hpp"

namespace morva::core::formats::sheets::restore {

struct CellRestoreOptions {
  // The title under which the worksheet's cells are noted.
  std::string sheet;
  // The restore's sheet renames, followed in formulas; null for none.
  const xlsx::SheetRenames* renames = nullptr;
  // Keep formulas' cached results: the workbook will not be recalculated on
  // open, so a formula cell is rewritten only when its formula changes.
  bool keep_cached_results = false;
  // Set, from any segment's thread, once a formula cell reaches outside
  // (cell_reaches_outside); null to look at no formula.
  std::atomic<bool>* outside_formula = nullptr;
  // The columns whose number cells a tool rewrote from codes
  // (Tracker::code_columns of an earlier pass): their number cells that
  // find nothing else get the original of the code fake they read as.
  std::set<std::int64_t> code_columns;
};

// The passes of a worksheet's segments for scan_sheet_threads. Each handles
// its segment's cells on the segment's thread, into counts and notes of its
// own that reach `counts` and `tracker` when the segment is merged, in the
// part's order: the same counts and notes as one pass over the whole part.
// Reads the file's styles, date system and shared strings here (their errors
// pass unchanged) and builds the reverse map's word matcher, so that the
// threads only read them. `sf`, `reverse`, `counts` and `tracker` must
// outlive the passes.
xlsx::SegmentPasses cell_passes(SheetsFile& sf, const core::restore::ReverseMap& reverse,
                                core::restore::RestoreCounts& counts, Tracker& tracker,
                                CellRestoreOptions options);

// The most threads that restore one worksheet's segments at once: the
// processors, up to eight.
std::size_t segment_threads();

// A worksheet's cells as its restore reads them, logged before the map is
// made: its shared-string cells by row, column and index, its number cells
// by row and column, one run of words per segment in the part's order, and
// what follows its sheet data. Holds no cell's value but the tail's (user
// data, wiped when it goes).
struct CellLog {
  std::vector<std::vector<std::uint32_t>> segments;
  std::size_t words = 0;  // in all segments
  base::SecretString tail;
};

// Raised by a logging pass at a cell the log cannot stand for (a formula,
// an inline string, an ISO date, a row or column past 2^30), or once the
// log holds more words than it may: such a sheet's restore reads its cells
// with the map.
struct CellsNotLogged {};

// Passes for read_sheet_threads that log a worksheet's cells into `log`, up
// to `most_words` words in all.
xlsx::SegmentPasses log_passes(CellLog& log, std::size_t most_words);

// The restore of the cells `log` holds, when `reverse` can change none of
// them (a map without numbers, dates or texts that read as codes, and no
// code columns in `options`): adds to `counts` and `tracker` what the cell
// restore of the sheet would, on up to `threads` threads, and returns true.
// Returns false, leaving both as they were, when the cells must be read
// with the map. The tail is the caller's.
bool restore_logged(SheetsFile& sf, const CellLog& log, const core::restore::ReverseMap& reverse,
                    const CellRestoreOptions& options, core::restore::RestoreCounts& counts,
                    Tracker& tracker, std::size_t threads);

}  // namespace morva::core::formats::sheets::restore

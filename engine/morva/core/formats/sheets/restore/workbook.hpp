// The workbook restore: the restored copy of an .xlsx or .xlsm package that
// the user or an AI built from an anonymised copy, written member by member
// in the input's order. Stage: restore.
//
// Member routing, the first rule that holds:
//   folder entries                 not written;
//   worksheets                     streamed through the cell restore;
//   the shared-strings part        streamed through its restore (counted per
//                                  cell by the cell restore, not here);
//   the workbook part              read whole, set to recalculate fully on
//                                  open, sheet list and references renamed;
//   xl/pivotCache/pivotCacheDefinition*  read whole, set to refresh on open,
//                                  references renamed;
//   parts that can name a sheet    read whole, references renamed (only when
//                                  a sheet is renamed);
//   everything else                copied in pieces.
// Each member keeps its name, date and time and external attributes and is
// deflated at the copy's level, xlsx::COMPRESS_LEVEL (ZIP64 from the start
// for a streamed member of more than 2 GiB).
//
// The input comes from outside and the restore makes it live with the real
// values, so it is scanned first (live_content.hpp): when it holds macros,
// links, connections, embedded objects or formulas that reach outside, the
// workbook is not set to recalculate, pivot caches are not set to refresh,
// formulas keep their cached results, and what was found leads the issues.
//
// Sheets get their names back: a name the user typed for the copy (the
// reverse map's containers) wins, else the original of the whole name, else
// the name with the fakes inside it replaced; the names are then made valid
// and unique as the writer makes them.
//
// Errors: the output cannot be created or written, or an input member fails
// to read as the system is concerned: WRITE_FAILED "zip_write" (nothing of
// the system's error); everything else (the package reader's, the
// recalculation edit's, the tokenizer's, cancellation) passes unchanged. The
// output of a failed restore is removed; a failure before anything is
// written leaves no file. `counts.issues` is set only after success.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "morva/core/formats/sheets/open_file.hpp"
#include "morva/core/formats/sheets/restore/counts.hpp"

namespace morva::core::formats::sheets::restore {

void restore_xlsx(SheetsFile& sf, const core::restore::ReverseMap& reverse,
                  const std::filesystem::path& out, core::restore::RestoreCounts& counts);

// Current sheet name -> restored name, for the sheets whose name changes;
// the names are valid and unique among the workbook's sheets.
std::map<std::string, std::string> original_names(const std::vector<std::string>& current,
                                                  const core::restore::ReverseMap& reverse);

// A pivot cache definition with refreshOnLoad="1" last on its start tag (any
// earlier refreshOnLoad dropped); every other byte kept. A part without that
// start tag comes back unchanged.
std::string refresh_pivot(std::string_view xml);

}  // namespace morva::core::formats::sheets::restore

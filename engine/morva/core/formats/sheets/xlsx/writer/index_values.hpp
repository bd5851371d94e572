// The collect pass from the column index: on the copies of a file kept open for the
// check before an export and for samples (SheetsFile::use_index), the collect pass runs
// again at every change of the zones, so it is answered from each worksheet's
// in-memory column index instead of a new pass over the part. Writer stage,
// the read-only side of it.
//
// Per column, the candidates are the cells the collect pass may take under the column's
// current zones: for each target its first SAMPLE_SIZE non-formula cells of
// the column (empty ones included), then the first cell of every distinct
// stored cell not met before for that target in the column. Every cell the
// sampling rule takes is among them, so running the rule over the candidates
// in the sheet's order takes the same cells as running it over the sheet.
//
// Caches on the open file, emptied only by its close(): the index of each
// part (one read of the part), the value of each distinct stored cell, and
// the candidate lists per part, column and spans (so a change of the zones
// walks only the columns it changes). Candidate lists are the one cache that
// zone edits keep adding to, and a column of unique values has a candidate
// per cell: at most MAX_SPANS_PER_COLUMN lists are kept per column, the
// oldest let go first. The other caches grow with the workbook only: the
// indexes and the values hold one entry per part and per distinct cell.
//
// Thread safety: none; one request at a time uses an open file. close() must
// not run while a sequence of this module is open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "morva/base/pull.hpp"
#include "morva/core/formats/sheets/open_file.hpp"
#include "morva/core/formats/sheets/xlsx/colindex.hpp"
#include "morva/core/formats/sheets/xlsx/writer/context.hpp"

namespace morva::core::formats::sheets::xlsx {

// Candidate lists kept per worksheet part and column.
inline constexpr std::size_t MAX_SPANS_PER_COLUMN = 4;

// The part's index, built on first use from the package member through the
// tokenizer (with the file's cancel token) and kept in sf.indexes. The package
// reader's and the tokenizer's failures pass unchanged (FILE_CORRUPT
// "bad_cell_type", part "worksheet", for an unknown cell type anywhere in the
// part), and nothing is kept then.
const ColumnIndex& column_index(SheetsFile& sf, const std::string& part);

// The columns with stored cells that the zones can cover, ascending: those of
// the narrow spans, and those of the wide ranges that hold cells.
std::vector<std::int64_t> zone_columns(const ColumnIndex& index, const SheetZones& zones);

// Everything the zone lookup consults for a cell of `col`.
ColumnSpans column_spans(const SheetZones& zones, std::int64_t col);

// The column's candidates in file order, made once per spans and kept in
// sf.candidates. `index` is column_index(sf, part).
std::shared_ptr<const CandidateList> index_candidates(SheetsFile& sf, const std::string& part,
                                                      const ColumnIndex& index,
                                                      const SheetZones& zones, std::int64_t col);

// The value of a distinct stored cell, made once (cell_value over its first
// occurrence; a value never depends on the position) and kept in
// sf.cell_values. cell_value's failures pass, and nothing is kept then.
const Value& cell_value_of(SheetsFile& sf, const std::string& part, const ColumnIndex& index,
                           std::uint32_t cid);

// The collect pass's rule over the candidates of every zoned context, one sampling
// state for the whole call. `ordered`: each context's cells by row, then
// column (the order of a well-formed part); otherwise column after column,
// rows in file order. Lazy: nothing is read before the first next(); a
// context's column lists are all made before its first value. The keys met
// are cleansed whenever the sequence ends. `sf` and `contexts` must outlive
// it. Errors of column_index and cell_value pass unchanged.
base::Pull<LocatedValue> index_values(SheetsFile& sf, std::vector<SheetContext>& contexts,
                                      bool ordered);

// The any-order collect pass over all contexts at once: index_values, unordered.
base::Pull<LocatedValue> iter_index_values_by_column(SheetsFile& sf,
                                                     std::vector<SheetContext>& contexts);

}  // namespace morva::core::formats::sheets::xlsx

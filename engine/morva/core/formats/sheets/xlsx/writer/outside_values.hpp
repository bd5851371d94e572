// The values that a workbook package's cells hold, for the export's care
// that no number or date fake equals a value standing in the job's files.
//
// The collect pass over the whole file (every worksheet one target) yields
// each cell its sampling rule takes: a column's first SAMPLE_SIZE cells, then
// the first cell of every stored key not met before. Taken through the
// candidate machinery of that pass, it keeps every distinct stored cell of the
// file at once. This stream reads each worksheet once instead and keeps
// almost nothing: what the caller counts (a number the zones hold, whose
// occurrences outside them matter) comes exactly as often as the pass would
// yield it, its keys kept to tell repeats; everything else comes at least
// once, in any order, a shared string's value once per file. Memory: one
// byte per shared string, the per-column counts and the keys of the counted
// cells met, cleansed when let go, and the cells of the few segments of the
// part in flight.
//
// The segments of a part are read on threads of their own, which convert
// each cell's value and ask whether it counts; the sampling rule and the
// visits run on the caller's thread, segment after segment in the part's
// order. With a gatherer, the values that do not count go to the segment's
// own gatherer on its thread instead, and only the sampling rule and the
// counted values are left to the caller's thread.
#pragma once

#include <functional>
#include <vector>

#include "morva/core/formats/sheets/open_file.hpp"
#include "morva/core/formats/sheets/xlsx/writer/context.hpp"

namespace morva::core::formats::sheets::xlsx {

using ValueCounted = std::function<bool(const LocatedValue&)>;
// A value and what the caller's ValueCounted answered for it.
using ValueVisit = std::function<void(const LocatedValue&, bool)>;

// Calls `visit` with the values of the cells inside the contexts' zones
// (formula cells and empty values left out, as the collect pass leaves them
// out): each value for which `counted` answers true exactly as often as the
// collect pass over the same contexts would yield it, every other value at
// least once. `counted` must answer from the value alone: it is asked once
// for each entry of the shared-string table, and from several threads at
// once while `visit` runs on the caller's, so it must read nothing that
// `visit` changes. The errors that pass would raise first pass unchanged: the
// package reader's, the tokenizer's (cancellation too), an unknown cell type
// and cell_value's. With `gather`, each segment's values other than shared
// strings for which `counted` answers false are added to a gatherer of the
// segment's own instead of visited, and handed over once the segment is
// merged.
void each_cell_value(SheetsFile& sf, const std::vector<SheetContext>& contexts,
                     const ValueCounted& counted, const ValueVisit& visit,
                     const MakeValueGather& gather = nullptr);

}  // namespace morva::core::formats::sheets::xlsx

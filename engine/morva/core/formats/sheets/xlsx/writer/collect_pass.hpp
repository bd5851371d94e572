// The collect pass over a workbook package: every value inside the targets, as located
// values, for the export's collection step, the check before an export and
// the Key's replay.
//
// Detection needs only a sample, so a target column yields every cell until
// it has counted SAMPLE_SIZE cells (formula cells left out, empty cells
// counted but not yielded), then only cells whose key it has not met before:
// every distinct stored value still reaches the caller once. Counts belong to
// one target and one column number, across sheets; repeats beyond the sample
// are dropped on their key alone, before any conversion.
#pragma once

#include <vector>

#include "morva/base/pull.hpp"
#include "morva/core/formats/sheets/open_file.hpp"
#include "morva/core/formats/sheets/xlsx/writer/context.hpp"

namespace morva::core::formats::sheets::xlsx {

// With `streamed`, every worksheet is read as a stream of cells, for a
// caller that stops after the first rows. Otherwise, when sf.use_index is
// set as the sequence is made, the values come from the
// worksheets' column indexes (index_values.hpp, ordered, one sampling state
// over all contexts): the same values in the same order for worksheets that
// store their cells in row and column order, which a valid part does.
//
// Lazy: nothing is read before the first next(). One sheet at a time, in the
// contexts' order; a sheet without zones is never opened. The worksheet's
// member stays open while its values are yielded and is closed when the sheet
// is done or the sequence ends (also early, or on an error), and the keys met
// are cleansed then. `sf` and `contexts` must outlive the sequence. Errors of
// the package reader, the tokenizer (cancellation too) and cell_value pass
// unchanged.
base::Pull<LocatedValue> iter_xlsx_values(SheetsFile& sf, std::vector<SheetContext>& contexts,
                                          bool streamed = false);

}  // namespace morva::core::formats::sheets::xlsx

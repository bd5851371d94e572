// The texts that a workbook package's cells hold, for the export's care that
// no text fake equals a text standing in the job's files.
//
// The answer is the set of texts that the collect pass over the contexts would yield
// (every distinct stored value reaches the collect pass at least once), read in one
// stream per worksheet instead: a shared-string cell marks its index, and the
// table's texts are visited once at the end; a number that reads as a finite
// number is no text and is never converted; every other cell is converted as
// the collect pass converts it (cell_value), and its text visited the first time it is
// met. Memory: one bit per shared string and the distinct texts of cells
// that are neither shared strings nor numbers (rare), cleansed when let go.
// A worksheet whose cells a parallel collect pass noted (sf.cell_texts) is
// taken from that record, without reading the part again.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "morva/core/formats/sheets/open_file.hpp"
#include "morva/core/formats/sheets/xlsx/writer/context.hpp"

namespace morva::core::formats::sheets::xlsx {

using TextVisit = std::function<void(std::string_view)>;

// Calls `visit` once with each distinct text of the cells inside the
// contexts' zones (formula cells left out, as the collect pass leaves them out). The
// errors the collect pass would raise on the same cells pass unchanged: the package
// reader's, the tokenizer's (cancellation too) and cell_value's.
void each_cell_text(SheetsFile& sf, const std::vector<SheetContext>& contexts,
                    const TextVisit& visit);

}  // namespace morva::core::formats::sheets::xlsx

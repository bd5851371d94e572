// The formula index: the formulas of a workbook read once per open file into
// runs of similar formulas, so that the check before an export can compare
// them with any set of zones in milliseconds (linked.hpp). Column analysis
// stage, on the cell tokenizer.
//
// Each run covers consecutive rows of one column whose formulas share kind
// and shape (relative parts kept as offsets, so a formula filled down is one
// run). Shared formulas are expanded: a follower (an "f" element without
// text carrying the group's "si") takes its master's reading; a follower met
// before its master, or without one on the same worksheet, is skipped and
// not counted. Only the cell holding an array formula's text is indexed.
// Segments without any formula element are not tokenised: their row tags
// alone carry the row numbers on.
//
// Memory: one segment of the part at a time, plus the runs; the formula text
// of a cell is dropped once read. The index holds coordinates, kinds,
// function names and sheet ids only, never a formula's text or a value.
//
// No thread and no lock of its own; runs on the caller's thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "morva/core/formats/sheets/analysis/formulas.hpp"
#include "morva/core/formats/sheets/open_file.hpp"
#include "morva/core/io/source.hpp"

namespace morva::core::formats::sheets::formulas {

// One worksheet to index: its inventory id, its name in the workbook (only
// to resolve references by name) and how to open its part.
struct SheetEntry {
  std::string sheet_id;
  std::string name;  // user text: never printed
  std::function<std::unique_ptr<io::ByteSource>()> open;
};

// The runs of every worksheet, in input order. Names are matched under full
// case folding; when two fold alike, the later sheet wins. Failures of an
// opener, of reading and of the tokenizer (FILE_CORRUPT "no_data",
// "element_too_large", "cell_out_of_range", and "bad_char_ref" for a formula
// text whose character reference no text can hold) pass unchanged, and no
// partial index is returned.
FormulaIndex build_index(const std::vector<SheetEntry>& sheets);

// Adds one worksheet's runs and formula count to `idx`.
void index_sheet(io::ByteSource& src, const std::string& sheet_id, const SheetIds& ids,
                 FormulaIndex& idx, std::size_t chunk_size = 0);

// The worksheets of an open .xlsx or .xlsm, in inventory order, each opening
// its part from the file's package (the file must outlive the entries).
std::vector<SheetEntry> worksheet_entries(SheetsFile& sf);

namespace detail {

// The first formula element of a cell's body, any prefix, self-closing or
// with its text (which may span lines), as this byte pattern finds it:
//   <(?:[A-Za-z_][\w.\-]*:)?f(\s[^>]*)?(?:/>|>(.*?)</(?:[A-Za-z_][\w.\-]*:)?f>)
struct FormulaElement {
  std::string_view attrs;                // group 1, with its leading white space
  std::optional<std::string_view> text;  // group 2; none for a self-closing element
};
std::optional<FormulaElement> formula_element(std::string_view body);

}  // namespace detail

}  // namespace morva::core::formats::sheets::formulas

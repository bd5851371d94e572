// The linked-files count from the column index: before several workbooks are
// exported together, the columns of one file, outside its own zones, whose
// texts another file's zones replace (a value anonymised in one file and left
// real in the other). Writer stage, on the copies that read column indexes.
//
// It visits exactly the cells that the collect pass from the column index would take
// (the same candidates, the same sampling rule, one state over all contexts),
// column after column, and counts per column the cells whose normalised text
// is one of `others` and whose position is not in `inside`. The normalised
// text of each distinct stored cell is made once and kept on the open file
// (sf.cell_norms) for every later check: every call on one open file must
// pass the same `normalize`. Only counts and column labels leave it.
//
// Thread safety: none; one request at a time uses an open file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "morva/base/secure.hpp"
#include "morva/core/formats/base.hpp"
#include "morva/core/formats/sheets/open_file.hpp"
#include "morva/core/formats/sheets/xlsx/writer/context.hpp"
#include "morva/core/model.hpp"

namespace morva::core::formats::sheets::xlsx {

// The answer is the format interface's record (formats::OutsideMatches): per
// column group key ("s1:3"), in the order the columns first count, the
// number of counted cells and the column's label (its header text when the
// first counted cell lies below the header row, else empty).
//
// Errors of column_index and cell_value pass unchanged; the normalised texts
// kept so far stay valid.
OutsideMatches index_outside_matches(SheetsFile& sf, std::vector<SheetContext>& contexts,
                                     const std::unordered_set<Where, WhereHash>& inside,
                                     const base::SecretSet& others, const Normalize& normalize);

}  // namespace morva::core::formats::sheets::xlsx

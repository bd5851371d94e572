// Filter values that follow their cells. An autofilter, a worksheet's own or
// a table's, keeps in its part the texts it picks: the items of a value list
// (<filter val="...">) and the operands of custom filters (<customFilter
// val="...">, where "*" and "?" are wildcards), and the items of the custom
// lists its sort conditions order a column by (<sortCondition
// customList="...">). They are copies of the cells
// of the filtered columns, so on a zone column they would keep the originals
// beside the cells' fakes: in a worksheet, where no cell check sees them.
// Each such value takes the text its cells take instead, so the copy's filter
// still picks its rows, and a restore gives the originals back.
//
// Pure apart from what the value callback asks. Values are user data: memory
// only, never printed or put into an error.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "morva/core/formats/base.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/plan.hpp"

namespace morva::core::formats::sheets::xlsx {

// Where a filter value stands: the filter's data rows (below its header row,
// 1-based, inclusive; first > last when it has none), the sheet column it
// filters, and the value's place among the values of its filter column. For
// an item of a sort list: the sort condition's rows and column, and the
// item's place in the list.
struct FilterPlace {
  std::int64_t first_row = 0;
  std::int64_t last_row = 0;
  std::int64_t col = 0;
  std::size_t index = 0;
};

// A value (decoded) to the text that takes its place; nullopt keeps it.
using FilterValueOf =
    std::function<std::optional<std::string>(const FilterPlace& at, const std::string& text)>;

// `xml` with the values of its autoFilter elements and the items of its sort
// lists that `value_of` replaces written anew. Around a custom filter's
// operand, the leading and trailing "*" wildcards stay and only the text
// between them is asked; a comma in a sort item's new text becomes a space.
// A filter or sort condition whose range or column is not plain is left as
// it is.
std::string with_filter_values(std::string_view xml, const FilterValueOf& value_of);

// The export's answer for a worksheet's own filter, which comes after every
// cell of its sheet: on a zone column, a value takes the fake that a cell of
// the column holding the same text got (decided_fake: nothing new is
// decided); one that no cell holds but that mentions an original of `fakes`
// becomes the neutral "Item_" + its place. Values of columns outside the
// zones stay, as their cells do. Holds a copy of `sheet`; `fakes` must
// outlive the answer.
FilterValueOf decided_filter_fakes(const SheetInfo& sheet, ReplacementSource& fakes);

// The export's answer for a table's filter, whose part may come before its
// sheet: on a zone column, a value takes the fake its cells get, decided now
// when they have none yet (fake_for), as the table's column names do. Holds
// references: both must outlive the answer.
FilterValueOf filter_fakes(const SheetInfo& sheet, ReplacementSource& fakes);

}  // namespace morva::core::formats::sheets::xlsx

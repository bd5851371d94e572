// Table column names that follow their header cells. A table's column name
// must equal the text of its header cell, so where a zone covers a table's
// header row the copy's table part takes the very fakes those cells get: the
// names of its columns and the structured references to them in the table's
// own column formulas. Otherwise the copy would keep the originals in the
// table part and disagree with its own cells.
//
// Runs on the writer's thread. Column names are user data: memory only, never
// printed or put into an error.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "morva/core/formats/base.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/plan.hpp"

namespace morva::core::formats::sheets::xlsx {

// A column's name (decoded), with the row and column of its header cell, to
// the name that takes its place; nullopt keeps it.
using ColumnName = std::function<std::optional<std::string>(std::int64_t row, std::int64_t col,
                                                            const std::string& name)>;

// `table` with the names of its columns that `name_of` replaces written anew,
// and every "[name]" in its calculated column and totals row formulas with
// them. A table without a header row, or that names no column anew, comes
// back as it is; so does a table part it cannot read.
std::string with_column_names(std::string_view table, const ColumnName& name_of);

// `table` (a table part of `sheet`) with the names of the columns whose
// header cell a zone of `sheet` covers replaced by the fake that `fakes`
// gives that cell, and every "[name]" in its calculated column and totals
// row formulas with them. A table without a header row, with no such column,
// or whose columns get no fake, comes back as it is. Never fails: a table
// part it cannot read is returned unchanged (validation still searches it).
std::string table_with_faked_columns(std::string_view table, const SheetInfo& sheet,
                                     ReplacementSource& fakes);

}  // namespace morva::core::formats::sheets::xlsx

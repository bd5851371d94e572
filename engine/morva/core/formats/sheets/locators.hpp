// The spreadsheet family's locators: where a target lies in a workbook, by
// sheet id ("s1"), table id ("t1") and 1-based inclusive coordinates. Stage:
// adapter — the zone lookup (zones.hpp) decides which target owns a cell; the
// records here only hold positions and check a rectangle's shape.
//
// Locators hold ids and numbers only, never a sheet's or table's visible
// name, so they may be logged and their printed form shows every field (a
// sheet or table id that is not a short token, as a crafted Key may carry,
// prints as <redacted>). Fields are const: a locator never changes once made.
// Two locators are equal when they are of the same type with equal fields;
// equal locators hash equally, so they serve as map keys (LocatorHash).
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "morva/core/model.hpp"

namespace morva::core::formats::sheets {

// One cell of a sheet, the `where` of every located value the family makes:
// part = sheet id, row and col 1-based.
using CellRef = core::Where;

// Cells (r, c) of `sheet` with row1 <= r <= row2 and col1 <= c <= col2. Made
// only through its constructor, which refuses a bound below 1 or swapped
// corners with MorvaError(E_INVALID_PLAN, reason "bad_cell_range"); no upper
// bound is checked.
struct CellRange final : Locator {
  CellRange(std::string sheet, std::int64_t row1, std::int64_t col1, std::int64_t row2,
            std::int64_t col2);

  std::string_view family() const override { return "sheets"; }
  std::string_view kind() const override { return "cell_range"; }
  bool equals(const Locator& other) const override { return same_fields<CellRange>(other); }
  std::size_t hash() const override;
  std::string repr() const override;
  bool operator==(const CellRange& o) const {
    return sheet == o.sheet && row1 == o.row1 && col1 == o.col1 && row2 == o.row2 && col2 == o.col2;
  }

  // Whether the 1-based cell lies in the rectangle; the sheet is not asked.
  bool contains(std::int64_t row, std::int64_t col) const {
    return row >= row1 && row <= row2 && col >= col1 && col <= col2;
  }

  const std::string sheet;
  const std::int64_t row1;
  const std::int64_t col1;
  const std::int64_t row2;
  const std::int64_t col2;
};

// Columns col1..col2 of `sheet`, every row (below the header row once
// resolved). Accepts any values.
struct WholeColumns final : Locator {
  WholeColumns(std::string sheet, std::int64_t col1, std::int64_t col2)
      : sheet(std::move(sheet)), col1(col1), col2(col2) {}

  std::string_view family() const override { return "sheets"; }
  std::string_view kind() const override { return "whole_columns"; }
  bool equals(const Locator& other) const override { return same_fields<WholeColumns>(other); }
  std::size_t hash() const override;
  std::string repr() const override;
  bool operator==(const WholeColumns& o) const {
    return sheet == o.sheet && col1 == o.col1 && col2 == o.col2;
  }

  const std::string sheet;
  const std::int64_t col1;
  const std::int64_t col2;
};

// Rows row1..row2 of `sheet`, every column. Accepts any values.
struct WholeRows final : Locator {
  WholeRows(std::string sheet, std::int64_t row1, std::int64_t row2)
      : sheet(std::move(sheet)), row1(row1), row2(row2) {}

  std::string_view family() const override { return "sheets"; }
  std::string_view kind() const override { return "whole_rows"; }
  bool equals(const Locator& other) const override { return same_fields<WholeRows>(other); }
  std::size_t hash() const override;
  std::string repr() const override;
  bool operator==(const WholeRows& o) const {
    return sheet == o.sheet && row1 == o.row1 && row2 == o.row2;
  }

  const std::string sheet;
  const std::int64_t row1;
  const std::int64_t row2;
};

// A table by its inventory id; `columns` are 1-based positions among the
// table's own columns, empty meaning every column. Accepts any values.
struct TableColumns final : Locator {
  explicit TableColumns(std::string table, std::vector<std::int64_t> columns = {})
      : table(std::move(table)), columns(std::move(columns)) {}

  std::string_view family() const override { return "sheets"; }
  std::string_view kind() const override { return "table_columns"; }
  bool equals(const Locator& other) const override { return same_fields<TableColumns>(other); }
  std::size_t hash() const override;
  std::string repr() const override;
  bool operator==(const TableColumns& o) const { return table == o.table && columns == o.columns; }

  const std::string table;
  const std::vector<std::int64_t> columns;
};

// A locator that is none of the family's kinds, where a visitor has no
// overload for it: MorvaError(INTERNAL, reason "not_a_sheet_locator").
[[noreturn]] void not_a_sheet_locator();

// The one dispatch on a spreadsheet locator's kind: calls `visit` with the
// locator as its own type (CellRange, WholeColumns, WholeRows or
// TableColumns) and returns what that call returns. A visitor that handles
// only some kinds, or has its own answer for a locator of another family,
// adds an overload for `const Locator&` (base::Overload); without one, a
// locator of another family is not_a_sheet_locator(). Every kind is matched
// by its exact type (the four are final), never by a chain of casts.
template <typename Visit>
decltype(auto) visit_locator(const Locator& locator, Visit&& visit) {
  const std::type_info& type = typeid(locator);
  if (type == typeid(CellRange)) return visit(static_cast<const CellRange&>(locator));
  if (type == typeid(WholeColumns)) return visit(static_cast<const WholeColumns&>(locator));
  if (type == typeid(WholeRows)) return visit(static_cast<const WholeRows&>(locator));
  if (type == typeid(TableColumns)) return visit(static_cast<const TableColumns&>(locator));
  if constexpr (std::is_invocable_v<Visit, const Locator&>) {
    return visit(locator);
  } else {
    not_a_sheet_locator();
  }
}

// The locator as a cell range, or null for every other kind: for the
// callers that only look at ranges.
const CellRange* as_cell_range(const Locator& locator);

// The Key form of a locator: {"kind": ..., then the fields in declared order}
// ("sheet", "row1", "col1", "row2", "col2" / "sheet", "col1", "col2" / "sheet",
// "row1", "row2" / "table", "columns"). A locator of another family is a
// fault of the caller: MorvaError(INTERNAL, reason "not_a_sheet_locator").
nlohmann::ordered_json locator_to_json(const Locator& locator);

// The inverse. A "cell_range" runs its own check ("bad_cell_range"). "columns"
// elements may be numbers (a fraction is cut toward zero) or strings of ASCII
// digits. Every other defect (not an object, a missing or unknown member, an
// unknown kind, a wrong JSON type) is MorvaError(E_INVALID_PLAN, reason
// "bad_targets"), with no detail of what was wrong.
LocatorPtr locator_from_json(const nlohmann::ordered_json& data);

}  // namespace morva::core::formats::sheets

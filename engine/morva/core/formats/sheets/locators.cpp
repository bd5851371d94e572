/*
 * Gives the spreadsheet locators their hashes, their printed forms and their conversion to and
 * from JSON. Writing goes through visit_locator, which picks the lambda for the locator's exact
 * type; reading goes by the "kind" string, first refusing unknown members, then fetching each
 * field through a type-checking helper, then constructing the locator. The reading helpers share
 * one failure reason, so a caller cannot tell which member was at fault; only the rectangle check
 * in the CellRange constructor reports its own. A new kind needs a branch in both directions as
 * well as in visit_locator.
 */
#include "morva/core/formats/sheets/locators.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <typeinfo>

#include "morva/base/overload.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/reasons.hpp"

namespace morva::core::formats::sheets {
namespace {

using Json = nlohmann::ordered_json;

// Folds one more hash into the running seed. The old seed enters the sum shifted both ways, so the
// result depends on order: mixing 1 then 2 generally differs from 2 then 1, which keeps a range
// and its transposed twin apart.
void mix(std::size_t& seed, std::size_t h) {
  seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

std::size_t hash_of(std::string_view s) {
  return std::hash<std::string_view>{}(s);
}
std::size_t hash_of(std::int64_t n) {
  return std::hash<std::int64_t>{}(n);
}

// The redacted form carries no quotes, so it cannot be mistaken for an id spelled that way.
std::string shown_id(const std::string& id) {
  return is_safe_token(id) ? "'" + id + "'" : std::string("<redacted>");
}

// The reference points into `obj` and lives no longer than it. A member that is present but null
// passes here and is refused by the type checks of the callers.
const Json& member(const Json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end()) raise_error(ErrorCode::INVALID_PLAN, reason::BAD_TARGETS);
  return *it;
}

// Stricter than column_position: a float such as 2.0 or a digit string such as "2" is refused
// here.
std::int64_t integer_member(const Json& obj, const char* name) {
  const Json& v = member(obj, name);
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      raise_error(ErrorCode::INVALID_PLAN, reason::BAD_TARGETS);
    return static_cast<std::int64_t>(u);
  }
  raise_error(ErrorCode::INVALID_PLAN, reason::BAD_TARGETS);
}

std::string text_member(const Json& obj, const char* name) {
  const Json& v = member(obj, name);
  if (!v.is_string()) raise_error(ErrorCode::INVALID_PLAN, reason::BAD_TARGETS);
  return v.get<std::string>();
}

// A "columns" element: an integer, a number cut toward zero, or ASCII digits.
std::int64_t column_position(const Json& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      raise_error(ErrorCode::INVALID_PLAN, reason::BAD_TARGETS);
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_float()) {
    // Truncation drops the sign-independent fraction, so 2.9 gives 2 and -2.9 gives -2. NaN and
    // infinity pass through trunc unchanged and are caught by isfinite. The limit of 9.0e18 lies
    // below the int64 maximum of about 9.22e18, so the cast below stays defined.
    double d = std::trunc(v.get<double>());
    if (!std::isfinite(d) || std::fabs(d) > 9.0e18)
      raise_error(ErrorCode::INVALID_PLAN, reason::BAD_TARGETS);
    return static_cast<std::int64_t>(d);
  }
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    // Eighteen digits reach at most 999999999999999999, which fits an int64, so the loop needs no
    // overflow check. Leading zeros are accepted ("007" gives 7); a sign or a space is refused, so
    // a negative position can only arrive as a number.
    if (s.empty() || s.size() > 18) raise_error(ErrorCode::INVALID_PLAN, reason::BAD_TARGETS);
    std::int64_t n = 0;
    for (char c : s) {
      if (c < '0' || c > '9') raise_error(ErrorCode::INVALID_PLAN, reason::BAD_TARGETS);
      n = n * 10 + (c - '0');
    }
    return n;
  }
  raise_error(ErrorCode::INVALID_PLAN, reason::BAD_TARGETS);
}

// Every member of `obj` must be one of `names` (plus "kind").
void only_members(const Json& obj, std::initializer_list<std::string_view> names) {
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (it.key() == "kind") continue;
    bool known = false;
    for (std::string_view n : names) known = known || it.key() == n;
    if (!known) raise_error(ErrorCode::INVALID_PLAN, reason::BAD_TARGETS);
  }
}

}  // namespace

CellRange::CellRange(std::string sheet, std::int64_t row1, std::int64_t col1, std::int64_t row2,
                     std::int64_t col2)
    : sheet(std::move(sheet)), row1(row1), col1(col1), row2(row2), col2(col2) {
  // The names here are the parameters, and `sheet` has already been moved from. Checking the
  // smaller of row1 and col1 covers both, and the ordering tests then force row2 and col2 to be at
  // least 1 too. A single cell such as (3, 2, 3, 2) passes; row1 = 3 with row2 = 2 does not.
  if (std::min(row1, col1) < 1 || row2 < row1 || col2 < col1) {
    raise_error(ErrorCode::INVALID_PLAN, reason::BAD_CELL_RANGE);
  }
}

std::size_t CellRange::hash() const {
  // Seeding with the type separates kinds that hold equal values, such as columns 1 to 3 and rows
  // 1 to 3 of "s1". hash_code may differ from one run of the program to the next, so these hashes
  // must not be stored.
  std::size_t seed = typeid(CellRange).hash_code();
  mix(seed, hash_of(sheet));
  for (std::int64_t n : {row1, col1, row2, col2}) mix(seed, hash_of(n));
  return seed;
}

std::string CellRange::repr() const {
  return "CellRange(sheet=" + shown_id(sheet) + ", row1=" + std::to_string(row1) +
         ", col1=" + std::to_string(col1) + ", row2=" + std::to_string(row2) +
         ", col2=" + std::to_string(col2) + ")";
}

std::size_t WholeColumns::hash() const {
  std::size_t seed = typeid(WholeColumns).hash_code();
  mix(seed, hash_of(sheet));
  mix(seed, hash_of(col1));
  mix(seed, hash_of(col2));
  return seed;
}

std::string WholeColumns::repr() const {
  return "WholeColumns(sheet=" + shown_id(sheet) + ", col1=" + std::to_string(col1) +
         ", col2=" + std::to_string(col2) + ")";
}

std::size_t WholeRows::hash() const {
  std::size_t seed = typeid(WholeRows).hash_code();
  mix(seed, hash_of(sheet));
  mix(seed, hash_of(row1));
  mix(seed, hash_of(row2));
  return seed;
}

std::string WholeRows::repr() const {
  return "WholeRows(sheet=" + shown_id(sheet) + ", row1=" + std::to_string(row1) +
         ", row2=" + std::to_string(row2) + ")";
}

std::size_t TableColumns::hash() const {
  std::size_t seed = typeid(TableColumns).hash_code();
  mix(seed, hash_of(table));
  // Positions are mixed in list order, in step with operator==, which treats {1, 2} and {2, 1} as
  // different.
  for (std::int64_t c : columns) mix(seed, hash_of(c));
  mix(seed, columns.size());
  return seed;
}

std::string TableColumns::repr() const {
  std::string cols = "(";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) cols += ", ";
    cols += std::to_string(columns[i]);
  }
  // A single position prints as "(3,)", several as "(3, 5)" and none as "()".
  if (columns.size() == 1) cols += ",";
  cols += ")";
  return "TableColumns(table=" + shown_id(table) + ", columns=" + cols + ")";
}

// Must never return: visit_locator ends in this call on a path that has no return value.
void not_a_sheet_locator() {
  raise_error(ErrorCode::INTERNAL, reason::NOT_A_SHEET_LOCATOR);
}

const CellRange* as_cell_range(const Locator& locator) {
  // An exact match beats conversion to the base, so the second lambda receives the other three
  // kinds as well as foreign locators. Its explicit return type makes both lambdas agree on a
  // pointer. The result points into `locator` and is valid only while that lives.
  return visit_locator(locator, base::Overload{
                                    [](const CellRange& r) { return &r; },
                                    [](const Locator&) -> const CellRange* { return nullptr; },
                                });
}

nlohmann::ordered_json locator_to_json(const Locator& locator) {
  Json out = Json::object();
  // There is no overload for a plain Locator, so one of another family raises inside
  // visit_locator. The JSON type keeps insertion order, so the order of these assignments is the
  // order of the keys.
  visit_locator(locator, base::Overload{
                             [&](const CellRange& r) {
                               out["kind"] = "cell_range";
                               out["sheet"] = r.sheet;
                               out["row1"] = r.row1;
                               out["col1"] = r.col1;
                               out["row2"] = r.row2;
                               out["col2"] = r.col2;
                             },
                             [&](const WholeColumns& c) {
                               out["kind"] = "whole_columns";
                               out["sheet"] = c.sheet;
                               out["col1"] = c.col1;
                               out["col2"] = c.col2;
                             },
                             [&](const WholeRows& w) {
                               out["kind"] = "whole_rows";
                               out["sheet"] = w.sheet;
                               out["row1"] = w.row1;
                               out["row2"] = w.row2;
                             },
                             [&](const TableColumns& t) {
                               out["kind"] = "table_columns";
                               out["table"] = t.table;
                               // Assigned before the loop so that an empty list is still written,
                               // as [].
                               out["columns"] = Json::array();
                               for (std::int64_t p : t.columns) out["columns"].push_back(p);
                             },
                         });
  return out;
}

LocatorPtr locator_from_json(const nlohmann::ordered_json& data) {
  if (!data.is_object()) raise_error(ErrorCode::INVALID_PLAN, reason::BAD_TARGETS);
  const std::string kind = text_member(data, "kind");
  if (kind == "cell_range") {
    only_members(data, {"sheet", "row1", "col1", "row2", "col2"});
    return std::make_shared<CellRange>(text_member(data, "sheet"), integer_member(data, "row1"),
                                       integer_member(data, "col1"), integer_member(data, "row2"),
                                       integer_member(data, "col2"));
  }
  if (kind == "whole_columns") {
    only_members(data, {"sheet", "col1", "col2"});
    return std::make_shared<WholeColumns>(text_member(data, "sheet"), integer_member(data, "col1"),
                                          integer_member(data, "col2"));
  }
  if (kind == "whole_rows") {
    only_members(data, {"sheet", "row1", "row2"});
    return std::make_shared<WholeRows>(text_member(data, "sheet"), integer_member(data, "row1"),
                                       integer_member(data, "row2"));
  }
  if (kind == "table_columns") {
    only_members(data, {"table", "columns"});
    std::vector<std::int64_t> columns;
    // The one optional member: when absent, the list stays empty, while a present null is refused
    // as not an array. Order and duplicates are kept as given, and zero or negative numbers are
    // not rejected.
    auto it = data.find("columns");
    if (it != data.end()) {
      if (!it->is_array()) raise_error(ErrorCode::INVALID_PLAN, reason::BAD_TARGETS);
      for (const Json& v : *it) columns.push_back(column_position(v));
    }
    return std::make_shared<TableColumns>(text_member(data, "table"), std::move(columns));
  }
  raise_error(ErrorCode::INVALID_PLAN, reason::BAD_TARGETS);
}

}  // namespace morva::core::formats::sheets

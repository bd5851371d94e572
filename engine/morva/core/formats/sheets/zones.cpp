/*
 * Turns the locators of a plan's targets into per-sheet zones that tell which target owns a cell;
 * where targets overlap, the one listed first wins. resolve checks each locator against the
 * inventory and reduces it to rectangles, which add files under their columns or, when too broad,
 * in a separate list. finish then sorts both, and has to run before lookup, which stops at the
 * first match. Describing a target is a separate path that works from the inventory alone and
 * tolerates unknown ids that resolve refuses.
 */
#include "morva/core/formats/sheets/zones.hpp"

#include <algorithm>
#include <ostream>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "morva/base/overload.hpp"
#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/reasons.hpp"
#include "morva/core/formats/sheets/xlsx/reader.hpp"

namespace morva::core::formats::sheets {
namespace {

// A table's stored range as (r1, c1, r2, c2). Read from the file, so a range
// that is no A1 reference means a damaged table definition.
struct TableRect {
  // Both corners belong to the range, hence the + 1 when resolve computes the width.
  std::int64_t r1, c1, r2, c2;
};

// "B2:D10" gives {2, 2, 10, 4}. Without a colon, or with nothing after it, the one cell serves as
// both corners.
TableRect table_rect(const std::string& ref) {
  auto colon = ref.find(':');
  std::string_view first = std::string_view(ref).substr(0, colon);
  std::string_view last = first;
  if (colon != std::string::npos && colon + 1 < ref.size()) {
    last = std::string_view(ref).substr(colon + 1);
  }
  try {
    auto [r1, c1] = xlsx::parse_ref(first);
    auto [r2, c2] = xlsx::parse_ref(last);
    return {r1, c1, r2, c2};
  } catch (const MorvaError&) {
    // A parse failure is reported as a damaged file, since the text comes from the table
    // definition and not from the plan.
    raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_TABLE_REF);
  }
}

}  // namespace

// An empty rectangle is dropped without an error. resolve relies on this for a table that has only
// its header row and for whole columns whose header rows reach the last row.
void SheetZones::add(std::int64_t order, const std::string& target_id, std::int64_t r1,
                     std::int64_t c1, std::int64_t r2, std::int64_t c2) {
  if (r2 < r1 || c2 < c1) return;
  // One entry per column makes lookup cheap but costs memory by width, so a rectangle of more than
  // WIDE columns is kept as a single entry instead.
  if (c2 - c1 + 1 > WIDE) {
    wide.push_back(WideEntry{order, r1, r2, c1, c2, target_id});
    return;
  }
  for (std::int64_t c = c1; c <= c2; ++c) {
    by_col[c].push_back(ColumnEntry{order, r1, r2, target_id});
  }
}

// Call it after the last add: lookup takes the first entry that fits, so an unsorted list could
// name the wrong owner.
void SheetZones::finish() {
  for (auto& entry : by_col) std::sort(entry.second.begin(), entry.second.end());
  std::sort(wide.begin(), wide.end());
}

// Finds the best column entry first, then lets a wide entry replace it only if its order is lower.
// With a column match of order 4 and wide entries of orders 2 and 6, the entry of order 2 is
// tested and wins if it covers the cell; at 6 the loop stops.
const std::string* SheetZones::lookup(std::int64_t row, std::int64_t col) const {
  const std::string* owner = nullptr;
  std::int64_t owner_order = 0;
  auto it = by_col.find(col);
  if (it != by_col.end()) {
    for (const ColumnEntry& e : it->second) {
      // The map key has already matched the column, so only the rows are left to compare.
      if (e.r1 <= row && row <= e.r2) {
        owner = &e.target_id;
        owner_order = e.order;
        break;
      }
    }
  }
  for (const WideEntry& e : wide) {
    if (owner != nullptr && e.order >= owner_order) break;
    if (e.r1 <= row && row <= e.r2 && e.c1 <= col && col <= e.c2) {
      owner = &e.target_id;
      break;
    }
  }
  return owner;
}

// Prints the sheet id only when it is a safe token, and otherwise just sizes; target ids and cell
// positions stay out. The "columns" figure counts distinct columns, not entries.
std::string to_string(const SheetZones& zones) {
  std::string id = is_safe_token(zones.sheet_id) ? zones.sheet_id : std::string("<redacted>");
  return "SheetZones(sheet_id=" + id + ", columns=" + std::to_string(zones.by_col.size()) +
         ", wide=" + std::to_string(zones.wide.size()) + ")";
}

std::ostream& operator<<(std::ostream& os, const SheetZones& zones) {
  return os << to_string(zones);
}

// Sheets that no locator names get no entry in the result. Any failing locator ends the whole call
// with an error, so a partial result is never returned.
std::map<std::string, SheetZones> resolve(const std::vector<Target>& targets,
                                          const SheetsInventory& inventory,
                                          const HeaderRows& header_rows) {
  std::set<std::string, std::less<>> sheet_ids;
  for (const SheetInfo& s : inventory.sheets) sheet_ids.insert(s.id);
  std::unordered_map<std::string, const TableInfo*> tables;
  // The pointers lead into `inventory` and are used only during this call. For a repeated id,
  // emplace keeps the first table.
  for (const TableInfo& t : inventory.tables) tables.emplace(t.id, &t);

  std::map<std::string, SheetZones> result;
  // Checks the sheet before creating its zones, so an unknown id never enters the result. The
  // entry is made even if add then drops the rectangle.
  auto zones_of = [&](const std::string& sheet, const std::string& target) -> SheetZones& {
    if (!sheet_ids.contains(sheet))
      raise_error(ErrorCode::INVALID_PLAN, reason::UNKNOWN_SHEET, {{"target", target}});
    auto it = result.find(sheet);
    if (it == result.end()) it = result.emplace(sheet, SheetZones(sheet)).first;
    return it->second;
  };

  for (std::size_t i = 0; i < targets.size(); ++i) {
    const Target& target = targets[i];
    // The position in `targets` is the priority: a lower number wins an overlap.
    const auto order = static_cast<std::int64_t>(i);
    const std::string& id = target.id();
    if (target.family() != "sheets")
      raise_error(ErrorCode::INVALID_PLAN, reason::FAMILY_MISMATCH, {{"target", id}});
    for (const LocatorPtr& locator : target.locators()) {
      visit_locator(
          *locator,
          base::Overload{
              [&](const CellRange& r) {
                zones_of(r.sheet, id).add(order, id, r.row1, r.col1, r.row2, r.col2);
              },
              [&](const WholeColumns& c) {
                auto h = header_rows.find(c.sheet);
                // A sheet without an entry counts as having no header rows and starts at row 1;
                // with 3 header rows the zone starts at row 4.
                std::int64_t first = (h == header_rows.end() ? 0 : h->second) + 1;
                zones_of(c.sheet, id).add(order, id, first, c.col1, xlsx::MAX_ROW, c.col2);
              },
              [&](const WholeRows& w) {
                // Header rows are not skipped here, unlike for whole columns.
                zones_of(w.sheet, id).add(order, id, w.row1, 1, w.row2, xlsx::MAX_COL);
              },
              [&](const TableColumns& t) {
                auto found = tables.find(t.table);
                // A table with no stored range cannot be placed on the sheet, so it is treated
                // like an unknown one.
                if (found == tables.end() || found->second->ref.empty())
                  raise_error(ErrorCode::INVALID_PLAN, reason::UNKNOWN_TABLE, {{"target", id}});
                const TableInfo& table = *found->second;
                TableRect rect = table_rect(table.ref);
                std::int64_t width = rect.c2 - rect.c1 + 1;
                std::vector<std::int64_t> positions = t.columns;
                // An empty column list means the full width of the table.
                if (positions.empty()) {
                  for (std::int64_t p = 1; p <= width; ++p) positions.push_back(p);
                }
                for (std::int64_t p : positions) {
                  // Positions count from 1 within the table and are checked against its stored
                  // range, not its list of column names.
                  if (p < 1 || p > width)
                    raise_error(ErrorCode::INVALID_PLAN, reason::BAD_TABLE_COLUMN,
                                {{"target", id}});
                  // For a table at C5:F20, position 2 gives 3 + 2 - 1 = 4, column D, and the zone
                  // covers rows 6 to 20, as the first row holds the headers.
                  std::int64_t col = rect.c1 + p - 1;
                  zones_of(table.sheet_id, id).add(order, id, rect.r1 + 1, col, rect.r2, col);
                }
              },
              [&](const Locator&) {
                raise_error(ErrorCode::INVALID_PLAN, reason::BAD_LOCATOR, {{"target", id}});
              },
          });
    }
  }
  // Only now, because several targets may add to the same sheet.
  for (auto& entry : result) entry.second.finish();
  return result;
}

// ---- descriptions -------------------------------------------------------------

std::string quote_sheet_name(std::string_view sheet_name) {
  // Underscores are removed for the test only: "Q1_data" is returned unquoted, while a name of
  // nothing but underscores leaves an empty text and gets quotes.
  std::string stripped;
  stripped.reserve(sheet_name.size());
  for (char ch : sheet_name) {
    if (ch != '_') stripped.push_back(ch);
  }
  // isalnum is false for the empty text, as str.isalnum() is.
  if (base::isalnum(stripped)) return std::string(sheet_name);
  // A quote inside the name is doubled, so Year's end becomes 'Year''s end'.
  std::string out = "'";
  for (char ch : sheet_name) {
    if (ch == '\'')
      out += "''";
    else
      out.push_back(ch);
  }
  return out + "'";
}

// Joins one piece per locator with "; ". Unknown sheets and tables appear under their ids instead
// of raising, and a locator of another kind adds nothing, so the result can be empty.
std::string describe_target(const SheetsInventory& inventory, const Target& target) {
  std::unordered_map<std::string, const std::string*> sheet_names;
  for (const SheetInfo& s : inventory.sheets) sheet_names.emplace(s.id, &s.name);
  std::unordered_map<std::string, const TableInfo*> tables;
  for (const TableInfo& t : inventory.tables) tables.emplace(t.id, &t);

  auto sheet_part = [&](const std::string& sheet) {
    auto it = sheet_names.find(sheet);
    return quote_sheet_name(it == sheet_names.end() ? sheet : *it->second) + "!";
  };
  auto cell = [](std::int64_t row, std::int64_t col) {
    return xlsx::index_to_col(col) + std::to_string(row);
  };

  std::vector<std::string> parts;
  for (const LocatorPtr& locator : target.locators()) {
    visit_locator(*locator,
                  base::Overload{
                      [&](const CellRange& r) {
                        std::string a = cell(r.row1, r.col1);
                        std::string b = cell(r.row2, r.col2);
                        // A range of one cell is written "B2", not "B2:B2".
                        parts.push_back(sheet_part(r.sheet) + (a == b ? a : a + ":" + b));
                      },
                      [&](const WholeColumns& c) {
                        parts.push_back(sheet_part(c.sheet) + xlsx::index_to_col(c.col1) + ":" +
                                        xlsx::index_to_col(c.col2));
                      },
                      [&](const WholeRows& w) {
                        parts.push_back(sheet_part(w.sheet) + std::to_string(w.row1) + ":" +
                                        std::to_string(w.row2));
                      },
                      [&](const TableColumns& t) {
                        auto it = tables.find(t.table);
                        const TableInfo* table = it == tables.end() ? nullptr : it->second;
                        std::string part = table ? table->name : t.table;
                        // Column names need a known table with names to pick from; otherwise the
                        // table's name or id stands alone.
                        if (!t.columns.empty() && table && !table->columns.empty()) {
                          std::string names;
                          bool first = true;
                          const auto count = static_cast<std::int64_t>(table->columns.size());
                          for (std::int64_t p : t.columns) {
                            // Positions outside the name list are skipped, not refused; if none is
                            // left, the brackets stay empty.
                            if (p <= 0 || p > count) continue;
                            if (!first) names += ", ";
                            first = false;
                            names += table->columns[static_cast<std::size_t>(p - 1)];
                          }
                          part += "[" + names + "]";
                        }
                        parts.push_back(std::move(part));
                      },
                      [](const Locator&) {},
                  });
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += "; ";
    out += parts[i];
  }
  return out;
}

}  // namespace morva::core::formats::sheets

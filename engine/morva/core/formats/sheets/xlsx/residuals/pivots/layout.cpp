/*
 * Turns the XML of a worksheet's pivot tables into PivotMap values. sheet_pivot_maps takes the
 * table parts from sheet_pivots and hands them one by one to read_map, which joins the table's
 * location, its field lists and the cache definition found through related_part. Field indexes in
 * the table count cache fields from 0 and become source columns by adding the first column of the
 * range that pivot_source finds. A table that cannot be placed gives nullopt, while a malformed
 * field index throws.
 */
#include "morva/core/formats/sheets/xlsx/residuals/pivots/layout.hpp"

#include <algorithm>
#include <ostream>

#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/xlsx/package.hpp"
#include "morva/core/formats/sheets/xlsx/reader.hpp"
#include "morva/core/formats/sheets/xlsx/reasons.hpp"

namespace morva::core::formats::sheets::xlsx {

namespace {

using container::Element;

// An on/off attribute as the file format spells it: off only for exactly
// "0" or "false".
bool flag(const Element* el, std::string_view name, std::string_view fallback = "1") {
  // A null element and a missing attribute both take the fallback, so a row field with no matching
  // pivotField element counts as compact.
  const std::string* text = el == nullptr ? nullptr : el->attr(name);
  const std::string_view v = text == nullptr ? fallback : std::string_view(*text);
  return v != "0" && v != "false";
}

// Collects field indexes in document order. A field without x and a negative x are both dropped:
// the format writes -2 for the spot where several data fields are laid out, which is no cache
// field. The x values 0, -2, 3 thus give {0, 3}, and callers need to check just the upper bound
// before indexing.
std::vector<std::int64_t> axis(const Element& table, std::string_view name, std::string_view part) {
  std::vector<std::int64_t> out;
  for (const Element* fields : table.findall(q(name))) {
    for (const Element* field : fields->findall(q("field"))) {
      const std::string* x = field->attr("x");
      const std::int64_t v = x == nullptr ? -2 : pivot_int(*x, part);
      if (v >= 0) out.push_back(v);
    }
  }
  return out;
}

std::string shown_sheet(const std::optional<std::string>& sheet) {
  if (!sheet) return "None";
  return is_safe_token(*sheet) ? *sheet : std::string("<redacted>");
}

}  // namespace

std::int64_t pivot_int(std::string_view text, std::string_view part) {
  std::int64_t v = 0;
  // Every result but OK ends in the same error, so callers can use the returned number without a
  // further check.
  if (parse_int_text(text, v) != IntText::OK)
    raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_INTEGER, part);
  return v;
}

std::string to_string(const PivotColumn& c) {
  return "PivotColumn(sheet=" + shown_sheet(c.sheet) + ", col=" + std::to_string(c.col) +
         ", real1=" + std::to_string(c.real1) + ", real2=" + std::to_string(c.real2) +
         ", is_data=" + (c.is_data ? "True" : "False") + ")";
}

std::ostream& operator<<(std::ostream& os, const PivotColumn& column) {
  return os << to_string(column);
}

// The data fields appear as a count, because their records hold captions that must not be printed.
std::string to_string(const PivotMap& m) {
  std::string out = "PivotMap(hidden=" + std::to_string(m.hidden) +
                    ", head_row=" + std::to_string(m.head_row) +
                    ", first_col=" + std::to_string(m.first_col) + ", columns=[";
  for (std::size_t i = 0; i < m.columns.size(); ++i)
    out += (i > 0 ? ", " : "") + to_string(m.columns[i]);
  out += "], keys=[";
  for (std::size_t i = 0; i < m.keys.size(); ++i)
    out += (i > 0 ? ", " : "") + std::to_string(m.keys[i]);
  return out + "], data=" + std::to_string(m.data.size()) + ")";
}

std::ostream& operator<<(std::ostream& os, const PivotMap& map) {
  return os << to_string(map);
}

std::vector<std::string> sheet_pivots(const OoxmlPackage& pkg, std::string_view sheet_part) {
  std::vector<std::string> out;
  for (const Relationship& rel : pkg.rels(sheet_part))
    if (rel.type == "pivotTable" && !rel.external && pkg.has(rel.target)) out.push_back(rel.target);
  return out;
}

std::optional<std::string> related_part(const OoxmlPackage& pkg, std::string_view part,
                                        std::string_view kind) {
  for (const Relationship& rel : pkg.rels(part))
    if (rel.type == kind && !rel.external && pkg.has(rel.target)) return rel.target;
  return std::nullopt;
}

std::optional<PivotMap> read_map(const OoxmlPackage& pkg, std::string_view part,
                                 const SheetIds& sheet_ids, const SourceNames* names) {
  const auto table = pkg.xml(part);
  const Element* location = table->find(q("location"));
  const std::optional<std::string> cache = related_part(pkg, part, "pivotCacheDefinition");
  if (location == nullptr || !cache) return std::nullopt;

  const std::string ref = location->get("ref");
  // Exactly one colon is accepted: "A3:D20" goes on, while "A3" and "A3:B4:C5" give nullopt.
  const std::size_t colon = ref.find(':');
  if (colon == std::string::npos || ref.find(':', colon + 1) != std::string::npos)
    return std::nullopt;
  // data_offset stays 1 when the table has no firstDataCol, which leaves one column for the row
  // fields.
  std::int64_t head_row = 0, first_col = 0, last_col = 0, data_offset = 1;
  try {
    std::tie(head_row, first_col) = parse_ref(ref.substr(0, colon));
    last_col = parse_ref(ref.substr(colon + 1)).second;
  } catch (const MorvaError&) {
    // A bad cell reference means the table cannot be placed, not that the file is damaged, so the
    // parser's error ends here.
    return std::nullopt;
  }
  if (const std::string* fdc = location->attr("firstDataCol"))
    if (parse_int_text(*fdc, data_offset) != IntText::OK) return std::nullopt;
  // The offset counts from the table's left edge. For "A3:D20" with firstDataCol 1, first_col is
  // 1, first_data is 2 and last_col is 4.
  const std::int64_t first_data = first_col + data_offset;

  const PivotSource source = pivot_source(pkg.read(*cache), sheet_ids, names);
  const auto definition = pkg.xml(*cache);
  std::vector<const Element*> cache_fields;
  for (const Element* fields : definition->findall(q("cacheFields")))
    for (const Element* f : fields->findall(q("cacheField"))) cache_fields.push_back(f);
  std::vector<const Element*> pivot_fields;
  for (const Element* fields : table->findall(q("pivotFields")))
    for (const Element* f : fields->findall(q("pivotField"))) pivot_fields.push_back(f);

  const std::vector<std::int64_t> rows = axis(*table, "rowFields", part);
  const std::vector<std::int64_t> cols = axis(*table, "colFields", part);
  std::vector<PivotDataField> data;
  for (const Element* fields : table->findall(q("dataFields"))) {
    for (const Element* f : fields->findall(q("dataField"))) {
      const std::string* fld = f->attr("fld");
      data.push_back(PivotDataField{fld == nullptr ? 0 : pivot_int(*fld, part),
                                    f->get("subtotal", "sum"), f->get("name")});
    }
  }

  // Builds the entry for cache field i. An empty label falls back to the cache field's name, and
  // the range check lets an index outside the cache keep an empty label. With a source range
  // starting in column 2, field 3 comes from column 5; with an unresolved source the column is 0,
  // but real1 and real2 still tell where the table shows the field.
  const auto column = [&](std::int64_t i, std::int64_t real1, std::int64_t real2,
                          bool is_data = false, std::string label = {}) {
    if (label.empty() && i >= 0 && i < static_cast<std::int64_t>(cache_fields.size()))
      label = cache_fields[static_cast<std::size_t>(i)]->get("name");
    if (!source.sheet_id)
      return PivotColumn{std::move(label), std::nullopt, 0, real1, real2, is_data};
    return PivotColumn{std::move(label), source.sheet_id, source.first_col + i, real1, real2,
                       is_data};
  };

  PivotMap map;
  map.head_row = head_row;
  map.first_col = first_col;
  std::int64_t real = first_col;
  for (std::size_t n = 0; n < rows.size(); ++n) {
    const std::int64_t f = rows[n];
    // The clamp keeps row fields left of the data area, even when more of them ask for their own
    // column than the location leaves room for.
    const std::int64_t c = std::min(real, first_data - 1);
    map.columns.push_back(column(f, c, c));
    const Element* pf = f < static_cast<std::int64_t>(pivot_fields.size())
                            ? pivot_fields[static_cast<std::size_t>(f)]
                            : nullptr;
    // Compact fields share their column with the next row field, others push it one to the right.
    // With first_col 1, first_data 3 and two row fields, the second stands in column 2 if the
    // first has compact="0", else in column 1. The last field has no successor, so it moves
    // nothing.
    if (n + 1 < rows.size() && !flag(pf, "compact")) ++real;
  }
  // Column and data fields both get the whole span from first_data to last_col, as their values
  // spread across the data area rather than owning one column.
  for (std::int64_t f : cols) map.columns.push_back(column(f, first_data, last_col));
  for (const PivotDataField& d : data)
    map.columns.push_back(column(d.fld, first_data, last_col, true, d.caption));
  // The walk covers the whole table, so hidden items of all its fields add up in one number. An
  // item without h is visible.
  for (const Element* item : table->iter(q("item"))) {
    const std::string* h = item->attr("h");
    if (h != nullptr && (*h == "1" || *h == "true")) ++map.hidden;
  }
  map.keys = rows;
  map.keys.insert(map.keys.end(), cols.begin(), cols.end());
  // The move must come after the loop above that reads the captions from data.
  map.data = std::move(data);
  return map;
}

std::vector<std::pair<std::string, PivotMap>> sheet_pivot_maps(const OoxmlPackage& pkg,
                                                               std::string_view sheet_part,
                                                               const SheetIds& sheet_ids,
                                                               const SourceNames* names) {
  std::vector<std::pair<std::string, PivotMap>> out;
  for (const std::string& part : sheet_pivots(pkg, sheet_part)) {
    try {
      if (std::optional<PivotMap> map = read_map(pkg, part, sheet_ids, names))
        out.emplace_back(part, std::move(*map));
    } catch (const MorvaError& e) {
      // Errors of other kinds are rethrown at once, and the maps gathered so far are lost with
      // them.
      if (e.code() != ErrorCode::FILE_CORRUPT) throw;
    }
  }
  return out;
}

}  // namespace morva::core::formats::sheets::xlsx

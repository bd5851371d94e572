#include "morva/core/formats/sheets/profiles.hpp"

#include <algorithm>
#include <optional>

#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/locators.hpp"
#include "morva/core/formats/sheets/xlsx/reader.hpp"
#include "morva/core/replace/keyed_secret.hpp"

namespace morva::core::formats::sheets {
namespace {

constexpr const char* kBadSuggestion = "bad_suggestion";
constexpr const char* kUnknownSheet = "unknown_sheet";

std::string norm(std::string_view text) {
  return replace::normalize(text);
}

struct Resolved {
  std::vector<LocatorPtr> locators;
  std::optional<Unmatched> unmatched;
};

Resolved miss(const ZoneSpec& zone, const char* reason, std::int64_t missing = 0) {
  return Resolved{{}, Unmatched{zone.id, reason, missing}};
}

Resolved resolve_table(SheetsFile& sf, const ZoneSpec& zone) {
  const std::vector<TableInfo>& tables = sf.inventory().tables;
  const Selector& sel = zone.selector;
  auto table = std::find_if(tables.begin(), tables.end(),
                            [&](const TableInfo& t) { return t.name == sel.table; });
  if (table == tables.end()) {
    const std::string wanted = norm(sel.table);
    table = std::find_if(tables.begin(), tables.end(),
                         [&](const TableInfo& t) { return norm(t.name) == wanted; });
  }
  if (table == tables.end()) return miss(zone, unmatched::TABLE_NOT_FOUND);
  if (sel.columns.empty()) return Resolved{{std::make_shared<TableColumns>(table->id)}, {}};
  std::vector<std::string> names;
  for (const std::string& c : table->columns) names.push_back(norm(c));
  std::vector<std::int64_t> positions;
  std::int64_t missing = 0;
  for (const std::string& wanted : sel.columns) {
    const auto at = std::find(names.begin(), names.end(), norm(wanted));
    if (at == names.end()) {
      ++missing;
    } else {
      positions.push_back(at - names.begin() + 1);
    }
  }
  Resolved out;
  if (!positions.empty()) {
    out.locators.push_back(std::make_shared<TableColumns>(table->id, std::move(positions)));
  }
  if (missing > 0) out.unmatched = Unmatched{zone.id, unmatched::COLUMN_NOT_FOUND, missing};
  return out;
}

// The header row and labels a zone's columns are matched against.
std::pair<std::int64_t, HeaderLabels> labels_at(SheetsFile& sf, const SheetInfo& info,
                                                std::optional<std::int64_t> row,
                                                const HeaderReader& headers) {
  auto detected = headers.sheet_headers(sf, info);
  if (!row || *row == detected.first) return detected;
  if (*row == 0) return {0, {}};
  HeaderLabels labels;
  for (auto& [col, text] : headers.read_row(sf, info, *row)) {
    if (!base::strip(text).empty()) labels.emplace(col, text);
  }
  return {*row, std::move(labels)};
}

// A range reference clipped to the worksheet, or nothing when it cannot
// make a range.
std::optional<CellRange> range_of(const std::string& sheet_id, const std::string& ref) {
  const std::size_t colon = ref.find(':');
  const std::string head = ref.substr(0, colon);
  const std::string tail = colon == std::string::npos ? std::string() : ref.substr(colon + 1);
  std::pair<std::int64_t, std::int64_t> a;
  std::pair<std::int64_t, std::int64_t> b;
  try {
    a = xlsx::parse_ref(head);
    b = tail.empty() ? a : xlsx::parse_ref(tail);
  } catch (const MorvaError&) {
    return std::nullopt;
  }
  const std::int64_t r1 = std::min(a.first, b.first);
  const std::int64_t r2 = std::min(std::max(a.first, b.first), xlsx::MAX_ROW);
  const std::int64_t c1 = std::min(a.second, b.second);
  const std::int64_t c2 = std::min(std::max(a.second, b.second), xlsx::MAX_COL);
  // Row or column 0, or a range wholly past the limits, selects no cell.
  if (r1 < 1 || c1 < 1 || r1 > r2 || c1 > c2) return std::nullopt;
  return CellRange(sheet_id, r1, c1, r2, c2);
}

Resolved resolve_on_sheet(SheetsFile& sf, const ZoneSpec& zone, const HeaderReader& headers) {
  const SheetInfo* sheet = find_sheet(sf, zone.sheet);
  if (!sheet) return miss(zone, unmatched::SHEET_NOT_FOUND);
  if (sheet->kind != "worksheet" || sheet->rows == 0) return miss(zone, unmatched::SHEET_EMPTY);
  const std::int64_t last_row = std::max<std::int64_t>(sheet->rows, 1);
  const std::int64_t last_col = std::max<std::int64_t>(sheet->cols, 1);
  const Selector& sel = zone.selector;

  if (sel.kind == "range") {
    auto range = range_of(sheet->id, sel.ref);
    if (!range) return miss(zone, unmatched::BAD_RANGE);
    return Resolved{{std::make_shared<CellRange>(*range)}, {}};
  }

  auto [header_row, labels] = labels_at(sf, *sheet, zone.header_row, headers);
  const std::int64_t first = header_row + 1;
  if (first > last_row) return miss(zone, unmatched::SHEET_EMPTY);
  if (sel.kind == "sheet_all") {
    return Resolved{{std::make_shared<CellRange>(sheet->id, first, 1, last_row, last_col)}, {}};
  }

  // Any other kind reads as columns by header: the leftmost column of each
  // normalised label.
  std::map<std::string, std::int64_t> columns;
  for (const auto& [col, text] : labels) columns.try_emplace(norm(text), col);
  Resolved out;
  std::int64_t missing = 0;
  for (const std::string& wanted : sel.headers) {
    const auto it = columns.find(norm(wanted));
    if (it == columns.end()) {
      ++missing;
    } else {
      out.locators.push_back(
          std::make_shared<CellRange>(sheet->id, first, it->second, last_row, it->second));
    }
  }
  if (missing > 0) out.unmatched = Unmatched{zone.id, unmatched::HEADER_NOT_FOUND, missing};
  return out;
}

}  // namespace

const SheetInfo* find_sheet(SheetsFile& sf, const std::string& name) {
  const std::vector<SheetInfo>& sheets = sf.inventory().sheets;
  for (const SheetInfo& s : sheets) {
    if (s.name == name) return &s;
  }
  const std::string wanted = norm(name);
  for (const SheetInfo& s : sheets) {
    if (norm(s.name) == wanted) return &s;
  }
  return nullptr;
}

ResolvedZones targets_from_zones(SheetsFile& sf, const std::vector<ZoneSpec>& zones,
                                 const HeaderReader& headers) {
  ResolvedZones out;
  for (const ZoneSpec& zone : zones) {
    if (zone.family != "sheets") {
      out.unmatched.push_back(Unmatched{zone.id, unmatched::OTHER_FAMILY, 0});
      continue;
    }
    Resolved r = zone.selector.kind == "table" ? resolve_table(sf, zone)
                                               : resolve_on_sheet(sf, zone, headers);
    if (r.unmatched) out.unmatched.push_back(*r.unmatched);
    if (!r.locators.empty()) {
      out.targets.emplace_back(zone.id, "sheets", std::move(r.locators), zone.name, zone.strategy,
                               target_options(zone.options));
    } else if (!r.unmatched) {
      out.unmatched.push_back(Unmatched{zone.id, unmatched::NOTHING_SELECTED, 0});
    }
  }
  return out;
}

std::string a1(std::int64_t row, std::int64_t col) {
  return xlsx::index_to_col(col) + std::to_string(row);
}

std::vector<ZoneSpec> zones_from_suggestions(SheetsFile& sf,
                                             const std::vector<Suggestion>& suggestions,
                                             const HeaderReader& headers) {
  const SheetsInventory& inventory = sf.inventory();
  std::map<std::string, std::pair<std::int64_t, HeaderLabels>> detected;
  std::vector<ZoneSpec> out;
  for (const Suggestion& s : suggestions) {
    const std::vector<LocatorPtr>& locators = s.target.locators();
    if (locators.size() != 1) raise_error(ErrorCode::INTERNAL, kBadSuggestion);
    const CellRange* range = as_cell_range(*locators.front());
    if (!range) continue;
    const auto sheet = std::find_if(inventory.sheets.begin(), inventory.sheets.end(),
                                    [&](const SheetInfo& i) { return i.id == range->sheet; });
    if (sheet == inventory.sheets.end()) raise_error(ErrorCode::INTERNAL, kUnknownSheet);
    auto found = detected.find(sheet->id);
    if (found == detected.end()) {
      found = detected.emplace(sheet->id, headers.sheet_headers(sf, *sheet)).first;
    }
    const auto& [header_row, labels] = found->second;
    ZoneSpec zone;
    zone.id = s.target.id();
    zone.name = s.target.name();
    zone.sheet = sheet->name;
    zone.strategy = s.target.strategy();
    zone.options = s.target.options();
    const auto label = labels.find(range->col1);
    if (header_row != 0 && label != labels.end() && !label->second.empty()) {
      zone.selector = Selector{"columns_by_header", {label->second}, {}, {}, {}};
      zone.header_row = header_row;
    } else {
      zone.selector = Selector{
          "range", {}, {}, {}, a1(range->row1, range->col1) + ":" + a1(range->row2, range->col2)};
    }
    out.push_back(std::move(zone));
  }
  return out;
}

}  // namespace morva::core::formats::sheets

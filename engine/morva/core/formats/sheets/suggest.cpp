#include "morva/core/formats/sheets/suggest.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "morva/core/detect/columns.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/locators.hpp"
#include "morva/core/formats/sheets/reasons.hpp"
#include "morva/core/formats/sheets/xlsx/reader.hpp"

namespace morva::core::formats::sheets {

std::vector<ColumnAnalysis> analyze_rows(const std::string& sheet_id, RowSample sample,
                                         std::int64_t last_row,
                                         std::optional<std::string_view> decimal,
                                         std::optional<std::int64_t> header_row) {
  std::vector<ColumnAnalysis> out;
  const Rows rows = gather(std::move(sample));
  if (rows.empty()) return out;
  const std::int64_t header = header_row ? *header_row : find_header_row(rows);

  std::map<std::int64_t, std::string> labels;
  if (header != 0) {
    if (auto it = rows.find(header); it != rows.end()) {
      for (const auto& [col, value] : it->second) {
        if (std::holds_alternative<std::monostate>(value.raw())) continue;
        labels[col] = text_form(cell_value_of(value.raw()));
      }
    }
  }

  std::vector<const std::pair<const std::int64_t, Row>*> data;
  for (auto it = rows.upper_bound(header); it != rows.end() && data.size() < detect::SAMPLE_SIZE;
       ++it) {
    data.push_back(&*it);
  }
  if (data.empty()) return out;

  std::set<std::int64_t> columns;
  for (const auto* row : data) {
    for (const auto& [col, value] : row->second) columns.insert(col);
  }
  for (const auto& [col, label] : labels) columns.insert(col);

  const std::int64_t first_row = header != 0 ? header + 1 : data.front()->first;
  const std::int64_t last = std::max(last_row, data.back()->first);
  for (const std::int64_t col : columns) {
    std::vector<Value> values;
    for (const auto* row : data) {
      if (auto it = row->second.find(col); it != row->second.end()) values.push_back(it->second);
    }
    auto label = labels.find(col);
    const bool has_label = label != labels.end() && !label->second.empty();
    detect::ColumnProfile profile = detect::profile_column(
        values, has_label ? std::optional<std::string_view>(label->second) : std::nullopt, decimal);
    if (profile.non_empty == 0) continue;
    out.push_back(ColumnAnalysis{sheet_id, col, header, first_row, last, std::move(profile),
                                 has_label ? label->second : xlsx::index_to_col(col)});
  }
  return out;
}

std::vector<ColumnAnalysis> analyze_file(SheetsFile& sf) {
  const SheetsInventory& inv = sf.inventory();
  const SheetKind kind = sf.src().kind;
  const std::int64_t limit = HEADER_SCAN_ROWS + static_cast<std::int64_t>(detect::SAMPLE_SIZE);
  std::vector<ColumnAnalysis> out;
  for (const SheetInfo& info : inv.sheets) {
    if (info.kind != "worksheet") continue;
    std::vector<ColumnAnalysis> sheet;
    if (kind == SheetKind::CSV) {
      if (!inv.csv)
        raise_error(ErrorCode::INTERNAL, nullptr, {{"where", std::string("suggest_csv")}});
      sheet = analyze_rows(
          info.id,
          rows_csv(sf.src().path, inv.csv->encoding, inv.csv->bom, inv.csv->delimiter, limit),
          info.rows, inv.csv->decimal);
    } else if (kind == SheetKind::XLS) {
      sheet = analyze_rows(info.id, rows_legacy(sf, info.index, limit), info.rows);
    } else {
      const std::optional<std::int64_t> table_row = table_header_row(sf, info.id);
      const std::int64_t sheet_limit =
          table_row ? *table_row + static_cast<std::int64_t>(detect::SAMPLE_SIZE) : limit;
      const xlsx::WorkbookStructure& structure = sf.structure();
      const auto at = static_cast<std::size_t>(info.index - 1);
      if (info.index < 1 || at >= structure.sheets.size()) {
        raise_error(ErrorCode::INTERNAL, reason::NO_SUCH_SHEET);
      }
      sheet = analyze_rows(info.id, rows_xlsx(sf, structure.sheets[at].part, sheet_limit),
                           info.rows, std::nullopt, table_row);
    }
    for (ColumnAnalysis& a : sheet) out.push_back(std::move(a));
  }
  return out;
}

nlohmann::ordered_json suggestion_options(const ColumnAnalysis& a) {
  nlohmann::ordered_json options = nlohmann::ordered_json::object();
  const bool money_kind =
      a.profile.kind == ValueKind::NUMBER || a.profile.kind == ValueKind::CURRENCY;
  const bool money_header = std::find(a.profile.reasons.begin(), a.profile.reasons.end(),
                                      "header:money") != a.profile.reasons.end();
  if (money_kind && money_header) {
    options[std::string(SCALE_GROUP)] = std::string(MONEY_GROUP_PREFIX) + a.sheet_id;
  }
  return options;
}

std::vector<Suggestion> suggestions(const std::vector<ColumnAnalysis>& analyses) {
  std::vector<Suggestion> out;
  for (const ColumnAnalysis& a : analyses) {
    if (!a.profile.suggested()) continue;
    std::vector<LocatorPtr> locators{std::make_shared<CellRange>(
        a.sheet_id, a.first_row, a.col, std::max(a.first_row, a.last_row), a.col)};
    Target target("z" + std::to_string(out.size() + 1), "sheets", std::move(locators), a.label,
                  "auto", suggestion_options(a));
    Suggestion s{std::move(target),
                 std::string(to_string(a.profile.kind)),
                 std::string(detect::to_string(a.profile.sensitivity)),
                 std::string(detect::to_string(a.profile.confidence)),
                 a.profile.reasons,
                 a.profile.id_type
                     ? std::optional<std::string>(detect::to_string(*a.profile.id_type))
                     : std::nullopt,
                 a.label};
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace morva::core::formats::sheets

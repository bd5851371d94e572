/*
 * Profiles the columns of each worksheet from a sample of its top rows and turns the sensitive
 * ones into ready-made targets. Each sheet's reader feeds one analysis step, which fixes the
 * header row, gathers values per column and calls the column profiler. Sampled texts are collected
 * beside the analyses, at the same positions. Once all sheets are done, a second step uses them to
 * raise columns that mention people, so it has to run before suggestions are drawn.
 */
#include "morva/core/formats/sheets/analysis/suggest.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "morva/base/text.hpp"
#include "morva/core/detect/columns.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/locators.hpp"
#include "morva/core/formats/sheets/reasons.hpp"
#include "morva/core/formats/sheets/xlsx/reader.hpp"
#include "morva/core/replace/keyed_secret.hpp"
#include "morva/core/replace/leaks.hpp"
#include "morva/core/secrets.hpp"

namespace morva::core::formats::sheets {

namespace {

// The texts of each analysed column's sample, by the analysis's position in
// the file's list: they stay in memory only while the file is analysed.
using SampleTexts = std::vector<base::SecretStrings>;

// `texts` may be null. When given, it gains exactly one entry per analysis returned, in the same
// order, and an early return adds to neither list.
std::vector<ColumnAnalysis> analyze_sample(const std::string& sheet_id, RowSample sample,
                                           std::int64_t last_row,
                                           std::optional<std::string_view> decimal,
                                           std::optional<std::int64_t> header_row,
                                           SampleTexts* texts) {
  std::vector<ColumnAnalysis> out;
  const Rows rows = gather(std::move(sample));
  if (rows.empty()) return out;
  // A given 0 is kept as "no header" and not searched again; only nullopt starts the search.
  const std::int64_t header = header_row ? *header_row : find_header_row(rows, decimal);

  std::map<std::int64_t, std::string> labels;
  if (header != 0) {
    if (auto it = rows.find(header); it != rows.end()) {
      for (const auto& [col, value] : it->second) {
        if (std::holds_alternative<std::monostate>(value.raw())) continue;
        labels[col] = text_form(cell_value_of(value.raw()));
      }
    }
  }

  // Pointers into `rows`, which is const and outlives them. With header 0 the walk starts at the
  // first row. Only rows present in the map count towards SAMPLE_SIZE, so gaps in the sheet do not
  // use it up.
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
  // Columns that have a title but no sampled data are profiled as well, and dropped below when
  // they hold no non-empty value.
  for (const auto& [col, label] : labels) columns.insert(col);

  // With a header in row 3 the data start at row 4, even if the first filled row is 6, so the
  // blank rows between belong to the range. Without a header the range starts at the first filled
  // row.
  const std::int64_t first_row = header != 0 ? header + 1 : data.front()->first;
  // The inventory's extent may be smaller than what was read, so the range reaches at least to the
  // last sampled row.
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
    // Must stay ahead of both additions below: skipping a column after only one of them would
    // shift every later text list to the wrong analysis.
    if (profile.non_empty == 0) continue;
    out.push_back(ColumnAnalysis{sheet_id, col, header, first_row, last, std::move(profile),
                                 has_label ? label->second : xlsx::index_to_col(col)});
    if (texts != nullptr) {
      // Only text values are copied, so a column of pure numbers adds an empty list, which still
      // holds its position.
      base::SecretStrings column;
      for (const Value& v : values)
        if (const std::string* t = v.text()) column.emplace_back(*t);
      texts->push_back(std::move(column));
    }
  }
  return out;
}

// A column that names people in its texts holds personal data whatever its
// own kind: a text column, not yet suggested, whose sampled texts hold a
// value of a person-name column of the file (any sheet) as whole words, by
// the leak matcher's rules, in at least MENTION_MIN_CELLS cells and
// MENTION_MIN_SHARE of its texts, is raised to medium with the reason
// "values:mentions_people".
void weigh_mentions(std::vector<ColumnAnalysis>& analyses, const SampleTexts& texts) {
  // First pass: the names come from person-name columns that are already suggested, across all
  // sheets. The matcher is built before any column is raised, so the order of sheets and columns
  // does not change the result.
  SecretValueSet names;
  for (std::size_t i = 0; i < analyses.size(); ++i) {
    const detect::ColumnProfile& p = analyses[i].profile;
    if (p.kind != ValueKind::PERSON_NAME || !p.suggested()) continue;
    for (const base::SecretString& t : texts[i]) {
      // Blank texts are kept out, as they name nobody. The others are normalized before they enter
      // the set.
      if (!base::strip(t).empty()) names.add(replace::normalize(t));
    }
  }
  if (names.empty()) return;
  const replace::LeakMatcher matcher(names);
  for (std::size_t i = 0; i < analyses.size(); ++i) {
    detect::ColumnProfile& p = analyses[i].profile;
    // Skips the columns the names came from, since those are suggested already. The test for no
    // texts also prevents a division by zero in the share.
    if (p.suggested() || texts[i].empty()) continue;
    std::size_t hits = 0;
    for (const base::SecretString& t : texts[i])
      if (matcher.contains(t)) ++hits;
    const double share = static_cast<double>(hits) / static_cast<double>(texts[i].size());
    // Both minimums must hold. 2 hits in 40 texts give 0.05 and pass, 4 in 100 give 0.04 and fail,
    // and 1 in 10 fails on the number of cells.
    if (hits < MENTION_MIN_CELLS || share < MENTION_MIN_SHARE) continue;
    p.sensitivity = detect::Sensitivity::MEDIUM;
    p.reasons.emplace_back(MENTIONS_PEOPLE);
  }
  // The names are user data, so they are wiped once the last column has been matched.
  names.wipe();
}

}  // namespace

// Passes no text list: with a single sheet's rows at hand, the weighing of mentions across the
// file is left to analyze_file.
std::vector<ColumnAnalysis> analyze_rows(const std::string& sheet_id, RowSample sample,
                                         std::int64_t last_row,
                                         std::optional<std::string_view> decimal,
                                         std::optional<std::int64_t> header_row) {
  return analyze_sample(sheet_id, std::move(sample), last_row, decimal, header_row, nullptr);
}

std::vector<ColumnAnalysis> analyze_file(SheetsFile& sf) {
  const SheetsInventory& inv = sf.inventory();
  const SheetKind kind = sf.src().kind;
  // Leaves room for a header in the last scan row: with one in row 20, a full SAMPLE_SIZE of rows
  // below it still fits.
  const std::int64_t limit = HEADER_SCAN_ROWS + static_cast<std::int64_t>(detect::SAMPLE_SIZE);
  std::vector<ColumnAnalysis> out;
  // Shared by all sheets. Each call appends its lists here while its analyses go to `out` in the
  // same order, so one index serves both.
  SampleTexts texts;
  for (const SheetInfo& info : inv.sheets) {
    if (info.kind != "worksheet") continue;
    std::vector<ColumnAnalysis> sheet;
    if (kind == SheetKind::CSV) {
      if (!inv.csv)
        raise_error(ErrorCode::INTERNAL, nullptr, {{"where", std::string("suggest_csv")}});
      sheet = analyze_sample(
          info.id,
          rows_csv(sf.src().path, inv.csv->encoding, inv.csv->bom, inv.csv->delimiter, limit),
          info.rows, inv.csv->decimal, std::nullopt, &texts);
    } else if (kind == SheetKind::XLS) {
      sheet = analyze_sample(info.id, rows_legacy(sf, info.index, limit), info.rows, std::nullopt,
                             std::nullopt, &texts);
    } else {
      const std::optional<std::int64_t> table_row = table_header_row(sf, info.id);
      // The table's top row is taken as the header, so the sample reaches SAMPLE_SIZE rows below
      // it, however far down the table starts.
      const std::int64_t sheet_limit =
          table_row ? *table_row + static_cast<std::int64_t>(detect::SAMPLE_SIZE) : limit;
      const xlsx::WorkbookStructure& structure = sf.structure();
      const auto at = static_cast<std::size_t>(info.index - 1);
      if (info.index < 1 || at >= structure.sheets.size()) {
        raise_error(ErrorCode::INTERNAL, reason::NO_SUCH_SHEET);
      }
      sheet = analyze_sample(info.id, rows_xlsx(sf, structure.sheets[at].part, sheet_limit),
                             info.rows, std::nullopt, table_row, &texts);
    }
    for (ColumnAnalysis& a : sheet) out.push_back(std::move(a));
  }
  // Runs after the loop because a name column on the last sheet can raise a text column on the
  // first.
  weigh_mentions(out, texts);
  return out;
}

// Needs both signs: a numeric kind and a header that named money. Two such columns on sheet "s2"
// both get "money_s2" and so share a group, while a plain count column gets an empty object.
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
    // One rectangle, one column wide. The maximum keeps the range from being inverted if an
    // analysis comes with a last row above its first.
    std::vector<LocatorPtr> locators{std::make_shared<CellRange>(
        a.sheet_id, a.first_row, a.col, std::max(a.first_row, a.last_row), a.col)};
    // Numbered by suggestions made so far, not by analyses: if only the first and third columns
    // are suggested, they become "z1" and "z2".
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

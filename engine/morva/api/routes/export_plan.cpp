/*
 * Turns the JSON zone plan of one spreadsheet into core targets, refusing a bad plan with one
 * reason. read_plan splits a request part into its column and range arrays without looking at the
 * entries; plan_targets then walks those entries against the file's inventory. It runs over the
 * columns twice: first to store the chosen header rows on the SheetsFile, then to place targets
 * below them, so the first pass must finish before headers are read. Ranges follow, and their
 * targets continue the same numbering. The small readers (member, plan_int, zone_tag,
 * zone_options) interpret single entries for both kinds.
 */
#include "morva/api/routes/export_plan.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <set>

#include "morva/api/http/guard.hpp"
#include "morva/api/reasons.hpp"
#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/analysis/samples.hpp"
#include "morva/core/formats/sheets/locators.hpp"
#include "morva/core/report/texts.hpp"

namespace morva::api {

namespace {

namespace sheets = core::formats::sheets;

// Marked noreturn because callers go on to dereference optionals and pointers that were tested
// just before the call.
[[noreturn]] void refuse(const char* reason) {
  core::raise_error(core::ErrorCode::INVALID_PLAN, reason);
}

// The sheet of that id, or "unknown_sheet": the inventory's own lookup would
// call a missing id an internal fault, while here it is a bad request.
const sheets::SheetInfo& sheet_of(const sheets::SheetsInventory& inventory, const std::string& id) {
  // The result refers into the inventory's own list, so it must not outlive the inventory.
  for (const sheets::SheetInfo& sheet : inventory.sheets) {
    if (sheet.id == id) return sheet;
  }
  refuse(plan_reasons::UNKNOWN_SHEET);
}

// `position` counts from 0 while ids count from 1: the first target, at position 0, becomes "z1".
// Callers pass the size of the result list before appending, which keeps ids free of gaps even
// when a column gives no target.
core::Target make_target(std::size_t position, std::string sheet, std::int64_t row1,
                         std::int64_t col1, std::int64_t row2, std::int64_t col2, std::string name,
                         Json options) {
  std::vector<core::LocatorPtr> locators;
  locators.push_back(
      std::make_shared<const sheets::CellRange>(std::move(sheet), row1, col1, row2, col2));
  return core::Target("z" + std::to_string(position + 1), "sheets", std::move(locators),
                      std::move(name), "auto", std::move(options));
}

// Null means the key is absent or the entry is no object. A key present with JSON null gives a
// non-null pointer, so "text": null or "header_row": null is refused by its reader and not treated
// as left out. The pointer refers into `entry`.
const Json* member(const Json& entry, const char* key) {
  if (!entry.is_object()) return nullptr;
  const auto it = entry.find(key);
  return it == entry.end() ? nullptr : &*it;
}

// The entry's chosen header row: none when absent, 0 for "none".
std::optional<std::int64_t> chosen_header_row(const Json& entry, const sheets::SheetInfo& sheet) {
  const Json* value = member(entry, "header_row");
  if (value == nullptr) return std::nullopt;
  // 0 is an explicit choice of no header and differs from nullopt, which leaves the row to
  // detection.
  if (value->is_string() && value->get_ref<const std::string&>() == NO_HEADER_ROW) return 0;
  const std::optional<std::int64_t> row = plan_int(*value);
  // An empty sheet counts as having one row here, so row 1 is accepted in it. In a sheet of 20
  // rows, 21 is refused although it is under MAX_HEADER_ROW.
  if (!row || *row < 1 || *row > MAX_HEADER_ROW || *row > std::max<std::int64_t>(sheet.rows, 1)) {
    refuse(plan_reasons::BAD_HEADER_ROW);
  }
  return row;
}

}  // namespace

Json plan_body(const Request& request) {
  return json_body(request, core::ErrorCode::INVALID_PLAN, PLAN_BODY_MAX);
}

std::optional<std::int64_t> plan_int(const Json& value) {
  // Unsigned comes first because is_number_integer is also true for unsigned values, and reading
  // one above the int64 maximum as signed would turn it negative.
  if (value.is_number_unsigned()) {
    // Larger than any sheet: kept as the largest value, which the range
    // rules then clip or refuse like any other out-of-sheet number.
    const auto v = value.get<std::uint64_t>();
    constexpr auto top = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(std::min(v, top));
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::string zone_tag(const Json& entry) {
  const Json* zone = member(entry, "zone");
  if (zone == nullptr || !zone->is_string()) return {};
  const auto& text = zone->get_ref<const std::string&>();
  // An overlong tag is dropped whole, not cut, so two long tags with the same beginning can't
  // become equal.
  return base::cp_length(text) <= MAX_ZONE_TAG ? text : std::string();
}

Json zone_options(const Json& entry) {
  Json options = Json::object();
  const Json* text = member(entry, "text");
  if (text != nullptr) {
    // "auto" is itself in TEXT_MODES, so it passes this check and is then left out of the options.
    // An entry with all defaults therefore gives an empty object.
    const bool known =
        text->is_string() && std::find(TEXT_MODES.begin(), TEXT_MODES.end(),
                                       text->get_ref<const std::string&>()) != TEXT_MODES.end();
    if (!known) refuse(plan_reasons::BAD_TEXT_MODE);
    if (*text != "auto") options["text"] = *text;
  }
  const Json* lang = member(entry, "lang");
  // "auto" is let through before the list check, so it needs no place in FAKE_LANGS. Any other
  // value, null included, must be one of the listed languages.
  if (lang != nullptr && *lang != "auto") {
    const bool known =
        lang->is_string() && std::find(FAKE_LANGS.begin(), FAKE_LANGS.end(),
                                       lang->get_ref<const std::string&>()) != FAKE_LANGS.end();
    if (!known) refuse(plan_reasons::BAD_LOCALE);
    options["locale"] = *lang;
  }
  const Json* exact = member(entry, "exact");
  if (exact != nullptr) {
    if (!exact->is_boolean()) refuse(plan_reasons::BAD_NORMALIZE);
    // "exact": false is accepted and writes nothing, the same result as leaving it out.
    if (exact->get<bool>()) options["normalize"] = false;
  }
  return options;
}

PlanParts read_plan(const Json& data) {
  if (!data.is_object()) refuse(plan_reasons::NO_TARGETS);
  PlanParts parts;
  if (const Json* columns = member(data, "columns")) {
    if (!columns->is_array()) refuse(plan_reasons::NO_TARGETS);
    parts.columns = *columns;
  }
  if (const Json* ranges = member(data, "ranges")) {
    if (!ranges->is_array()) refuse(plan_reasons::NO_TARGETS);
    parts.ranges = *ranges;
  }
  const Json* lang = member(data, "report_lang");
  if (lang != nullptr && lang->is_string()) {
    const auto& code = lang->get_ref<const std::string&>();
    // An unknown language is not refused: the default set in PlanParts stays.
    if (std::find(core::report::LANGS.begin(), core::report::LANGS.end(), code) !=
        core::report::LANGS.end()) {
      parts.report_lang = code;
    }
  }
  return parts;
}

std::vector<core::Target> plan_targets(sheets::SheetsFile& sf, const Json& columns,
                                       const Json& ranges, std::vector<std::string>* tags,
                                       const SheetHeaders& headers) {
  const sheets::SheetsInventory& inventory = sf.inventory();
  std::vector<core::Target> result;
  // The (sheet id, column) pairs already taken, to refuse a column named twice.
  std::set<std::pair<std::string, std::int64_t>> used;
  std::map<std::string, std::pair<std::int64_t, sheets::HeaderLabels>> header_cache;
  // Anything that is not an array, such as the null default of `ranges`, is read as a list without
  // entries.
  const Json no_entries = Json::array();
  const Json& column_list = columns.is_array() ? columns : no_entries;
  const Json& range_list = ranges.is_array() ? ranges : no_entries;

  // The header rows the entries choose, before any column is placed below one.
  sf.header_rows.clear();
  // Malformed entries and unknown sheets are skipped here without a refusal; the second pass meets
  // them again and refuses them with the proper reason. Choices must all be stored first because
  // headers are cached at a sheet's first column: if column 2 gives no header row and a later
  // entry for the same sheet picks row 3, column 2 has to see that choice too.
  for (const Json& entry : column_list) {
    const Json* sheet_value = member(entry, "sheet");
    if (sheet_value == nullptr || !sheet_value->is_string()) continue;
    const auto known =
        std::find_if(inventory.sheets.begin(), inventory.sheets.end(),
                     [&](const sheets::SheetInfo& s) { return s.id == *sheet_value; });
    if (known == inventory.sheets.end()) continue;
    if (const auto chosen = chosen_header_row(entry, *known)) {
      const auto [at, fresh] = sf.header_rows.emplace(known->id, *chosen);
      // emplace keeps the earlier value, so repeating the same row passes, while 3 followed by 5,
      // or by "none" (stored as 0), is refused.
      if (!fresh && at->second != *chosen) refuse(plan_reasons::BAD_HEADER_ROW);
    }
  }

  for (const Json& entry : column_list) {
    // An entry that is no object has no text sheet id: the column checks
    // refuse it like one whose sheet is missing.
    const Json* sheet_value = member(entry, "sheet");
    const Json* col_value = member(entry, "col");
    std::optional<std::int64_t> col = col_value ? plan_int(*col_value) : std::nullopt;
    if (sheet_value == nullptr || !sheet_value->is_string() || !col) {
      refuse(plan_reasons::BAD_COLUMN);
    }
    const sheets::SheetInfo& sheet = sheet_of(inventory, sheet_value->get<std::string>());
    // The bounds are tested before emplace runs, so a column out of range is never recorded. A
    // column that later gives no target still counts as used.
    if (*col < 1 || *col > std::max<std::int64_t>(sheet.cols, 1) ||
        !used.emplace(sheet.id, *col).second) {
      refuse(plan_reasons::BAD_COLUMN);
    }
    auto cached = header_cache.find(sheet.id);
    if (cached == header_cache.end()) {
      // A caller's own header reader is bypassed for a sheet with a chosen row; sheet_headers gets
      // `sf`, which carries that choice.
      const bool chosen = sf.header_rows.contains(sheet.id);
      cached = header_cache
                   .emplace(sheet.id, headers && !chosen ? headers(sf, sheet)
                                                         : sheets::sheet_headers(sf, sheet))
                   .first;
    }
    const auto& [header_row, labels] = cached->second;
    // Header row 3 puts the first data row at 4; header row 0 means none, so data starts at row 1.
    const std::int64_t first = header_row != 0 ? header_row + 1 : 1;
    // With 3 rows and the header at row 3, data would start at row 4, so there is nothing to
    // cover. Skipping before both push_backs keeps targets and tags aligned.
    if (first > sheet.rows) continue;
    const auto label = labels.find(*col);
    std::string name = label == labels.end() ? std::string() : label->second;
    result.push_back(make_target(result.size(), sheet.id, first, *col, sheet.rows, *col,
                                 std::move(name), zone_options(entry)));
    // Appended after the target is made, since zone_options may throw, so a tag is not left
    // without its target.
    if (tags != nullptr) tags->push_back(zone_tag(entry));
  }

  for (const Json& entry : range_list) {
    if (!entry.is_object()) refuse(plan_reasons::BAD_RANGE);
    const Json* sheet_value = member(entry, "sheet");
    std::optional<std::int64_t> corner[4];
    const char* const keys[4] = {"row1", "col1", "row2", "col2"};
    for (int i = 0; i < 4; ++i) {
      const Json* v = member(entry, keys[i]);
      if (v != nullptr) corner[i] = plan_int(*v);
    }
    if (sheet_value == nullptr || !sheet_value->is_string() || !corner[0] || !corner[1] ||
        !corner[2] || !corner[3]) {
      refuse(plan_reasons::BAD_RANGE);
    }
    const sheets::SheetInfo& sheet = sheet_of(inventory, sheet_value->get<std::string>());
    // Corners may come in any order, so they are sorted first. In a sheet of 100 rows, rows 120
    // and 5 become 5 to 120 and are then clipped to 5 to 100, while 120 to 130 starts past the end
    // and is refused.
    const std::int64_t top = std::min(*corner[0], *corner[2]);
    std::int64_t bottom = std::max(*corner[0], *corner[2]);
    const std::int64_t left = std::min(*corner[1], *corner[3]);
    std::int64_t right = std::max(*corner[1], *corner[3]);
    const std::int64_t last_row = std::max<std::int64_t>(sheet.rows, 1);
    const std::int64_t last_col = std::max<std::int64_t>(sheet.cols, 1);
    if (top < 1 || left < 1 || top > last_row || left > last_col) refuse(plan_reasons::BAD_RANGE);
    bottom = std::min(bottom, last_row);
    right = std::min(right, last_col);
    result.push_back(
        make_target(result.size(), sheet.id, top, left, bottom, right, {}, zone_options(entry)));
    if (tags != nullptr) tags->push_back(zone_tag(entry));
  }

  // Reached with an empty plan, and also when each column was skipped for lack of data rows and no
  // range was given.
  if (result.empty()) refuse(plan_reasons::NO_TARGETS);
  return result;
}

}  // namespace morva::api

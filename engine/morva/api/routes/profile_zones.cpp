/*
 * Converts in two directions between zones on an open workbook and profile documents. Writing a
 * profile turns the plan's targets into groups of cell ranges, then each group into one zone with
 * a selector by header text or by A1 range. Resolving goes the other way: the zones become
 * targets, and their locators become rectangles, with the zones that found no place listed apart.
 * Both directions need to know where a sheet's header row is and share a small table that
 * remembers it for the length of one call.
 */
#include "morva/api/routes/profile_zones.hpp"

#include <algorithm>
#include <tuple>
#include <vector>

#include "morva/base/overload.hpp"
#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/analysis/samples.hpp"
#include "morva/core/formats/sheets/locators.hpp"
#include "morva/core/formats/sheets/profiles.hpp"
#include "morva/core/formats/sheets/xlsx/reader.hpp"

namespace morva::api {

namespace {

namespace sheets = core::formats::sheets;

using HeaderPair = std::pair<std::int64_t, sheets::HeaderLabels>;

// Header rows read once per sheet per request.
class HeaderTable {
 public:
  explicit HeaderTable(SheetHeaders read) : read_(std::move(read)) {}

  // The reference stays valid while later sheets are added, because a std::map does not move its
  // nodes. An empty reader falls back to sheet_headers. If reading throws, nothing is stored and
  // the next call reads again.
  const HeaderPair& of(sheets::SheetsFile& sf, const sheets::SheetInfo& sheet) {
    auto it = table_.find(sheet.id);
    if (it == table_.end()) {
      it = table_.emplace(sheet.id, read_ ? read_(sf, sheet) : sheets::sheet_headers(sf, sheet))
               .first;
    }
    return it->second;
  }

 private:
  SheetHeaders read_;
  std::map<std::string, HeaderPair> table_;
};

const sheets::SheetInfo* find_by_id(const sheets::SheetsInventory& inventory, std::string_view id) {
  for (const sheets::SheetInfo& sheet : inventory.sheets) {
    if (sheet.id == id) return &sheet;
  }
  return nullptr;
}

// The first `limit` code points of `text`.
std::string cut(const std::string& text, std::size_t limit) {
  // Length is counted in code points and the cut is made on decoded text, so no multi-byte
  // character is split: 121 letters of two bytes each become 120 letters in 240 bytes.
  if (base::cp_length(text) <= limit) return text;
  const std::u32string cps = base::decode_utf8(text);
  return base::encode_utf8(std::u32string_view(cps).substr(0, limit));
}

// A JSON value's text form as the interface's names may carry any value.
std::string text_form(const Json& value) {
  // Text is returned without the quotes dump() would add. Numbers, arrays and objects keep their
  // JSON form, so 12 gives "12".
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  if (value.is_null()) return "None";
  return value.dump();
}

// Both corners are written even for a single cell, so the result has a colon in every case.
std::string a1(std::int64_t row1, std::int64_t col1, std::int64_t row2, std::int64_t col2) {
  return sheets::xlsx::index_to_col(col1) + std::to_string(row1) + ":" +
         sheets::xlsx::index_to_col(col2) + std::to_string(row2);
}

inline constexpr const char* BY_HEADER = "columns_by_header";
inline constexpr const char* RANGE = "range";

// The first four members identify a group. `header_row` is the numeric form of `detail` for a
// header group and 0 for a range. `texts` gathers one entry per range; only header groups read it
// back, as a range zone is built from `detail`.
struct Group {
  std::string tag;
  std::string sheet_name;
  std::string kind;
  std::string detail;
  std::int64_t header_row = 0;
  std::vector<std::string> texts{};
};

// A table's data rectangle: (first data row, first column, last row, last
// column), or none when its reference does not read as cells.
std::optional<std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>> table_rect(
    const sheets::TableInfo& table) {
  try {
    const std::size_t colon = table.ref.find(':');
    const std::string_view ref = table.ref;
    // Without a colon the position is npos, and substr then takes the whole reference as one cell.
    const auto [r1, c1] = sheets::xlsx::parse_ref(ref.substr(0, colon));
    const auto [r2, c2] = colon == std::string_view::npos
                              ? std::pair{r1, c1}
                              : sheets::xlsx::parse_ref(ref.substr(colon + 1));
    // The corners may come in either order. Rows 10 and 1 give top 1 and bottom 10, so the data
    // starts at row 2.
    const std::int64_t top = std::min(r1, r2);
    const std::int64_t bottom = std::max(r1, r2);
    // Below the header row; a table of one row is its own data.
    const std::int64_t first = bottom > top ? top + 1 : top;
    return std::tuple{first, std::min(c1, c2), bottom, std::max(c1, c2)};
  } catch (const core::MorvaError&) {
    return std::nullopt;
  }
}

Json rect(const std::string& sheet, std::int64_t row1, std::int64_t col1, std::int64_t row2,
          std::int64_t col2) {
  Json r = Json::object();
  r["sheet"] = sheet;
  r["row1"] = row1;
  r["col1"] = col1;
  r["row2"] = row2;
  r["col2"] = col2;
  return r;
}

// A target option that counts as given: not absent, empty text, null,
// false or 0.
bool given(const Json& options, const char* key) {
  const auto it = options.find(key);
  if (it == options.end()) return false;
  const Json& v = *it;
  if (v.is_null()) return false;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v != 0;
  // Arrays and objects count as given even when they are empty.
  return true;
}

}  // namespace

std::map<std::string, std::string> zone_names(const Json& names) {
  std::map<std::string, std::string> out;
  if (!names.is_object()) return out;
  for (const auto& [key, value] : names.items()) out[key] = text_form(value);
  return out;
}

Json profile_from_plan(sheets::SheetsFile& sf, const Json& columns, const Json& ranges,
                       const std::map<std::string, std::string>& names, const std::string& now,
                       const SheetHeaders& headers) {
  std::vector<std::string> tags;
  // plan_targets fills `tags` alongside the targets, and the loop below relies on tags[i]
  // belonging to targets[i].
  const std::vector<core::Target> targets = plan_targets(sf, columns, ranges, &tags, headers);
  const sheets::SheetsInventory& inventory = sf.inventory();
  HeaderTable header_table(headers);
  std::map<std::string, Json> options_of;
  std::vector<Group> groups;

  for (std::size_t i = 0; i < targets.size(); ++i) {
    const std::string& tag = tags[i];
    options_of.emplace(tag, targets[i].options());
    for (const core::LocatorPtr& locator : targets[i].locators()) {
      const sheets::CellRange* range = sheets::as_cell_range(*locator);
      if (range == nullptr) continue;
      const sheets::SheetInfo* sheet = find_by_id(inventory, range->sheet);
      if (sheet == nullptr) continue;  // the plan's own lookup made it, so never
      const auto& [header_row, labels] = header_table.of(sf, *sheet);
      const auto label = labels.find(range->col1);
      const std::string header = label == labels.end() ? std::string() : label->second;
      // A column is stored by its header only if the range is one column wide, starts right below
      // a detected header, reaches the sheet's last row and has a header that is not blank. With
      // the header in row 3 and 50 rows, 4 to 50 qualifies, while 5 to 50 or 4 to 49 stays a fixed
      // range. A blank header would leave no text to find the column by.
      const bool whole = range->col1 == range->col2 && header_row > 0 &&
                         range->row1 == header_row + 1 && range->row2 >= sheet->rows &&
                         !base::strip(header).empty();
      const std::string kind = whole ? BY_HEADER : RANGE;
      const std::string detail = whole ? std::to_string(header_row)
                                       : a1(range->row1, range->col1, range->row2, range->col2);
      // A linear search over a vector keeps the groups in order of first appearance, which the
      // zone ids below follow. Two whole columns under the same header row, with the same tag and
      // sheet, fall into one group with two header texts.
      auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
        return g.tag == tag && g.sheet_name == sheet->name && g.kind == kind && g.detail == detail;
      });
      if (group == groups.end()) {
        groups.push_back(Group{tag, sheet->name, kind, detail, whole ? header_row : 0, {}});
        // push_back may move the vector's storage, so the iterator from the search has to be taken
        // again.
        group = std::prev(groups.end());
      }
      group->texts.push_back(whole ? header : detail);
    }
  }
  // Targets alone are not enough: locators that are not cell ranges were skipped above, so a plan
  // can pass plan_targets and still leave no group.
  if (groups.empty()) core::raise_error(core::ErrorCode::INVALID_PLAN, plan_reasons::NO_TARGETS);

  core::Profile profile;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const Group& group = groups[i];
    core::ZoneSpec zone;
    zone.id = "z" + std::to_string(i + 1);
    if (group.kind == BY_HEADER) {
      std::vector<std::string> unique;
      for (const std::string& text : group.texts) {
        // Two columns with the same header text would name it twice in the selector; the first
        // mention is kept, in order.
        if (std::find(unique.begin(), unique.end(), text) == unique.end()) unique.push_back(text);
      }
      zone.selector = core::Selector{BY_HEADER, std::move(unique), {}, {}, {}};
      zone.header_row = group.header_row;
    } else {
      zone.selector = core::Selector{RANGE, {}, {}, {}, group.detail};
    }
    const auto name = names.find(group.tag);
    zone.name = name == names.end() ? std::string() : cut(name->second, MAX_ZONE_NAME);
    zone.sheet = group.sheet_name;
    const auto options = options_of.find(group.tag);
    zone.options = options == options_of.end() ? Json::object() : options->second;
    profile.zones.push_back(std::move(zone));
  }
  Json document =
      now.empty() ? core::profile_to_dict(profile) : core::profile_to_dict(profile, now);
  // The profile built here has no creation time of its own, so the stamp just made serves for both
  // dates.
  document["created_at"] = document["updated_at"];
  document.erase("id");
  return document;
}

Json resolve_profile(sheets::SheetsFile& sf, const core::Profile& profile) {
  return resolve_profile(sf, profile, sheets::header_reader());
}

Json resolve_profile(sheets::SheetsFile& sf, const core::Profile& profile,
                     const sheets::HeaderReader& headers) {
  const sheets::ResolvedZones resolved = sheets::targets_from_zones(sf, profile.zones, headers);
  const sheets::SheetsInventory& inventory = sf.inventory();
  std::map<std::string, const sheets::TableInfo*> tables;
  // The map points into the inventory, so the inventory must not change while this function runs.
  for (const sheets::TableInfo& table : inventory.tables) tables.emplace(table.id, &table);
  HeaderTable header_table(headers.sheet_headers);

  Json zones = Json::array();
  for (const core::Target& target : resolved.targets) {
    Json rects = Json::array();
    for (const core::LocatorPtr& locator : target.locators()) {
      // A cell range gives one rectangle, a table locator one per column, and any other locator
      // none, so a zone may be listed with an empty `rects`.
      sheets::visit_locator(
          *locator, base::Overload{
                        [&](const sheets::CellRange& range) {
                          Json r =
                              rect(range.sheet, range.row1, range.col1, range.row2, range.col2);
                          if (const sheets::SheetInfo* sheet = find_by_id(inventory, range.sheet)) {
                            const std::int64_t header_row = header_table.of(sf, *sheet).first;
                            // A header row of 0 means none was found, and the data then starts at
                            // row 1. With 20 rows, a one-column range is marked whole from row 2
                            // under a header in row 1, or from row 1 without a header. Unlike in
                            // profile_from_plan, no header is required.
                            const std::int64_t first = header_row != 0 ? header_row + 1 : 1;
                            if (range.col1 == range.col2 && range.row1 == first &&
                                range.row2 >= sheet->rows) {
                              r["whole"] = "column";
                            }
                          }
                          rects.push_back(std::move(r));
                        },
                        [&](const sheets::TableColumns& cols) {
                          const auto table = tables.find(cols.table);
                          // This leaves only the lambda: an unknown table adds no rectangle, and
                          // the remaining locators are still visited.
                          if (table == tables.end()) return;
                          const auto area = table_rect(*table->second);
                          if (!area) return;
                          const auto [row1, col1, row2, col2] = *area;
                          std::vector<std::int64_t> columns;
                          // An empty column list stands for the whole table.
                          if (cols.columns.empty()) {
                            for (std::int64_t c = col1; c <= col2; ++c) columns.push_back(c);
                          } else {
                            // Positions count from 1 at the table's first column: in a table
                            // starting at column 4, position 1 is column 4 and position 3 is
                            // column 6.
                            for (const std::int64_t p : cols.columns)
                              columns.push_back(col1 + p - 1);
                          }
                          for (const std::int64_t c : columns) {
                            rects.push_back(rect(table->second->sheet_id, row1, c, row2, c));
                          }
                        },
                        [](const core::Locator&) {},
                    });
    }
    const Json& options = target.options();
    Json zone = Json::object();
    zone["id"] = target.id();
    zone["name"] = target.name();
    zone["rects"] = std::move(rects);
    zone["text"] = options.contains("text") ? options["text"] : Json("auto");
    // An empty or null locale falls back to "auto" here, whereas "text" above is passed on as
    // stored whenever the key exists.
    zone["lang"] = given(options, "locale") ? options["locale"] : Json("auto");
    const auto normalize = options.find("normalize");
    // Only a literal false makes a zone exact; a missing option, null or 0 does not.
    zone["exact"] =
        normalize != options.end() && normalize->is_boolean() && !normalize->get<bool>();
    zones.push_back(std::move(zone));
  }

  std::map<std::string, std::string> names;
  // An unmatched entry carries only the zone's id, so its name is looked up from the profile. If
  // two zones share an id, the first name stays.
  for (const core::ZoneSpec& zone : profile.zones) names.emplace(zone.id, zone.name);
  Json unmatched = Json::array();
  for (const core::Unmatched& u : resolved.unmatched) {
    Json entry = Json::object();
    entry["zone"] = u.zone_id;
    const auto name = names.find(u.zone_id);
    entry["name"] = name == names.end() ? std::string() : name->second;
    entry["reason"] = u.reason;
    entry["missing"] = u.missing;
    unmatched.push_back(std::move(entry));
  }
  Json answer = Json::object();
  answer["zones"] = std::move(zones);
  answer["unmatched"] = std::move(unmatched);
  return answer;
}

}  // namespace morva::api

/*
 * Reads the JSON of an export request into ExportItems before the spreadsheets are involved.
 * read_export_files checks the list and hands each part to read_item, which takes the zones
 * through read_plan and then the cleanups and renames; the first failure throws, so no partial
 * list is returned. Zones are carried on as raw JSON. expected_cells is the exception that needs a
 * SheetsFile, and it ignores malformed zones instead of refusing them.
 */
#include "morva/api/routes/export_request.hpp"

#include <algorithm>
#include <set>

#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/detect.hpp"
#include "morva/core/report/job.hpp"
#include "morva/core/report/reasons.hpp"

namespace morva::api {

namespace {

[[noreturn]] void refuse(const char* reason) {
  core::raise_error(core::ErrorCode::INVALID_PLAN, reason);
}

// Absent or null gives none, which stands for the recommended cleanups, whereas an empty array
// gives an empty list: no cleanups at all. The two must stay distinct.
std::optional<std::vector<std::string>> read_cleanups(const Json& part) {
  const auto it = part.find("cleanups");
  if (it == part.end() || it->is_null()) return std::nullopt;
  if (!it->is_array()) refuse(request_reasons::BAD_CLEANUPS);
  std::vector<std::string> codes;
  for (const Json& code : *it) {
    if (!code.is_string()) refuse(request_reasons::BAD_CLEANUPS);
    // Refused here, before any job: a job would only fail on it later.
    if (!core::report::CLEANUP_CODES.contains(code.get_ref<const std::string&>()))
      refuse(core::report::reason::UNKNOWN_CLEANUP);
    codes.push_back(code.get<std::string>());
  }
  return codes;
}

std::optional<std::map<std::string, std::string>> read_renames(const Json& part) {
  const auto it = part.find("renames");
  if (it == part.end() || it->is_null()) return std::nullopt;
  // The size is tested before anything is copied, so an oversized object costs no further work.
  if (!it->is_object() || it->size() > MAX_RENAMES) refuse(request_reasons::BAD_RENAMES);
  std::map<std::string, std::string> renames;
  for (const auto& [sheet, name] : it->items()) {
    if (!name.is_string()) refuse(request_reasons::BAD_RENAMES);
    renames.emplace(sheet, name.get<std::string>());
  }
  // An empty object is turned into none, which keeps the promise that a present map has entries.
  if (renames.empty()) return std::nullopt;
  return renames;
}

}  // namespace

ExportItem read_item(const Json& part, const std::optional<std::string>& fid) {
  if (!part.is_object()) refuse(plan_reasons::NO_TARGETS);
  ExportItem item;
  // A given `fid` wins, and the part's own "fid" is then not even read.
  if (fid) {
    item.fid = *fid;
  } else {
    const auto it = part.find("fid");
    if (it == part.end() || !it->is_string()) refuse(request_reasons::BAD_FILE);
    item.fid = it->get<std::string>();
  }
  // The order decides the reason reported: file id, then columns and ranges, then cleanups, then
  // renames.
  PlanParts plan = read_plan(part);
  item.columns = std::move(plan.columns);
  item.ranges = std::move(plan.ranges);
  item.cleanups = read_cleanups(part);
  item.renames = read_renames(part);
  return item;
}

std::vector<ExportItem> read_export_files(const Json& body) {
  if (!body.is_object()) refuse(plan_reasons::NO_TARGETS);
  const auto files = body.find("files");
  if (files == body.end() || !files->is_array() || files->empty() ||
      files->size() > MAX_EXPORT_FILES) {
    refuse(plan_reasons::NO_TARGETS);
  }
  std::vector<ExportItem> items;
  for (const Json& part : *files) items.push_back(read_item(part));
  return items;
}

bool wants_key(const Json& body) {
  if (!body.is_object()) return false;
  const auto it = body.find("key");
  // The string "true" and the number 1 count as false, without an error.
  return it != body.end() && it->is_boolean() && it->get<bool>();
}

std::string report_lang(const Json& body) {
  // read_plan checks the zones as well, so an object whose "columns" or "ranges" is no array is
  // refused here with "no_targets"; a body that is no object just gives "en".
  return body.is_object() ? read_plan(body).report_lang : std::string("en");
}

std::int64_t expected_cells(core::formats::sheets::SheetsFile& sf, const Json& columns,
                            const Json& ranges) {
  // A set, so a sheet with several zones counts once: 200 rows by 5 columns adds 1000 whether one
  // zone names it or four. As delimited text the same sheet adds 200.
  std::set<std::string> named;
  for (const Json* list : {&columns, &ranges}) {
    if (!list->is_array()) continue;
    for (const Json& zone : *list) {
      if (!zone.is_object()) continue;
      const auto sheet = zone.find("sheet");
      if (sheet != zone.end() && sheet->is_string()) named.insert(sheet->get<std::string>());
    }
  }
  const auto& inventory = sf.inventory();
  const bool text =
      inventory.kind == core::formats::sheets::SheetKind::CSV || inventory.csv.has_value();
  std::int64_t total = 0;
  for (const auto& sheet : inventory.sheets) {
    if (!named.contains(sheet.id)) continue;
    // A sheet reported with 0 columns is counted as one column wide, so its rows still add to the
    // estimate.
    total += text ? sheet.rows : sheet.rows * std::max<std::int64_t>(sheet.cols, 1);
  }
  return total;
}

}  // namespace morva::api

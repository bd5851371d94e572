// The zone plan of one open spreadsheet, as the web interface draws it, turned
// into the core's targets. Every operation that acts on zones (the check, the
// samples, the export, the linked-files check, profiles from zones) starts
// here, so a bad plan is refused with a precise reason before any long work.
//
// The conversion is a pure function of the plan and of the file's inventory
// and header rows: each process that receives the plan (the engine, a worker,
// the analysis process) computes the same targets with the same ids.
//
// Plan, per file: "columns" (whole columns below the detected header row,
// each {"sheet": sheet id, "col": n}) and "ranges" (rectangles {"sheet",
// "row1", "col1", "row2", "col2"}, corners in any order); either kind may
// carry "zone" (the interface's zone tag), "text", "lang" and "exact".
//
// Every refusal is MorvaError(INVALID_PLAN) with one "reason"; no texts of
// the plan or of the file ever reach an error.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morva/api/http/http.hpp"
#include "morva/core/fake/locale.hpp"
#include "morva/core/formats/sheets/open_file.hpp"
#include "morva/core/formats/sheets/profiles.hpp"
#include "morva/core/model.hpp"

namespace morva::api {

namespace plan_reasons {
inline constexpr const char* BAD_COLUMN = "bad_column";
inline constexpr const char* UNKNOWN_SHEET = "unknown_sheet";
inline constexpr const char* BAD_RANGE = "bad_range";
inline constexpr const char* BAD_TEXT_MODE = "bad_text_mode";
inline constexpr const char* BAD_LOCALE = "bad_locale";
inline constexpr const char* BAD_NORMALIZE = "bad_normalize";
inline constexpr const char* NO_TARGETS = "no_targets";
inline constexpr const char* BAD_HEADER_ROW = "bad_header_row";
}  // namespace plan_reasons

// A column entry may choose its sheet's header row: "header_row" a row
// number from 1 to MAX_HEADER_ROW within the sheet, or "none". Entries of one
// sheet that choose differently are "bad_header_row".
inline constexpr std::int64_t MAX_HEADER_ROW = 1000;
inline constexpr std::string_view NO_HEADER_ROW = "none";

// The text strategies a zone may ask for, in this order.
inline constexpr std::array<std::string_view, 4> TEXT_MODES = {"auto", "realistic", "placeholder",
                                                               "pattern"};
// The languages of realistic fakes.
inline constexpr auto FAKE_LANGS = core::fake::LANGS;

// A zone tag is carried only up to this many code points; longer is no tag.
inline constexpr std::size_t MAX_ZONE_TAG = 64;

// A JSON body of an export-side route is read whole up to this many bytes:
// above the largest job state the interface sends (4 MiB), bounded all the
// same. Longer is INVALID_PLAN "too_large".
inline constexpr std::size_t PLAN_BODY_MAX = 8u * 1024u * 1024u;

// Reads a plan-carrying body: past PLAN_BODY_MAX "too_large"; empty, not
// strict UTF-8 or not JSON "not_json" (INVALID_PLAN). Any kind of value is
// returned.
Json plan_body(const Request& request);

// The value when it is a JSON integer (written without fraction or exponent,
// not a boolean), else none.
std::optional<std::int64_t> plan_int(const Json& value);

// The entry's "zone" when it is text of at most MAX_ZONE_TAG code points,
// else "". Never fails.
std::string zone_tag(const Json& entry);

// The target options of one entry: "text" unless the strategy is "auto",
// "locale" unless the language is "auto", "normalize" = false when "exact"
// is true. Reasons "bad_text_mode", "bad_locale", "bad_normalize".
Json zone_options(const Json& entry);

// A file's plan read from a request part: "columns" and "ranges" (each an
// empty array when absent) and the report language ("report_lang" when one
// of the report languages, else "en"). A part that is not an object, or
// "columns"/"ranges" present and not arrays, is "no_targets".
struct PlanParts {
  Json columns = Json::array();
  Json ranges = Json::array();
  std::string report_lang = "en";
};
PlanParts read_plan(const Json& data);

// How a sheet's header row and texts are read (the column analysis's
// detection unless a caller, such as a test, gives its own).
using SheetHeaders = std::function<std::pair<std::int64_t, core::formats::sheets::HeaderLabels>(
    core::formats::sheets::SheetsFile&, const core::formats::sheets::SheetInfo&)>;

// The plan's targets: column entries first, in order, then range entries, in
// order; ids "z1", "z2", ... by position. A column starts below its sheet's
// header row (the entry's "header_row" when given, else the guess) and is
// named by that row's text. The header rows the entries choose are kept on
// `sf` (SheetsFile::header_rows, replaced by every call) so that every pass
// of the file reads the same header rows as the plan. A column whose first data row lies
// below the sheet's last row gives no target (and its choices are not read).
// When `tags` is given, one zone tag per target is appended, in order (on a
// failure it may hold the tags of targets made before). Header rows are read
// at most once per sheet per call. Errors of the inventory and of the header
// reader pass unchanged.
std::vector<core::Target> plan_targets(core::formats::sheets::SheetsFile& sf, const Json& columns,
                                       const Json& ranges = Json(),
                                       std::vector<std::string>* tags = nullptr,
                                       const SheetHeaders& headers = {});

}  // namespace morva::api

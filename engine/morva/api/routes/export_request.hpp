// The parts of an export request that need no open file: one file's part
// (its zones, cleanups and renames), the list of files of a multi-file
// export, the Key flag, and the progress estimate of a file's zones.
//
// Checks run in a fixed order and the first failure ends the request with
// MorvaError(INVALID_PLAN) and one reason; nothing is claimed or changed
// before they all pass. No refusal repeats a sheet name, a zone or a value.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "morva/api/http/http.hpp"
#include "morva/api/routes/export_plan.hpp"
#include "morva/core/formats/sheets/open_file.hpp"

namespace morva::api {

namespace request_reasons {
inline constexpr const char* BAD_FILE = "bad_file";
inline constexpr const char* BAD_CLEANUPS = "bad_cleanups";
inline constexpr const char* BAD_RENAMES = "bad_renames";
}  // namespace request_reasons

// At most this many files in one export.
inline constexpr std::size_t MAX_EXPORT_FILES = 10;
// At most this many sheet renames per file.
inline constexpr std::size_t MAX_RENAMES = 10'000;

// One file of an export request, as received (zones are checked against the
// file later, by plan_targets).
struct ExportItem {
  std::string fid;
  Json columns = Json::array();
  Json ranges = Json::array();
  std::optional<std::vector<std::string>> cleanups{};           // none: the recommended ones
  std::optional<std::map<std::string, std::string>> renames{};  // never empty
};

// Checks one file's part: not an object "no_targets"; the file id (`fid`
// when given, else the part's "fid") not text "bad_file"; "columns" or
// "ranges" not arrays "no_targets"; "cleanups" neither absent, null nor an
// array of texts "bad_cleanups", a text that is no cleanup code
// "unknown_cleanup"; "renames" neither absent, null nor an object
// of at most MAX_RENAMES text entries "bad_renames".
ExportItem read_item(const Json& part, const std::optional<std::string>& fid = std::nullopt);

// The "files" of a multi-file body: not an object, not an array, empty or
// more than MAX_EXPORT_FILES entries "no_targets"; then each entry through
// read_item, in order.
std::vector<ExportItem> read_export_files(const Json& body);

// Only the JSON value true asks for Key material.
bool wants_key(const Json& body);

// The report language of a body: "report_lang" when a report language, else
// "en".
std::string report_lang(const Json& body);

// The progress estimate of one file's zones: over the sheets the zones name
// (each once), rows times max(columns, 1), or rows alone for delimited text.
// Sheet ids the inventory lacks count nothing (the plan check refuses them).
std::int64_t expected_cells(core::formats::sheets::SheetsFile& sf, const Json& columns,
                            const Json& ranges);

}  // namespace morva::api

// The records every validator of the spreadsheet family shares: the running
// report of one validation, the description of one worksheet to check, and
// what the worksheet checks learn about the shared-string table and about the
// originals that untouched cells hold.
//
// A validation answers in codes only: snake_case texts such as
// "structure_changed" or "leak_in_zone", never a value, a text or a name of
// the user's. `where` is a package part name, which can carry a name the user
// chose: it goes into the result for the job driver and nowhere else (no log,
// no error text, no printed form).
//
// A report and a strings record serve one validation call on one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morva/base/secure.hpp"
#include "morva/core/formats/base.hpp"
#include "morva/core/formats/sheets/xlsx/index_set.hpp"
#include "morva/core/formats/sheets/zones.hpp"

namespace morva::core::formats::sheets {

// The name endings of the package parts that must be well-formed XML.
inline constexpr std::string_view XML_EXTENSIONS[] = {".xml", ".rels"};

// Whether `name` ends with one of XML_EXTENSIONS (case-sensitive).
bool has_xml_extension(std::string_view name);

// One worksheet to validate, made by the spreadsheet adapter.
struct XlsxSheet {
  std::string sheet_id;             // the inventory's id
  std::string part;                 // the member name, spelled as the package lists it
  std::optional<SheetZones> zones;  // none when no zone lies on the sheet
};

// "XlsxSheet(sheet_id=s1, zones=<set>)": the part name can hold a user's
// name and stays out.
std::string to_string(const XlsxSheet& sheet);
std::ostream& operator<<(std::ostream& os, const XlsxSheet& sheet);

// What the worksheets say about the shared-string table, and the texts of
// untouched cells that are, or contain, originals. `allowed` holds user data:
// never printed, cleansed when it lets go.
struct SheetStrings {
  xlsx::IndexSet in_zones;  // indexes used by cells inside a zone
  xlsx::IndexSet outside;   // indexes used by cells outside every zone
  base::SecretSet allowed;
};

// The running report of one validation: each code once, in the order first
// recorded; the part of the first failure (with its sheet and first cells
// when it is about cells); the laps.
class ValidationReport {
 public:
  using Clock = std::chrono::steady_clock;

  // The clock of the first lap starts now.
  ValidationReport() : since_(Clock::now()) {}

  // Appends (step, whole milliseconds since the previous lap).
  void lap(std::string_view step);
  // The same with the moment given, for callers that read the clock themselves.
  void lap(std::string_view step, Clock::time_point now);
  // The first failure decides `where` (none included); later ones never change it.
  void fail(std::string_view code, std::optional<std::string> where = std::nullopt);
  // The same for a failure found in cells of the sheet at 1-based position
  // `sheet`: when it is the first failure, the sheet and the references of the
  // first cells (`cells`, in sheet order) go with `where`.
  void fail(std::string_view code, std::string where, std::int64_t sheet,
            std::vector<std::string> cells);
  void warn(std::string_view code);
  // ok exactly when no failure was recorded.
  ValidationResult result() const;

  const std::vector<std::string>& failures() const { return failures_; }
  const std::vector<std::string>& warnings() const { return warnings_; }
  const std::optional<std::string>& where() const { return where_; }
  const std::optional<std::int64_t>& sheet() const { return sheet_; }
  const std::vector<std::string>& cells() const { return cells_; }
  const std::vector<std::pair<std::string, std::int64_t>>& timings() const { return timings_; }

  // A duration in milliseconds as a lap records it: the nearest whole
  // number, an exact half to the even neighbour.
  static std::int64_t whole_ms(double ms);

 private:
  std::vector<std::string> failures_;
  std::vector<std::string> warnings_;
  std::optional<std::string> where_;
  std::optional<std::int64_t> sheet_;
  std::vector<std::string> cells_;
  std::vector<std::pair<std::string, std::int64_t>> timings_;
  Clock::time_point since_;
};

// A result that ends a validation at once: not ok, that one failure, nothing else.
ValidationResult failed_alone(std::string_view code);

// The most cell references a failure carries.
inline constexpr std::size_t PLACE_CELLS = 3;

// The validation codes, as the result carries them.
namespace code {
inline constexpr const char* OUTPUT_MISSING = "output_missing";
inline constexpr const char* PACKAGE_INVALID = "package_invalid";
inline constexpr const char* STRUCTURE_CHANGED = "structure_changed";
inline constexpr const char* CONTENT_TYPES = "content_types";
inline constexpr const char* BROKEN_RELATIONSHIP = "broken_relationship";
inline constexpr const char* XML_NOT_WELL_FORMED = "xml_not_well_formed";
inline constexpr const char* FORMULA_CACHE_LEFT = "formula_cache_left";
inline constexpr const char* LEAK_IN_ZONE = "leak_in_zone";
inline constexpr const char* NON_TARGET_CHANGED = "non_target_changed";
inline constexpr const char* ORPHAN_SHARED_STRING = "orphan_shared_string";
// Followed by a residual code: a mention of an original outside the cells.
inline constexpr std::string_view LEAK_PREFIX = "leak_";
}  // namespace code

}  // namespace morva::core::formats::sheets

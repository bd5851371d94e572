// The validation report records.
#include "morva/core/formats/sheets/validate/report.hpp"

#include <algorithm>
#include <cmath>
#include <ostream>

namespace morva::core::formats::sheets {

bool has_xml_extension(std::string_view name) {
  return std::any_of(std::begin(XML_EXTENSIONS), std::end(XML_EXTENSIONS),
                     [&](std::string_view ext) { return name.ends_with(ext); });
}

std::string to_string(const XlsxSheet& sheet) {
  return "XlsxSheet(sheet_id=" + sheet.sheet_id + ", zones=" + (sheet.zones ? "<set>" : "None") +
         ")";
}

std::ostream& operator<<(std::ostream& os, const XlsxSheet& sheet) {
  return os << to_string(sheet);
}

std::int64_t ValidationReport::whole_ms(double ms) {
  // nearbyint rounds in the default mode, to nearest with ties to even.
  return static_cast<std::int64_t>(std::nearbyint(ms));
}

void ValidationReport::lap(std::string_view step) {
  lap(step, Clock::now());
}

void ValidationReport::lap(std::string_view step, Clock::time_point now) {
  const std::chrono::duration<double, std::milli> took = now - since_;
  timings_.emplace_back(std::string(step), whole_ms(took.count()));
  since_ = now;
}

void ValidationReport::fail(std::string_view code, std::optional<std::string> where) {
  if (failures_.empty()) where_ = std::move(where);
  if (std::find(failures_.begin(), failures_.end(), code) == failures_.end()) {
    failures_.emplace_back(code);
  }
}

void ValidationReport::fail(std::string_view code, std::string where, std::int64_t sheet,
                            std::vector<std::string> cells) {
  if (failures_.empty()) {
    sheet_ = sheet;
    if (cells.size() > PLACE_CELLS) cells.resize(PLACE_CELLS);
    cells_ = std::move(cells);
  }
  fail(code, std::move(where));
}

void ValidationReport::warn(std::string_view code) {
  if (std::find(warnings_.begin(), warnings_.end(), code) == warnings_.end()) {
    warnings_.emplace_back(code);
  }
}

ValidationResult ValidationReport::result() const {
  return ValidationResult{failures_.empty(), failures_, warnings_, where_,
                          timings_,          sheet_,    cells_};
}

ValidationResult failed_alone(std::string_view code) {
  return ValidationResult{false, {std::string(code)}, {}, std::nullopt, {}};
}

}  // namespace morva::core::formats::sheets

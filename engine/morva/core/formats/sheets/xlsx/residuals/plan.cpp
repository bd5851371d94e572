#include "morva/core/formats/sheets/xlsx/residuals/plan.hpp"

#include <ostream>

namespace morva::core::formats::sheets::xlsx {

std::string to_string(const SheetInfo& sheet) {
  return "SheetInfo(sheet_id=" + sheet.sheet_id + ", part=" + sheet.part +
         ", zones=" + (sheet.zones ? to_string(*sheet.zones) : std::string("None")) + ")";
}

std::ostream& operator<<(std::ostream& os, const SheetInfo& sheet) {
  return os << to_string(sheet);
}

void CleanupPlan::edit(const std::string& part, Edit fn) {
  edits[part].push_back(std::move(fn));
}

std::string CleanupPlan::apply(std::string_view part, std::string data) const {
  auto it = edits.find(part);
  if (it == edits.end()) return data;
  for (const Edit& fn : it->second) data = fn(data);
  return data;
}

std::string CleanupPlan::tail(std::string_view part, std::string data) const {
  for (const TailEdit& fn : tails) data = fn(part, data);
  return data;
}

}  // namespace morva::core::formats::sheets::xlsx

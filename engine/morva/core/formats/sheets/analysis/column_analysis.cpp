/*
 * Builds the printed form of a column analysis, in which the label is omitted and a sheet id that
 * fails is_safe_token shows as "<redacted>". Streaming goes through to_string, so both forms
 * agree.
 */
#include "morva/core/formats/sheets/analysis/column_analysis.hpp"

#include <ostream>

#include "morva/core/errors.hpp"

namespace morva::core::formats::sheets {

std::string to_string(const ColumnAnalysis& a) {
  return "ColumnAnalysis(sheet_id=" + (is_safe_token(a.sheet_id) ? a.sheet_id : "<redacted>") +
         ", col=" + std::to_string(a.col) + ", header_row=" + std::to_string(a.header_row) +
         ", first_row=" + std::to_string(a.first_row) + ", last_row=" + std::to_string(a.last_row) +
         ", profile=" + detect::to_string(a.profile) + ")";
}

std::ostream& operator<<(std::ostream& os, const ColumnAnalysis& analysis) {
  return os << to_string(analysis);
}

}  // namespace morva::core::formats::sheets

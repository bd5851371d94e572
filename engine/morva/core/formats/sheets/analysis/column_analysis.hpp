// One analysed column of a worksheet: where its data lie and what the column
// profiler made of a sample of them. The column analysis (suggest.hpp) makes
// these; the open file keeps the whole file's list once computed, and the
// suggestions, the count of sensitive columns outside the zones and the file
// API's column badges all read that one list.
//
// An immutable plain record. `label` is the column's header text (user
// data): the printed form leaves it out.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "morva/core/detect/columns.hpp"

namespace morva::core::formats::sheets {

struct ColumnAnalysis {
  std::string sheet_id;         // "s1", never the sheet's name
  std::int64_t col = 0;         // 1-based
  std::int64_t header_row = 0;  // 0: the sheet has none
  std::int64_t first_row = 0;   // the header row + 1, else the sample's first row
  std::int64_t last_row = 0;    // the larger of the sheet's extent and the sample's end
  detect::ColumnProfile profile;
  std::string label;  // header text, or the column's letters; never printed
  friend bool operator==(const ColumnAnalysis&, const ColumnAnalysis&) = default;
};

// "ColumnAnalysis(sheet_id=s1, col=3, header_row=1, first_row=2, last_row=51,
// profile=ColumnProfile(...))".
std::string to_string(const ColumnAnalysis& analysis);
std::ostream& operator<<(std::ostream& os, const ColumnAnalysis& analysis);

}  // namespace morva::core::formats::sheets

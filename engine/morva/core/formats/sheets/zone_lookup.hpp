// What a sheet's zone lookup answers: the passes of every spreadsheet format
// ask it which target owns a cell, and the per-sheet zone lookup implements it.
#pragma once

#include <cstdint>
#include <string>

namespace morva::core::formats::sheets {

class ZoneLookup {
 public:
  virtual ~ZoneLookup() = default;
  // True when no target touches the sheet.
  virtual bool empty() const = 0;
  // The id of the target that owns the 1-based cell, or nullptr.
  virtual const std::string* lookup(std::int64_t row, std::int64_t col) const = 0;
};

}  // namespace morva::core::formats::sheets

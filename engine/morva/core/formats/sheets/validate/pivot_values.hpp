// Numbers and dates of zone cells left in pivot caches. A pivot cache keeps
// its source's values as items (<n v="..."/>, <d v="..."/>, in the shared
// item lists and in the records) and their range (minValue, maxValue,
// minDate, maxDate); the text search for originals never sees a number or a
// date, so a copy whose caches kept the real numbers of a zone would pass
// unseen. The input's zone cells give the numbers and dates to look for; the
// ones that untouched cells hold anyway are left out, as their copies are
// the user's choice.
//
// The sets hold user data in memory only and are cleared by their owner.
#pragma once

#include <set>
#include <string_view>
#include <vector>

#include "morva/core/formats/sheets/validate/report.hpp"
#include "morva/core/formats/sheets/xlsx/package.hpp"
#include "morva/core/formats/sheets/xlsx/workbook.hpp"
#include "morva/core/io/source.hpp"

namespace morva::core::formats::sheets {

// Numbers, and dates as serial day numbers of the workbook's date system.
struct ZoneNumbers {
  std::set<double> numbers;
  std::set<double> dates;
  bool empty() const { return numbers.empty() && dates.empty(); }
  void clear() {
    numbers.clear();
    dates.clear();
  }
};

// Whether a member is a pivot cache part (definition or records).
bool is_pivot_cache_part(std::string_view name);

// The numbers and dates that the input's zone cells hold and no untouched
// cell does, read from `source` (the input package) sheet by sheet. Formula
// cells count by their cached value. Errors of the package reader and the
// tokenizer pass unchanged.
ZoneNumbers zone_numbers(const xlsx::OoxmlPackage& source, const xlsx::WorkbookStructure& input,
                         const std::vector<XlsxSheet>& sheets);

// Whether a pivot cache part, read to its end, names one of the numbers or
// dates as an item or a range bound.
bool names_zone_number(io::ByteSource& part, const ZoneNumbers& zone, bool date1904);

}  // namespace morva::core::formats::sheets

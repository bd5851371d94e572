// Pivot table rows without filters: a filter hides some of a pivot table's
// rows in the sheet, while the cache still holds them. read_view rebuilds
// the table's body from the cache records with no filter applied — every
// combination of the row and column fields' values that occurs, once, with
// each data field folded by its subtotal — so the user can see those rows
// and cover them with a zone.
//
// The records part, which may be very large, is streamed one record at a
// time, and each group keeps running totals (a compensated sum, the count,
// the extremes), never the numbers themselves: memory grows with the number
// of distinct keys only. The view holds user text: memory only, never
// printed, wiped with the open file. Runs on the caller's thread.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morva/core/formats/sheets/xlsx/residuals/pivots/layout.hpp"
#include "morva/core/progress.hpp"

namespace morva::core::formats::sheets::xlsx {

class PivotView {
 public:
  // Key texts, then one folded text per data field; in display order.
  std::vector<std::vector<std::string>> rows;
  // Empties the rows; a wiped view is an empty view.
  void wipe();
};

// "PivotView()": never the rows or their number.
std::string to_string(const PivotView& view);
std::ostream& operator<<(std::ostream& os, const PivotView& view);

// The rows of the table `part` with layout `table`, or nullopt when the table
// has no cache definition, the cache no records part, or the table neither
// row nor column field. Rows are sorted by their case-folded key texts (code
// point order, stable: keys that fold alike keep the order they first came
// in). A shared-item index that is no integer is a damaged file: MorvaError
// FILE_CORRUPT "bad_integer" with the part's folder. Errors of the package
// reader pass through; `cancel`, when given, is checked as records are read
// (E_CANCELLED).
std::optional<PivotView> read_view(const OoxmlPackage& pkg, std::string_view part,
                                   const PivotMap& table, CancelToken* cancel = nullptr);

// The running fold of one data field of one group.
class PivotFold {
 public:
  // One item that exists and is not empty; `number` when it reads as one.
  void add(std::optional<double> number);
  // The text the subtotal `how` shows ("count", "countNums", "sum",
  // "average", "max", "min"; any other name shows nothing).
  std::string text(std::string_view how) const;

 private:
  std::int64_t count_ = 0;
  std::int64_t numbers_ = 0;
  double sum_ = 0.0;
  double compensation_ = 0.0;
  double max_ = 0.0;
  double min_ = 0.0;
};

// A number as the grid shows it: whole numbers below 2^53 in digits ("-0" as
// "0"), others with two decimals correctly rounded (ties to even), trailing
// zeros and point dropped ("-0.004" as "-0"); "inf", "-inf", "nan".
std::string shown_number(double x);

}  // namespace morva::core::formats::sheets::xlsx

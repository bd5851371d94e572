/*
 * Feeds `display` one original of each listed kind, numbers, text, dates, times and a boolean, and
 * compares the text it returns with a fixed expectation.
 */
#include "morva/core/restore/mapping/display.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace morva::core::restore {
namespace MORVA_TEST_FILE {

using base::Date;
using base::DateTime;
using base::Time;

// Expected texts are python3's str() of the original, with whole floats as
// int(v) and a midnight date-time as its date.
TEST(DisplayTest, WritesOriginalsAsPythonDoes) {
  struct Case {
    Raw original;
    std::string shown;
  };
  // Whole floats are written out in full, never with an exponent, and negative zero loses its
  // sign. Fractions switch to an exponent of at least two digits below 0.0001: 0.0001 stays,
  // 0.00001 becomes 1e-05. Text keeps its outer spaces. Years are padded to four digits, and
  // microseconds appear with six digits when they are not zero, which also keeps an otherwise
  // midnight time visible.
  const Case cases[] = {
      {Raw(12.0), "12"},
      {Raw(-0.0), "0"},
      {Raw(-3.0), "-3"},
      {Raw(1e16), "10000000000000000"},
      {Raw(1e22), "10000000000000000000000"},
      {Raw(std::numeric_limits<double>::max()),
       "17976931348623157081452742373170435679807056752584499659891747680315726078002853876058955"
       "86327668781715404589535143824642343213268894641827684675467035375169860499105765512820762"
       "45490090389328944075868508455133942304583236903222948165808559332123348274797826204144723"
       "168738177180919299881250404026184124858368"},
      {Raw(0.1), "0.1"},
      {Raw(0.0001), "0.0001"},
      {Raw(0.00001), "1e-05"},
      {Raw(0.000015), "1.5e-05"},
      {Raw(-0.000015), "-1.5e-05"},
      {Raw(2.5e-7), "2.5e-07"},
      {Raw(123456789.125), "123456789.125"},
      {Raw(1.0 / 3.0), "0.3333333333333333"},
      {Raw(std::numeric_limits<double>::infinity()), "inf"},
      {Raw(-std::numeric_limits<double>::infinity()), "-inf"},
      {Raw(std::nan("")), "nan"},
      {Raw(std::int64_t{12}), "12"},
      {Raw(std::int64_t{-7}), "-7"},
      {Raw(std::string("  x ")), "  x "},
      {Raw(Date{999, 5, 7}), "0999-05-07"},
      {Raw(DateTime{{2020, 1, 2}, {}}), "2020-01-02"},
      {Raw(DateTime{{2020, 1, 2}, {3, 4, 5, 0}}), "2020-01-02T03:04:05"},
      {Raw(DateTime{{2020, 1, 2}, {0, 0, 0, 1}}), "2020-01-02T00:00:00.000001"},
      {Raw(DateTime{{2020, 1, 2}, {3, 4, 5, 120000}}), "2020-01-02T03:04:05.120000"},
      {Raw(Time{3, 4, 5, 0}), "03:04:05"},
      {Raw(Time{0, 0, 0, 5}), "00:00:00.000005"},
      {Raw(true), "True"},
  };
  // The expected text is added to the message, as the loop gives no other hint of which case
  // failed.
  for (const Case& c : cases) EXPECT_EQ(display(c.original), c.shown) << c.shown;
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::restore

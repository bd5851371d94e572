#include "morva/base/numbers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace morva::base {
namespace {

// Expected texts are repr() of the same doubles in python3.
TEST(ReprFloatTest, MatchesPython) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.1, "0.1"},          {1e16, "1e+16"},      {1e-05, "1e-05"},
      {12.0, "12.0"},        {1.5e16, "1.5e+16"},  {0.0, "0.0"},
      {-0.0, "-0.0"},        {0.0001, "0.0001"},   {123456789012345.6, "123456789012345.6"},
      {9999999999999998.0, "9999999999999998.0"},  {1e22, "1e+22"},
      {2.5, "2.5"},          {-1.25e-7, "-1.25e-07"}, {0.1 + 0.2, "0.30000000000000004"},
      {5e-324, "5e-324"},    {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(repr_float(c.value), c.text) << c.text;
}

}  // namespace
}  // namespace morva::base

#include "morva/core/replace/number_filter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace morva::core::replace {
namespace MORVA_TEST_FILE {

// Amounts, counts, negatives and tiny values as a file holds them.
std::vector<double> file_numbers(int n) {
  std::vector<double> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(i % 3 == 0   ? i * 0.01
                  : i % 3 == 1 ? -static_cast<double>(i)
                               : std::ldexp(1.0, i % 200 - 100) * (i + 1));
  }
  return out;
}

TEST(NumberFilter, EveryNumberMayBeThereAndMostOthersAreNot) {
  const std::vector<double> numbers = file_numbers(100'000);
  const NumberFilter filter(numbers);
  for (const double x : numbers) ASSERT_TRUE(filter.may_contain(x)) << x;
  // Numbers between the cents: none of them is in the set.
  int maybe = 0;
  for (int i = 0; i < 100'000; ++i) maybe += filter.may_contain(i * 0.01 + 0.005) ? 1 : 0;
  EXPECT_LT(maybe, 10'000);
}

TEST(NumberFilter, ZeroesAreOneNumberAndAnEmptyFilterRulesNothingOut) {
  const NumberFilter zero(std::vector<double>{-0.0});
  EXPECT_TRUE(zero.may_contain(0.0));
  EXPECT_TRUE(zero.may_contain(-0.0));

  EXPECT_TRUE(NumberFilter().may_contain(1.5));
  NumberFilter wiped(file_numbers(1000));
  wiped.wipe();
  EXPECT_TRUE(wiped.may_contain(3.0));
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::replace

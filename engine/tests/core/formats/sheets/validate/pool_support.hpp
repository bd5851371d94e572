// What the tests of the cell check's pool share with the test program's main.
#pragma once

#include <string_view>

namespace morva::core::formats::sheets::testing {

// The child role of a pool process that holds its task until it is killed
// (see child_main.cpp).
inline constexpr std::string_view HOLDING_ROLE = "test-holding-cells";

}  // namespace morva::core::formats::sheets::testing

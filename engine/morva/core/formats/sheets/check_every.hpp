// How often the spreadsheet passes look at their cancel token: once per
// CHECK_EVERY records (delimited text) or non-empty cells (legacy workbooks).
// Declared once here so that a file may use both passes.
#pragma once

#include <cstdint>

namespace morva::core::formats::sheets {

inline constexpr std::int64_t CHECK_EVERY = 5000;

}  // namespace morva::core::formats::sheets

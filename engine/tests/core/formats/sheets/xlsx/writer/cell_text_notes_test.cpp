#include "morva/core/formats/sheets/xlsx/writer/cell_text_notes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "morva/core/formats/sheets/convert.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

CellToken number_cell(const std::string& body) {
  return CellToken(1, 1, "", " r=\"A1\"", body);
}

// A cell's own value reads as a finite number exactly when its value text
// does, whether it is told at a glance or read in full.
TEST(CellTextNotes, ACellsValueIsAFiniteNumberAsItsTextIs) {
  const std::string long_whole(301, '9');
  const std::string too_long_whole(309, '9');  // 1e309 overflows
  struct Case {
    std::string value;
    bool finite;
  };
  const Case cases[] = {
      {"0", true},
      {"-0", true},
      {"007", true},
      {"12.50", true},
      {"-3.25", true},
      {"1E+20", true},
      {"1.", true},
      {".5", true},
      {" 4 ", true},
      {"+2", true},
      {"1e400", false},
      {"-1E999", false},
      {"inf", false},
      {"nan", false},
      {"-", false},
      {"", false},
      {"1.2.3", false},
      {"12a", false},
      {"--1", false},
      {"1,5", false},
      {long_whole, true},
      {long_whole + "e400", false},
      {too_long_whole, false},
  };
  for (const Case& c : cases) {
    // The text read in full, the reference the quick reading stands for.
    const std::optional<double> read = detail::read_number(c.value);
    EXPECT_EQ(read && std::isfinite(*read), c.finite) << c.value;
    EXPECT_EQ(reads_as_finite_number(number_cell("<v>" + c.value + "</v>")), c.finite) << c.value;
    // A value element the quick reading leaves to the pattern.
    EXPECT_EQ(reads_as_finite_number(number_cell("<x:v>" + c.value + "</x:v>")), c.finite)
        << c.value;
  }
  EXPECT_FALSE(reads_as_finite_number(CellToken(1, 1, "", "", std::nullopt)));
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx

// The session's measure of a workbook's worksheets as it crosses the pipe to
// a worker: read back whole, and refused (so that the worker measures the
// parts itself) in any other shape.
#include "morva/api/jobs/extent_values.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morva::api {
namespace MORVA_TEST_FILE {

namespace sheets = core::formats::sheets;

TEST(ExtentValues, ReadBackWhole) {
  const sheets::MeasuredExtents extents = {{"xl/worksheets/sheet1.xml", {1'000'001, 10}},
                                           {"xl/worksheets/sheet2.xml", {0, 0}}};
  EXPECT_EQ(extents_of(extents_value(extents)), extents);
  EXPECT_EQ(extents_of(extents_value({})), sheets::MeasuredExtents{});
}

TEST(ExtentValues, AnyOtherShapeIsRefused) {
  const std::vector<std::string> shapes = {
      "null",
      R"([["xl/worksheets/sheet1.xml", 3, 2]])",
      R"({"xl/worksheets/sheet1.xml": [3]})",
      R"({"xl/worksheets/sheet1.xml": [3, 2, 1]})",
      R"({"xl/worksheets/sheet1.xml": [3, "2"]})",
      R"({"xl/worksheets/sheet1.xml": [3.5, 2]})",
      R"({"xl/worksheets/sheet1.xml": [-1, 2]})",
      R"({"xl/worksheets/sheet1.xml": [3, 2], "xl/worksheets/sheet2.xml": null})",
  };
  for (const std::string& shape : shapes)
    EXPECT_EQ(extents_of(Value::parse(shape)), std::nullopt) << shape;
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api

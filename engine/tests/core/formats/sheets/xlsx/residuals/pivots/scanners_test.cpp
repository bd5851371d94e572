// The start tag and attribute scanners of the pivot and list cleanups on the
// cases their patterns single out.
#include "morva/core/formats/sheets/xlsx/residuals/pivots/scanners.hpp"

#include <gtest/gtest.h>

#include <string>

namespace morva::core::formats::sheets::xlsx::residual_lex {
namespace MORVA_TEST_FILE {

TEST(PivotScanners, StartTagIsTheFirstWithThatName) {
  const std::string d =
      "<?xml?><pivotCacheDefinitions/><x:pivotCacheDefinition a=\"1\" r:id=\"r\">";
  const auto m = find_start_tag(d, "pivotCacheDefinition");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->prefix(d), "x:");
  EXPECT_EQ(m->attrs(d), " a=\"1\" r:id=\"r\"");
  EXPECT_EQ(m->end, d.size());
  EXPECT_FALSE(find_start_tag("<worksheetSource ref=\"A1\"", "worksheetSource"));
  const std::string empty = "<worksheetSource ref=\"A1\" sheet=\"S\"/>";
  const auto e = find_start_tag(empty, "worksheetSource");
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->empty);
  // The start tag's text up to its ">", the "/" of the empty form included.
  EXPECT_EQ(empty.substr(e->name_end, e->tag_end - e->name_end), " ref=\"A1\" sheet=\"S\"/");
}

TEST(PivotScanners, AttributesMatchThePattern) {
  const std::string attrs = " xname=\"no\" name=\"a&amp;b\" name=\"second\"";
  const auto name = find_attr(attrs, "name");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->value(attrs), "a&amp;b");
  EXPECT_FALSE(find_attr(" name=\"open", "name"));
  const std::string fmt = " numFmtId=\"x1\" numFmtId=\"164\"";
  EXPECT_EQ(find_digits_attr(fmt, "numFmtId")->value(fmt), "164");
  EXPECT_FALSE(find_digits_attr(" numFmtId=\"\"", "numFmtId"));
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx::residual_lex

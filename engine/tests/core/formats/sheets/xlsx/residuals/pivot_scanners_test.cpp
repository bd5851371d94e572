// The hand scanners against the patterns they stand for, run by the regex
// engine on inputs small enough for it.
#include "morva/core/formats/sheets/xlsx/residuals/pivot_scanners.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morva/base/regex.hpp"

namespace morva::core::formats::sheets::xlsx::residual_lex {
namespace {

const char* const P = "((?:[A-Za-z_][\\w.\\-]*:)?)";

// "begin end prefix name attrs content|-" for every match.
std::vector<std::string> by_regex(const std::string& data, const std::string& names) {
  const base::Regex re =
      base::Regex::bytes(std::string("<") + P + "(" + names + ")\\b([^>]*?)(/>|>(.*?)</\\1\\2>)",
                         base::RegexFlags::DOTALL);
  std::vector<std::string> out;
  for (const base::Match& m : re.find_all(data)) {
    out.push_back(std::to_string(m.start()) + " " + std::to_string(m.end()) + " " +
                  std::string(m.group(1)) + " " + std::string(m.group(2)) + " [" +
                  std::string(m.group(3)) + "] " +
                  (m.matched(5) ? "[" + std::string(m.group(5)) + "]" : std::string("-")));
  }
  return out;
}

std::vector<std::string> by_scanner(const std::string& data,
                                    std::initializer_list<std::string_view> names) {
  std::vector<std::string> out;
  each_named_element(data, names, [&](const ElementMatch& m) {
    out.push_back(std::to_string(m.begin) + " " + std::to_string(m.end) + " " +
                  std::string(m.prefix(data)) + " " + std::string(m.name(data)) + " [" +
                  std::string(m.attrs(data)) + "] " +
                  (m.empty ? std::string("-") : "[" + std::string(m.content(data)) + "]"));
  });
  return out;
}

TEST(PivotScanners, ElementsMatchThePattern) {
  const std::vector<std::string> inputs = {
      "<s v=\"a\"/><n v=\"1\"/><x v=\"0\"/>",
      "<s v=\"a\">t</s><d v=\"2020-01-01T00:00:00\"></d>",
      "<a:s v=\"a\"/><a:n v=\"1\"></a:n><b:s>no end</a:s><s/>",
      "<s v=\"a\"><n v=\"1\"/></s><e v=\"#N/A\"/><m/><b v=\"1\"/>",
      "<sx v=\"no\"/><s-x/><s.y/><s v=\"/\">x</s>",
      "<s v=\"a\"><s v=\"b\"/></s></s>",
      "<s <n v=\"1\"/>",
      "<s v=\"1\" ",
      "<<s/><</s>",
      "<p:q:s/><_x:s/><1:s/>",
  };
  for (const std::string& in : inputs) {
    EXPECT_EQ(by_scanner(in, {"s", "n", "d", "x", "m", "b", "e"}), by_regex(in, "[sndxmbe]")) << in;
  }
  const std::string fields =
      "<cacheFields><cacheField name=\"a\" numFmtId=\"0\"><sharedItems/></cacheField>"
      "<cacheField name=\"b\"/><x:cacheField>open<cacheField>x</cacheField></cacheFields>";
  EXPECT_EQ(by_scanner(fields, {"cacheField"}), by_regex(fields, "cacheField"));
}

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
  EXPECT_EQ(find_start_tag(empty, "worksheetSource")->attrs(empty), " ref=\"A1\" sheet=\"S\"/");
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

TEST(PivotScanners, RemovedAttributesMatchThePattern) {
  const base::Regex re = base::Regex::bytes("\\s(?:minValue|maxValue|count)=\"[^\"]*\"");
  for (const std::string& in : {
           std::string(" containsNumber=\"1\" minValue=\"1\" maxValue=\"9\" count=\"2\""),
           std::string("\tcount=\"1\"\ncount=\"2\" countx=\"3\" xcount=\"4\""),
           std::string(" count=\"open"),
           std::string(""),
       }) {
    EXPECT_EQ(remove_attrs(in, {"minValue", "maxValue", "count"}), re.sub(in, "")) << in;
  }
}

}  // namespace
}  // namespace morva::core::formats::sheets::xlsx::residual_lex

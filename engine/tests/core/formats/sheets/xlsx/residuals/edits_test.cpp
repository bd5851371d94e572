// The lexical edits against the patterns they stand for, run by the regex
// engine on inputs small enough for it.
#include "morva/core/formats/sheets/xlsx/residuals/edits.hpp"

#include <gtest/gtest.h>

#include <string>

#include "morva/base/regex.hpp"

namespace morva::core::formats::sheets::xlsx::residual_lex {
namespace MORVA_TEST_FILE {

TEST(Edits, RemovedAttributesMatchThePattern) {
  const base::Regex re = base::Regex::bytes("\\s(?:minValue|maxValue|count)=\"[^\"]*\"");
  for (const std::string& in : {
           std::string(" containsNumber=\"1\" minValue=\"1\" maxValue=\"9\" count=\"2\""),
           std::string("\tcount=\"1\"\ncount=\"2\" countx=\"3\" xcount=\"4\""),
           std::string(" count=\"open"),
           std::string(""),
       }) {
    EXPECT_EQ(remove_attributes(in, {"minValue", "maxValue", "count"}), re.sub(in, "")) << in;
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx::residual_lex

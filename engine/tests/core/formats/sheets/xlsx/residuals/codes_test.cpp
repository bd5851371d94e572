/*
 * Checks how package part names map to residual codes and how the marker sets over those codes fit
 * together. The parameterized cases hand bare names to part_code, so no package is opened and the
 * name alone decides the answer. The plain test then takes ORDER as the list of codes and holds
 * the marker sets CLEANABLE, ALWAYS and BINARY to is_residual_code, so that a mark cannot be put
 * on a string that is no code.
 */
#include "morva/core/formats/sheets/xlsx/residuals/codes.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

struct PartCase {
  const char* name;
  // Empty means that the part must get no code at all.
  std::optional<std::string_view> code;
};

class PartCode : public ::testing::TestWithParam<PartCase> {};

// The name is streamed into the message because the suite has no name generator: a failing case
// would otherwise show up only by its index.
TEST_P(PartCode, ClassifiesByTheFirstRuleThatHolds) {
  EXPECT_EQ(part_code(GetParam().name), GetParam().code) << GetParam().name;
}

constexpr std::nullopt_t NONE = std::nullopt;

// Several cases come in pairs that differ in one respect. chart1.xml is chart cache while
// chart1.bin is nothing, and workbook.xml holds names while workbook.xml.bak does not, so the
// extension counts as well as the folder. Relationship parts get no code even below folders such
// as xl/drawings and xl/pivotCache, whose other parts have one.
INSTANTIATE_TEST_SUITE_P(
    Names, PartCode,
    ::testing::Values(
        PartCase{"docProps/core.xml", code::DOC_PROPERTIES},
        PartCase{"DOCPROPS/APP.XML", code::DOC_PROPERTIES},
        PartCase{"docProps/thumbnail.jpeg", code::DOC_PROPERTIES},
        PartCase{"xl/pivotCache/pivotCacheRecords1.xml", code::PIVOT_CACHE},
        PartCase{"xl/pivotTables/pivotTable1.xml", code::PIVOT_CACHE},
        PartCase{"xl/charts/chart1.xml", code::CHART_CACHE},
        PartCase{"xl/charts/style1.xml", code::CHART_CACHE},
        PartCase{"xl/comments1.xml", code::COMMENTS},
        PartCase{"xl/threadedComments/threadedComment1.xml", code::COMMENTS},
        PartCase{"xl/persons/person.xml", code::COMMENTS},
        PartCase{"xl/externalLinks/externalLink1.xml", code::EXTERNAL_LINKS},
        PartCase{"xl/connections.xml", code::CONNECTIONS},
        PartCase{"xl/queryTables/queryTable1.xml", code::CONNECTIONS},
        PartCase{"customXml/item1.xml", code::CONNECTIONS},
        PartCase{"xl/model/item.data", code::DATA_MODEL},
        PartCase{"xl/vbaProject.bin", code::VBA_CODE},
        PartCase{"xl/media/vbaProject.bin", code::VBA_CODE},  // the first rule wins
        PartCase{"xl/drawings/drawing1.xml", code::DRAWING_TEXT},
        PartCase{"xl/drawings/vmlDrawing1.vml", code::DRAWING_TEXT},
        PartCase{"xl/workbook.xml", code::NAMES}, PartCase{"xl/tables/sales.xml", code::NAMES},
        PartCase{"xl/media/image1.png", code::IMAGES},
        PartCase{"xl/embeddings/oleObject1.bin", code::EMBEDDED_OBJECTS},
        PartCase{"_rels/.rels", NONE}, PartCase{"xl/_rels/workbook.xml.rels", NONE},
        PartCase{"xl/worksheets/_rels/sheet1.xml.rels", NONE},
        PartCase{"xl/drawings/_rels/drawing1.xml.rels", NONE},
        PartCase{"xl/pivotCache/_rels/pivotCacheDefinition1.xml.rels", NONE},
        PartCase{"xl/worksheets/sheet1.xml", NONE}, PartCase{"xl/chartsheets/sheet1.xml", NONE},
        PartCase{"xl/styles.xml", NONE}, PartCase{"xl/sharedStrings.xml", NONE},
        PartCase{"xl/theme/theme1.xml", NONE}, PartCase{"xl/calcChain.xml", NONE},
        PartCase{"xl/printerSettings/printerSettings1.bin", NONE},
        PartCase{"xl/ctrlProps/ctrlProp1.xml", NONE}, PartCase{"[Content_Types].xml", NONE},
        PartCase{"xl/charts/chart1.bin", NONE}, PartCase{"xl/vbaProjectSignature.bin", NONE},
        PartCase{"xl/workbook.xml.bak", NONE},
        // Only ASCII letters fold: U+212A KELVIN SIGN is no "k".
        PartCase{"xl/\xE2\x84\xAA"
                 "odel/item.data",
                 NONE},
        PartCase{"xl/M\xE2\x84\xAA"
                 "/item.data",
                 NONE}));

TEST(ResidualCodes, MarksAreSubsetsOfTheOrder) {
  const std::set<std::string_view> order(ORDER.begin(), ORDER.end());
  // A set drops duplicates, so equal sizes prove that no code is listed twice in ORDER.
  EXPECT_EQ(order.size(), ORDER.size());
  for (auto code : CLEANABLE) EXPECT_TRUE(is_residual_code(code)) << code;
  for (auto code : ALWAYS) EXPECT_TRUE(is_residual_code(code)) << code;
  for (auto code : BINARY) EXPECT_TRUE(is_residual_code(code)) << code;
  // Both ends of ORDER are pinned by their literal text, so renaming a constant's value or moving
  // these entries fails here.
  EXPECT_EQ(ORDER.front(), "formula_cached_values");
  EXPECT_EQ(ORDER.back(), "embedded_objects");
  EXPECT_TRUE(is_cleanable("vba_code"));
  EXPECT_FALSE(is_cleanable("embedded_objects"));
  EXPECT_TRUE(is_always("doc_properties"));
  EXPECT_FALSE(is_always("comments"));
  EXPECT_TRUE(is_binary("images"));
  EXPECT_FALSE(is_binary("drawing_text"));
  // The code is the plural "hyperlinks"; the singular must fail, since codes match as whole
  // strings.
  EXPECT_FALSE(is_residual_code("hyperlink"));
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx

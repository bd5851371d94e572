// The extent scan.
#include "morva/core/formats/sheets/xlsx/cells/extent.hpp"

#include <gtest/gtest.h>

#include "tests/core/formats/sheets/xlsx/cells/cells_support.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace {

using testing::sheet;

TEST(ScanExtent, MeasuresRowsAndColumns) {
  struct Case {
    const char* name;
    std::string part;
    std::pair<std::int64_t, std::int64_t> want;
    std::size_t chunk = 0;
  };
  const Case cases[] = {
      {"refs",
       sheet("<row r=\"1\"><c r=\"A1\"/></row><row r=\"2\"><c r=\"E2\"/></row>"
             "<row r=\"3\"><c r=\"B3\"/></row>"),
       {3, 5}},
      {"empty row only", sheet("<row r=\"7\"></row>"), {0, 0}},
      {"empty sheet data", "<worksheet><sheetData/></worksheet>", {0, 0}},
      {"trailing empty rows",
       sheet("<row r=\"10\"><c r=\"A10\"/></row><row r=\"11\"></row><row r=\"12\"></row>"),
       {12, 1}},
      {"self-closing rows after",
       sheet("<row r=\"10\"><c r=\"A10\"/></row><row r=\"11\"/><row r=\"12\"/>"),
       {10, 1}},
      {"prefixed without refs",
       sheet("<x:row><x:c/><x:c/></x:row><x:row><x:c/><x:c/></x:row><x:row><x:c/><x:c/></x:row>",
             "x:"),
       {3, 2}},
      {"cell without r after refs",
       sheet("<row r=\"1\"><c r=\"A1\"/><c r=\"C1\"/><c/></row>"),
       {1, 3}},
      {"far row and column",
       sheet("<row r=\"2000000\"><c r=\"ZZZ2000000\"/></row>"),
       {2000000, 18278}},
      {"column definitions count",
       "<worksheet><cols><col/><col/></cols><sheetData><row><c/><c/></row></sheetData></worksheet>",
       {1, 5}},
      {"empty rows of the next segment do not count",
       sheet("<row r=\"1\"><c r=\"B1\"/></row><row r=\"2\"></row>"),
       {1, 2},
       72},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    io::StringSource src(c.part);
    EXPECT_EQ(scan_extent(src, c.chunk), c.want);
  }
}

}  // namespace
}  // namespace morva::core::formats::sheets::xlsx

#include "morva/core/formats/sheets/xlsx/writer/digest_beside.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/formats/sheets/xlsx/writer/workbook_support.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

// Rows of cells with and without references, a formula now and then, long
// and short bodies. Every seventh row is numbered by the rows before it
// alone: its first cell's row, and so whether it lies in a zone, follows
// from the segments before it.
std::string sheet_data(int rows) {
  std::string x;
  for (int r = 1; r <= rows; ++r) {
    const std::string n = std::to_string(r);
    x += r % 7 == 0 ? "<row>" : "<row r=\"" + n + "\">";
    x += (r % 7 == 0 ? std::string("<c") : "<c r=\"A" + n + "\"") + " t=\"s\"><v>" +
         std::to_string(r % 5) + "</v></c>";
    x += "<c t=\"inlineStr\"><is><t>text " + n + std::string(r % 3 == 0 ? 200 : 0, 'x') +
         "</t></is></c>";
    x += r % 4 == 0 ? "<c><f>A1*2</f><v>4</v></c>" : "<c><v>" + n + ".5</v></c>";
    x += "</row>";
  }
  return x;
}

// The digest one read of the whole data gives under the writer's rule.
CellDigest::Total one_read(const std::string& data, const SheetZones* zones) {
  CellDigest digest;
  Cursor cursor;
  CellScanner scanner(data, cursor, nullptr);
  CellItem item;
  while (scanner.next_into(item)) {
    if (item.token.has_formula()) continue;
    if (zones != nullptr && zones->lookup(item.token.row, item.token.col) != nullptr) continue;
    digest.add(item.token);
  }
  return digest.total();
}

TEST(DigestBeside, SumsTheUntouchedCellsOfEverySegmentAsOneReadWould) {
  const std::string data = sheet_data(300);
  const SheetZones zones = testing::zone("s1", 150, 1, 300, 1);
  for (const SheetZones* z : {&zones, static_cast<const SheetZones*>(nullptr)}) {
    const CellDigest::Total want = one_read(data, z);
    for (const std::size_t cut : {std::size_t{1}, std::size_t{700}, data.size()}) {
      SCOPED_TRACE(std::to_string(cut) + (z ? " with the zone" : " without zones"));
      DigestBeside beside(z, 2);
      Cursor cursor;
      std::size_t from = 0;
      while (from < data.size()) {
        // A segment ends after a row's end, as the reader cuts them.
        const std::size_t at = data.find("</row>", from + cut - 1);
        const std::size_t end = at == std::string::npos ? data.size() : at + 6;
        const std::string segment = data.substr(from, end - from);
        beside.add(segment, cursor);
        CellScanner past(segment, cursor, nullptr);
        CellItem item;
        while (past.next_into(item)) {
        }
        from = end;
      }
      EXPECT_TRUE(beside.total() == want);
    }
  }
}

TEST(DigestBeside, RaisesWhatAHelperRaised) {
  DigestBeside beside(nullptr, 1);
  Cursor cursor;
  beside.add("<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>", cursor);
  EXPECT_THROW(beside.total(), MorvaError);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx

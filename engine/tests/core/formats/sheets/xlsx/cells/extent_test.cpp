// The extent scan: it reaches exactly as far as the tokenizer's cells.
#include "morva/core/formats/sheets/xlsx/cells/extent.hpp"

#include <gtest/gtest.h>

#include <random>

#include "morva/core/formats/sheets/xlsx/reader.hpp"
#include "tests/core/formats/sheets/xlsx/cells/cells_support.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

using testing::sheet;
using Extent = std::pair<std::int64_t, std::int64_t>;

// The greatest row and column of the tokenizer's cells.
Extent tokens_extent(const std::string& part) {
  io::StringSource src(part);
  Extent out{0, 0};
  auto tokens = iter_cell_tokens(src, nullptr, {0, io::Overlap::SYNCHRONOUS});
  while (auto t = tokens.next()) {
    out.first = std::max(out.first, t->row);
    out.second = std::max(out.second, t->col);
  }
  return out;
}

Extent extent_of(const std::string& part, std::size_t chunk = 0) {
  io::StringSource src(part);
  return scan_extent(src, chunk);
}

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Chunk sizes that cut the small parts below in many places (72: right after
// the first row of the "next segment" case), and the default.
constexpr std::size_t kChunks[] = {1, 2, 7, 64, 72, 4096, 0};

TEST(ScanExtent, MeasuresRowsAndColumns) {
  struct Case {
    const char* name;
    std::string part;
    Extent want;
    bool in_sheet = true;  // every cell within the sheet limits
  };
  const Case cases[] = {
      {"refs",
       sheet("<row r=\"1\"><c r=\"A1\"/></row><row r=\"2\"><c r=\"E2\"/></row>"
             "<row r=\"3\"><c r=\"B3\"/></row>"),
       {3, 5}},
      {"empty row only", sheet("<row r=\"7\"></row>"), {0, 0}},
      {"empty sheet data", "<worksheet><sheetData/></worksheet>", {0, 0}},
      // Empty rows after the last cell hold no cell, written either way and
      // whether or not they share a segment with it.
      {"empty row after the last cell",
       sheet("<row r=\"5\"><c r=\"A5\"><v>1</v></c></row><row r=\"6\"></row>"),
       {5, 1}},
      {"self-closing row after the last cell",
       sheet("<row r=\"5\"><c r=\"A5\"><v>1</v></c></row><row r=\"6\"/>"),
       {5, 1}},
      {"trailing empty rows",
       sheet("<row r=\"10\"><c r=\"A10\"/></row><row r=\"11\"></row><row r=\"12\"></row>"),
       {10, 1}},
      {"self-closing rows after",
       sheet("<row r=\"10\"><c r=\"A10\"/></row><row r=\"11\"/><row r=\"12\"/>"),
       {10, 1}},
      // Only the first cell of the row carries "r"; the others follow it.
      {"first cell with r, the rest without",
       sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c>" +
             repeat("<c t=\"s\"><v>1</v></c>", 12) + "</row>"),
       {1, 13}},
      {"cell without r after refs",
       sheet("<row r=\"1\"><c r=\"A1\"/><c r=\"C1\"/><c/></row>"),
       {1, 4}},
      // Column definitions are no cells, however many there are.
      {"no r at all, with column definitions",
       "<worksheet><cols>" + repeat("<col min=\"1\" max=\"1\" width=\"9\"/>", 13) +
           "</cols><sheetData><row>" + repeat("<c><v>1</v></c>", 13) +
           "</row></sheetData></worksheet>",
       {1, 13}},
      {"column definitions count",
       "<worksheet><cols><col/><col/></cols><sheetData><row><c/><c/></row></sheetData></worksheet>",
       {1, 2}},
      {"prefixed without refs",
       sheet("<x:row><x:c/><x:c/></x:row><x:row><x:c/><x:c/></x:row><x:row><x:c/><x:c/></x:row>",
             "x:"),
       {3, 2}},
      {"prefixed with column definitions",
       "<x:worksheet><x:cols><x:col/><x:col/></x:cols><x:sheetData><x:row><x:c/></x:row>"
       "</x:sheetData><x:conditionalFormatting><x:cfRule/></x:conditionalFormatting>"
       "</x:worksheet>",
       {1, 1}},
      // The widest row need not be the last, nor its last cell the widest.
      {"widest row first", sheet("<row><c/><c/><c/></row><row><c/></row>"), {2, 3}},
      {"reference goes back", sheet("<row><c r=\"E1\"/><c r=\"C1\"/></row>"), {1, 5}},
      // A cell's reference names its row, even against its row tag; a row
      // tag without "r" counts on from the previous row tag.
      {"cell row beyond its row tag",
       sheet("<row r=\"5\"><c r=\"B7\"/></row><row><c/></row>"),
       {7, 2}},
      {"rows without r count on", sheet("<row r=\"3\"></row><row/><row><c/></row>"), {5, 1}},
      {"reference after a tab", sheet("<row><c\tr=\"D3\"/></row>"), {3, 4}},
      {"malformed reference", sheet("<row r=\"2\"><c r=\"a9\"/><c r=\"ABCD9\"/></row>"), {2, 2}},
      // Measured, not refused: the tokenizer refuses such a cell.
      {"far row and column",
       sheet("<row r=\"2000000\"><c r=\"ZZZ2000000\"/></row>"),
       {2000000, 18278},
       false},
      {"empty rows of the next segment do not count",
       sheet("<row r=\"1\"><c r=\"B1\"/></row><row r=\"2\"></row>"),
       {1, 2}},
      {"row tags inside a cell body are text of that cell",
       sheet("<row r=\"1\"><c><is><t>x</t></is><row r=\"9\"></c><c/></row>"),
       {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::size_t chunk : kChunks) {
      SCOPED_TRACE(chunk);
      EXPECT_EQ(extent_of(c.part, chunk), c.want);
    }
    if (c.in_sheet) {
      EXPECT_EQ(tokens_extent(c.part), c.want);
    }
  }
}

// Random worksheets in the layouts producers write and a few they should
// not: rows with and without "r", empty and self-closing rows, cells with and
// without "r" (also going back, or naming another row), column definitions
// and other elements beginning with "c" or "row", prefixes and white space,
// and now and then a damaged cell that the tokenizer passes over.
class SheetMaker {
 public:
  explicit SheetMaker(std::uint32_t seed) : rng_(seed) {}

  std::string make() {
    const std::string p = pick({"", "", "x:", "ns_1.a-b:"});
    const std::string cp = chance(8) ? pick({"", "x:", "y:"}) : p;
    std::string out = chance(2) ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" : "";
    out += "<" + p + "worksheet xmlns=\"urn:m\">" + ws();
    if (chance(3)) out += "<" + p + "dimension ref=\"A1:" + ref(1 + below(50), below(40)) + "\"/>";
    if (chance(2)) {
      out += "<" + p + "cols>";
      for (int i = below(20); i >= 0; --i) out += ws() + "<" + p + "col min=\"1\" max=\"2\"/>";
      out += "</" + p + "cols>";
    }
    out += "<" + p + "sheetData>";
    std::int64_t row = 0;
    for (int rows = below(12); rows > 0; --rows) {
      row = std::min<std::int64_t>(chance(4) ? below(20) + 1 : row + 1 + below(3), MAX_ROW);
      out += ws();
      const bool with_r = !chance(3);
      const std::string attrs = (chance(3) ? " spans=\"1:5\"" : "") +
                                (with_r ? space() + "r=\"" + std::to_string(row) + "\"" : "") +
                                (chance(3) ? " ht=\"15\"" : "");
      if (!with_r) row = 0;  // unknown here; cells below take their own r or none
      if (chance(6)) {
        out += "<" + p + "row" + attrs + "/>";
        continue;
      }
      out += "<" + p + "row" + attrs + ">";
      std::int64_t col = 0;
      for (int cells = below(8); cells > 0; --cells) out += ws() + cell(cp, row, col);
      out += ws() + "</" + p + "row>";
    }
    out += ws() + "</" + p + "sheetData>";
    if (chance(3))
      out += "<" + p + "conditionalFormatting><" + p + "cfRule type=\"x\"/></" + p +
             "conditionalFormatting>";
    if (chance(3))
      out += "<" + p + "rowBreaks count=\"1\"><" + p + "brk id=\"3\"/></" + p + "rowBreaks>";
    if (chance(4)) out += "<" + p + "colBreaks/>";
    return out + "</" + p + "worksheet>";
  }

 private:
  int below(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }
  bool chance(int one_in) { return below(one_in) == 0; }
  std::string pick(std::initializer_list<const char*> options) {
    return *(options.begin() + below(static_cast<int>(options.size())));
  }
  std::string ws() { return pick({"", "", "", "\n", "\n  ", "\r\n\t"}); }
  std::string space() { return pick({" ", " ", " ", "\t", "\n"}); }
  static std::string ref(std::int64_t row, std::int64_t col) {
    return index_to_col(col + 1) + std::to_string(row);
  }

  // One cell; `row` is its row tag's number when known (else 0), `col` the
  // column of the previous cell of the row, both as the generator sees them.
  std::string cell(const std::string& p, std::int64_t row, std::int64_t& col) {
    std::string attrs;
    const int how = below(8);
    if (how < 4) {
      col = how == 0 && col > 1 ? col - 1 - below(static_cast<int>(col - 1)) : col + 1 + below(3);
      const std::int64_t cell_row = row == 0 || chance(10) ? 1 + below(30) : row;
      attrs = space() + "r=\"" + ref(cell_row, col - 1) + "\"";
    } else if (how == 4) {
      attrs = " r=\"" + std::string(pick({"a1", "ABCD1", "A", "A1B"})) + "\"";
      ++col;
    } else {
      ++col;
    }
    if (chance(3)) attrs = (chance(2) ? " s=\"1\"" : " t=\"s\"") + attrs;
    if (chance(4)) attrs += " t=\"n\"";
    const std::string end = "</" + (chance(10) ? std::string() : p) + "c>";
    switch (chance(25) ? 5 + below(2) : below(5)) {
      case 0:
        return "<" + p + "c" + attrs + "/>";
      case 1:
        return "<" + p + "c" + attrs + "></" + p + "c>";
      case 2:
        return "<" + p + "c" + attrs + "><" + p + "v>" + std::to_string(below(100)) + "</" + p +
               "v>" + end;
      case 3:
        return "<" + p + "c" + attrs + " t=\"inlineStr\"><" + p + "is><" + p + "t>a r=\"Z9\"</" +
               p + "t></" + p + "is>" + end;
      case 4:
        return "<" + p + "c" + attrs + "><" + p + "f>SUM(A1:A2)</" + p + "f><" + p + "v>3</" + p +
               "v>" + end;
      // Damaged: no end tag before the row ends, or a start tag never closed.
      case 5:
        return "<" + p + "c" + attrs + "><" + p + "v>4</" + p + "v>";
      default:
        return "<" + p + "c" + attrs + " ";
    }
  }

  std::mt19937 rng_;
};

TEST(ScanExtent, AgreesWithTheTokenizerOnRandomSheets) {
  SheetMaker maker(20261217);
  for (int i = 0; i < 400; ++i) {
    const std::string part = maker.make();
    SCOPED_TRACE(part);
    // The generator keeps every cell inside the sheet: the tokenizer takes them all.
    const Extent want = tokens_extent(part);
    for (const std::size_t chunk : {std::size_t{16}, std::size_t{0}}) {
      SCOPED_TRACE(chunk);
      ASSERT_EQ(extent_of(part, chunk), want);
    }
  }
}

// Segments big enough to be measured on helper threads, many of which open
// inside a run of unnumbered rows and cells without references: their
// measure needs the row the segment before ended on. The last 1.5 MiB are
// such rows only, one cell wider, so that a segment measured from a wrong
// row shows in both numbers.
TEST(ScanExtent, SegmentsMeasuredApartAgreeWithTheTokenizer) {
  std::mt19937 rng(17);
  std::string rows;
  std::int64_t row = 0;
  constexpr std::size_t kTail = std::size_t{9} << 19;  // 4.5 MiB
  while (rows.size() < (std::size_t{6} << 20)) {
    ++row;
    const bool tail = rows.size() > kTail;
    const bool numbered = !tail && rng() % 3 != 0;
    rows += numbered ? "<row r=\"" + std::to_string(row) + "\">" : std::string("<row>");
    const int cells = tail ? 7 : 1 + static_cast<int>(rng() % 6);
    for (int c = 1; c <= cells; ++c) {
      rows += !tail && rng() % 2 == 0
                  ? "<c r=\"" + index_to_col(c) + std::to_string(row) + "\"><v>1</v></c>"
                  : std::string("<c><v>2</v></c>");
    }
    rows += "</row>";
  }
  const std::string part = sheet(rows);
  const Extent want = tokens_extent(part);
  ASSERT_EQ(want, Extent(row, 7));
  for (const std::size_t chunk : {std::size_t{1} << 20, std::size_t{0}}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(extent_of(part, chunk), want);
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx

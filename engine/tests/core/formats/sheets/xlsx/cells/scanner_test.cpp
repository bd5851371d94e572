// The cell scanner: positions, token bytes, the cursor and cancellation.
#include "morva/core/formats/sheets/xlsx/cells/scanner.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morva/base/regex.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/xlsx/cells/lexical.hpp"
#include "morva/core/progress.hpp"
#include "tests/core/formats/sheets/xlsx/cells/cells_support.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

using morva::testing::NO_PART;
using testing::Seen;
using testing::sheet;
using testing::tokens_of;

// Checks how cells are found in worksheet bytes and which row and column each one gets. A Cursor
// holds the row, the column and the running cell count; the scanner updates it as it goes, so
// handing the same cursor to the next segment carries the position on. Some tests go through whole
// sheets with tokens_of or the token iterators, others give cells() or CellScanner a bare segment
// to look at offsets and at the cursor itself. The last ones cover the helpers that count rows,
// find text and walk row tags, the walk being compared with a regular expression.
TEST(Tokenizer, PositionsFromRowTagsAndReferences) {
  struct Case {
    const char* name;
    std::string rows;
    std::vector<std::pair<std::int64_t, std::int64_t>> want;
  };
  // A cell without a usable reference goes one column after the previous cell, not after the
  // widest: E1, C1 and then a bare cell give columns 5, 3 and 4. A malformed reference counts as
  // none, so four of them in a row land in columns 1 to 4. A row number beyond the sheet does no
  // harm while its row is empty.
  const Case cases[] = {
      {"rows without r", "<row><c/><c/></row><row><c/></row>", {{1, 1}, {1, 2}, {2, 1}}},
      {"row 7 then next", "<row r=\"7\"><c/></row><row><c/></row>", {{7, 1}, {8, 1}}},
      // The cell's reference places it; the next row follows the row tag.
      {"cell overrides row", "<row r=\"5\"><c r=\"B7\"/></row><row><c/></row>", {{7, 2}, {6, 1}}},
      {"reference goes back",
       "<row><c r=\"E1\"/><c r=\"C1\"/><c/></row>",
       {{1, 5}, {1, 3}, {1, 4}}},
      {"malformed refs",
       "<row><c r=\"a1\"/><c r=\"ABCD1\"/><c r=\"A\"/><c r=\"A1B\"/></row>",
       {{1, 1}, {1, 2}, {1, 3}, {1, 4}}},
      {"tab and line feed", "<row><c\nr=\"C2\"/><c\tr=\"D3\" s=\"1\"/></row>", {{2, 3}, {3, 4}}},
      {"leading zeros", "<row><c r=\"A007\"/></row>", {{7, 1}}},
      {"prefixed attribute not r", "<row><c x:r=\"C9\"/></row>", {{1, 1}}},
      {"not rows or cells", "<row><cols/><col/><cfRule/><c/></row><rowBreaks/>", {{1, 1}}},
      {"largest", "<row><c r=\"XFD1048576\"/></row>", {{1048576, 16384}}},
      {"empty row far away", "<row r=\"2000000\"></row><row r=\"3\"><c/></row>", {{3, 1}}},
      // Found by fuzzing: the unclosed A1 must not swallow the next row
      // (whether it does must not depend on the chunk size).
      {"unclosed cell ends with its row",
       "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v><\x0f"
       "c><c r=\"B1\"/></row><row><c><v>2</v></c></row>",
       {{1, 2}, {2, 1}}},
      {"cell tag over its row end", "<row><c r=\"B1\"/<</row><row><c><v>1</v></c></row>", {{2, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::int64_t, std::int64_t>> got;
    for (const auto& s : tokens_of(sheet(c.rows))) got.emplace_back(s.row, s.col);
    EXPECT_EQ(got, c.want);
  }
}

TEST(Tokenizer, CellsOutsideTheSheetFail) {
  // The last valid cell is XFD1048576. These go one column or one row past it, use row 0, stand
  // before any row tag, take their row from a tag that is too far down, or have a row number too
  // big for 64 bits; all must end in the same error.
  for (const std::string rows :
       {"<row><c r=\"XFE1\"/></row>", "<row><c r=\"A1048577\"/></row>", "<row><c r=\"A0\"/></row>",
        "<c/>", "<row r=\"2000000\"><c/></row>",
        "<row><c r=\"A99999999999999999999999\"/></row>"}) {
    EXPECT_MORVA_ERROR(tokens_of(sheet(rows)), ErrorCode::FILE_CORRUPT, "cell_out_of_range",
                       NO_PART)
        << rows;
  }
}

TEST(Tokenizer, TokenBytesAreExact) {
  const auto got = tokens_of(
      sheet("<x:row r=\"1\"><x:c r=\"A1\" s=\"2\" /><x:c r=\"B1\"><x:v>1</x:v></c><x:c></x:c><x:c/>"
            "<x:c\n\tt=\"s\"><x:v>3</x:v></y:c></x:row>",
            "x:"));
  const std::vector<Seen> want = {
      {1, 1, "x:", " r=\"A1\" s=\"2\" ", "<none>"},
      {1, 2, "x:", " r=\"B1\"", "<x:v>1</x:v>"},
      {1, 3, "x:", "", ""},
      {1, 4, "x:", "", "<none>"},
      {1, 5, "x:", "\n\tt=\"s\"", "<x:v>3</x:v>"},
  };
  EXPECT_EQ(got, want);
}

// The end of a cell's start tag and of its body, found in one walk over the
// bytes after its name: what stops the walk and what only looks like it.
TEST(Tokenizer, CellEndsAreTheFirstEndTagsThatCount) {
  struct Case {
    const char* name;
    std::string seg;
    std::vector<std::string> want;  // each cell's element, prefix, attrs and body
  };
  // A "<" inside a start tag is harmless, but a complete row end there, prefixed or not, drops the
  // cell, and the scan goes on behind it. "</rows" and "</row " are not row ends. In a body only
  // "</c>" with an optional valid prefix ends the cell, so "</c >", "</cc>" and "</1:c>" are plain
  // content. A cell that the segment cuts off gives no item.
  const Case cases[] = {
      {"self-closing",
       "<row><c/><c r=\"A1\" s=\"1\"/></row>",
       {"<c/>|||<none>", "<c r=\"A1\" s=\"1\"/>|| r=\"A1\" s=\"1\"|<none>"}},
      {"a \"<\" in the tag",
       "<row><c a=\"<b\"/><c b=\"</x\"></c></row>",
       {"<c a=\"<b\"/>|| a=\"<b\"|<none>", "<c b=\"</x\"></c>|| b=\"</x\"|"}},
      {"row end in the tag",
       "<row><c a=\"</row></c><c r=\"B1\"/>",
       {"<c r=\"B1\"/>|| r=\"B1\"|<none>"}},
      {"row end in the tag, prefixed", "<row><c a=\"</x:row></c><c/>", {"<c/>|||<none>"}},
      {"not row ends in the tag",
       "<c a=\"</rows\"/><c b=\"</row \"/>",
       {"<c a=\"</rows\"/>|| a=\"</rows\"|<none>", "<c b=\"</row \"/>|| b=\"</row \"|<none>"}},
      {"end tags that are not the cell's",
       "<c><v>1</v>a</b</c ></cc></x:v><1</1:c></c>",
       {"<c><v>1</v>a</b</c ></cc></x:v><1</1:c></c>|||<v>1</v>a</b</c ></cc></x:v><1</1:c>"}},
      {"prefixed end tag",
       "<x:c r=\"A1\"><x:v>1</x:v></x:c>",
       {"<x:c r=\"A1\"><x:v>1</x:v></x:c>|x:| r=\"A1\"|<x:v>1</x:v>"}},
      {"another prefix ends it",
       "<x:c><v>1</v></a.b-c_9:c><c/>",
       {"<x:c><v>1</v></a.b-c_9:c>|x:||<v>1</v>", "<c/>|||<none>"}},
      {"unclosed before its row end",
       "<row><c r=\"A1\"><v>1</v></row><row><c r=\"A2\"/></row>",
       {"<c r=\"A2\"/>|| r=\"A2\"|<none>"}},
      {"unclosed before a prefixed row end",
       "<row><c><v>1</v></x:row><c/></row>",
       {"<c/>|||<none>"}},
      {"a cell end past a row end is not its own", "<c><v></row></c>", {}},
      {"empty body", "<c></c><c></x:c>", {"<c></c>|||", "<c></x:c>|||"}},
      {"chunk ends in the tag", "<c r=\"A1\"", {}},
      {"chunk ends in the body", "<c r=\"A1\"><v>1</v><", {}},
      {"chunk ends in the end tag", "<c r=\"A1\"><v>1</v></c", {}},
      {"chunk ends after the \"/\"", "<c><v>1</v></", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cursor cur;
    // Several segments have no row tag, and a cell without a reference would otherwise be in row 0
    // and be refused.
    cur.row = 1;
    std::vector<std::string> got;
    for (const auto& item : cells(c.seg, cur)) {
      got.push_back(c.seg.substr(item.start, item.end - item.start) + "|" + item.token.prefix +
                    "|" + item.token.attrs + "|" + item.token.body.value_or("<none>"));
    }
    EXPECT_EQ(got, c.want);
  }
}

// Tags, bodies and the gaps between cells at every length up to a few times
// the width that the walk reads at once, at every offset, near the
// segment's end and far from it.
TEST(Tokenizer, CellEndsAtEveryLengthAndOffset) {
  for (std::size_t pad = 0; pad < 20; ++pad) {
    for (std::size_t len = 0; len < 50; ++len) {
      for (const std::string tail : {"", "<row>", "<x>0123456789abcdefghij</x>"}) {
        const std::string attrs = " r=\"A1\"" + std::string(len, ' ');
        // The body ends in a stray "<" with up to six letters after it, right before the end tag:
        // a length of 9 gives "<yy</c>" and a length of 7 gives "<</c>". The walk must not take
        // the first "<" for the end.
        const std::string body =
            "<v>" + std::string(len, 'x') + "</v><" + std::string(len % 7, 'y');
        // The same attributes in all three forms a cell can have: with a body, with an empty one
        // and self-closing. The last two differ only in "" against nullopt.
        const std::pair<std::string, std::optional<std::string>> want[] = {
            {"<c" + attrs + ">" + body + "</c>", body},
            {"<c" + attrs + "></c>", ""},
            {"<c" + attrs + "/>", std::nullopt},
        };
        std::string seg(pad, ' ');
        std::vector<std::size_t> starts;
        for (const auto& [element, _] : want) {
          // Offsets are noted before each element is added, since the gap behind it grows with the
          // length too.
          starts.push_back(seg.size());
          seg += element + std::string(len, ' ');
        }
        seg += tail;
        SCOPED_TRACE(seg);
        // No row tag is needed, because every cell carries the reference A1.
        Cursor cur;
        const auto items = cells(seg, cur).collect();
        ASSERT_EQ(items.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
          EXPECT_EQ(items[i].start, starts[i]);
          EXPECT_EQ(items[i].end, starts[i] + want[i].first.size());
          EXPECT_EQ(items[i].token.attrs, attrs);
          EXPECT_EQ(items[i].token.body, want[i].second);
        }
        // Cut anywhere inside the last cell, the others stay and it is gone.
        for (std::size_t cut = starts[2] + 1; cut < items[2].end; ++cut) {
          Cursor part;
          const auto kept = cells(std::string_view(seg).substr(0, cut), part).collect();
          ASSERT_EQ(kept.size(), 2u) << cut;
          EXPECT_EQ(kept[1].end, items[1].end);
        }
      }
    }
  }
}

TEST(Tokenizer, CellItemsCarryOffsetsAndTheCursorCarriesOn) {
  const std::string seg = "<row r=\"3\"><c r=\"A3\"/> <c><v>1</v></c></row><row><c/>";
  Cursor cur;
  auto items = cells(seg, cur).collect();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(seg.substr(items[0].start, items[0].end - items[0].start), "<c r=\"A3\"/>");
  EXPECT_EQ(seg.substr(items[1].start, items[1].end - items[1].start), "<c><v>1</v></c>");
  // The second row has no number and follows row 3.
  EXPECT_EQ(items[2].token.row, 4);
  EXPECT_EQ(cur.row, 4);
  EXPECT_EQ(cur.col, 1);
  // The count runs over all cells since the cursor was made and is not reset by a new row.
  EXPECT_EQ(cur.count, 3);
  // A row tag after the last cell moves the cursor at the end of the segment.
  Cursor next = cur;
  // There is no cell to return, but looking for one reads the segment to its end, and the row tag
  // met on the way still counts. The column goes back to 0 so that the next bare cell lands in
  // column 1.
  EXPECT_FALSE(cells("<row r=\"9\">", next).next());
  EXPECT_EQ(next.row, 9);
  EXPECT_EQ(next.col, 0);
}

TEST(Tokenizer, CancellationChecksEveryFiveThousandCells) {
  std::string seg;
  for (int i = 0; i < 10000; ++i) seg += "<c/>";
  // The cells take four bytes each, 40,000 in all, so the limit of 65,536 cuts nothing off. Their
  // number stays below the 16,384 columns of a sheet, so one row can hold them.
  seg = "<row>" + seg.substr(0, 4 * 16384) + "</row>";
  {
    CancelToken token;
    Cursor cur;
    // Starting one short of the interval makes the very first cell the one that reports to the
    // token.
    cur.count = 4999;
    CellScanner scanner(seg, cur, &token);
    ASSERT_TRUE(scanner.next());
    EXPECT_EQ(token.items(), 5000);
  }
  {
    CancelToken token;
    Cursor cur;
    std::int64_t n = 0;
    for (auto& item : cells(seg, cur, &token)) {
      (void)item;
      // The 10,000th cell is the second to report, and the token then holds the running total.
      if (++n == 10000) break;
    }
    EXPECT_EQ(token.items(), 10000);
    token.cancel();
    Cursor at;
    // The first cell brings the count to 4,999 without a check, although the token is already
    // cancelled. The next would be the 5,000th, so it throws and leaves the count as it was.
    at.count = 4998;
    CellScanner scanner(seg, at, &token);
    ASSERT_TRUE(scanner.next());
    EXPECT_MORVA_ERROR(scanner.next(), ErrorCode::CANCELLED, "");
    EXPECT_EQ(at.count, 4999);  // the cancelled cell is not stored
  }
}

TEST(Tokenizer, FormulaCellsComeAtTheirPlacesWhateverTheSegmentsSkipped) {
  // Rows with and without numbers, cells with and without references,
  // formulas now and then, prefixed or not, and a ":f" in a plain text.
  std::string rows;
  // Places depend on rows that hold no formula. At i = 116 neither the row nor the formula cell
  // has a number; it is in row 348, column 3, because i = 115 wrote row 347 and two cells stand
  // before it.
  for (int i = 0; i < 400; ++i) {
    const std::string n = std::to_string(i * 3 + 2);
    rows += i % 4 == 0 ? "<row>" : "<row r=\"" + n + "\">";
    rows += "<c t=\"s\"><v>" + std::to_string(i) + "</v></c><c><v>1.5</v></c>";
    if (i % 37 == 5) rows += "<c><f>A1*2</f><v>3</v></c>";
    if (i % 53 == 7) rows += "<c r=\"F" + n + "\"><x:f t=\"shared\" si=\"0\"/><v>1</v></c>";
    // The text "http:foo" contains ":f" but no formula element, so this cell must not be reported.
    if (i % 61 == 3) rows += "<c t=\"inlineStr\"><is><t>see http:foo</t></is></c>";
    rows += "</row>";
  }
  const std::string part = sheet(rows);
  for (const std::size_t chunk : {std::size_t{0}, std::size_t{64}, std::size_t{700}}) {
    SCOPED_TRACE(chunk);
    std::vector<Seen> want;
    {
      io::StringSource src(part);
      auto all = iter_cell_tokens(src, nullptr, {chunk, io::Overlap::THREADED});
      while (auto t = all.next()) {
        // The expected list comes from the general iterator, filtered by has_formula(). A cell
        // that passes has a body, so it can be dereferenced.
        if (t->has_formula()) want.push_back({t->row, t->col, t->prefix, t->attrs, *t->body});
      }
    }
    // Eleven values of i leave 5 when divided by 37 (5 to 375) and eight leave 7 when divided by
    // 53 (7 to 378). The fixed number keeps two empty lists from passing as equal.
    ASSERT_EQ(want.size(), 11u + 8u);
    std::vector<Seen> got;
    io::StringSource src(part);
    auto formulas = iter_formula_cells(src, nullptr, {chunk, io::Overlap::THREADED});
    while (auto t = formulas.next()) got.push_back({t->row, t->col, t->prefix, t->attrs, *t->body});
    EXPECT_EQ(got, want);
  }
}

TEST(Tokenizer, AdvanceRowsAndFindAll) {
  // The row goes from 1 to 3 by number, to 4 by counting, to 10 by number and to 11 by counting.
  // The reference A99 moves nothing, as only row tags count.
  EXPECT_EQ(advance_rows("<row r=\"3\"/><row></row><x:row r=\"10\"><c r=\"A99\"/></x:row><row>", 1),
            11);
  EXPECT_EQ(advance_rows("<rowBreaks/><c/>", 4), 4);
  EXPECT_EQ(find_all("abab", "ab"), (std::vector<std::size_t>{0, 2}));
  // Matches do not overlap: the search goes on behind the match at 0, where a single "a" is left.
  EXPECT_EQ(find_all("aaa", "aa"), (std::vector<std::size_t>{0}));
}

// The row tags the walk meets are exactly the pattern's matches, one after
// another, at the same offsets with the same attributes: on the shapes that
// test each of its steps, then on random bytes built of the pieces of tags.
TEST(Tokenizer, RowTagsAreThePatternsMatches) {
  // The name must be followed by white space, "/" or ">", which rules out "<rows>". The group
  // takes everything up to the first ">", so "<row/>" has the attributes "/", and a ">" inside
  // quotes ends the tag.
  const base::Regex pattern =
      base::Regex::bytes("<(?:[A-Za-z_][\\w.\\-]*:)?row(?=[\\s/>])([^>]*)>");
  using Tags = std::vector<std::pair<std::size_t, std::string>>;
  const auto by_pattern = [&](std::string_view s) {
    Tags out;
    pattern.for_each(s, [&](const base::Match& m) {
      out.emplace_back(m.start(), std::string(m.group(1)));
      return true;
    });
    return out;
  };
  const auto by_walk = [](std::string_view s) {
    Tags out;
    lexical::each_row_tag(s, [&](std::size_t start, std::string_view attrs) {
      out.emplace_back(start, std::string(attrs));
      return true;
    });
    return out;
  };
  // Among them are near misses in the prefix, such as "<1a:row>" and "<a:b:row>", and a false
  // start, "<ro<row>", whose match begins at offset 3. The last one is built with its length of 6,
  // or the string would end at the zero byte.
  const std::vector<std::string> shapes = {"",
                                           "row",
                                           "<row",
                                           "<row>",
                                           "<row/>",
                                           "<row r=\"1\">",
                                           "<rows>",
                                           "<row\t\vr>",
                                           "<x:row r=\"2\"/>",
                                           "<_a-1.b:row>",
                                           "<1a:row>",
                                           "<:row>",
                                           "<a:b:row>",
                                           "x:row>",
                                           "<row r=\"<row>\">",
                                           "<row <row>>",
                                           "<rowrow>",
                                           "<ro<row>",
                                           "brown <row x>",
                                           "<row r=\"1\"",
                                           "<c r=\"A1\"><v>row</v></c><row\n>",
                                           "<a:row><b:row/></a:row>",
                                           std::string("<row\0>", 6)};
  for (const std::string& s : shapes) EXPECT_EQ(by_walk(s), by_pattern(s)) << s;
  const std::vector<std::string_view> pieces = {"<", "row", "r", "o", "w",  ":", "a",  "1",
                                                " ", ">",   "/", "x", "\t", "=", "\"", "_"};
  std::uint32_t state = 12345;
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    // From 0 to 23 pieces, so short and empty inputs come up again and again.
    const int n = round % 24;
    for (int i = 0; i < n; ++i) {
      // Unsigned arithmetic wraps, so every run makes the same strings and a failure can be
      // repeated.
      state = state * 1664525u + 1013904223u;
      // There are 16 pieces, so the remainder uses just four bits of the value. The lowest bits of
      // such a generator repeat after a few steps, hence the shift to higher ones.
      s += pieces[(state >> 16) % pieces.size()];
    }
    ASSERT_EQ(by_walk(s), by_pattern(s)) << s;
  }
  // The walk stops where its caller says.
  int seen = 0;
  // The callback returns true for the first tag and false for the second, so the third must not be
  // visited.
  lexical::each_row_tag("<row><row><row>",
                        [&](std::size_t, std::string_view) { return ++seen < 2; });
  EXPECT_EQ(seen, 2);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx

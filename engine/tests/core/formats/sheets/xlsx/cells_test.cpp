// Cell tokens, the tokenizer, the rewrite pass, the cell digest and the
// extent scan.
#include "morva/core/formats/sheets/xlsx/cells.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "error_matchers.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/progress.hpp"
#include "tests/support/files.hpp"
#include "tests/support/io_faults.hpp"
#include "tests/support/morva_error.hpp"
#include "tokenizer_support.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace {

using morva::testing::CutSource;
using morva::testing::RecordingSink;
using testing::corrupt;

// Places the token at row 1, column 1, because its users look at attributes, body and prefix. A
// body of nullopt stands for a self-closing cell, while an empty string stands for a start and end
// tag with nothing between them.
CellToken tok(std::string attrs, std::optional<std::string> body, std::string prefix = "") {
  return CellToken(1, 1, std::move(prefix), std::move(attrs), std::move(body));
}

// Two lower-case digits per byte, high half first, so the byte 8 gives "08". The loop variable is
// unsigned char on purpose: with a signed char, a byte from 0x80 up would shift to a negative
// index into the digit table.
std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// All cells of a whole part, as (row, col, prefix, attrs, body or "<none>").
struct Seen {
  std::int64_t row, col;
  std::string prefix, attrs, body;
  friend bool operator==(const Seen&, const Seen&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << s.row << "," << s.col << " [" << s.prefix << "|" << s.attrs << "|" << s.body
              << "]";
  }
};

// Runs the whole path from source to tokens and copies each token into a Seen, so that failed
// comparisons print readable values. Errors of the tokenizer pass through to the caller.
std::vector<Seen> tokens_of(const std::string& part, std::size_t chunk = 0) {
  io::StringSource src(part);
  std::vector<Seen> out;
  auto tokens = iter_cell_tokens(src, nullptr, {chunk, io::Overlap::THREADED});
  while (auto t = tokens.next()) {
    out.push_back({t->row, t->col, t->prefix, t->attrs, t->body ? *t->body : "<none>"});
  }
  return out;
}

// The prefix must carry its own colon: p = "x:" gives <x:worksheet><x:sheetData>. The rows go in
// unchanged, so a caller that wants prefixed rows and cells has to write the prefix there itself.
std::string sheet(std::string_view rows, std::string_view p = "") {
  return "<?xml version=\"1.0\"?><" + std::string(p) + "worksheet><" + std::string(p) +
         "sheetData>" + std::string(rows) + "</" + std::string(p) + "sheetData></" +
         std::string(p) + "worksheet>";
}

// ---- tokens ------------------------------------------------------------------

TEST(CellToken, TypeAndStyleReadTheirAttributes) {
  struct Case {
    std::string attrs;
    std::optional<CellType> type;  // nullopt: bad_cell_type
    std::int64_t style;
  };
  // The two readers treat bad input differently. A style that is not made of digits alone ("-1",
  // "", " 1") falls back to 0, and "007" reads as 7. A type must match exactly: the empty string,
  // a wrong case or a leading space raises bad_cell_type, and just a missing t means NUMBER.
  const Case cases[] = {
      {"", CellType::NUMBER, 0},
      {R"( r="A1" s="3" t="s")", CellType::SHARED_STRING, 3},
      {"\tr=\"A1\"\ns=\"4\"\rt=\"inlineStr\"", CellType::INLINE_STRING, 4},
      {R"( t="str" s="007")", CellType::FORMULA_STRING, 7},
      {R"( t="b" s="-1")", CellType::BOOLEAN, 0},
      {R"( t="e" s="")", CellType::ERROR, 0},
      {R"( t="d" s=" 1")", CellType::DATE_ISO, 0},
      {R"( t="n")", CellType::NUMBER, 0},
      {R"( t="")", std::nullopt, 0},
      {R"( t="inlinestr")", std::nullopt, 0},
      {R"( t=" s")", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attrs);
    const CellToken t = tok(c.attrs, std::nullopt);
    EXPECT_EQ(t.style(), c.style);
    if (c.type) {
      EXPECT_EQ(t.type(), *c.type);
      // Asked a second time on the same token, since the first answer must not change what later
      // calls return.
      EXPECT_EQ(t.type(), *c.type);
    } else {
      // The failure must repeat as well: a first call that threw may not leave a usable type
      // behind for the second.
      for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(corrupt([&] { (void)t.type(); }, "bad_cell_type", "worksheet"));
      }
    }
  }
}

TEST(CellToken, AttrValueFindsSpaceTabAndAbsentAttributes) {
  EXPECT_EQ(attr_value(R"( r="A1" s="2")", " s=\""), "2");
  // The name is given with a leading space, yet a tab before the attribute matches too. The blank
  // is what keeps x:s from matching s in the next case, since there a colon stands before the s.
  EXPECT_EQ(attr_value("\ts=\"5\"", " s=\""), "5");
  EXPECT_EQ(attr_value(R"( x:s="9")", " s=\""), std::nullopt);
  EXPECT_EQ(attr_value(R"( r="A1")", " s=\""), std::nullopt);
  // The value comes back as raw bytes, with entities not decoded and the trailing space kept.
  EXPECT_EQ(attr_value(R"( s="&amp; ")", " s=\""), "&amp; ");
}

TEST(CellToken, FormulaValueAndInlineText) {
  EXPECT_FALSE(tok("", std::nullopt).has_formula());
  EXPECT_TRUE(tok("", "<f>A1</f><v>1</v>").has_formula());
  // Any prefix is accepted, and so is an f without text, as a cell that shares a formula has. The
  // tag name must end after the f, so fx below does not count, and neither does ":f" inside a
  // value.
  EXPECT_TRUE(tok("", "<x:f t=\"shared\" si=\"0\"/>").has_formula());
  EXPECT_FALSE(tok("", "<fx>1</fx><v>2</v>").has_formula());
  EXPECT_FALSE(tok("", "<v>:f</v>").has_formula());

  EXPECT_EQ(tok("", std::nullopt).raw_value(), std::nullopt);
  EXPECT_EQ(tok("", "<f>A1</f>").raw_value(), std::nullopt);
  // The first v wins, and references are decoded in a single pass: "&amp;lt;" becomes "&lt;" and
  // is not decoded again to "<".
  EXPECT_EQ(tok("", "<v>a &amp;lt; &#x41;&#66;</v><v>2</v>").raw_value(), "a &lt; AB");
  // An empty v is a value of no characters, not a missing value, so the result is "" and not
  // nullopt. The same split holds for an empty t in inline_text below.
  EXPECT_EQ(tok("", "<x:v/>").raw_value(), "");
  EXPECT_EQ(tok("", "<v xml:space=\"preserve\">\n3\n</v>").raw_value(), "\n3\n");

  // The text of the runs is joined in order, "ab" and " c", while the t inside rPh is phonetic
  // text and stays out.
  EXPECT_EQ(tok("",
                "<is><r><t>ab</t></r><r><rPr/><t xml:space=\"preserve\"> c</t></r>"
                "<rPh sb=\"0\" eb=\"1\"><t>PH</t></rPh></is>")
                .inline_text(),
            "ab c");
  EXPECT_EQ(tok("", "<x:is><x:t/></x:is>").inline_text(), "");
  EXPECT_EQ(tok("", "<v>1</v>").inline_text(), std::nullopt);
  EXPECT_EQ(tok("", std::nullopt).inline_text(), std::nullopt);
}

TEST(CellToken, BadTextIsCorruptNotInternal) {
  // The byte 0xFF cannot occur in UTF-8. The token itself is built without complaint; the error
  // comes when the text is read.
  EXPECT_TRUE(corrupt([] { (void)tok("", "<v>\xFF</v>").raw_value(); }, "bad_utf8", "worksheet"));
  // 0x110000 is one past the last Unicode code point, 0x10FFFF.
  EXPECT_TRUE(corrupt([] { (void)tok("", "<is><t>&#x110000;</t></is>").inline_text(); },
                      "bad_char_ref", "xml"));
  // Twenty digits of nine do not fit in 64 bits, so the number must be caught as too large and not
  // wrap to some valid character.
  EXPECT_TRUE(corrupt([] { (void)tok("", "<v>&#99999999999999999999;</v>").raw_value(); },
                      "bad_char_ref", "xml"));
  // 0xD800 is a surrogate: inside the Unicode range, but not a character of its own.
  EXPECT_TRUE(corrupt([] { (void)tok("", "<v>&#xD800;</v>").raw_value(); }, "bad_char_ref", "xml"));
}

TEST(CellToken, ReEncodersKeepPrefixAndAttributes) {
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  // The re-encoders return the text of a whole element. They drop t and set the one the new value
  // needs, none for a number, and vm goes as well, while r and s stay in place. For this token,
  // with_shared_string(12) turns t="n" vm="1" into t="s".
  const CellToken rstvm = tok(R"( r="B2" s="3" t="n" vm="1")", "<v>1</v>");
  // The blank at the end of these attributes must not reach the output: the expected start tags
  // close straight after the last attribute.
  const CellToken self = tok(R"( r="C3" s="2" )", std::nullopt);
  // Line feed and tab as separators, to see that the blank before a kept attribute survives. The
  // prefix has to show up on all new elements, so v gives way to x:is and x:t.
  const CellToken prefixed = tok("\nr=\"A1\"\tt=\"s\"", "<x:v>0</x:v>", "x:");
  // For inline text, xml:space="preserve" is written when the text begins or ends with a blank,
  // the no-break space included. Without it a reader may drop those blanks. A blank between other
  // characters, as in "a b", or an empty text does not need it. A double quote stays as it is,
  // since it has no special meaning in element text.
  const Case cases[] = {
      {"shared", rstvm.with_shared_string(12), R"(<c r="B2" s="3" t="s"><v>12</v></c>)"},
      {"number self-closing", self.with_number("1.5"), R"(<c r="C3" s="2"><v>1.5</v></c>)"},
      {"date", self.with_iso_date("2024-01-31"), R"(<c r="C3" s="2" t="d"><v>2024-01-31</v></c>)"},
      {"prefixed inline", prefixed.with_inline_string("a<b&c\""),
       "<x:c\nr=\"A1\" t=\"inlineStr\"><x:is><x:t>a&lt;b&amp;c\"</x:t></x:is></x:c>"},
      {"leading space", self.with_inline_string(" a"),
       R"(<c r="C3" s="2" t="inlineStr"><is><t xml:space="preserve"> a</t></is></c>)"},
      {"trailing nbsp", self.with_inline_string("a\xC2\xA0"),
       "<c r=\"C3\" s=\"2\" t=\"inlineStr\"><is><t xml:space=\"preserve\">a\xC2\xA0</t></is></c>"},
      {"empty inline", self.with_inline_string(""),
       R"(<c r="C3" s="2" t="inlineStr"><is><t></t></is></c>)"},
      {"inner space only", self.with_inline_string("a b"),
       R"(<c r="C3" s="2" t="inlineStr"><is><t>a b</t></is></c>)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
  // Encoding returns new text and leaves the token as it was, so several encodings of one token do
  // not affect each other.
  EXPECT_EQ(rstvm.attrs, R"( r="B2" s="3" t="n" vm="1")");
  // The bytes are valid UTF-8 for one letter, but a number must be plain ASCII. Bad arguments
  // raise invalid_argument, which sets a caller's mistake apart from a corrupt file.
  EXPECT_THROW((void)self.with_number("\xC3\xA9"), std::invalid_argument);
  // These three bytes encode the surrogate 0xD800, which UTF-8 does not allow.
  EXPECT_THROW((void)self.with_inline_string("\xED\xA0\x80"), std::invalid_argument);
}

TEST(CellToken, FormulaBodiesAndCachedValues) {
  // Not const, because with_formula_body also stores the new body in the token. The returned
  // element and the stored body differ: the element loses the cached v and the t that described
  // it, while the token keeps the v with 4.
  CellToken shared = tok(R"( r="E2" t="str")", "<f>old</f><v>x</v>");
  EXPECT_EQ(shared.with_formula_body(R"(<f t="shared" ref="E2:E9" si="0">A2*2</f><v>4</v>)"),
            R"(<c r="E2"><f t="shared" ref="E2:E9" si="0">A2*2</f></c>)");
  EXPECT_EQ(shared.body, R"(<f t="shared" ref="E2:E9" si="0">A2*2</f><v>4</v>)");

  // nullopt says there is nothing to remove, so the caller can leave the cell's bytes alone. That
  // is so when there is neither a cached value nor a t.
  EXPECT_EQ(tok(R"( r="A1")", "<f>1+1</f>").without_cached_value(), std::nullopt);
  EXPECT_EQ(tok(R"( r="A1")", std::nullopt).without_cached_value(), std::nullopt);
  // A t alone is reason enough for a rewrite, although this cell has no v: it describes a cached
  // result that is not there.
  EXPECT_EQ(tok(R"( r="A1" t="str")", "<f>1+1</f>").without_cached_value(),
            R"(<c r="A1"><f>1+1</f></c>)");
  EXPECT_EQ(tok(R"( r="A1" t="e" vm="2")", "<x:f>1/0</x:f><x:v>#DIV/0!</x:v>", "x:")
                .without_cached_value(),
            R"(<x:c r="A1"><x:f>1/0</x:f></x:c>)");
}

TEST(CellToken, PrintsPositionOnly) {
  const CellToken t(7, 3, "x:", R"( r="C7" t="s")", "<v>secret</v>");
  // Neither the reference, the type nor the value appears in the printed form, so a token can go
  // into a message without showing cell data.
  EXPECT_EQ(to_string(t), "CellToken(row=7, col=3)");
}

TEST(XmlText, EscapeAndUnescape) {
  // Only the ampersand and the two angle brackets are replaced. Quotes and the carriage return
  // pass through unchanged.
  EXPECT_EQ(xml_escape("a&b<c>d\"e'f\r"), "a&amp;b&lt;c&gt;d\"e'f\r");
  struct Case {
    std::string in, out;
  };
  // What is not a well-formed reference stays as text and is no error: an upper-case X, an unknown
  // name such as nbsp, a missing semicolon, or a stray letter among the digits. Leading zeros are
  // fine: 0000233 is U+00E9, two bytes in UTF-8.
  const Case cases[] = {
      {"plain", "plain"},
      {"&#x41;&#x6a;&#66;", "AjB"},
      {"&#X41;&nbsp;&amp", "&#X41;&nbsp;&amp"},
      {"&amp;lt;", "&lt;"},
      {"&lt;&gt;&quot;&apos;&amp;", "<>\"'&"},
      {"& &#; &#x; &#12a;", "& &#; &#x; &#12a;"},
      {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
      {"&#0000233;", "\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(xml_unescape(c.in), c.out) << c.in;
}

// ---- tokenizer ---------------------------------------------------------------

TEST(Tokenizer, PositionsFromRowTagsAndReferences) {
  struct Case {
    const char* name;
    std::string rows;
    std::vector<std::pair<std::int64_t, std::int64_t>> want;
  };
  // A row tag without r takes the row after the current one, and a cell without a usable reference
  // takes the next column. References move that position: E1, C1 and a bare cell give columns 5, 3
  // and 4, and B7 inside row 5 makes the following row 8. A malformed reference counts as missing,
  // so the four bad ones land in columns 1 to 4.
  const Case cases[] = {
      {"rows without r", "<row><c/><c/></row><row><c/></row>", {{1, 1}, {1, 2}, {2, 1}}},
      {"row 7 then next", "<row r=\"7\"><c/></row><row><c/></row>", {{7, 1}, {8, 1}}},
      {"cell overrides row", "<row r=\"5\"><c r=\"B7\"/></row><row><c/></row>", {{7, 2}, {8, 1}}},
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
  // XFE is column 16385 and 1048577 the row, each one past the sheet's last. Row 0 and a cell
  // before any row tag fall below the first. A row number of 2000000 fails here because a cell
  // stands in it; an empty row may carry it. The long reference must not wrap around to a valid
  // row.
  for (const std::string rows :
       {"<row><c r=\"XFE1\"/></row>", "<row><c r=\"A1048577\"/></row>", "<row><c r=\"A0\"/></row>",
        "<c/>", "<row r=\"2000000\"><c/></row>",
        "<row><c r=\"A99999999999999999999999\"/></row>"}) {
    EXPECT_TRUE(corrupt([&] { tokens_of(sheet(rows)); }, "cell_out_of_range", "sheet")) << rows;
  }
}

TEST(Tokenizer, TokenBytesAreExact) {
  // Attributes keep each blank, even the one before "/>". An end tag closes the cell whatever its
  // prefix: B1 ends at </c> and the last cell at </y:c>, though both began with x:. The pair
  // <x:c></x:c> has an empty body, and <x:c/> has none.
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

TEST(Tokenizer, CellItemsCarryOffsetsAndTheCursorCarriesOn) {
  // The blank between the two cells belongs to neither item. A caller that replaces cells by
  // offset has to copy such gaps itself.
  const std::string seg = "<row r=\"3\"><c r=\"A3\"/> <c><v>1</v></c></row><row><c/>";
  Cursor cur;
  auto items = cells(seg, cur).collect();
  ASSERT_EQ(items.size(), 3u);
  // The offsets are half open: start is the cell's "<" and end is one past its last ">".
  EXPECT_EQ(seg.substr(items[0].start, items[0].end - items[0].start), "<c r=\"A3\"/>");
  EXPECT_EQ(seg.substr(items[1].start, items[1].end - items[1].start), "<c><v>1</v></c>");
  // The new row has no r and follows row 3, so its cell is in row 4. The cursor ends on that cell
  // and has counted all three.
  EXPECT_EQ(items[2].token.row, 4);
  EXPECT_EQ(cur.row, 4);
  EXPECT_EQ(cur.col, 1);
  EXPECT_EQ(cur.count, 3);
  // A row tag after the last cell moves the cursor at the end of the segment.
  Cursor next = cur;
  EXPECT_FALSE(cells("<row r=\"9\">", next).next());
  EXPECT_EQ(next.row, 9);
  // Column 0 means that no cell of the row has been seen yet, so a first cell without reference in
  // the next segment gets column 1.
  EXPECT_EQ(next.col, 0);
}

TEST(Tokenizer, CancellationChecksEveryFiveThousandCells) {
  std::string seg;
  // The cells have no references, so they fill columns 1 to 10,000 of one row, below the limit of
  // 16,384.
  for (int i = 0; i < 10000; ++i) seg += "<c/>";
  seg = "<row>" + seg.substr(0, 4 * 16384) + "</row>";
  {
    CancelToken token;
    Cursor cur;
    // The count comes in through the cursor, so the rhythm of checks carries on across segments.
    // One more cell makes 5,000 and triggers the check, which reports 5,000 items to the token.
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
      if (++n == 10000) break;
    }
    // Two checks, at 5,000 and at 10,000 cells, each report 5,000 items.
    EXPECT_EQ(token.items(), 10000);
    token.cancel();
    Cursor at;
    // The token is already cancelled, but the first cell is number 4,999 and does not look at it.
    // The second would be number 5,000 and throws.
    at.count = 4998;
    CellScanner scanner(seg, at, &token);
    ASSERT_TRUE(scanner.next());
    EXPECT_THROW(scanner.next(), MorvaError);
    EXPECT_EQ(at.count, 4999);  // the cancelled cell is not stored
  }
}

TEST(Tokenizer, AdvanceRowsAndFindAll) {
  // The rows run 3, 4, 10, 11: a given r sets the row, a tag without one adds 1, and self-closing
  // and prefixed rows count too. The reference A99 has no say, unlike in the tokenizer.
  EXPECT_EQ(advance_rows("<row r=\"3\"/><row></row><x:row r=\"10\"><c r=\"A99\"/></x:row><row>", 1),
            11);
  // rowBreaks begins with the same letters but is not a row, so the starting row comes back
  // unchanged.
  EXPECT_EQ(advance_rows("<rowBreaks/><c/>", 4), 4);
  EXPECT_EQ(find_all("abab", "ab"), (std::vector<std::size_t>{0, 2}));
  // Matches do not overlap: after the hit at 0 the search goes on at 2, where just one letter is
  // left.
  EXPECT_EQ(find_all("aaa", "aa"), (std::vector<std::size_t>{0}));
}

// ---- segments ----------------------------------------------------------------

std::vector<std::string> segs(const std::string& part, std::size_t chunk,
                              std::size_t max_pending = MAX_PENDING,
                              const base::Regex& start = sheetdata_start(),
                              std::string_view close = "row>") {
  // Calls next() until it returns nothing. An empty segment is still a segment and goes into the
  // list, so the loop tests for a missing value and not for an empty one.
  io::StringSource src(part);
  SegmentReader reader(src, start, close, chunk, max_pending);
  std::vector<std::string> out;
  while (auto s = reader.next()) out.push_back(std::move(*s));
  return out;
}

TEST(Segments, CutAfterTheLastRowEndOfEachRead) {
  const std::string part = sheet("<row><c/></row><row><c/></row>");
  const auto two = segs(part, 0);
  // Both rows arrive in one read, and the cut is made after the last complete one. They therefore
  // share a segment, and the closing tags form the final one.
  ASSERT_EQ(two.size(), 2u);
  EXPECT_TRUE(two[0].ends_with("</row>"));
  EXPECT_EQ(two[1], "</sheetData></worksheet>");

  // There is a final segment even when nothing is left for it: an empty part gives one empty
  // segment, and a part that ends on a row end gives an empty one after it.
  EXPECT_EQ(segs("", 0), std::vector<std::string>{""});
  EXPECT_EQ(segs("<sheetData><row></row>", 0),
            (std::vector<std::string>{"<sheetData><row></row>", ""}));
  // No cut is made before the sheet data has started, so the whole part comes back in one piece
  // although it was read four bytes at a time.
  EXPECT_EQ(segs("<a>no sheet data</a>", 4), std::vector<std::string>{"<a>no sheet data</a>"});

  // The prefix of the sheet data fixes the marker.
  const auto prefixed = segs("<x:sheetData><x:row></row></x:row><x:row/></x:sheetData>", 0);
  // With the marker </x:row>, the plain </row> in the middle is not a place to cut, and neither is
  // the self-closing row.
  EXPECT_EQ(prefixed, (std::vector<std::string>{"<x:sheetData><x:row></row></x:row>",
                                                "<x:row/></x:sheetData>"}));

  // An end tag straddling two reads waits for its last bytes.
  const std::string straddle = "<sheetData><row>ab</row>tail";
  // The first 20 bytes end right after "</". The reader has to keep them until "row>" arrives with
  // the second read; otherwise the row end would be missed.
  const auto cut = segs(straddle, 20);
  EXPECT_EQ(cut, (std::vector<std::string>{"<sheetData><row>ab</row>", "tail"}));

  // Shared strings cut after their items.
  EXPECT_EQ(segs("<sst><si>a</si><si>b</si></sst>", 0, MAX_PENDING, sst_start(), "si>"),
            (std::vector<std::string>{"<sst><si>a</si><si>b</si>", "</sst>"}));
}

TEST(Segments, JoinedSegmentsAreThePartAtEveryChunkSize) {
  const std::string part = testing::generate_sheet("x:", 20000);
  for (std::size_t chunk : {1, 2, 7, 64, 4096, 0}) {
    const auto got = segs(part, chunk);
    std::string joined;
    for (const auto& s : got) joined += s;
    EXPECT_EQ(joined, part) << chunk;
    // The last segment is left out of this check because it holds what follows the final row end.
    for (std::size_t i = 0; i + 1 < got.size(); ++i) EXPECT_TRUE(got[i].ends_with("</x:row>"));
  }
}

TEST(Segments, PendingLimits) {
  // While the start of the sheet data has not been found, going over the limit is no_data. The
  // limit itself is allowed: 101 bytes fail, 100 pass.
  EXPECT_TRUE(corrupt([] { segs(std::string(101, 'a'), 10, 100); }, "no_data", "xml"));
  EXPECT_EQ(segs(std::string(100, 'a'), 10, 100).size(), 1u);
  // Once the start has been seen the same limit gives element_too_large, as the part does have
  // sheet data but no row end within reach.
  EXPECT_TRUE(corrupt([] { segs("<sheetData>" + std::string(100, 'a'), 10, 100); },
                      "element_too_large", "xml"));
  // The 110 bytes after the row end are over the limit by themselves, so cutting off the finished
  // row does not help.
  EXPECT_TRUE(corrupt([] { segs("<sheetData><row></row>" + std::string(110, 'a'), 10, 100); },
                      "element_too_large", "xml"));
}

TEST(Segments, ReadAheadOfAnotherSizeIsRefused) {
  io::StringSource src("<sheetData/>");
  io::ReadAhead ahead(src, CHUNK);
  // The reader expects reads of 64 bytes while the read-ahead delivers CHUNK. The mismatch
  // surfaces at the first next(), not here, and as INTERNAL, because the caller and not the file
  // is at fault.
  SegmentReader reader(ahead, sheetdata_start(), "row>", 64);
  EXPECT_MORVA_ERROR(reader.next(), ErrorCode::INTERNAL, "read_ahead_size");
}

// ---- rewrite pass ------------------------------------------------------------

struct ScanCase {
  std::size_t chunk;
  io::Overlap overlap;
};

class ScanSheetAtChunkSizes : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanSheetAtChunkSizes, IdentityCopyAndOneCellRewrite) {
  const ScanOptions options{GetParam().chunk, GetParam().overlap};
  for (const std::string prefix : {"", "x:"}) {
    const std::string part = testing::generate_sheet(prefix, 30000);
    std::string copy;
    io::StringSink sink(copy);
    io::StringSource src(part);
    // A callback that returns nullopt leaves the cell as it is, so the output must equal the input
    // byte for byte, including the text between cells.
    const auto n = scan_sheet(
        src, [](CellToken&) { return std::nullopt; }, sink, nullptr, nullptr, options);
    EXPECT_EQ(copy, part);
    EXPECT_EQ(n, testing::parser_cell_count(part));

    // Every cell given back as its own bytes: still identical.
    std::string same;
    io::StringSink same_sink(same);
    io::StringSource src2(part);
    scan_sheet(
        src2,
        [](CellToken& t) -> std::optional<std::string> {
          // No blank is added after the "c", because attrs begins with its own.
          std::string el = "<" + t.prefix + "c" + t.attrs;
          // A missing body has to become "/>" and an empty one a tag pair, or the copy would
          // differ from the source.
          if (!t.body) return el + "/>";
          return el + ">" + *t.body + "</" + t.prefix + "c>";
        },
        same_sink, nullptr, nullptr, options);
    // Cells closed by another prefix are rebuilt with their own, so compare
    // only sheets that close cells with the start prefix (all generated ones).
    EXPECT_EQ(same, part);

    // One cell replaced: only its bytes change.
    std::string one;
    io::StringSink one_sink(one);
    io::StringSource src3(part);
    scan_sheet(
        src3,
        [](CellToken& t) -> std::optional<std::string> {
          if (t.row == 3 && t.col == 3) return t.with_number("42");
          return std::nullopt;
        },
        one_sink, nullptr, nullptr, options);
    // C3 is self-closing with a blank before the slash. The blank and the slash both go when the
    // cell gets a value, which makes this a stricter case than replacing one value by another.
    const std::string old_cell = "<" + prefix + "c r=\"C3\" s=\"2\" />";
    const std::string new_cell =
        "<" + prefix + "c r=\"C3\" s=\"2\"><" + prefix + "v>42</" + prefix + "v></" + prefix + "c>";
    const std::size_t at = part.find(old_cell);
    // Stops the test here when the cell is not found: npos passed on to substr below would throw
    // out_of_range and hide the real cause.
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(one, part.substr(0, at) + new_cell + part.substr(at + old_cell.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ScanSheetAtChunkSizes,
    ::testing::Values(ScanCase{1, io::Overlap::THREADED}, ScanCase{2, io::Overlap::SYNCHRONOUS},
                      ScanCase{7, io::Overlap::THREADED}, ScanCase{64, io::Overlap::SYNCHRONOUS},
                      ScanCase{4096, io::Overlap::THREADED}, ScanCase{0, io::Overlap::THREADED},
                      ScanCase{0, io::Overlap::SYNCHRONOUS}));

TEST(ScanSheet, LargeSheetWithARowEndAcrossTheFirstChunkIsCopiedExactly) {
  const std::string part = testing::generate_sheet("x:", 4'700'000, CHUNK);
  ASSERT_GT(part.size(), CHUNK + 100000);
  // The row end starts three bytes before the boundary, so "</x" ends the first chunk and ":row>"
  // opens the second.
  ASSERT_EQ(part.compare(CHUNK - 3, 8, "</x:row>"), 0);
  const auto expected = testing::parser_cell_count(part);
  for (const ScanOptions options :
       {ScanOptions{0, io::Overlap::THREADED}, ScanOptions{4096, io::Overlap::THREADED},
        ScanOptions{7, io::Overlap::SYNCHRONOUS}}) {
    std::string copy;
    io::StringSink sink(copy);
    // A chunk size of 0 means the default, CHUNK, and the source has to cut at that same size for
    // the boundary to split the row end.
    CutSource src(part, options.chunk_size == 0 ? CHUNK : options.chunk_size);
    const auto n = scan_sheet(
        src, [](CellToken&) { return std::nullopt; }, sink, nullptr, nullptr, options);
    // Compared inside EXPECT_TRUE, so a mismatch prints the chunk size and not two strings of
    // several million bytes.
    EXPECT_TRUE(copy == part) << options.chunk_size;
    EXPECT_EQ(n, expected);
  }
  // Through a file on disk as well (cmp).
  const morva::testing::ScratchDir dir;
  const auto path = dir.path("sheet.xml");
  {
    io::FileSink file(path);
    io::StringSource src(part);
    scan_sheet(
        src, [](CellToken&) { return std::nullopt; }, file);
    file.commit();
  }
  EXPECT_TRUE(morva::testing::read_file(path) == part);
}

TEST(ScanSheet, ReplacementsRemovalsAndTail) {
  const std::string part = sheet("<row r=\"1\"><c r=\"A1\"/> <c r=\"B1\"/><c r=\"C1\"/></row>");
  std::string out;
  io::StringSink sink(out);
  io::StringSource src(part);
  std::optional<std::string> tail_got;
  const auto n = scan_sheet(
      src,
      [](CellToken& t) -> std::optional<std::string> {
        // An empty string removes the cell, which is different from nullopt, which keeps it. The
        // blank after A1 is not part of the cell and stays in the output.
        if (t.col == 1) return std::string();
        // A replacement is written as it is, without any check that it is an element.
        return "[" + std::to_string(t.col) + "]";
      },
      sink, nullptr,
      [&](std::string_view rest) {
        // The tail callback gets what follows the end of the sheet data, and its return value is
        // written in place of that text.
        tail_got = std::string(rest);
        return std::string("<end/>");
      });
  // The count is of the cells read, so the removed and the replaced ones are in it.
  EXPECT_EQ(n, 3);
  EXPECT_EQ(out,
            "<?xml version=\"1.0\"?><worksheet><sheetData><row r=\"1\"> [2][3]</row>"
            "</sheetData><end/>");
  EXPECT_EQ(tail_got, "</worksheet>");

  struct TailCase {
    std::string part;
    std::optional<std::string> tail;  // nullopt: tail not called
  };
  // The tail begins after the sheet data whether that is self-closing, prefixed, or has blanks
  // inside its tags. Without any sheet data there is no such place, so the callback is not called
  // and the part is copied through.
  const TailCase tails[] = {
      {"<worksheet><sheetData/><hf/></worksheet>", "<hf/></worksheet>"},
      {"<worksheet><x:sheetData >\n</x:sheetData><hf/></worksheet>", "<hf/></worksheet>"},
      {"<worksheet><x:sheetData\t/><hf/></worksheet>", "<hf/></worksheet>"},
      {"<worksheet><hf/></worksheet>", std::nullopt},
  };
  for (const auto& c : tails) {
    std::string copy;
    io::StringSink s(copy);
    io::StringSource in(c.part);
    std::optional<std::string> got;
    int calls = 0;
    EXPECT_EQ(scan_sheet(
                  in, [](CellToken&) { return std::nullopt; }, s, nullptr,
                  [&](std::string_view rest) {
                    ++calls;
                    got = std::string(rest);
                    return std::string(rest);
                  }),
              0);
    EXPECT_EQ(got, c.tail) << c.part;
    EXPECT_LE(calls, 1);
    EXPECT_EQ(copy, c.part);
  }
}

TEST(ScanSheet, WritesOneSegmentBehind) {
  const std::string part = sheet("<row><c/></row><row><c/></row>");
  RecordingSink sink;
  io::StringSource src(part);
  scan_sheet(
      src, [](CellToken&) { return std::nullopt; }, sink);
  // The part is cut once, after its last row end, and each of the two segments is written by a
  // single call.
  EXPECT_EQ(sink.writes, 2);
  EXPECT_EQ(sink.bytes, part);
}

TEST(ScanSheet, FailuresReachTheCallerAndAbandonTheOutput) {
  std::string rows;
  for (int r = 1; r <= 3; ++r) rows += "<row r=\"" + std::to_string(r) + "\"><c/></row>";
  const std::string part = sheet(rows);
  for (const io::Overlap overlap : {io::Overlap::THREADED, io::Overlap::SYNCHRONOUS}) {
    // A failure in on_cell for the third segment's cell.
    RecordingSink sink;
    // Each row is 21 bytes long, so a read of 16 bytes can complete one row at most. Every row
    // therefore ends a segment of its own, and row 3 is in the third.
    CutSource src(part, 16);
    EXPECT_THROW(scan_sheet(src,
                            [](CellToken& t) -> std::optional<std::string> {
                              if (t.row == 3) throw std::runtime_error("callback");
                              return std::nullopt;
                            },
                            sink, nullptr, nullptr, {16, overlap}),
                 std::runtime_error);
    EXPECT_TRUE(sink.abandoned);
    // The first segment only: the second was pending.
    EXPECT_EQ(sink.bytes, part.substr(0, part.find("</row>") + 6));

    // A source failure and a sink failure pass unchanged.
    RecordingSink sink2;
    CutSource failing(part, 16, 3);
    EXPECT_THROW(scan_sheet(failing, [](CellToken&) { return std::nullopt; }, sink2, nullptr,
                            nullptr, {16, overlap}),
                 std::runtime_error);
    EXPECT_TRUE(sink2.abandoned);
    RecordingSink sink3(1);
    io::StringSource src3(part);
    EXPECT_THROW(scan_sheet(src3, [](CellToken&) { return std::nullopt; }, sink3, nullptr, nullptr,
                            {16, overlap}),
                 std::runtime_error);
    EXPECT_TRUE(sink3.abandoned);

    // Cancellation is found at the 5,000th cell.
    std::string many = "<row>";
    for (int i = 0; i < 6000; ++i) many += "<c/>";
    many += "</row>";
    CancelToken token;
    // Cancelled before the pass begins, yet 4,999 cells still reach the callback, because the
    // token is looked at just when the 5,000th cell comes up.
    token.cancel();
    std::string out;
    io::StringSink strings(out);
    io::StringSource src4(sheet(many));
    int seen = 0;
    EXPECT_THROW(scan_sheet(src4,
                            [&](CellToken&) {
                              ++seen;
                              return std::nullopt;
                            },
                            strings, &token, nullptr, {0, overlap}),
                 MorvaError);
    EXPECT_EQ(seen, 4999);
    // All cells sit in the first segment, and nothing is written before that has been processed.
    EXPECT_TRUE(out.empty());
  }
}

// A pass that fails abandons its sink: a file output does not stay behind.
TEST(ScanSheet, AFailedPassLeavesNoOutputFile) {
  // The process id keeps test processes that run at the same time from using the same path.
  const auto path =
      std::filesystem::temp_directory_path() / ("morva-filesink-" + std::to_string(::getpid()));
  {
    io::FileSink sink(path);
    io::StringSource src(sheet("<row><c/></row>"));
    EXPECT_THROW(
        scan_sheet(
            src, [](CellToken&) -> std::optional<std::string> { throw std::runtime_error("x"); },
            sink),
        std::runtime_error);
    // Checked while the sink still exists: the failed pass itself has to remove the file, not the
    // sink's destructor. The check after the block makes sure that the destructor does not bring
    // it back.
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

// ---- digest ------------------------------------------------------------------

TEST(CellDigest, KnownValuesAndOrderIndependence) {
  CellDigest d;
  // A digest without cells is zero, written as 16 bytes. Adding to it accumulates, so the second
  // known value below covers both cells and not the later one alone.
  EXPECT_EQ(hex(d.digest()), std::string(32, '0'));
  d.add(tok("abc", std::nullopt));
  EXPECT_EQ(hex(d.digest()), "08b20ce0f8293e830a6ad67b716d29ff");
  d.add(tok("abc", "abc"));
  EXPECT_EQ(hex(d.digest()), "227068fcb61f893fac0d600fda0bf351");

  // Starts from the largest total, so that merging 1 overflows. The sum must wrap to zero;
  // addition that wraps keeps the result independent of order and grouping.
  CellDigest wrap(~CellDigest::Total{0});
  wrap.merge(1);
  EXPECT_EQ(hex(wrap.digest()), std::string(32, '0'));

  const std::string part = testing::generate_sheet("", 20000);
  io::StringSource src(part);
  std::vector<CellToken> all = iter_cell_tokens(src).collect();
  CellDigest forward, backward, left, right;
  for (const auto& t : all) forward.add(t);
  for (auto it = all.rbegin(); it != all.rend(); ++it) backward.add(*it);
  // Every third cell, from the first on, goes to right and the others to left. Merging the two
  // totals must give the same digest as one pass over all cells, which is what lets parts of a
  // sheet be digested separately.
  for (std::size_t i = 0; i < all.size(); ++i) (i % 3 ? left : right).add(all[i]);
  CellDigest merged;
  merged.merge(right.total());
  merged.merge(left.total());
  EXPECT_EQ(forward.digest(), backward.digest());
  EXPECT_EQ(forward.digest(), merged.digest());
  // Reading the bytes back must restore the total, so a stored digest can be merged again.
  EXPECT_EQ(CellDigest::total_from_bytes(forward.digest()), forward.total());
}

TEST(CellDigest, WhatCountsInACell) {
  const auto value = [](const CellToken& t) {
    CellDigest d;
    d.add(t);
    return d.total();
  };
  // The prefix is left out of the digest, and a self-closing cell equals an empty pair. Attributes
  // and body do count, as the two unequal pairs show.
  EXPECT_EQ(value(tok(" r=\"A1\"", "")), value(tok(" r=\"A1\"", "", "x:")));
  EXPECT_EQ(value(tok(" r=\"A1\"", std::nullopt)), value(tok(" r=\"A1\"", "")));
  EXPECT_NE(value(tok(" r=\"A1\"", "<v>1</v>")), value(tok(" r=\"A2\"", "<v>1</v>")));
  EXPECT_NE(value(tok(" r=\"A1\"", "<v>1</v>")), value(tok(" r=\"A1\"", "<v>2</v>")));
  CellDigest twice;
  twice.add(tok("", "<v>1</v>"));
  twice.add(tok("", "<v>1</v>"));
  // Equal cells add up instead of cancelling out, as they would with an exclusive or, so a
  // duplicated cell changes the digest.
  EXPECT_EQ(twice.total(), 2 * value(tok("", "<v>1</v>")));
}

// ---- extent ------------------------------------------------------------------

TEST(ScanExtent, MeasuresRowsAndColumns) {
  struct Case {
    const char* name;
    std::string part;
    std::pair<std::int64_t, std::int64_t> want;
    std::size_t chunk = 0;
  };
  // Trailing rows written as a tag pair extend the height to 12, while self-closing ones leave it
  // at 10. Once a reference is seen, a cell without one adds nothing: the width stays 3. ZZZ is
  // 26*676 + 26*26 + 26 = 18278, beyond the tokenizer's limit but no error here. In the last case
  // row 1 ends at byte 71, so a read of 72 leaves row 2 to the next segment.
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

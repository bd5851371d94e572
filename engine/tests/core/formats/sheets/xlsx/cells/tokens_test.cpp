// Cell tokens: type, style, value and text readers, the re-encoders and the
// XML text helpers.
#include "morva/core/formats/sheets/xlsx/cells/tokens.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/core/formats/sheets/xlsx/cells/cells_support.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

using morva::testing::NO_PART;
using testing::tok;

// A style that is missing, empty, negative or led by a space reads as 0, while a type must match
// its name exactly or the read fails. So s="007" gives 7 and s=" 1" gives 0, but t="inlinestr" is
// refused for its case alone.
TEST(CellToken, TypeAndStyleReadTheirAttributes) {
  struct Case {
    std::string attrs;
    std::optional<CellType> type;  // nullopt: bad_cell_type
    std::int64_t style;
  };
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
    // The style is checked for the rows with a bad type too: reading it must not depend on the
    // type being valid.
    EXPECT_EQ(t.style(), c.style);
    if (c.type) {
      EXPECT_EQ(t.type(), *c.type);
      EXPECT_EQ(t.type(), *c.type);
    } else {
      // The same token is asked twice, so a first failure must not leave behind a state that lets
      // the second call answer. The repeated check of the good types above holds the same rule for
      // a first success.
      for (int i = 0; i < 2; ++i) {
        EXPECT_MORVA_ERROR((void)t.type(), ErrorCode::FILE_CORRUPT, "bad_cell_type", NO_PART);
      }
    }
  }
}

TEST(CellToken, AttrValueFindsSpaceTabAndAbsentAttributes) {
  EXPECT_EQ(attr_value(R"( r="A1" s="2")", " s=\""), "2");
  EXPECT_EQ(attr_value("\ts=\"5\"", " s=\""), "5");
  // The character before the s is a colon, not white space, so a prefixed attribute does not count
  // as the plain one.
  EXPECT_EQ(attr_value(R"( x:s="9")", " s=\""), std::nullopt);
  EXPECT_EQ(attr_value(R"( r="A1")", " s=\""), std::nullopt);
  EXPECT_EQ(attr_value(R"( s="&amp; ")", " s=\""), "&amp; ");
  // The plain form needs no closing quote; the others do.
  EXPECT_EQ(attr_value(" s=\"7", " s=\""), "7");
  // After a tab the closing quote is required, so an unfinished value counts as absent rather than
  // running to the end.
  EXPECT_EQ(attr_value("\ts=\"7", " s=\""), std::nullopt);
  // The name met first inside another attribute, or without its quote.
  EXPECT_EQ(attr_value(R"( xs="1" s="2")", " s=\""), "2");
  EXPECT_EQ(attr_value(R"( r="s=" s="3")", " s=\""), "3");
  // The first s= has no quote after it, so the search must go on past it to the one behind the
  // tab.
  EXPECT_EQ(attr_value("\ns=x\ts=\"6\"", " s=\""), "6");
  EXPECT_EQ(attr_value(R"(s="1")", " s=\""), std::nullopt);
}

// What attr_value answers, said another way: the value after the first plain
// marker (up to its quote or the end), else the first quoted value of the
// attribute after any white space, as a pattern finds it.
std::optional<std::string_view> attr_value_by_pattern(std::string_view attrs,
                                                      std::string_view marker,
                                                      const std::regex& quoted) {
  // The marker with a plain space wins over an earlier one behind other white space: a tabbed
  // s="5" followed by a spaced s="6" gives 6.
  if (const std::size_t at = attrs.find(marker); at != std::string_view::npos) {
    const std::string_view rest = attrs.substr(at + marker.size());
    // With no quote left, find gives npos and substr then returns the whole rest, which is how an
    // unclosed value is still answered.
    return rest.substr(0, rest.find('"'));
  }
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_search(attrs.begin(), attrs.end(), m, quoted)) return std::nullopt;
  // Match positions count from the start of attrs, so the view returned points into the caller's
  // text and not into a temporary.
  return attrs.substr(static_cast<std::size_t>(m.position(1)),
                      static_cast<std::size_t>(m.length(1)));
}

TEST(CellToken, AttrValueOfLongAttributesAsAPatternFindsIt) {
  // The seed is fixed and the raw generator output is used without a distribution, so a failing
  // round comes up again on every run.
  std::mt19937 random(11);
  // With eight characters, a given four-character marker starts at a given place about once in
  // 4096 draws, while broken pieces of it are common. The insertion below supplies whole type
  // attributes.
  const std::string_view alphabet = " \tts=\"a1";
  const std::vector<std::pair<std::string_view, std::regex>> patterns = {
      {" t=\"", std::regex("[ \\t\\n\\v\\f\\r]t=\"([^\"]*)\"")},
      {" s=\"", std::regex("[ \\t\\n\\v\\f\\r]s=\"([^\"]*)\"")}};
  for (int round = 0; round < 20'000; ++round) {
    std::string attrs;
    // Lengths run from 0 to 69, and the six inserted characters can bring the text to 75.
    const std::size_t length = random() % 70;
    for (std::size_t i = 0; i < length; ++i) attrs += alphabet[random() % alphabet.size()];
    // Now and then the attribute itself, at any place.
    if (random() % 2 == 0) attrs.insert(random() % (attrs.size() + 1), " t=\"s\"");
    for (const auto& [marker, quoted] : patterns) {
      ASSERT_EQ(attr_value(attrs, marker), attr_value_by_pattern(attrs, marker, quoted))
          << "length " << attrs.size() << " round " << round;
    }
  }
  // A common cell's attributes, the type last, past the first sixteen bytes.
  EXPECT_EQ(attr_value(R"( r="AB1048576" s="12345" t="str")", " t=\""), "str");
  // The marker starts at offset 24 and ends the text at 28. Nothing follows it, which is an empty
  // value and not an absent attribute.
  EXPECT_EQ(attr_value(R"( r="AB1048576" s="12345" t=")", " t=\""), "");
  EXPECT_EQ(attr_value(R"( r="AB1048576" s="12345" t=)", " t=\""), std::nullopt);
}

TEST(CellToken, FormulaValueAndInlineText) {
  EXPECT_FALSE(tok("", std::nullopt).has_formula());
  EXPECT_TRUE(tok("", "<f>A1</f><v>1</v>").has_formula());
  EXPECT_TRUE(tok("", "<x:f t=\"shared\" si=\"0\"/>").has_formula());
  // The element name must end after the f, so a longer name that starts with it is no formula.
  EXPECT_FALSE(tok("", "<fx>1</fx><v>2</v>").has_formula());
  EXPECT_FALSE(tok("", "<v>:f</v>").has_formula());

  EXPECT_EQ(tok("", std::nullopt).raw_value(), std::nullopt);
  EXPECT_EQ(tok("", "<f>A1</f>").raw_value(), std::nullopt);
  // The first value element is the one read, and references are resolved in a single pass:
  // &amp;lt; becomes &lt; and is not turned into a bare less-than sign.
  EXPECT_EQ(tok("", "<v>a &amp;lt; &#x41;&#66;</v><v>2</v>").raw_value(), "a &lt; AB");
  EXPECT_EQ(tok("", "<x:v/>").raw_value(), "");
  EXPECT_EQ(tok("", "<v xml:space=\"preserve\">\n3\n</v>").raw_value(), "\n3\n");

  // The runs are joined in order, ab and then c with its leading space, and the text inside rPh is
  // left out.
  EXPECT_EQ(tok("",
                "<is><r><t>ab</t></r><r><rPr/><t xml:space=\"preserve\"> c</t></r>"
                "<rPh sb=\"0\" eb=\"1\"><t>PH</t></rPh></is>")
                .inline_text(),
            "ab c");
  // An inline string that is there but empty gives an empty text; a body without one gives no
  // value at all.
  EXPECT_EQ(tok("", "<x:is><x:t/></x:is>").inline_text(), "");
  EXPECT_EQ(tok("", "<v>1</v>").inline_text(), std::nullopt);
  EXPECT_EQ(tok("", std::nullopt).inline_text(), std::nullopt);
}

// The copy-free reading is the value reading wherever it answers, and it
// answers for the plain form only.
TEST(CellToken, PlainValueIsTheRawValueOfThePlainForm) {
  struct Case {
    std::optional<std::string> body;
    bool plain;
  };
  const Case cases[] = {
      {"<v>12</v>", true},
      {"<v></v>", true},
      {"<v>-1.5E+20</v><extLst/>", true},
      {std::nullopt, false},
      {"<f>A1</f><v>2</v>", false},
      {"<v>a &amp; b</v>", false},
      {"<v>Zo\xC3\xAB</v>", false},
      {"<v xml:space=\"preserve\"> 3</v>", false},
      {"<x:v>3</x:v>", false},
      {"<v>3</x>", false},
      {"<v>3", false},
  };
  for (const Case& c : cases) {
    const CellToken t = tok("", c.body);
    const std::optional<std::string_view> plain = t.plain_value();
    // A row marked false checks only that the plain reader declines. The raw reader may still have
    // a value for it, as it does for the prefixed element.
    EXPECT_EQ(plain.has_value(), c.plain) << c.body.value_or("(none)");
    if (plain) {
      EXPECT_EQ(std::string(*plain), t.raw_value());
    }
  }
}

TEST(CellToken, BadTextIsCorruptNotInternal) {
  EXPECT_MORVA_ERROR((void)tok("", "<v>\xFF</v>").raw_value(), ErrorCode::FILE_CORRUPT, "bad_utf8",
                     NO_PART);
  // One past U+10FFFF, the last code point; that last one is accepted in the unescape cases below.
  EXPECT_MORVA_ERROR((void)tok("", "<is><t>&#x110000;</t></is>").inline_text(),
                     ErrorCode::FILE_CORRUPT, "bad_char_ref", NO_PART);
  // The number does not fit in 64 bits, so it must be refused and not wrapped round into some
  // valid character.
  EXPECT_MORVA_ERROR((void)tok("", "<v>&#99999999999999999999;</v>").raw_value(),
                     ErrorCode::FILE_CORRUPT, "bad_char_ref", NO_PART);
  // D800 is a surrogate, which is not a character by itself and has no valid UTF-8 form.
  EXPECT_MORVA_ERROR((void)tok("", "<v>&#xD800;</v>").raw_value(), ErrorCode::FILE_CORRUPT,
                     "bad_char_ref", NO_PART);
}

// Each encoder drops the old t, along with vm, and writes the type its new value needs, or none
// for a number. The other attributes keep their order and the white space before them, such as the
// newline in the prefixed case.
TEST(CellToken, ReEncodersKeepPrefixAndAttributes) {
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  const CellToken rstvm = tok(R"( r="B2" s="3" t="n" vm="1")", "<v>1</v>");
  const CellToken self = tok(R"( r="C3" s="2" )", std::nullopt);
  const CellToken prefixed = tok("\nr=\"A1\"\tt=\"s\"", "<x:v>0</x:v>", "x:");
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
  // Encoding builds a new element and leaves the token's own attributes as they were.
  EXPECT_EQ(rstvm.attrs, R"( r="B2" s="3" t="n" vm="1")");
  // Text handed in by the caller is at fault here, not the file, so the error is INTERNAL where
  // the readers report FILE_CORRUPT.
  EXPECT_MORVA_ERROR((void)self.with_number("\xC3\xA9"), ErrorCode::INTERNAL, "not_ascii");
  EXPECT_MORVA_ERROR((void)self.with_inline_string("\xED\xA0\x80"), ErrorCode::INTERNAL,
                     "not_utf8");
}

TEST(CellToken, FormulaBodiesAndCachedValues) {
  CellToken shared = tok(R"( r="E2" t="str")", "<f>old</f><v>x</v>");
  EXPECT_EQ(shared.with_formula_body(R"(<f t="shared" ref="E2:E9" si="0">A2*2</f><v>4</v>)"),
            R"(<c r="E2"><f t="shared" ref="E2:E9" si="0">A2*2</f></c>)");
  // The token now holds the whole new body, cached value included, although the element returned
  // above leaves that value out. This call changes its token, so the token cannot be const.
  EXPECT_EQ(shared.body, R"(<f t="shared" ref="E2:E9" si="0">A2*2</f><v>4</v>)");

  EXPECT_EQ(tok(R"( r="A1")", "<f>1+1</f>").without_cached_value(), std::nullopt);
  EXPECT_EQ(tok(R"( r="A1")", std::nullopt).without_cached_value(), std::nullopt);
  // There is no cached value to remove, but the t that described one still has to go, so a new
  // element is returned. With neither of them, as in the cases above, the answer is nullopt.
  EXPECT_EQ(tok(R"( r="A1" t="str")", "<f>1+1</f>").without_cached_value(),
            R"(<c r="A1"><f>1+1</f></c>)");
  EXPECT_EQ(tok(R"( r="A1" t="e" vm="2")", "<x:f>1/0</x:f><x:v>#DIV/0!</x:v>", "x:")
                .without_cached_value(),
            R"(<x:c r="A1"><x:f>1/0</x:f></x:c>)");
}

TEST(CellToken, PrintsPositionOnly) {
  // The attributes and the body are left out of the printed form, so cell contents do not reach a
  // message that prints a token.
  const CellToken t(7, 3, "x:", R"( r="C7" t="s")", "<v>secret</v>");
  EXPECT_EQ(to_string(t), "CellToken(row=7, col=3)");
}

TEST(XmlText, Unescape) {
  struct Case {
    std::string in, out;
  };
  // Whatever is not a well-formed reference stays as it stands: a capital X, an unknown name, a
  // missing semicolon, no digits or a stray letter. Leading zeros are allowed, so &#0000233; is
  // U+00E9, the bytes C3 A9.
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

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx

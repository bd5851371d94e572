/*
 * Checks the scan that counts formulas, literals, hidden rows and columns, header texts,
 * validation lists and hyperlinks in a worksheet, and how many of them mention an original. The
 * small readers for formula literals and header texts are tested on tables and then against plain
 * regular expressions on random input. The sheet scan runs either directly with a matcher, or in
 * two steps: prescan_worksheet reads the XML without a matcher and scan_prescanned applies one
 * later. Both roads must give equal records, whatever the chunk size, and the last test checks
 * this on random sheets.
 */
#include "morva/core/formats/sheets/xlsx/residuals/worksheet_scan.hpp"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "morva/base/regex.hpp"
#include "morva/base/text.hpp"
#include "morva/core/progress.hpp"
#include "morva/core/replace/keyed_secret.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

using Strings = std::vector<std::string>;

// ---- literal formulas -------------------------------------------------------

struct LiteralCase {
  const char* formula;
  Strings strings;
  // True when the formula holds a decimal number or a whole number above 12, outside its string
  // literals.
  bool numeric;
};

class FormulaLiterals : public ::testing::TestWithParam<LiteralCase> {};

TEST_P(FormulaLiterals, FindsStringsAndMeaningfulNumbers) {
  const auto [strings, numeric] = formula_literals(GetParam().formula);
  EXPECT_EQ(strings, GetParam().strings);
  EXPECT_EQ(numeric, GetParam().numeric);
}

// Small whole numbers are taken as structure: 12 does not count and 13 does, after leading zeros
// are dropped, while 12.0 counts because it has a decimal point. Digits that belong to a cell, a
// row range or a function name, as in LOG10(A1), are no numbers. A sheet name in single quotes is
// not a string literal, so the 2024 in 'Plan 2024' does count.
INSTANTIATE_TEST_SUITE_P(
    Formulas, FormulaLiterals,
    ::testing::Values(
        LiteralCase{"ROUND(A1/1.2,2)", {}, true}, LiteralCase{"ROUND(A1,2)", {}, false},
        LiteralCase{"A1+12", {}, false}, LiteralCase{"A1+13", {}, true},
        LiteralCase{"A1/0.5", {}, true}, LiteralCase{"A1*12.0", {}, true},
        LiteralCase{"DATE(2024,1,1)", {}, true}, LiteralCase{"$B$2+Sheet1!C3", {}, false},
        LiteralCase{"SUM(3:3)", {}, false}, LiteralCase{"SUM(A1:B9)", {}, false},
        LiteralCase{"LOG10(A1)", {}, false}, LiteralCase{"VLOOKUP(A1,B:D,3,FALSE)", {}, false},
        LiteralCase{"A1+0012", {}, false}, LiteralCase{"A1+00013", {}, true},
        // Digits of any script, any length, compared without overflow.
        LiteralCase{"A1+\u0661\u0663", {}, true}, LiteralCase{"A1+\uFF11\uFF12", {}, false},
        LiteralCase{"A1+99999999999999999999999999999", {}, true},
        LiteralCase{"A1+000000000000000000000000000012", {}, false},
        // Strings: blank ones are structure, quotes undoubled, digits inside
        // strings are no numbers.
        LiteralCase{"IF(A1=\"\",\" \",\"x\")", {"x"}, false},
        LiteralCase{"\"say \"\"hi\"\"\"&A1", {"say \"hi\""}, false},
        LiteralCase{"A1&\"2024\"", {"2024"}, false}, LiteralCase{"'Plan 2024'!A1", {}, true},
        LiteralCase{"\" a \"&\"b\"", {" a ", "b"}, false},
        // An unterminated literal ends at its last doubled quote.
        LiteralCase{"\"a\"\"b", {"a"}, false}, LiteralCase{"\"abc", {}, false}));

// The same rules written with the patterns they come from.
std::pair<Strings, bool> reference_literals(const std::string& formula) {
  static const base::Regex str_lit("\"((?:[^\"]|\"\")*)\"");
  // The look-behind and look-ahead both refuse digits, so a run is taken whole or not at all.
  // Without that, the 10 of "10(" would be refused but its 1 accepted.
  static const base::Regex num_lit("(?<![A-Za-z_$.\\d:!])(\\d+\\.\\d+|\\d+)(?![\\d(:!A-Za-z_.])");
  Strings strings;
  str_lit.for_each(formula, [&](const base::Match& m) {
    // Two quotes inside a literal stand for one, so they are folded before the text is compared.
    const std::string raw = base::replace(m.group(1), "\"\"", "\"");
    if (!base::strip(raw).empty()) strings.push_back(raw);
    return true;
  });
  // Leaves an empty pair of quotes where each literal was. Digits inside strings disappear, yet
  // the neighbours stay apart: in A"x"13 the 13 still stands alone and does not become the cell
  // A13.
  const std::string without = str_lit.sub(formula, "\"\"");
  bool numeric = false;
  num_lit.for_each(without, [&](const base::Match& m) {
    // Works on code points, because a digit of another script takes several bytes in UTF-8.
    const std::u32string digits = base::decode_utf8(m.group(1));
    if (digits.find(U'.') != std::u32string::npos) {
      numeric = true;
      return true;
    }
    std::string ascii;
    for (char32_t c : digits) ascii += static_cast<char>('0' + base::decimal_value(c));
    const std::size_t nz = ascii.find_first_not_of('0');
    const std::string sig = nz == std::string::npos ? "" : ascii.substr(nz);
    // More than two digits without leading zeros is already above 12, so std::stoi sees at most
    // two and cannot overflow. "0012" is cut to "12" and does not count, "00013" to "13" and does;
    // a run of zeros leaves nothing and does not count.
    if (sig.size() > 2 || (!sig.empty() && std::stoi(sig) > 12)) numeric = true;
    return true;
  });
  return {strings, numeric};
}

TEST(FormulaLiteralsProperty, AgreesWithThePatternsOnRandomFormulas) {
  // The pieces are the characters that decide whether a number or a string begins or ends, plus
  // values on both sides of the limit of 12. Joined pieces also make new tokens, such as "1" and
  // "2" giving 12.
  const Strings pieces = {"A", "b", "_", "$",  ".",  ":", "!",   "(",      ")",      "\"", "\"\"",
                          " ", ",", "1", "12", "13", "0", "5.5", "\u0663", "\uFF11", "+"};
  std::mt19937 rng(3);
  std::uniform_int_distribution<std::size_t> len(0, 16);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  for (int round = 0; round < 20000; ++round) {
    std::string f;
    // The length is drawn once, when the loop starts; a length of 0 tests the empty formula.
    for (std::size_t n = len(rng); n > 0; --n) f += pieces[pick(rng)];
    ASSERT_EQ(formula_literals(f), reference_literals(f)) << f;
  }
}

// ---- header and footer texts ------------------------------------------------

TEST(HeaderFooterText, RemovesCodesAndFoldsWhiteSpace) {
  EXPECT_EQ(header_footer_text("&L&\"Arial,Bold\"&14Confidential&R&P"), "Confidential");
  EXPECT_EQ(header_footer_text("&C&P of &N"), "of");
  EXPECT_EQ(header_footer_text("&L&D&T"), "");
  // Of a colour code just "&K" is removed, so its digits stay in front of the text. "&&" is
  // removed as a code and leaves a blank, not an ampersand.
  EXPECT_EQ(header_footer_text("A&&B  &KFF0000Red"), "A B FF0000Red");
  // A font name without its closing quote is no code, so the text stays as it is.
  EXPECT_EQ(header_footer_text("&\"unclosed font"), "&\"unclosed font");
  EXPECT_EQ(header_footer_text("&\u0661\u0662x"), "x");
}

TEST(HeaderFooterText, AgreesWithThePatternOnRandomTexts) {
  static const base::Regex codes("&(?:\"[^\"]*\"|\\d+|[A-Za-z&])");
  const Strings pieces = {"&", "\"", "a", "Z", "1", "\u0663", " ", "\t", "-", "&&", "\u3000"};
  std::mt19937 rng(8);
  std::uniform_int_distribution<std::size_t> len(0, 16);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  for (int round = 0; round < 20000; ++round) {
    std::string t;
    for (std::size_t n = len(rng); n > 0; --n) t += pieces[pick(rng)];
    // Splitting at white space and joining with one blank folds the gaps left by the codes and
    // trims both ends.
    ASSERT_EQ(header_footer_text(t), base::join(base::split(codes.sub(t, " ")), " ")) << t;
  }
}

// ---- the worksheet pass -------------------------------------------------------

std::string sheet(const std::string& head, const std::string& rows, const std::string& tail,
                  const std::string& prefix = "") {
  // The prefix goes on the worksheet and sheetData tags alone; head, rows and tail are inserted as
  // given and need their own.
  return "<?xml version=\"1.0\"?><" + prefix + "worksheet>" + head + "<" + prefix + "sheetData>" +
         rows + "</" + prefix + "sheetData>" + tail + "</" + prefix + "worksheet>";
}

// Puts one formula in column B of row r, which is where the expected cells B1, B2 and so on come
// from. The formula must already be escaped for XML.
std::string formula_row(int r, const std::string& formula, const std::string& prefix = "") {
  const std::string rs = std::to_string(r);
  return "<" + prefix + "row r=\"" + rs + "\"><" + prefix + "c r=\"B" + rs + "\"><" + prefix +
         "f>" + formula + "</" + prefix + "f><" + prefix + "v>1</" + prefix + "v></" + prefix +
         "c></" + prefix + "row>";
}

// The set comes before the matcher, which is built from it, and is filled afterwards in the
// constructor body. With no originals the matcher exists but finds nothing, which the tests
// compare with a null matcher.
class Matchers {
 public:
  explicit Matchers(std::initializer_list<std::string_view> originals) {
    for (std::string_view o : originals) set_.add(replace::normalize(o));
  }
  const replace::LeakMatcher* get() const { return &matcher_; }

 private:
  SecretValueSet set_;
  replace::LeakMatcher matcher_{set_};
};

SheetScan scan(const std::string& xml, const replace::LeakMatcher* matcher,
               std::string_view sheet_id = "s1", std::size_t chunk = 0) {
  io::StringSource src(xml);
  return scan_worksheet(src, matcher, sheet_id, chunk);
}

TEST(ScanWorksheet, CountsFormulasLiteralsAndExampleCells) {
  std::string rows;
  for (int r = 1; r <= 7; ++r) rows += formula_row(r, "IF(A1=&quot;Harbour Street&quot;,1,0)");
  rows += formula_row(8, "A1+13");
  rows += formula_row(9, "SUM(A1:A3)");
  rows += "<row r=\"10\"><c r=\"B10\"><f t=\"shared\" si=\"0\"/><v>2</v></c></row>";
  const Matchers m{"harbour street"};
  const SheetScan s = scan(sheet("", rows, ""), m.get());
  // The shared formula in row 10 has no text of its own but still counts as a formula.
  EXPECT_EQ(s.formulas, 10);
  // Seven formulas with a string and A1+13. SUM(A1:A3) has just cell references, and the 1 and 0
  // in the IF formulas are too small to count.
  EXPECT_EQ(s.literal_formulas, 8);
  EXPECT_EQ(s.literal_mentions, 7);
  const std::vector<std::pair<std::string, std::string>> cells = {
      {"s1", "B1"}, {"s1", "B2"}, {"s1", "B3"}, {"s1", "B4"}, {"s1", "B5"}};
  // Seven cells mention the original, but the examples stop at the first five.
  EXPECT_EQ(s.literal_cells, cells);
}

TEST(ScanWorksheet, WithoutOriginalsOnlyTheMentionsDiffer) {
  const std::string xml = sheet(
      "<cols><col min=\"1\" max=\"3\" hidden=\"true\"/></cols>",
      formula_row(1, "&quot;Harbour Street&quot;") +
          "<row r=\"2\" hidden=\"1\"/><row r=\"3\" hidden=\"0\"/><row r=\"4\" hidden=\"True\"/>",
      "<headerFooter><oddHeader>&amp;LHarbour Street</oddHeader></headerFooter>"
      "<dataValidations><dataValidation type=\"list\" sqref=\"A1\"><formula1>\"Harbour "
      "Street,No\"</formula1></dataValidation></dataValidations>"
      "<hyperlinks><hyperlink ref=\"A1\" display=\"Harbour Street\"/></hyperlinks>");
  const Matchers m{"harbour street"};
  const Matchers none{};
  const SheetScan with = scan(xml, m.get());
  SheetScan expected;
  expected.formulas = 1;
  expected.literal_formulas = 1;
  expected.literal_mentions = 1;
  // The column element counts once although it spans three columns, and row 2 counts for its "1".
  // The values "0" and "True" do not, so the word is compared with its case.
  expected.hidden = 2;
  expected.header_footer = 1;
  expected.header_footer_mentions = 1;
  expected.validation_lists = 1;
  expected.validation_mentions = 1;
  expected.hyperlinks = 1;
  expected.hyperlink_mentions = 1;
  expected.literal_cells = {{"s1", "B1"}};
  EXPECT_EQ(with, expected);
  SheetScan without = expected;
  without.literal_mentions = without.header_footer_mentions = without.validation_mentions =
      without.hyperlink_mentions = 0;
  // Example cells are kept for mentions, not for literals as such: the literal formula is still
  // counted here, but no cell is listed.
  without.literal_cells.clear();
  // A null matcher and one without originals must give the same record.
  EXPECT_EQ(scan(xml, nullptr), without);
  EXPECT_EQ(scan(xml, none.get()), without);
}

TEST(ScanWorksheet, PrefixedElementsCountAsTheirPlainForms) {
  const std::string xml = sheet(
      "", formula_row(1, "A1+13", "x:") + "<x:row r=\"2\" hidden=\"1\"/>",
      "<x:headerFooter><x:oddHeader>A</x:oddHeader><x:oddFooter>B</x:oddFooter></x:headerFooter>"
      "<y:headerFooter><y:oddHeader>C</y:oddHeader></z:headerFooter>",
      "x:");
  // The cell's formula, its literal and the hidden row are all written with the x: prefix, so each
  // count of 1 shows that the prefix is passed over.
  const SheetScan s = scan(xml, nullptr);
  EXPECT_EQ(s.formulas, 1);
  EXPECT_EQ(s.literal_formulas, 1);
  EXPECT_EQ(s.hidden, 1);
  EXPECT_EQ(s.header_footer, 2);  // the block closed with another prefix is not matched
}

TEST(ScanWorksheet, TailCounts) {
  const Matchers m{"harbour street", "north quay"};
  const std::string tail =
      "<headerFooter differentFirst=\"1\"><oddHeader>&amp;L&amp;\"Arial,Bold\"&amp;14Harbour "
      "Street</oddHeader><oddFooter>&amp;P</oddFooter><evenHeader>North Quay "
      "office</evenHeader><firstFooter>Other</firstFooter><evenFooter/></headerFooter>"
      "<dataValidations count=\"3\">"
      "<dataValidation type=\"list\" sqref=\"A1\"><formula1>\"Yes,No\"</formula1></dataValidation>"
      "<dataValidation type=\"list\" sqref=\"A2\"><formula1>$D$1:$D$9</formula1></dataValidation>"
      "<dataValidation type=\"whole\" sqref=\"A3\"><formula1>\"Harbour Street\"</formula1>"
      "</dataValidation>"
      "<dataValidation sqref=\"A4\" type=\"list\"><formula1>&quot;Harbour Street,North "
      "Quay&quot;</formula1></dataValidation></dataValidations>"
      "<hyperlinks><hyperlink ref=\"A1\" r:id=\"rId1\"/><hyperlink ref=\"A2\" "
      "display=\"Harbour Street\" tooltip=\"North Quay\"/><hyperlink ref=\"A3\" "
      "location=\"Sheet2!A1\"/></hyperlinks>";
  SheetScan s;
  scan_tail(tail, s, m.get());
  SheetScan expected;
  // The odd header, the even header and the first footer. The odd footer is just a page code, so
  // no text is left of it, and the even footer is empty.
  expected.header_footer = 3;
  expected.header_footer_mentions = 2;
  // The lists on A1 and A4; a cell range is no inline list, and the validation on A3 is of another
  // type. The list on A4 shows that escaped quotes are recognised.
  expected.validation_lists = 2;
  // The list on A4 names both originals but counts as one mention.
  expected.validation_mentions = 1;
  expected.hyperlinks = 3;
  // One hyperlink gives both mentions, its display text and its tooltip: texts are counted here,
  // not links.
  expected.hyperlink_mentions = 2;
  EXPECT_EQ(s, expected);
}

class ScanChunks : public ::testing::TestWithParam<std::size_t> {};

// A cell and its formula share a row, and rows are never cut: a well-formed
// sheet gives the same record, example cells included, at every chunk size.
TEST_P(ScanChunks, EveryChunkSizeGivesTheSameRecord) {
  const Matchers m{"harbour street", "elm"};
  std::string rows;
  // Rows 3, 6, 9 and 12 hold the original, and the others a number that changes from row to row.
  for (int r = 1; r <= 12; ++r)
    rows += formula_row(
        r, r % 3 == 0 ? "&quot;Harbour Street&quot;&amp;A1" : "A1+" + std::to_string(r * 7));
  const std::string xml = sheet("<cols><col hidden=\"1\"/></cols>", rows,
                                "<headerFooter><oddHeader>Elm</oddHeader></headerFooter>");
  const SheetScan whole = scan(xml, m.get(), "s1", 0);
  EXPECT_EQ(whole.literal_mentions, 4);
  // Four cells stay below the limit of five examples, so the comparison covers each of them.
  EXPECT_EQ(whole.literal_cells.size(), 4u);
  EXPECT_EQ(scan(xml, m.get(), "s1", GetParam()), whole);
}

INSTANTIATE_TEST_SUITE_P(Chunks, ScanChunks, ::testing::Values(1, 2, 7, 64, 4096));

// Both roads look at the token before every chunk: a cancel during the scan
// of a large sheet stops it at the next chunk.
TEST(ScanRoads, ACancelledTokenStopsBothRoads) {
  std::string rows;
  for (int r = 1; r <= 12; ++r) rows += formula_row(r, "A1+" + std::to_string(r));
  const std::string xml = sheet("", rows, "");
  CancelToken token;
  token.cancel();
  const Matchers m{"elm"};
  io::StringSource direct(xml);
  EXPECT_MORVA_ERROR(scan_worksheet(direct, m.get(), "s1", 64, &token), ErrorCode::CANCELLED, "");
  io::StringSource pre(xml);
  EXPECT_MORVA_ERROR(prescan_worksheet(pre, 64, &token), ErrorCode::CANCELLED, "");
  // A token that is not cancelled must not shorten the scan: all 12 formulas are counted.
  CancelToken live;
  io::StringSource again(xml);
  EXPECT_EQ(scan_worksheet(again, m.get(), "s1", 64, &live).formulas, 12);
}

TEST(SplitTail, CutsAfterTheEndOfTheSheetData) {
  EXPECT_EQ(split_tail("<a><sheetData><row/></sheetData><b/></a>"),
            std::make_pair(std::string_view("<a><sheetData><row/></sheetData>"),
                           std::string_view("<b/></a>")));
  // The end may also be an empty element, with a prefix and with a blank before the slash.
  EXPECT_EQ(split_tail("<a><x:sheetData /><b/>"),
            std::make_pair(std::string_view("<a><x:sheetData />"), std::string_view("<b/>")));
  // Without sheet data the whole input is the first part and the tail is empty.
  EXPECT_EQ(split_tail("<a><b/>"), std::make_pair(std::string_view("<a><b/>"), std::string_view()));
}

TEST(ScanWorksheet, EmptySheetDataHasATailAndNoSheetDataHasNone) {
  const std::string hf = "<headerFooter><oddHeader>Top</oddHeader></headerFooter>";
  EXPECT_EQ(scan("<worksheet><sheetData/>" + hf + "</worksheet>", nullptr).header_footer, 1);
  // Header texts are looked for in the tail alone, and without sheet data there is no tail.
  EXPECT_EQ(scan("<worksheet>" + hf + "</worksheet>", nullptr).header_footer, 0);
}

TEST(CellBefore, LooksBackAtMost4096Bytes) {
  const std::string near = "<c r=\"C7\" s=\"1\"><f>";
  // The offset is that of the "<" of the formula tag, three characters before the end; the search
  // runs backwards from there.
  EXPECT_EQ(cell_before(near, near.size() - 3), "C7");
  const std::string far = "<c r=\"C7\">" + std::string(4096, ' ') + "<f>";
  // The 4096 blanks alone use up the distance, so the cell's tag is out of reach and no address is
  // given.
  EXPECT_EQ(cell_before(far, far.size() - 3), std::nullopt);
  // A cell tag without an address gives nothing.
  EXPECT_EQ(cell_before("<c><f>", 3), std::nullopt);
}

TEST(SheetPrescanPrint, ShowsCountsOnly) {
  SheetPrescan pre;
  pre.formulas = 3;
  pre.hidden = 1;
  // This literal and the tail below hold text from the sheet, so the printed form must leave both
  // out.
  pre.literals.push_back({{"Harbour Street"}, "B2"});
  pre.tail = "<headerFooter><oddHeader>Secret</oddHeader></headerFooter>";
  std::ostringstream os;
  os << pre;
  EXPECT_EQ(os.str(), "SheetPrescan(formulas=3, hidden=1)");
  SheetScan s;
  s.literal_cells = {{"s1", "B2"}};
  // A finished scan does print its example cells, as sheet id and address, without their contents.
  EXPECT_NE(to_string(s).find("(s1, B2)"), std::string::npos);
}

// ---- both roads ---------------------------------------------------------------

// A random sheet of formulas (with and without strings, numbers and cells),
// hidden rows and columns, and a tail with every kind of tail item.
std::string random_sheet(std::mt19937& rng) {
  const Strings values = {"Harbour Street", "north quay", "Elm", "x", "Harbour", "2024"};
  const Strings formulas = {
      "A1+13",    "ROUND(A1,2)", "&quot;{v}&quot;&amp;A1", "IF(A1,&quot;{v}&quot;,&quot;{v}&quot;)",
      "SUM(3:3)", "A1/0.5"};
  // Gives 0 to 3, so a test for 0 holds about once in four and a test for anything else three
  // times in four.
  std::uniform_int_distribution<int> coin(0, 3);
  std::uniform_int_distribution<std::size_t> pick_v(0, values.size() - 1);
  std::uniform_int_distribution<std::size_t> pick_f(0, formulas.size() - 1);
  const std::string prefix = coin(rng) == 0 ? "x:" : "";
  std::string rows;
  const int n = std::uniform_int_distribution<int>(0, 40)(rng);
  for (int r = 1; r <= n; ++r) {
    std::string f = formulas[pick_f(rng)];
    // Starts again from the front after each replacement, since one formula has two places to
    // fill. It ends because no value contains "{v}".
    for (std::size_t at = f.find("{v}"); at != std::string::npos; at = f.find("{v}"))
      f.replace(at, 3, values[pick_v(rng)]);
    // The cell of a hidden row has no address, so both roads must also agree on formulas that have
    // none to report.
    if (coin(rng) == 0) {
      rows += "<" + prefix + "row r=\"" + std::to_string(r) + "\" hidden=\"1\">" + "<" + prefix +
              "c><" + prefix + "f>" + f + "</" + prefix + "f></" + prefix + "c></" + prefix +
              "row>";
    } else {
      rows += formula_row(r, f, prefix);
    }
  }
  std::string tail;
  if (coin(rng) != 0)
    tail += "<headerFooter><oddHeader>&amp;C" + values[pick_v(rng)] + "</oddHeader><evenFooter>" +
            values[pick_v(rng)] + "</evenFooter></headerFooter>";
  if (coin(rng) != 0)
    tail += "<dataValidations><dataValidation type=\"list\"><formula1>\"" + values[pick_v(rng)] +
            "," + values[pick_v(rng)] + "\"</formula1></dataValidation></dataValidations>";
  if (coin(rng) != 0)
    tail +=
        "<hyperlinks><hyperlink ref=\"A1\" display=\"" + values[pick_v(rng)] + "\"/></hyperlinks>";
  // The prefix does not reach the columns or the tail, so plain and prefixed elements appear
  // together in some sheets.
  return sheet(coin(rng) == 0 ? "<cols><col hidden=\"1\"/></cols>" : "", rows, tail, prefix);
}

TEST(ScanRoads, DirectAndPrescannedScansAreEqualForAnySheetAndMatcher) {
  // One matcher has no originals and two have originals that are among the sheet's values. The
  // last has "2024", which is also a value, and "harbour", which is one word of "Harbour Street"
  // as well as a value by itself.
  const Matchers matchers[] = {Matchers{}, Matchers{"harbour street"},
                               Matchers{"elm", "north quay"}, Matchers{"2024", "harbour"}};
  std::mt19937 rng(42);
  for (int round = 0; round < 300; ++round) {
    const std::string xml = random_sheet(rng);
    const std::size_t chunk = std::uniform_int_distribution<std::size_t>(0, 300)(rng);
    io::StringSource pre_src(xml);
    // Made once per sheet, before any matcher or sheet id is known, and then used for all five
    // candidates. It must therefore hold everything the later step needs, and that step must leave
    // it unchanged.
    const SheetPrescan pre = prescan_worksheet(pre_src, chunk);
    const replace::LeakMatcher* candidates[] = {nullptr, matchers[0].get(), matchers[1].get(),
                                                matchers[2].get(), matchers[3].get()};
    for (const replace::LeakMatcher* m : candidates) {
      // The round and chunk are printed on failure because the sheet comes from the seeded
      // generator and is not shown.
      ASSERT_EQ(scan(xml, m, "s7", chunk), scan_prescanned(pre, m, "s7"))
          << "round " << round << " chunk " << chunk;
    }
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx

// The hand-written scanners against the patterns they stand for: on random
// fragments built from the pieces those patterns care about (prefixes, names,
// quotes, tag ends, unclosed elements), every scanner must give the matches
// that the backtracking engine gives for the pattern.
#include "morva/core/formats/sheets/xlsx/residuals/scanners.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "morva/base/regex.hpp"

namespace morva::core::formats::sheets::xlsx::residual_lex {
namespace MORVA_TEST_FILE {

using base::Regex;
using base::RegexFlags;

// An optional namespace prefix: "x:" and "a.b-c:" fit, "1:" does not because a digit cannot come
// first. The group does not capture, so adding P leaves the group numbers of a pattern unchanged.
const std::string P = "(?:[A-Za-z_][\\w.\\-]*:)?";

// (begin, end, group) of every match.
using Found = std::vector<std::tuple<std::size_t, std::size_t, std::string>>;

// Copies out the offsets of the whole match and the text of one group. The callback returns true
// to go on to the next match.
Found by_regex(const Regex& re, std::string_view data, std::size_t group) {
  Found out;
  re.for_each(data, [&](const base::Match& m) {
    out.emplace_back(m.start(), m.end(), std::string(m.group(group)));
    return true;
  });
  return out;
}

using Each = void (*)(std::string_view, const std::function<void(const Span&)>&);

// Produces the same tuples as by_regex, so the two lists can be compared directly, including their
// order.
Found by_scanner(Each each, std::string_view data) {
  Found out;
  each(data, [&](const Span& m) { out.emplace_back(m.begin, m.end, std::string(m.group(data))); });
  return out;
}

// Random fragments of the pieces a family of patterns reacts to.
std::string fragment(std::mt19937& rng, const std::vector<std::string>& pieces) {
  // Zero pieces are allowed, so the empty input is tested as well.
  std::uniform_int_distribution<std::size_t> len(0, 24);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::string out;
  for (std::size_t n = len(rng); n > 0; --n) out += pieces[pick(rng)];
  return out;
}

// Mixes valid prefixes with the invalid "1:" and a lone ":", and tag ends with stray quotes and
// slashes, so that near misses come up as often as real tags.
const std::vector<std::string> kCommon = {"<",  "</",     ">",  "/>", "/", " ", "\n", "\"", "=",
                                          "x:", "a.b-c:", "_:", "1:", ":", "a", "Z",  "-",  "&"};

// Pieces are picked with equal chance. Whole tags among the extras are what make complete matches
// likely enough to test.
std::vector<std::string> with(std::vector<std::string> extra) {
  extra.insert(extra.end(), kCommon.begin(), kCommon.end());
  return extra;
}

constexpr int kRounds = 4000;

// `group` is the capture compared with the span's group; 0 stands for the whole match. `pieces`
// should hold near misses of the pattern as well as its parts.
struct EachCase {
  const char* name;
  std::string pattern;
  RegexFlags flags;
  std::size_t group;
  Each each;
  std::vector<std::string> pieces;
};

// GoogleTest calls this to print a parameter; without it, a failure would show the raw bytes of
// the struct.
void PrintTo(const EachCase& c, std::ostream* os) {
  *os << c.name;
}

class EachScanner : public ::testing::TestWithParam<EachCase> {};

TEST_P(EachScanner, GivesTheMatchesOfItsPattern) {
  const EachCase& c = GetParam();
  const Regex re = Regex::bytes(c.pattern, c.flags);
  // A fixed seed makes a run repeatable, so a failing input turns up again in the same round.
  std::mt19937 rng(20261217);
  for (int round = 0; round < kRounds; ++round) {
    const std::string data = fragment(rng, c.pieces);
    // Stops at the first difference, and the message carries the fragment that caused it.
    ASSERT_EQ(by_scanner(c.each, data), by_regex(re, data, c.group)) << "input: " << data;
  }
}

// Where a pattern uses \1, the end tag must repeat the prefix of the start tag; formula_text
// repeats P instead, so there the two prefixes may differ. The \b rejects "headerFooters" but
// accepts "headerFooter:". For header_footer_child, "<oddHeader>a</oddHeader>" gives the match 0
// to 24 with group 4 equal to "a".
INSTANTIATE_TEST_SUITE_P(
    Patterns, EachScanner,
    ::testing::Values(
        EachCase{"formula_text", "<" + P + "f(?:\\s[^>]*)?>([^<]*)</" + P + "f>", RegexFlags::NONE,
                 1, each_formula_text, with({"f", "<f>", "</f>", "<x:f ", "</x:f>", "ff", "t"})},
        EachCase{"header_footer",
                 "<(" + P + ")headerFooter\\b(?:[^>]*/>|[^>]*>.*?</\\1headerFooter>)",
                 RegexFlags::DOTALL, 0,
                 [](std::string_view d, const std::function<void(const Span&)>& fn) {
                   // each_element takes a name and so does not fit `Each`. This lambda captures
                   // nothing, so that it converts to a function pointer. It rebuilds the span with
                   // the group covering the whole match, as group 0 does in the pattern.
                   each_element(d, "headerFooter", [&](const Span& m) {
                     fn(Span{m.begin, m.end, m.begin, m.end});
                   });
                 },
                 with({"headerFooter", "<headerFooter", "</headerFooter>", "headerFooters",
                       "<x:headerFooter", "</x:headerFooter>", "headerFooter:"})},
        EachCase{"header_footer_child",
                 "<(" + P + ")(odd|even|first)(Header|Footer)\\b[^>]*>(.*?)</\\1\\2\\3>",
                 RegexFlags::DOTALL, 4, each_header_footer_child,
                 with({"oddHeader", "evenFooter", "first", "Footer", "<oddHeader>", "</oddHeader>",
                       "<x:evenFooter", "</x:evenFooter>", "Headers"})},
        EachCase{
            "list_validation",
            "<(" + P + ")dataValidation\\b(?=[^>]*\\stype=\"list\")([^>]*)>(.*?)</" +
                "\\1dataValidation>",
            RegexFlags::DOTALL, 3, each_list_validation,
            with({"dataValidation", "<dataValidation", "</dataValidation>", " type=\"list\"",
                  "type=\"list\"", "<x:dataValidation", "</x:dataValidation>", "dataValidations"})},
        EachCase{"hyperlinks", "<(" + P + ")hyperlinks\\b(?:[^>]*/>|[^>]*>.*?</\\1hyperlinks>)",
                 RegexFlags::DOTALL, 0,
                 [](std::string_view d, const std::function<void(const Span&)>& fn) {
                   // The same adaptation as for headerFooter: the group is widened to the whole
                   // match.
                   each_element(d, "hyperlinks", [&](const Span& m) {
                     fn(Span{m.begin, m.end, m.begin, m.end});
                   });
                 },
                 with({"hyperlinks", "<hyperlinks", "</hyperlinks>", "<x:hyperlinks",
                       "</x:hyperlinks>", "<hyperlink "})},
        EachCase{"text_node", ">([^<]+)(?=<|$)", RegexFlags::NONE, 1, each_text_node,
                 with({"text", "\n"})},
        EachCase{"attribute", "\\s[\\w:.\\-]+=\"([^\"]*)\"", RegexFlags::NONE, 1, each_attribute,
                 with({"=\"", " a=\"", "v\"", "\t", "x:y"})},
        EachCase{"relationship", "<Relationship\\b[^>]*?Target=\"([^\"]*)\"[^>]*?/>",
                 RegexFlags::NONE, 1, each_relationship,
                 with({"<Relationship", "Relationships", " Target=\"", "Target=\"", "t\"",
                       " Type=\"/hyperlink\""})}),
    [](const ::testing::TestParamInfo<EachCase>& info) { return std::string(info.param.name); });

// Only the number of matches is compared here, so a case needs no group and the scanner takes no
// callback.
struct CountCase {
  const char* name;
  std::string pattern;
  std::size_t (*count)(std::string_view);
  std::vector<std::string> pieces;
};

void PrintTo(const CountCase& c, std::ostream* os) {
  *os << c.name;
}

class CountScanner : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountScanner, CountsTheMatchesOfItsPattern) {
  const CountCase& c = GetParam();
  const Regex re = Regex::bytes(c.pattern);
  std::mt19937 rng(17);
  for (int round = 0; round < kRounds; ++round) {
    const std::string data = fragment(rng, c.pieces);
    // find_all returns matches that do not overlap, so a tag with two hidden attributes counts
    // once, and the scanner must count the same way.
    ASSERT_EQ(c.count(data), re.find_all(data).size()) << "input: " << data;
  }
}

// The patterns fix what ends a name. "<ff" is no formula tag because a space, slash or ">" must
// follow the f, and "<comments" fails at \b. The hidden attribute needs white space before it, and
// a text run counts only as "t>" with no attributes.
INSTANTIATE_TEST_SUITE_P(
    Patterns, CountScanner,
    ::testing::Values(
        CountCase{"formula_tags", "<" + P + "f[\\s/>]", count_formula_tags,
                  with({"f", "<f", "<f>", "<x:f "})},
        CountCase{"hidden", "<" + P + "(?:row|col)\\b[^>]*\\shidden=\"(?:1|true)\"", count_hidden,
                  with({"row", "col", "<row", "<x:col", " hidden=\"1\"", " hidden=\"true\"",
                        "hidden=\"1\"", "rows", "1\"", "true\""})},
        CountCase{"hyperlink_tags", "<" + P + "hyperlink\\b", count_hyperlink_tags,
                  with({"hyperlink", "hyperlinks", "<hyperlink"})},
        CountCase{"caches", "<" + P + "(?:str|num|multiLvlStr)Cache\\b", count_caches,
                  with({"strCache", "numCache", "multiLvlStrCache", "Caches", "<c:numCache"})},
        CountCase{"comments", "<" + P + "(?:comment|threadedComment)\\b", count_comments,
                  with({"comment", "threadedComment", "comments", "commentList", "<comment"})},
        CountCase{"text_runs", "<" + P + "t>", count_text_runs, with({"t", "t>", "<a:t>", "<t"})}),
    [](const ::testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

TEST(Scanners, LastCellRefIsThatOfTheLastCellStartTag) {
  const Regex re =
      Regex::bytes("<(?:[A-Za-z_][\\w.-]*:)?c\\b[^>]*?\\br=\"([A-Z]{1,3}[0-9]{1,7})\"");
  // Several pieces must not yield a reference: "ABCD1" has four letters, "B12345678" has eight
  // digits, and in `ar="` there is no word boundary before the r. "<cc" is a different element.
  const std::vector<std::string> pieces =
      with({"c", "<c", "<x:c", " r=\"", "r=\"", "A1\"", "ABCD1\"", "B12345678\"", "ZZ9", "s=\"1\"",
            "<cc", "ar=\""});
  std::mt19937 rng(5);
  for (int round = 0; round < kRounds; ++round) {
    const std::string data = fragment(rng, pieces);
    const auto all = re.find_all(data);
    // The scanner returns an empty text when there is no match, so that is what the pattern's side
    // must give too.
    const std::string expected = all.empty() ? "" : std::string(all.back().group(1));
    ASSERT_EQ(std::string(last_cell_ref(data)), expected) << "input: " << data;
  }
}

TEST(Scanners, FirstMatchesAreThoseOfTheirPatterns) {
  // Two forms mark the end of the sheet data, the end tag and the empty element, and whichever
  // comes first in the input wins.
  const Regex end = Regex::bytes("</" + P + "sheetData>|<" + P + "sheetData\\s*/>");
  // Start and end tag each have their own P, so "<x:formula1>a</y:formula1>" is a match with the
  // text "a".
  const Regex formula1 =
      Regex::bytes("(<" + P + "formula1>)(.*?)(</" + P + "formula1>)", RegexFlags::DOTALL);
  const std::vector<std::string> pieces =
      with({"sheetData", "<sheetData", "</sheetData>", "<x:sheetData ", "formula1>", "<formula1>",
            "</formula1>", "<x:formula1>", "</y:formula1>"});
  std::mt19937 rng(11);
  for (int round = 0; round < kRounds; ++round) {
    const std::string data = fragment(rng, pieces);
    const auto e = end.search(data);
    const Span got_end = find_sheetdata_end(data);
    // A span that converts to false means no match, so presence is compared before any offsets
    // are.
    ASSERT_EQ(static_cast<bool>(got_end), e.has_value()) << "input: " << data;
    if (e) {
      ASSERT_EQ(std::make_pair(got_end.begin, got_end.end), std::make_pair(e->start(), e->end()));
    }
    const auto f = formula1.search(data);
    const Span got_f = find_formula1(data);
    ASSERT_EQ(static_cast<bool>(got_f), f.has_value()) << "input: " << data;
    if (f) {
      // For formula1 the inner text is compared, not the offsets.
      ASSERT_EQ(std::string(got_f.group(data)), std::string(f->group(2)));
    }
  }
}

// "begin end prefix name [attrs] [content]|-" for every whole element of the
// names, by the backtracking engine and by each_element_of.
std::vector<std::string> elements_by_regex(const std::string& data, const std::string& names) {
  // `names` is a piece of pattern, such as "[sndxmbe]". The attributes are matched lazily, so the
  // "/" of an empty element does not end up in group 3. The end tag must repeat both prefix and
  // name.
  const Regex re = Regex::bytes("<(" + P + ")(" + names + ")\\b([^>]*?)(/>|>(.*?)</\\1\\2>)",
                                RegexFlags::DOTALL);
  std::vector<std::string> out;
  for (const base::Match& m : re.find_all(data)) {
    // Group 5 takes part only in the long form. That separates "<d></d>", whose content prints as
    // "[]", from "<d/>", which prints "-".
    out.push_back(std::to_string(m.start()) + " " + std::to_string(m.end()) + " " +
                  std::string(m.group(1)) + " " + std::string(m.group(2)) + " [" +
                  std::string(m.group(3)) + "] " +
                  (m.matched(5) ? "[" + std::string(m.group(5)) + "]" : std::string("-")));
  }
  return out;
}

std::vector<std::string> elements_by_scanner(const std::string& data,
                                             std::initializer_list<std::string_view> names) {
  std::vector<std::string> out;
  // Must build exactly the text that elements_by_regex builds. For `<s v="a"/>` at the start of
  // the input both give begin 0, end 10, no prefix, name s, the attributes with their leading
  // space, and "-".
  each_element_of(data, names, [&](const Element& m) {
    out.push_back(std::to_string(m.begin) + " " + std::to_string(m.end) + " " +
                  std::string(m.prefix(data)) + " " + std::string(m.name(data)) + " [" +
                  std::string(m.attrs(data)) + "] " +
                  (m.empty ? std::string("-") : "[" + std::string(m.content(data)) + "]"));
  });
  return out;
}

TEST(Scanners, WholeElementsMatchThePattern) {
  // Fixed inputs for cases that chance would seldom build. "<s-x/>" counts as an s with the
  // attributes "-x", since a hyphen ends a word, but "<sx" does not count. A nested s of the same
  // name ends the outer one at the first "</s>". The b:s closed by "</a:s>" is no whole element
  // and is passed over.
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
    // The list and the character class must name the same elements, or the two sides would differ
    // for reasons unrelated to the scanner.
    EXPECT_EQ(elements_by_scanner(in, {"s", "n", "d", "x", "m", "b", "e"}),
              elements_by_regex(in, "[sndxmbe]"))
        << in;
  }
  // The x:cacheField is never closed under its own prefix, so the search must go on inside it and
  // still find the plain cacheField that follows.
  const std::string fields =
      "<cacheFields><cacheField name=\"a\" numFmtId=\"0\"><sharedItems/></cacheField>"
      "<cacheField name=\"b\"/><x:cacheField>open<cacheField>x</cacheField></cacheFields>";
  EXPECT_EQ(elements_by_scanner(fields, {"cacheField"}), elements_by_regex(fields, "cacheField"));
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx::residual_lex

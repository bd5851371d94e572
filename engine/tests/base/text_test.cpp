// The text primitives against tables that python3 produced on the build
// machine (tables/make_text_tables.py), plus the contracts Python cannot
// show: slices into the input, and ill-formed UTF-8 bytes carried through.
#include "morva/base/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "tests/support/files.hpp"

namespace morva::base {
namespace MORVA_TEST_FILE {

using nlohmann::json;

// Parses a table on its first use and keeps it for the rest of the run, so the tests that share a
// table pay for one parse. The returned reference stays valid while later tables are added,
// because std::map does not move its elements on insertion.
const json& load(const std::string& name) {
  static std::map<std::string, json> cache;
  auto it = cache.find(name);
  if (it == cache.end()) {
    std::ifstream in(morva::testing::test_dir("base") / "tables" / name);
    // Throwing here, before the emplace, leaves no empty entry in the cache: each test that needs
    // the table fails with its name instead of passing over no rows.
    if (!in) throw std::runtime_error("missing table " + name);
    it = cache.emplace(name, json::parse(in)).first;
  }
  return it->second;
}

const json& cases() {
  return load("text_cases_generated.json");
}
const json& props() {
  return load("text_properties_generated.json");
}

// Copies the slices into owned strings, so that a result and a table row have one type and
// EXPECT_EQ can compare and print them element by element. The views must still point into a
// living text when this runs.
std::vector<std::string> strings(const std::vector<std::string_view>& views) {
  return {views.begin(), views.end()};
}

// The table's side of the same comparison. get throws if an element is not a string, so a
// malformed row fails the test rather than comparing as something else.
std::vector<std::string> strings(const json& array) {
  return array.get<std::vector<std::string>>();
}

// Turns two hex digits into one byte: "e282" gives the bytes E2 82. The table spells ill-formed
// input this way because JSON text is itself Unicode and cannot hold such bytes directly. The loop
// condition i + 1 < size leaves out a lone last digit.
std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// Code points Python's Unicode version does not assign may be assigned by
// ICU's newer one; comparisons skip them.
class Unassigned {
 public:
  // Takes the ranges in table order, both ends inclusive. contains() searches them by bisection,
  // so the table must list them in ascending order and without overlap.
  Unassigned() {
    for (const auto& r : props()["unassigned"]) {
      ranges_.emplace_back(r[0].get<char32_t>(), r[1].get<char32_t>());
    }
  }
  // Pairing cp with the largest code point makes upper_bound land on the first range that starts
  // after cp, so the range before it is the only candidate. With ranges 10-20 and 30-40, 35 finds
  // 30-40 and is inside; 25 finds 10-20, whose end is too low. If the search stops at begin(),
  // every range starts above cp and there is no candidate to look at.
  bool contains(char32_t cp) const {
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), std::make_pair(cp, U'\U0010FFFF'));
    return it != ranges_.begin() && std::prev(it)->second >= cp && std::prev(it)->first <= cp;
  }

 private:
  std::vector<std::pair<char32_t, char32_t>> ranges_;
};

// Spreads inclusive [first, last] runs into one flag per code point, U+0000 to U+10FFFF, so a test
// can index it directly. What no run covers stays false, which lets the tests find characters the
// engine accepts wrongly as well as those it misses.
std::vector<bool> expand_runs(const json& runs) {
  std::vector<bool> set(0x110000, false);
  for (const auto& r : runs) {
    for (auto cp = r[0].get<std::size_t>(); cp <= r[1].get<std::size_t>(); ++cp) set[cp] = true;
  }
  return set;
}

TEST(TextTable, PythonVersionRecorded) {
  // The properties below were taken from this Unicode version.
  EXPECT_FALSE(props()["unicode"].get<std::string>().empty());
}

// isupper reads a string, while the property test calls a function of one code point; this and
// lower_one bridge the two by encoding the code point first.
bool upper_one(char32_t cp) {
  std::string s;
  append_utf8(s, cp);
  return isupper(s);
}
bool lower_one(char32_t cp) {
  std::string s;
  append_utf8(s, cp);
  return islower(s);
}

// Every code point, every class: the tables are the whole of Python's sets.
struct PropertyCase {
  // Names the set in the properties table, and also serves as the test's name suffix and in the
  // failure message.
  const char* key;
  // A plain function pointer, so the engine's own predicates and the two wrappers above fit alike.
  bool (*fn)(char32_t);
};

class CodePointProperty : public ::testing::TestWithParam<PropertyCase> {};

// Gathers the mismatches instead of stopping at the first, so that known version differences can
// be taken out before the verdict and the message can give the count.
TEST_P(CodePointProperty, MatchesPythonForEveryAssignedCodePoint) {
  // The body runs once for each property; being static, the ranges are read from the table only
  // the first time.
  static const Unassigned unassigned;
  const PropertyCase& pc = GetParam();
  std::vector<bool> expected = expand_runs(props()[pc.key]);
  std::vector<char32_t> wrong;
  for (char32_t cp = 0; cp < 0x110000; ++cp) {
    // Surrogates have no UTF-8 form, so the properties that go through a string could not be asked
    // about them.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    if (unassigned.contains(cp)) continue;
    if (pc.fn(cp) != expected[cp]) wrong.push_back(cp);
  }
  if (std::string(pc.key) == "islower") {
    // Unicode 15 (ICU) gave these modifier letters Other_Lowercase; Python's
    // Unicode 14 tables do not have it yet. A version difference, not a rule.
    const std::vector<char32_t> newer = {0x10FC, 0xA7F2, 0xA7F3, 0xA7F4, 0xAB69};
    // Only these five are forgiven, and only for islower; another code point that differs still
    // fails. Once both sides agree on one of them it is not in the list, and nothing needs to
    // change here.
    std::erase_if(wrong, [&newer](char32_t cp) {
      return std::find(newer.begin(), newer.end(), cp) != newer.end();
    });
  }
  // The loop runs upwards, so the first entry is the lowest code point that differs.
  EXPECT_TRUE(wrong.empty()) << pc.key << " differs at " << wrong.size() << " code points, first U+"
                             << std::hex << (wrong.empty() ? 0u : static_cast<unsigned>(wrong[0]));
}

// The last argument names each test after its key. GoogleTest wants such names unique and free of
// spaces and punctuation, which a new key must respect.
INSTANTIATE_TEST_SUITE_P(
    All, CodePointProperty,
    ::testing::Values(PropertyCase{"isspace", is_space}, PropertyCase{"isalpha", is_alpha},
                      PropertyCase{"isdecimal", is_decimal}, PropertyCase{"isdigit", is_digit},
                      PropertyCase{"isnumeric", is_numeric}, PropertyCase{"isalnum", is_alnum},
                      PropertyCase{"linebreak", is_line_break}, PropertyCase{"isupper", upper_one},
                      PropertyCase{"islower", lower_one}),
    [](const auto& info) { return std::string(info.param.key); });

TEST(CodePointProperty, WhitespaceAndLineBreakSetsAreExact) {
  // No tolerance here: these sets are small and the engine's trimming rests on them.
  std::vector<bool> space = expand_runs(props()["isspace"]);
  std::vector<bool> lines = expand_runs(props()["linebreak"]);
  // Unlike the test above, this one skips neither unassigned code points nor surrogates: the
  // predicates take the code point itself, with no encoding in between. ASSERT stops at the first
  // difference, where EXPECT could print up to a million lines.
  for (char32_t cp = 0; cp < 0x110000; ++cp) {
    ASSERT_EQ(is_space(cp), space[cp]) << "U+" << std::hex << static_cast<unsigned>(cp);
    ASSERT_EQ(is_line_break(cp), lines[cp]) << "U+" << std::hex << static_cast<unsigned>(cp);
  }
}

// Shows how the number classes nest: '٣' is a decimal, '²' is a digit but no decimal, '½' is
// numeric only. U+180E and U+200B look like blanks yet do not count as white space, while the
// control characters U+001C and U+001F do.
TEST(CodePointProperty, PinnedExamples) {
  EXPECT_TRUE(is_space(U'\u0085'));
  EXPECT_TRUE(is_space(U'\u001C'));
  EXPECT_TRUE(is_space(U'\u001F'));
  EXPECT_FALSE(is_space(U'\u180E'));
  EXPECT_FALSE(is_space(U'\u200B'));
  EXPECT_TRUE(is_digit(U'²'));
  EXPECT_FALSE(is_decimal(U'²'));
  EXPECT_TRUE(is_numeric(U'½'));
  EXPECT_FALSE(is_digit(U'½'));
  EXPECT_TRUE(is_alnum(U'²'));
  EXPECT_TRUE(is_alnum(U'Ⅻ'));
  EXPECT_TRUE(is_decimal(U'٣'));
  EXPECT_FALSE(is_alnum(kReplacementChar));
}

// Each row is a run of code points, first and last inclusive, with the two-letter category they
// share.
TEST(CodePointProperty, GeneralCategoryMatchesPython) {
  static const Unassigned unassigned;
  std::size_t wrong = 0;
  char32_t first = 0;
  for (const auto& r : props()["category"]) {
    std::string cat = r[2];
    for (auto cp = r[0].get<char32_t>(); cp <= r[1].get<char32_t>(); ++cp) {
      // Rows Python calls unassigned are skipped, as a newer Unicode version may have filled them;
      // the pinned U+0378 below is what checks the "Cn" answer.
      if (cat == "Cn" || unassigned.contains(cp)) continue;
      // wrong++ is reached only on a mismatch, and it is 0 only the first time, so `first` keeps
      // the lowest code point while the count goes on.
      if (general_category(cp) != cat && wrong++ == 0) first = cp;
    }
  }
  EXPECT_EQ(wrong, 0u) << "first at U+" << std::hex << static_cast<unsigned>(first);
  EXPECT_EQ(general_category(U'a'), "Ll");
  EXPECT_EQ(general_category(U'٣'), "Nd");
  EXPECT_EQ(general_category(U'\u0378'), "Cn");
}

TEST(CodePointProperty, CombiningClassMatchesPython) {
  static const Unassigned unassigned;
  std::map<char32_t, int> expected;
  // The table need list only the marks with a class of their own; a code point without a row is
  // expected to have class 0, as the pinned 'e' does.
  for (const auto& row : props()["combining"]) expected[row[0].get<char32_t>()] = row[1];
  std::size_t wrong = 0;
  for (char32_t cp = 0; cp < 0x110000; ++cp) {
    if (unassigned.contains(cp)) continue;
    auto it = expected.find(cp);
    if (combining_class(cp) != (it == expected.end() ? 0 : it->second)) ++wrong;
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(combining_class(U'\u0301'), 230);
  EXPECT_EQ(combining_class(U'e'), 0);
}

// Simple folding gives one code point for one, so 'ß' and 'ﬁ' stay as they are where casefold
// makes "ss" and "fi" of them, and 'İ' stays because its full folding needs two. Letters with a
// single counterpart still meet: 'Σ' and 'ς' both give 'σ', 'Ǆ' and 'ǅ' both give 'ǆ'.
TEST(CodePointProperty, SimpleCaseFoldingIsOneToOne) {
  struct Case {
    char32_t in, out;
  } cases[] = {{U'A', U'a'}, {U'ß', U'ß'},     {U'ẞ', U'ß'}, {U'\u212A', U'k'},
               {U'Σ', U'σ'}, {U'ς', U'σ'},     {U'İ', U'İ'}, {U'ı', U'ı'},
               {U'ﬁ', U'ﬁ'}, {U'Ǆ', U'ǆ'},     {U'ǅ', U'ǆ'}, {U'\U00010400', U'\U00010428'},
               {U'١', U'١'}, {U'\u1E9E', U'ß'}};
  for (const Case& c : cases) {
    EXPECT_EQ(simple_casefold(c.in), c.out) << std::hex << static_cast<unsigned>(c.in);
  }
  // The string form folds each code point without regard to its place, so the last sigma of a word
  // becomes 'σ', not 'ς'.
  EXPECT_EQ(simple_casefold("Straße ẞ ΣΑΣ"), "straße ß σασ");
  // Text comes back as valid UTF-8: the stray byte FF is written as U+FFFD, three bytes for one.
  EXPECT_EQ(simple_casefold("A\xFF"), "a\xEF\xBF\xBD");
}

TEST(CodePointProperty, DigitValuesMatchPython) {
  // For a decimal digit both functions must give the same value.
  for (const auto& row : props()["decimal_value"]) {
    char32_t cp = row[0];
    EXPECT_EQ(decimal_value(cp), row[1].get<int>()) << std::hex << static_cast<unsigned>(cp);
    EXPECT_EQ(digit_value(cp), row[1].get<int>());
  }
  // These rows are digits without a decimal value, such as '²': decimal_value answers -1, its sign
  // for "none", while digit_value gives the number.
  for (const auto& row : props()["digit_value"]) {
    char32_t cp = row[0];
    EXPECT_EQ(decimal_value(cp), -1);
    EXPECT_EQ(digit_value(cp), row[1].get<int>()) << std::hex << static_cast<unsigned>(cp);
  }
  EXPECT_EQ(decimal_value(U'7'), 7);
  EXPECT_EQ(decimal_value(U'²'), -1);
  EXPECT_EQ(digit_value(U'²'), 2);
  EXPECT_EQ(digit_value(U'½'), -1);
  EXPECT_EQ(decimal_value(U'x'), -1);
}

// Full case mappings of every code point (one at a time, so no context such
// as a final sigma applies), and a sample of NFKD decompositions.
TEST(TextTable, CaseMapsOfEveryCodePointMatchPython) {
  static const Unassigned unassigned;
  const json& maps = load("text_case_maps_generated.json");
  struct Fn {
    const char* key;
    std::string (*fn)(std::string_view);
  };
  // The four mappings share one signature, so one loop checks them all against the table section
  // named by their key.
  for (const Fn& f : {Fn{"casefold", casefold}, Fn{"upper", upper}, Fn{"lower", lower},
                      Fn{"capitalize", capitalize}}) {
    std::map<char32_t, std::string> expected;
    for (const auto& row : maps[f.key]) expected[row[0].get<char32_t>()] = row[1];
    std::size_t wrong = 0;
    char32_t first = 0;
    for (char32_t cp = 0; cp < 0x110000; ++cp) {
      // Surrogates are left out because append_utf8 could not give the functions a string that
      // holds one.
      if ((cp >= 0xD800 && cp <= 0xDFFF) || unassigned.contains(cp)) continue;
      std::string one;
      append_utf8(one, cp);
      auto it = expected.find(cp);
      // A code point without a row is expected to map to itself, so characters without case are
      // checked too: a mapping that changes one of them counts as wrong.
      const std::string& want = it == expected.end() ? one : it->second;
      if (f.fn(one) != want && wrong++ == 0) first = cp;
    }
    EXPECT_EQ(wrong, 0u) << f.key << " first differs at U+" << std::hex
                         << static_cast<unsigned>(first);
  }
  for (const auto& row : maps["nfkd_sample"]) {
    std::string one;
    append_utf8(one, row[0].get<char32_t>());
    EXPECT_EQ(nfkd(one), row[1].get<std::string>()) << std::hex << row[0].get<unsigned>();
  }
}

// Every string function on every table text.
TEST(TextTable, StringFunctionsMatchPython) {
  for (const auto& c : cases()["texts"]) {
    const std::string text = c["text"];
    // The trace gives the text's place in the table, not the text, which may hold unprintable
    // characters. The subtraction works because the JSON library keeps an array's elements side by
    // side in a vector.
    SCOPED_TRACE("text #" + std::to_string(&c - &cases()["texts"][0]));
    EXPECT_EQ(cp_length(text), c["len"].get<std::size_t>());
    EXPECT_EQ(decode_utf8(text).size(), c["len"].get<std::size_t>());
    // Decoding and encoding again must lose nothing, which holds only because the table's texts
    // are valid UTF-8; the ill-formed ones have a test of their own.
    EXPECT_EQ(encode_utf8(decode_utf8(text)), text);
    EXPECT_TRUE(is_valid_utf8(text));
    EXPECT_EQ(strings(split(text)), strings(c["split"]));
    // The limit counts cuts, not pieces: with 1, the text gives at most two pieces and the second
    // keeps its inner white space.
    EXPECT_EQ(strings(split(text, 1)), strings(c["split1"]));
    EXPECT_EQ(strip(text), c["strip"].get<std::string>());
    EXPECT_EQ(lstrip(text), c["lstrip"].get<std::string>());
    EXPECT_EQ(rstrip(text), c["rstrip"].get<std::string>());
    EXPECT_EQ(strings(splitlines(text)), strings(c["splitlines"]));
    EXPECT_EQ(strings(splitlines(text, true)), strings(c["splitlines_keep"]));
    EXPECT_EQ(casefold(text), c["casefold"].get<std::string>());
    EXPECT_EQ(upper(text), c["upper"].get<std::string>());
    EXPECT_EQ(lower(text), c["lower"].get<std::string>());
    EXPECT_EQ(nfkd(text), c["nfkd"].get<std::string>());
    EXPECT_EQ(nfc(text), c["nfc"].get<std::string>());
    // The combined function has to equal its two steps done in turn, here casefold over Python's
    // own NFC result.
    EXPECT_EQ(nfc_casefold(text), casefold(c["nfc"].get<std::string>()));
    // The quick read of the spacing never takes a text that the fold of its
    // white space would change.
    if (singly_spaced(text)) {
      // Only this direction is checked. A false answer is allowed for a text that is in fact
      // singly spaced, as it only sends the caller the slower way.
      EXPECT_EQ(join(split(text), " "), text);
    }
    EXPECT_EQ(isspace(text), c["isspace"].get<bool>());
    EXPECT_EQ(isalpha(text), c["isalpha"].get<bool>());
    EXPECT_EQ(isdecimal(text), c["isdecimal"].get<bool>());
    EXPECT_EQ(isdigit(text), c["isdigit"].get<bool>());
    EXPECT_EQ(isnumeric(text), c["isnumeric"].get<bool>());
    EXPECT_EQ(isalnum(text), c["isalnum"].get<bool>());
    EXPECT_EQ(isascii(text), c["isascii"].get<bool>());
    EXPECT_EQ(isupper(text), c["isupper"].get<bool>());
    EXPECT_EQ(islower(text), c["islower"].get<bool>());
    EXPECT_EQ(capitalize(text), c["capitalize"].get<std::string>());
  }
}

// Normalising piece by piece between the boundaries gives the whole text's
// NFC, including texts whose pieces compose across code points (a combining
// accent, Hangul jamo).
TEST(TextTable, NfcPiecesBetweenBoundariesJoinToTheWholeNfc) {
  EXPECT_TRUE(nfc_boundary_before(U'a'));
  EXPECT_FALSE(nfc_boundary_before(U'\u0301'));  // combining acute joins the letter before
  EXPECT_FALSE(nfc_boundary_before(U'\u1161'));  // a Hangul vowel joins the leading consonant
  // Each needs composing across code points: the jamo of the second text join into one syllable,
  // and the third's 'A' takes a ring and then an acute. The table's texts are added after them.
  std::vector<std::string> texts = {"e\u0301 a\u0308b", "\u1100\u1161\u11a8x", "A\u030a\u0301"};
  for (const auto& c : cases()["texts"]) texts.push_back(c["text"]);
  for (const auto& text : texts) {
    std::string pieces, piece;
    for (std::size_t pos = 0; pos < text.size();) {
      const auto step = decode_utf8_at(text, pos);
      // A boundary at the very start has nothing before it to normalise, hence the check for an
      // empty piece.
      if (nfc_boundary_before(step.cp) && !piece.empty()) {
        pieces += nfc(piece);
        piece.clear();
      }
      piece.append(text, pos, step.length);
      pos += step.length;
    }
    // No boundary follows the last piece, so it has to be added here or the end of the text would
    // be missing.
    pieces += nfc(piece);
    EXPECT_EQ(pieces, nfc(text));
  }
}

TEST(TextTable, SplitOnSeparatorMatchesPython) {
  for (const auto& c : cases()["sep_split"]) {
    const std::string text = c["text"], sep = c["sep"];
    int maxsplit = c["maxsplit"];
    // With a limit the two differ in the side they cut from: "a,b,c" with one cut gives "a" and
    // "b,c" from split, "a,b" and "c" from rsplit.
    EXPECT_EQ(strings(split(text, sep, maxsplit)), strings(c["split"])) << text << "|" << sep;
    EXPECT_EQ(strings(rsplit(text, sep, maxsplit)), strings(c["rsplit"])) << text << "|" << sep;
  }
  // An empty separator has no place to cut and is refused with an exception, as Python does with
  // ValueError.
  EXPECT_THROW(split("abc", ""), std::invalid_argument);
  EXPECT_THROW(rsplit("abc", ""), std::invalid_argument);
}

TEST(TextTable, SplitOnWhitespaceWithLimitMatchesPython) {
  for (const auto& c : cases()["ws_split"]) {
    const std::string text = c["text"];
    EXPECT_EQ(strings(split(text, c["maxsplit"].get<int>())), strings(c["split"]))
        << text << " maxsplit " << c["maxsplit"];
  }
}

// The second argument is a set of characters, not a prefix or suffix: stripping "xy" from "yxaby"
// leaves "ab".
TEST(TextTable, StripCharsMatchesPython) {
  for (const auto& c : cases()["strip_chars"]) {
    const std::string text = c["text"], chars = c["chars"];
    EXPECT_EQ(strip(text, chars), c["strip"].get<std::string>()) << text << "|" << chars;
    EXPECT_EQ(lstrip(text, chars), c["lstrip"].get<std::string>()) << text << "|" << chars;
    EXPECT_EQ(rstrip(text, chars), c["rstrip"].get<std::string>()) << text << "|" << chars;
  }
}

TEST(TextTable, ReplaceAndJoinMatchPython) {
  for (const auto& c : cases()["replace"]) {
    const std::string text = c["text"], old = c["old"], with = c["new"];
    EXPECT_EQ(replace(text, old, with, c["count"].get<int>()), c["result"].get<std::string>())
        << text << "|" << old << "|" << c["count"];
  }
  for (const auto& c : cases()["join_split"]) {
    // Splitting on white space and joining with " " folds each run to one space and drops it at
    // both ends.
    EXPECT_EQ(join(split(c["text"].get<std::string>()), " "), c["result"].get<std::string>());
  }
  // An empty pattern matches around every character, so "-" goes before each one and at the end;
  // the byte FF counts as one character and keeps its raw value. The literal is cut in two because
  // 'b' is a hex digit and would be read as part of \xFF.
  EXPECT_EQ(replace("a\xFF"
                    "b",
                    "", "-"),
            "-a-\xFF-b-");
}

// The cases the engine's rules name explicitly, readable without the table.
TEST(TextPinned, CaseMappingAndClasses) {
  EXPECT_EQ(casefold("ß"), "ss");
  // One code point becomes two, 'i' and the combining dot above U+0307, so folding can change the
  // number of characters.
  EXPECT_EQ(casefold("İ"), "i\xCC\x87");
  EXPECT_EQ(casefold("ﬁ"), "fi");
  EXPECT_EQ(upper("ß"), "SS");
  EXPECT_EQ(lower("ΟΔΟΣ"), "οδος");  // final sigma
  // U+0085 and U+001F are white space here, although C's isspace does not count them in its
  // default locale.
  EXPECT_EQ(strip("\u0085\u001Fx\u001F\u0085"), "x");
  EXPECT_TRUE(isdigit("²"));
  EXPECT_FALSE(isdecimal("²"));
  EXPECT_TRUE(isnumeric("½"));
  EXPECT_TRUE(isalnum("²"));
  EXPECT_TRUE(isalnum("Ⅻ"));
  // An empty text has no character that fails the test, yet the answer is false, as in Python.
  EXPECT_FALSE(isalnum(""));
  EXPECT_FALSE(isdigit(""));
  EXPECT_EQ(nfkd("ﬁ²"), "fi2");
  // Counts code points, not bytes: this text takes 1 + 4 + 2 = 7 bytes.
  EXPECT_EQ(cp_length("a😀é"), 3u);
}

TEST(TextPinned, SplitlinesOnEachBoundary) {
  // "\r\n" must count as one boundary; read as two, it would put an empty line between "a" and
  // "b". The last three are U+0085, U+2028 and U+2029 in UTF-8.
  const char* boundaries[] = {"\n",   "\r",   "\r\n",     "\v",           "\f",          "\x1c",
                              "\x1d", "\x1e", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};
  for (const char* b : boundaries) {
    std::string first = std::string("a").append(b);
    std::string text = first + "b";
    EXPECT_EQ(strings(splitlines(text)), (std::vector<std::string>{"a", "b"})) << text;
    EXPECT_EQ(strings(splitlines(text, true)), (std::vector<std::string>{first, "b"}));
  }
  // \x1f is white space but not a line boundary.
  EXPECT_EQ(splitlines("a\x1f"
                       "b")
                .size(),
            1u);
}

// The results point into `text` and hold no bytes of their own, so they are valid only as long as
// it lives and stays unchanged. In "  one two  " the first letter is at offset 2 and "two" begins
// at 6.
TEST(TextPinned, ResultsAreSlicesOfTheInput) {
  std::string text = "  one two  ";
  std::string_view s = strip(text);
  EXPECT_EQ(s.data(), text.data() + 2);
  auto parts = split(text);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[1].data(), text.data() + 6);
}

TEST(Utf8, EncodeRefusesSurrogatesAndOutOfRange) {
  // The surrogate and the value past U+10FFFF each become one U+FFFD (EF BF BD), so the output is
  // valid UTF-8 and no exception is thrown.
  EXPECT_EQ(encode_utf8(std::u32string{U'a', 0xD800, 0x110000}), "a\xEF\xBF\xBD\xEF\xBF\xBD");
  std::string s;
  append_utf8(s, U'\U0001F600');
  EXPECT_EQ(s, "\xF0\x9F\x98\x80");
}

// Ill-formed UTF-8: each maximal ill-formed subsequence reads as U+FFFD
// exactly as Python's "replace" decoding does; slices keep the raw bytes.
TEST(Utf8, IllFormedInputMatchesPythonReplaceDecoding) {
  for (const auto& c : cases()["ill_formed"]) {
    const std::string raw = from_hex(c["hex"]);
    SCOPED_TRACE(c["hex"].get<std::string>());
    const std::string decoded = c["decoded"];
    EXPECT_EQ(sanitize_utf8(raw), decoded);
    EXPECT_EQ(encode_utf8(decode_utf8(raw)), decoded);
    EXPECT_EQ(cp_length(raw), c["len"].get<std::size_t>());
    // The text is valid exactly when the replacing decoder changes nothing. A U+FFFD properly
    // encoded in the input comes through unchanged, so it does not make a text invalid.
    EXPECT_EQ(is_valid_utf8(raw), raw == decoded);
    std::vector<std::string> pieces;
    // The pieces still carry the raw bytes; they are sanitized only here, to compare them with
    // what Python split after decoding.
    for (std::string_view p : split(raw)) pieces.push_back(sanitize_utf8(p));
    EXPECT_EQ(pieces, strings(c["split"]));
    EXPECT_EQ(sanitize_utf8(strip(raw)), c["strip"].get<std::string>());
    pieces.clear();
    for (std::string_view p : splitlines(raw, true)) pieces.push_back(sanitize_utf8(p));
    EXPECT_EQ(pieces, strings(c["splitlines_keep"]));
    EXPECT_EQ(casefold(raw), c["casefold"].get<std::string>());
    EXPECT_EQ(upper(raw), c["upper"].get<std::string>());
    EXPECT_EQ(nfkd(raw), c["nfkd"].get<std::string>());
    EXPECT_EQ(isalnum(raw), c["isalnum"].get<bool>());
    EXPECT_EQ(isspace(raw), c["isspace"].get<bool>());
  }
}

// Bad bytes are neither white space nor cut points: strip and split return them as they were.
TEST(Utf8, IllFormedBytesSurviveSlicing) {
  std::string raw = " \xFF\xFE x\x80 ";
  EXPECT_EQ(strip(raw), "\xFF\xFE x\x80");
  EXPECT_EQ(strings(split(raw)), (std::vector<std::string>{"\xFF\xFE", "x\x80"}));
  // Listing U+FFFD among the characters to strip strips bad bytes too.
  EXPECT_EQ(strip("\xFF"
                  "a\xC3",
                  "\xEF\xBF\xBD"),
            "a");
  // E2 80 is the start of a three-byte sequence, so both bytes read as one U+FFFD and go together.
  EXPECT_EQ(rstrip("a\xE2\x80", "\xEF\xBF\xBD"), "a");
  // A truncated sequence at the end never reads past the buffer.
  std::string truncated = "ab\xF0\x9F";
  // The view ends after F0, which counts as one character beside 'a' and 'b'.
  EXPECT_EQ(cp_length(std::string_view(truncated).substr(0, 3)), 3u);
  EXPECT_EQ(rstrip(truncated), truncated);
  // A position equal to the size is already outside: there is no character to decode, so loops
  // must stop before it.
  EXPECT_THROW(decode_utf8_at("ab", 2), std::out_of_range);
  // E2 82 lacks its third byte, and 'x' cannot supply it. The step covers the two bytes only, so
  // the next one begins at 'x' and no good character is swallowed.
  Utf8Step step = decode_utf8_at(
      "\xE2\x82"
      "x",
      0);
  EXPECT_EQ(step.cp, kReplacementChar);
  EXPECT_EQ(step.length, 2u);
}

// Random byte strings, biased towards the bytes that make UTF-8 interesting:
// every function must hold its invariants and stay inside the buffer.
TEST(Utf8, RandomBytesKeepInvariants) {
  // The fixed seed gives the same strings on each run, so a failure can be repeated.
  std::mt19937 rng(20240611);
  // Mixes white space, continuation bytes, lead bytes of two, three and four-byte sequences, and
  // F5 and FF, which occur in no valid text. C2 followed by 85 or A0 even forms white space beyond
  // ASCII.
  const unsigned char alphabet[] = {'a',  ' ',  '\n', '\r', 0x1C, 0x80, 0x85, 0xA0, 0xBF, 0xC2,
                                    0xC3, 0xDF, 0xE0, 0xE2, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  for (int round = 0; round < 3000; ++round) {
    // Lengths run from 0 to 23, so empty input is covered, and no string can have enough pieces to
    // reach the limit of 1000 used below.
    std::string raw(rng() % 24, '\0');
    for (char& c : raw) c = static_cast<char>(alphabet[rng() % sizeof alphabet]);
    const std::string clean = sanitize_utf8(raw);
    ASSERT_TRUE(is_valid_utf8(clean));
    ASSERT_EQ(encode_utf8(decode_utf8(raw)), clean);
    ASSERT_EQ(cp_length(raw), cp_length(clean));
    std::string joined;
    for (std::string_view line : splitlines(raw, true)) joined.append(line);
    // With the line ends kept, the lines put together must give back every byte, bad ones
    // included.
    ASSERT_EQ(joined, raw);
    std::string_view stripped = strip(raw);
    // Checks the slice's place, not just its content: it must begin and end within the raw string.
    ASSERT_GE(stripped.data(), raw.data());
    ASSERT_LE(stripped.data() + stripped.size(), raw.data() + raw.size());
    // Stripping first or sanitizing first must come to the same, as a bad byte and the U+FFFD that
    // replaces it are both no white space.
    ASSERT_EQ(sanitize_utf8(stripped), std::string(strip(clean)));
    std::vector<std::string> pieces;
    for (std::string_view p : split(raw)) pieces.push_back(sanitize_utf8(p));
    ASSERT_EQ(pieces, strings(split(clean)));
    // A limit past the pieces' count splits the long way: both ways agree.
    ASSERT_EQ(strings(split(raw)), strings(split(raw, 1000)));
    ASSERT_EQ(casefold(raw), casefold(clean));
    ASSERT_EQ(upper(raw), upper(clean));
    ASSERT_EQ(nfkd(raw), nfkd(clean));
    ASSERT_EQ(isalnum(raw), isalnum(clean));
  }
}

// Member names and format codes fold only A-Z: the Kelvin sign and other
// letters outside ASCII keep their bytes, so "K" and U+212A never meet.
// The quick read stops at the first byte of every white space beyond ASCII,
// so none of them is missed, and reads accents and other letters through.
TEST(TextPinned, SinglySpacedTextsHoldOnlySingleAsciiSpaces) {
  for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
    if (!is_space(cp)) continue;
    const auto first = static_cast<unsigned char>(encode_utf8(std::u32string(1, cp))[0]);
    // C2 leads U+0085 and U+00A0; E1 to E3 lead U+1000 to U+3FFF, where the other wide spaces lie.
    // A space with another first byte would slip past the quick read, and this fails if is_space
    // ever gains one.
    EXPECT_TRUE(first == 0xC2 || (first >= 0xE1 && first <= 0xE3))
        << std::hex << static_cast<std::uint32_t>(cp);
  }
  struct Case {
    const char* text;
    // The answer expected from the quick read, which may be false for a text that is singly
    // spaced.
    bool single;
  };
  const Case cases[] = {
      {"", true},
      {"Anna Rossi", true},
      {"J\xc3\xb6rg M\xc3\xbcller 17", true},
      {"\xce\x91\xce\xb8\xce\xae\xce\xbd\xce\xb1 \xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0",
       true},
      {" Anna", false},
      {"Anna ", false},
      {"Anna  Rossi", false},
      {"Anna\tRossi", false},
      {"Anna\x1fRossi", false},
      {"Anna\xc2\xa0Rossi", false},
      {"Anna\xe2\x80\xafRossi", false},
      {"Anna\xe3\x80\x80Rossi", false},
      // Not white space, yet read the long way: the answer stays safe.
      {"\xc2\xa9 Rossi", false},
  };
  for (const auto& c : cases) EXPECT_EQ(singly_spaced(c.text), c.single) << c.text;
}

TEST(AsciiLower, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lower("XL/Worksheets/Sheet1.XML"), "xl/worksheets/sheet1.xml");
  // The Kelvin sign (E2 84 AA) and 'Ä' (C3 84) keep their bytes and only 'Z' changes, whereas
  // simple_casefold turns the Kelvin sign into 'k'.
  EXPECT_EQ(ascii_lower("\xE2\x84\xAA\xC3\x84Z"), "\xE2\x84\xAA\xC3\x84z");
  EXPECT_EQ(ascii_lower(""), "");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::base

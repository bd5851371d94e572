// The regex wrapper against Python's re module: tables produced by python3 on
// the build machine (tables/make_text_tables.py), plus the contracts Python
// cannot show (byte offsets, ill-formed UTF-8, threads).
#include "morva/base/regex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "morva/base/text.hpp"
#include "tests/support/files.hpp"

namespace morva::base {
namespace MORVA_TEST_FILE {

using nlohmann::json;

// The file is read and parsed on the first call and the result kept for all later ones. A missing
// file throws with a clear message instead of letting the parser fail on an empty stream.
const json& table() {
  static const json t = [] {
    std::ifstream in(morva::testing::test_dir("base") / "tables/regex_cases_generated.json");
    if (!in) throw std::runtime_error("missing regex table");
    return json::parse(in);
  }();
  return t;
}

// Combines the flags named in a table row; an empty list gives NONE, and a name other than these
// four adds nothing.
RegexFlags flags_of(const json& names) {
  RegexFlags flags = RegexFlags::NONE;
  for (const auto& n : names) {
    if (n == "IGNORECASE") flags = flags | RegexFlags::IGNORECASE;
    if (n == "MULTILINE") flags = flags | RegexFlags::MULTILINE;
    if (n == "DOTALL") flags = flags | RegexFlags::DOTALL;
    if (n == "VERBOSE") flags = flags | RegexFlags::VERBOSE;
  }
  return flags;
}

// A match as the table writes it: null, or {"span": [start, end] in bytes,
// "groups": [text or null, ...]}.
json describe(const std::optional<Match>& m) {
  if (!m) return nullptr;
  json groups = json::array();
  for (std::size_t g = 1; g <= m->group_count(); ++g) {
    // group() gives "" both for a group that matched nothing and for one that took no part, so
    // matched() decides between a text and null, as Python's None does.
    if (m->matched(g)) {
      groups.push_back(std::string(m->group(g)));
    } else {
      groups.push_back(nullptr);
    }
  }
  return {{"span", {m->start(), m->end()}}, {"groups", groups}};
}

// Turns the views into owned strings, so that they compare with the vector<string> read from the
// table.
std::vector<std::string> strings(const std::vector<std::string_view>& views) {
  return {views.begin(), views.end()};
}

// Each row runs one text through every operation. The boolean shortcuts have no columns of their
// own: they must agree with whether the matching search, match or fullmatch column is null. The
// sub1 and split1 columns hold the results with a limit of one.
TEST(RegexTable, EveryOperationMatchesPython) {
  for (const auto& c : table()["cases"]) {
    const std::string pattern = c["pattern"], templ = c["template"];
    SCOPED_TRACE("pattern " + pattern);
    const Regex re(pattern, flags_of(c["flags"]));
    for (const auto& row : c["rows"]) {
      const std::string text = row["text"];
      SCOPED_TRACE("text " + text);
      EXPECT_EQ(describe(re.search(text)), row["search"]);
      EXPECT_EQ(describe(re.match(text)), row["match"]);
      EXPECT_EQ(describe(re.full_match(text)), row["fullmatch"]);
      EXPECT_EQ(re.found_in(text), !row["search"].is_null());
      EXPECT_EQ(re.matches_start(text), !row["match"].is_null());
      EXPECT_EQ(re.matches_fully(text), !row["fullmatch"].is_null());
      json spans = json::array();
      for (const Match& m : re.find_all(text)) spans.push_back({m.start(), m.end()});
      EXPECT_EQ(spans, row["finditer"]);
      EXPECT_EQ(re.sub(text, templ), row["sub"].get<std::string>());
      EXPECT_EQ(re.sub(text, templ, 1), row["sub1"].get<std::string>());
      EXPECT_EQ(strings(re.split(text)), row["split"].get<std::vector<std::string>>());
      EXPECT_EQ(strings(re.split(text, 1)), row["split1"].get<std::vector<std::string>>());
    }
  }
}

// Byte patterns can cut a character in half, and such pieces are not valid UTF-8 and so do not fit
// in JSON strings; the table holds them as hexadecimal.
std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    // Where char is signed, a byte such as 0xE9 would be negative and index before the digits;
    // unsigned, it gives "e9".
    auto b = static_cast<unsigned char>(c);
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(RegexTable, BytePatternsMatchPython) {
  for (const auto& c : table()["bytes"]) {
    const std::string pattern = c["pattern"], templ = c["template"];
    SCOPED_TRACE("pattern " + pattern);
    const Regex re = Regex::bytes(pattern, flags_of(c["flags"]));
    for (const auto& row : c["rows"]) {
      const std::string text = row["text"];
      // The same shape as describe(), with the group texts in hexadecimal.
      auto as_hex = [](const std::optional<Match>& m) -> json {
        if (!m) return nullptr;
        json groups = json::array();
        for (std::size_t g = 1; g <= m->group_count(); ++g) {
          groups.push_back(m->matched(g) ? json(hex(m->group(g))) : json(nullptr));
        }
        return {{"span", {m->start(), m->end()}}, {"groups", groups}};
      };
      EXPECT_EQ(as_hex(re.search(text)), row["search"]);
      EXPECT_EQ(as_hex(re.full_match(text)), row["fullmatch"]);
      json spans = json::array();
      for (const Match& m : re.find_all(text)) spans.push_back({m.start(), m.end()});
      EXPECT_EQ(spans, row["finditer"]);
      EXPECT_EQ(hex(re.sub(text, templ)), row["sub"].get<std::string>());
      std::vector<std::string> pieces;
      for (std::string_view piece : re.split(text)) pieces.push_back(hex(piece));
      EXPECT_EQ(pieces, row["split"].get<std::vector<std::string>>());
    }
  }
}

// \w, \s and \d (and their complements) over every code point Python's
// Unicode version assigns, against Python's own sets.
TEST(RegexTable, ClassesCoverExactlyPythonsSets) {
  std::ifstream in(morva::testing::test_dir("base") / "tables/text_properties_generated.json");
  ASSERT_TRUE(in);
  const json props = json::parse(in);
  // Turns a list of [first, last] runs, both ends included, into one flag per code point.
  auto expand = [](const json& runs) {
    std::vector<bool> set(0x110000, false);
    for (const auto& r : runs) {
      for (auto cp = r[0].get<std::size_t>(); cp <= r[1].get<std::size_t>(); ++cp) set[cp] = true;
    }
    return set;
  };
  const std::vector<bool> unassigned = expand(props["unassigned"]);
  // Every assigned code point once; a match's start offset tells which.
  std::string all;
  std::vector<char32_t> at_offset;
  for (char32_t cp = 0; cp < 0x110000; ++cp) {
    // Surrogates have no UTF-8 encoding, and unassigned code points are left out of the
    // comparison.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || unassigned[cp]) continue;
    // Maps the byte offset where a character starts to its code point; offsets inside a character
    // stay 0. With U+0080 at offset 128, which takes two bytes, U+0081 starts at 130 and entry 129
    // stays 0.
    at_offset.resize(all.size() + 1, 0);
    at_offset[all.size()] = cp;
    append_utf8(all, cp);
  }
  struct Case {
    const char* pattern;
    const char* key;
    bool negated;
  };
  for (const Case& c :
       {Case{"\\w", "word", false}, Case{"\\W", "word", true}, Case{"\\s", "isspace", false},
        Case{"\\S", "isspace", true}, Case{"\\d", "isdecimal", false},
        Case{"\\D", "isdecimal", true}, Case{"[\\w]", "word", false}, Case{"[^\\W]", "word", false},
        Case{"[\\S]", "isspace", true}, Case{"[^\\s]", "isspace", true}}) {
    const std::vector<bool> expected = expand(props[c.key]);
    std::vector<bool> got(0x110000, false);
    // Each pattern matches one character at a time, so a match's start offset alone identifies the
    // code point. Returning true asks for the next match.
    Regex(c.pattern).for_each(all, [&](const Match& m) {
      got[at_offset[m.start()]] = true;
      return true;
    });
    std::size_t wrong = 0;
    char32_t first = 0;
    for (char32_t cp = 0; cp < 0x110000; ++cp) {
      if ((cp >= 0xD800 && cp <= 0xDFFF) || unassigned[cp]) continue;
      // For a negated class the expected flag is flipped: a space is in isspace, so \S must not
      // match it. The count on the right runs only for a mismatch, so first keeps the earliest
      // one, and a broken class gives one failure instead of thousands.
      if (got[cp] != (expected[cp] != c.negated) && wrong++ == 0) first = cp;
    }
    EXPECT_EQ(wrong, 0u) << c.pattern << " first differs at U+" << std::hex
                         << static_cast<unsigned>(first);
  }
}

TEST(RegexTable, EscapeMatchesPython) {
  for (const auto& row : table()["escape"]) {
    const std::string text = row[0], escaped = row[1];
    EXPECT_EQ(escape(text), escaped);
    // An escaped text matches itself literally and nothing else.
    EXPECT_TRUE(Regex(escape(text)).matches_fully(text)) << escaped;
    // In verbose mode bare whitespace and "#" are not matched literally, so escape() has to
    // protect those as well.
    EXPECT_TRUE(Regex(escape(text), RegexFlags::VERBOSE).matches_fully(text)) << escaped;
  }
}

TEST(RegexPinned, FullMatchNeverAcceptsATrailingNewline) {
  EXPECT_FALSE(Regex("^[a-z]+$").matches_fully("abc\n"));
  EXPECT_FALSE(Regex("[a-z]+").matches_fully("abc\n"));
  EXPECT_TRUE(Regex("^[a-z]+$").matches_fully("abc"));
  // In a search, "$" also matches just before a final newline. That is why the full match above
  // needs its own rule: it must reach the very end of the text.
  EXPECT_TRUE(Regex("[a-z]+$").found_in("abc\n"));
  // The first alternative matches only "a"; a full match has to go back and try "ab" rather than
  // give up.
  EXPECT_TRUE(Regex("a|ab").matches_fully("ab"));
}

TEST(RegexPinned, PythonClasses) {
  EXPECT_TRUE(Regex("\\w+").matches_fully("Straße١٢"));
  EXPECT_TRUE(Regex("\\d+").matches_fully("٣٤٥"));
  // A superscript two counts as a digit in Unicode but not as a decimal, and \d takes decimals
  // only.
  EXPECT_FALSE(Regex("\\d").matches_fully("²"));
  EXPECT_TRUE(Regex("\\s").matches_fully("\xC2\x85"));
  EXPECT_TRUE(Regex("\\s").matches_fully("\x1c"));
  // U+180E was once classed as a space and no longer is, so an engine with old Unicode tables
  // would fail here.
  EXPECT_FALSE(Regex("\\s").matches_fully("\xE1\xA0\x8E"));
  // Word characters without digits and underscore: the usual way to write "letters only" in
  // Python's syntax.
  EXPECT_TRUE(Regex("[^\\W\\d_]+").matches_fully("abcé"));
  EXPECT_FALSE(Regex("[^\\W\\d_]").matches_fully("1"));
  EXPECT_EQ(escape("a.b"), "a\\.b");
}

// Case-insensitive matching uses Unicode simple case folding. Python's re
// also lets U+0130 (İ) and U+0131 (ı) match "i" through their lower/upper
// forms; simple folding has no entry for them, so here they match only
// themselves.
TEST(RegexPinned, IgnoreCaseIsSimpleCaseFolding) {
  Regex i("i+", RegexFlags::IGNORECASE);
  EXPECT_TRUE(i.matches_fully("Ii"));
  EXPECT_FALSE(i.found_in("\xC4\xB0\xC4\xB1"));
  EXPECT_TRUE(Regex("\xC4\xB0", RegexFlags::IGNORECASE).matches_fully("\xC4\xB0"));
  EXPECT_TRUE(Regex("k", RegexFlags::IGNORECASE).matches_fully("\xE2\x84\xAA"));  // Kelvin
}

TEST(RegexApi, BadPatternsThrowInvalidArgument) {
  // Besides broken syntax, this includes forms that Python itself may accept, such as \N{...} and
  // the inline (?a) flag: the wrapper refuses them with the same exception.
  const char* bad[] = {
      "(", "[a", "a\\", "*a", "\\u12", "\\N{DIGIT ONE}", "(?P<x>a)(?P<x>b)", "(?a)\\w", "(?L)a"};
  for (const char* p : bad) EXPECT_THROW(Regex{p}, std::invalid_argument) << p;
  EXPECT_THROW(Regex::bytes("\\u0041"), std::invalid_argument);
}

TEST(RegexApi, GroupsByNumberAndName) {
  Regex re("(?P<key>\\w+)=(?P<value>\\d+)?");
  ASSERT_EQ(re.group_count(), 2u);
  EXPECT_EQ(re.group_index("value"), 2u);
  // An unknown name gives npos here, whereas asking a match for it throws, as checked below.
  EXPECT_EQ(re.group_index("nope"), Match::npos);
  std::string text = "  größe=12";
  auto m = re.search(text);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group("key"), "größe");
  // Two spaces come first, so the key starts at 2; its five letters take seven bytes, which puts
  // the end at 9.
  EXPECT_EQ(m->start(1), 2u);
  EXPECT_EQ(m->end(1), 9u);  // byte offsets: ö and ß take two bytes each
  EXPECT_EQ(m->group(2), "12");
  EXPECT_EQ(m->expand("\\g<value>/\\1"), "12/größe");
  // The optional second group takes no part: it exists but has no position and an empty text. That
  // differs from a group the pattern does not have, which throws.
  auto partial = re.search("x=");
  ASSERT_TRUE(partial);
  EXPECT_FALSE(partial->matched("value"));
  EXPECT_EQ(partial->start(2), Match::npos);
  EXPECT_EQ(partial->group(2), "");
  EXPECT_THROW(m->group("nope"), std::out_of_range);
  EXPECT_THROW(m->group(3), std::out_of_range);
}

TEST(RegexApi, BadTemplatesThrow) {
  Regex re("(a)");
  // In order: a number and then the same number in brackets beyond the only group, an unknown
  // name, an unclosed bracket, an unknown escape, and a backslash with nothing after it.
  for (const char* t : {"\\2", "\\g<2>", "\\g<x>", "\\g<1", "\\q", "tail\\"}) {
    EXPECT_ANY_THROW(re.sub("a", t)) << t;
  }
  // Each "a" becomes "aa", once from the group and once from the whole match, and the "b" stays,
  // giving "aabaa".
  EXPECT_EQ(re.sub("aba", "\\g<1>\\g<0>"), "aabaa");
}

TEST(RegexApi, SearchFromAPositionSeesTheTextBefore) {
  Regex word("\\b\\w");
  // A start position does not cut the text: the "a" before offset 1 is still seen, so there is no
  // word boundary at "b" and the first match is the "d" at 4. For the same reason "^" fails at 1
  // below, while the lookbehind succeeds.
  auto m = word.search("abc def", 1);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->start(), 4u);
  EXPECT_FALSE(Regex("^b").search("ab", 1));
  EXPECT_TRUE(Regex("(?<=a)b").match("ab", 1));
  EXPECT_FALSE(Regex("x").search("abc", 99));
  // A position past the end counts as the end, where an empty pattern still matches.
  EXPECT_TRUE(Regex("").search("abc", 99));
}

TEST(RegexApi, SubWithCallbackAndCount) {
  Regex digits("\\d+");
  std::string out =
      digits.sub("a1b22c333", [](const Match& m) { return std::to_string(m.group().size()); });
  EXPECT_EQ(out, "a1b2c3");
  EXPECT_EQ(digits.sub("1 2 3", "#", 2), "# # 3");
  int seen = 0;
  // Returning false ends the walk: the second match makes seen 2, and the "3" is never visited.
  digits.for_each("1 2 3", [&seen](const Match&) { return ++seen < 2; });
  EXPECT_EQ(seen, 2);
}

// Ill-formed UTF-8 in a subject: no failure, bad bytes belong to no match,
// and sub() keeps them byte for byte.
TEST(RegexRobustness, IllFormedSubjects) {
  // The literal is split after \xFF because "c" and "d" are hex digits and would be read into the
  // escape. The last subject gives its length explicitly, since it holds a NUL byte.
  const std::string subjects[] = {
      "ab\xFF"
      "cd",
      "\xC3",
      "x\xE2\x82",
      "\xF0\x9F\x98\x80\xF0",
      "\xED\xA0\x80z",
      std::string("a\0b\xFE", 4)};
  Regex word("\\w+"), any(".*"), dot("."), neg("[^a]+"), ws("\\s*");
  for (const std::string& s : subjects) {
    for (const Regex* re : {&word, &any, &dot, &neg, &ws}) {
      for (const Match& m : re->find_all(s)) {
        EXPECT_LE(m.end(), s.size());
        EXPECT_LE(m.start(), m.end());
      }
      // Every offset is tried, including those inside a character and the one at the very end.
      for (std::size_t pos = 0; pos <= s.size(); ++pos) {
        (void)re->search(s, pos);
        (void)re->match(s, pos);
      }
      // Putting each match back as it was must rebuild the subject, so the bytes between matches,
      // ill-formed ones included, have to be copied unchanged.
      EXPECT_EQ(re->sub(s, [](const Match& m) { return std::string(m.group()); }), s);
      (void)re->split(s);
      (void)re->matches_fully(s);
    }
  }
  EXPECT_EQ(word.sub("ab\xFF"
                     "cd",
                     "<\\g<0>>"),
            "<ab>\xFF<cd>");
  EXPECT_FALSE(any.matches_fully("a\xFF"));
  EXPECT_TRUE(any.matches_fully("a\xEF\xBF\xBD"));  // a real U+FFFD is a character
  // Even a negated class, which accepts every character but "a", must not take a bad byte.
  EXPECT_FALSE(neg.matches_fully("\xFF"));
}

// Random byte strings: matches stay inside the text, never contain an
// ill-formed byte, and an identity sub() gives back the very same bytes.
TEST(RegexRobustness, RandomBytesNeverMatchIllFormedParts) {
  // The fixed seed gives the same texts in every run, so a failure can be repeated.
  std::mt19937 rng(7);
  // Lead and continuation bytes are mixed so that chance builds both whole characters and broken
  // ones: C2 85 is a space character and D9 A3 an Arabic digit, while ED A0 80 is a surrogate and
  // FF is never valid.
  const unsigned char alphabet[] = {'a',  '1',  ' ',  '\n', 0x80, 0x85, 0xA0, 0xC2,
                                    0xC3, 0xD9, 0xA3, 0xE2, 0xED, 0xF0, 0x9F, 0xFF};
  const Regex patterns[] = {Regex("\\w+"), Regex("\\s+"),           Regex(".+"),    Regex("[^a]*"),
                            Regex("\\b"),  Regex("(?i)\\d|\\S\\W"), Regex("\\D+?$")};
  for (int round = 0; round < 1500; ++round) {
    std::string raw(rng() % 16, '\0');
    for (char& c : raw) c = static_cast<char>(alphabet[rng() % sizeof alphabet]);
    for (const Regex& re : patterns) {
      re.for_each(raw, [&](const Match& m) {
        EXPECT_LE(m.start(), m.end());
        EXPECT_LE(m.end(), raw.size());
        EXPECT_TRUE(is_valid_utf8(m.group()));
        return true;
      });
      EXPECT_EQ(re.sub(raw, [](const Match& m) { return std::string(m.group()); }), raw);
      // The + 1 lets the position be the end of the text, and keeps the divisor from being zero
      // when the text is empty.
      std::size_t pos = rng() % (raw.size() + 1);
      if (auto m = re.search(raw, pos)) {
        EXPECT_GE(m->start(), pos);
      }
    }
  }
}

TEST(RegexBytes, AsciiClassesOverRawBytes) {
  Regex ws = Regex::bytes("\\s+"), word = Regex::bytes("\\w+"), dot = Regex::bytes("a.c");
  EXPECT_FALSE(ws.is_unicode());
  EXPECT_TRUE(ws.matches_fully(" \t\n\v\f\r"));
  // As characters, U+0085, U+00A0 and U+001C are all whitespace to a text pattern; a byte pattern
  // knows only the six ASCII ones above.
  EXPECT_FALSE(ws.found_in("\x85\xA0\x1C"));
  EXPECT_FALSE(word.found_in("\xC3\xA9"));
  EXPECT_TRUE(word.matches_fully("A_z9"));
  EXPECT_TRUE(
      dot.matches_fully("a\xFF"
                        "c"));
  EXPECT_FALSE(
      dot.matches_fully("a\xC3\xA9"
                        "c"));  // two bytes, not one character
  // These two bytes are the UTF-8 form of an Arabic digit that \d accepts in a text pattern.
  EXPECT_FALSE(Regex::bytes("\\d").found_in("\xD9\xA3"));
  Regex cell = Regex::bytes("<c r=\"([A-Z]+)([0-9]+)\"[^>]*>");
  std::string xml = "<row><c r=\"AB12\" t=\"s\">\xFF\xFE</c>";
  auto m = cell.search(xml);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group(1), "AB");
  EXPECT_EQ(m->group(2), "12");
  // "<row>" takes five bytes, so the cell starts at 5; the ill-formed bytes after the tag do not
  // disturb the search.
  EXPECT_EQ(m->start(), 5u);
  EXPECT_FALSE(Regex::bytes("[a-z]+").matches_fully("abc\n"));
  // 0xFF is not a word character for a byte pattern, so there is a boundary on both sides of "ab".
  EXPECT_TRUE(Regex::bytes("\\bab\\b")
                  .found_in("\xFF"
                            "ab\xFF"));
}

TEST(RegexRobustness, BacktrackingLimitThrows) {
  // Forty "a" can be divided among the repeated group in 2^39 ways, and none is followed by "b" or
  // "c". The search must end in an error that callers can tell from "no match".
  Regex bomb("^(a+)+[bc]");
  std::string text = std::string(40, 'a') + "!";
  EXPECT_THROW(bomb.found_in(text), RegexLimitError);
}

TEST(RegexRobustness, ConcurrentMatchingFromManyThreads) {
  // One compiled pattern serves all the threads, so matching must not keep shared state in it. The
  // expected text is made before they start.
  static const Regex re("(?P<w>\\w+)\\s*(\\d)?");
  const std::string text = "alpha 1 beta gamma 3 δέλτα 4 ";
  const std::string expected = re.sub(text, "[\\g<w>:\\2]");
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        // The four matches are "alpha 1", "beta " with no digit, "gamma 3" and "δέλτα 4"; the
        // optional group makes "beta" come out as "[beta:]".
        if (re.sub(text, "[\\g<w>:\\2]") != expected || re.find_all(text).size() != 4 ||
            !re.full_match("x 1")) {
          // The threads only count, and the test asserts once after the join: a broken engine then
          // gives one failure rather than up to 2400.
          ++failures;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::base

// Cleaning wanted sheet names, resolving a workbook's renames and telling
// the parts of other workbooks apart.
#include "morva/core/formats/sheets/xlsx/rename/sheet_names.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

// Counts pieces, not bytes: repeat(kAstral, 15) is 60 bytes but 30 UTF-16 units.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// U+1D49C MATHEMATICAL SCRIPT CAPITAL A: one character, two UTF-16 units.
const std::string kAstral = "\xF0\x9D\x92\x9C";

// The limit of 31 counts UTF-16 units, and a surrogate pair is kept or dropped whole: fifteen
// astral characters fill 30 units and a sixteenth would need 32. Trimming has to follow the cut as
// well. In the case with 29 x's, a blank and an apostrophe fill the 31 units, and both then go.
TEST(CleanSheetName, MakesNamesAcceptable) {
  struct Case {
    const char* name;
    // A std::string and not a C string, because the case with controls holds a NUL and states its
    // length of 11 bytes; a plain pointer would end at the e. The literal is split there since a
    // hex escape takes in the hex digits after it, so \x01 followed by e would read as one escape.
    std::string raw;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"each forbidden character between words becomes one space", "a[b]c:d*e?f/g\\h",
       "a b c d e f g h"},
      {"a run of them with blanks becomes one space", "a [*] b", "a b"},
      {"controls and line breaks become single spaces",
       std::string("a\tb\nc\rd\x01"
                   "e\0f",
                   11),
       "a b c d e f"},
      {"a no-break and an ideographic space become one ordinary space",
       "a\xC2\xA0"
       "b\xE3\x80\x80"
       "c",
       "a b c"},
      {"only forbidden characters, blanks and apostrophes", "[]:*? ' ' ", std::nullopt},
      {"the empty name", "", std::nullopt},
      {"apostrophes at both ends go", "'quoted'", "quoted"},
      {"an apostrophe, a blank and another before the text go", "' 'text", "text"},
      {"apostrophes inside stay", "It's", "It's"},
      {"the reserved name", "history", std::nullopt},
      {"the reserved name in capitals", "HISTORY", std::nullopt},
      {"the reserved name capitalised, with blanks around", "  History ", std::nullopt},
      {"a longer name beginning with it", "History 2020", "History 2020"},
      {"a 40-character name keeps its first 31", "abcdefghijklmnopqrstuvwxyz0123456789ABCD",
       "abcdefghijklmnopqrstuvwxyz01234"},
      {"a cut ending in a blank and an apostrophe loses both", repeat("x", 29) + " 'tail",
       repeat("x", 29)},
      {"31 UTF-16 units with one astral character stay whole", "a" + repeat(kAstral, 15),
       "a" + repeat(kAstral, 15)},
      {"31 astral characters are 62 units: 15 remain", repeat(kAstral, 31), repeat(kAstral, 15)},
      {"Cyrillic and CJK stay", "Данные 数据", "Данные 数据"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clean_sheet_name(c.raw), c.want);
  }
}

TEST(CleanSheetName, NoResultIsLongerThanTheLimit) {
  for (const std::string& raw : {repeat("ab ", 40), repeat(kAstral, 40), repeat("é", 40)}) {
    const auto cleaned = clean_sheet_name(raw);
    // Stops on an empty result, since the next line dereferences it.
    ASSERT_TRUE(cleaned);
    EXPECT_LE(utf16_length(*cleaned), MAX_SHEET_NAME_LEN);
  }
}

using Renames = std::vector<std::pair<std::string, std::string>>;

// Sheets that keep their name are left out of the result, yet their names count as taken, whatever
// the case. A name its holder gives up is free again, which lets A and B swap. Where X asks for
// data while Data and Data (2) are held, it gets data (3), spelled as it was asked.
TEST(ResolveRenames, GivesEverySheetAUniqueAcceptableName) {
  const std::string l31 = "abcdefghijklmnopqrstuvwxyz01234";
  // 31 characters with a blank as the 27th. The suffix " (2)" takes four, which leaves 27 ending
  // in that blank; the blank is dropped, so the new name has 30 characters.
  const std::string blank27 = "abcdefghijklmnopqrstuvwxyz 1234";
  struct Case {
    const char* name;
    std::vector<std::string> current;
    std::map<std::string, std::string> requested;
    Renames want;
  };
  const Case cases[] = {
      {"three sheets asking one name are numbered in workbook order",
       {"S1", "S2", "S3"},
       {{"S1", "Data"}, {"S2", "Data"}, {"S3", "Data"}},
       {{"S1", "Data"}, {"S2", "Data (2)"}, {"S3", "Data (3)"}}},
      {"a request for the sheet's own name keeps it taken, for a later sheet",
       {"Data", "Other"},
       {{"Data", "Data"}, {"Other", "data"}},
       {{"Other", "data (2)"}}},
      {"... and for an earlier one",
       {"Other", "Data"},
       {{"Data", "Data"}, {"Other", "DATA"}},
       {{"Other", "DATA (2)"}}},
      {"a request that cleans to nothing keeps the name, which stays taken",
       {"Data", "Other"},
       {{"Data", "[]"}, {"Other", "Data"}},
       {{"Other", "Data (2)"}}},
      {"a change of case alone is a rename", {"data"}, {{"data", "DATA"}}, {{"data", "DATA"}}},
      {"two sheets swap names", {"A", "B"}, {{"A", "B"}, {"B", "A"}}, {{"A", "B"}, {"B", "A"}}},
      {"a name held by a kept sheet, and its (2) too",
       {"Data", "Data (2)", "X"},
       {{"X", "data"}},
       {{"X", "data (3)"}}},
      {"a cleaned request", {"X"}, {{"X", " a/b "}}, {{"X", "a b"}}},
      {"a 31-character clash keeps 27 characters",
       {l31, "X"},
       {{"X", l31}},
       {{"X", l31.substr(0, 27) + " (2)"}}},
      {"a cut ending in white space loses it",
       {blank27, "X"},
       {{"X", blank27}},
       {{"X", blank27.substr(0, 26) + " (2)"}}},
      {"an astral clash is cut in UTF-16 units",
       {repeat(kAstral, 15), "X"},
       {{"X", repeat(kAstral, 15)}},
       {{"X", repeat(kAstral, 13) + " (2)"}}},
      {"no requests", {"A", "B"}, {}, {}},
      {"a request for a sheet that is not there", {"A"}, {{"B", "C"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolve_renames(c.current, c.requested), c.want);
  }
}

// The suffix grows with the number and the stem shrinks to stay within 31: " (9)" takes 4 and
// leaves 27, " (10)" takes 5 and leaves 26, " (100)" takes 6 and leaves 25.
TEST(ResolveRenames, LongerNumbersCutTheNameFurther) {
  const std::string l31 = "abcdefghijklmnopqrstuvwxyz01234";
  std::vector<std::string> current;
  std::map<std::string, std::string> requested;
  for (int i = 0; i < 100; ++i) {
    // Counting from 1000 gives the names equal width, so the map's sorted order and the workbook
    // order agree.
    current.push_back("S" + std::to_string(1000 + i));
    requested[current.back()] = l31;
  }
  const Renames got = resolve_renames(current, requested);
  // Guards the indexing below, up to got[99]. The first sheet takes the plain name, so the sheet
  // at index i carries the number i + 1.
  ASSERT_EQ(got.size(), 100u);
  EXPECT_EQ(got[0].second, l31);
  EXPECT_EQ(got[8].second, l31.substr(0, 27) + " (9)");
  EXPECT_EQ(got[9].second, l31.substr(0, 26) + " (10)");
  EXPECT_EQ(got[98].second, l31.substr(0, 26) + " (99)");
  EXPECT_EQ(got[99].second, l31.substr(0, 25) + " (100)");
}

// The folder is matched as a prefix including its closing slash, from the first byte and with
// ASCII case ignored. The bare folder name fails for want of that slash, and a leading slash
// shifts the text and fails too.
TEST(IsExternalPart, OnlyTheExternalLinksFolder) {
  struct Case {
    const char* part;
    bool want;
  };
  const Case cases[] = {
      {"xl/externalLinks/externalLink1.xml", true},
      {"xl/externalLinks/_rels/externalLink1.xml.rels", true},
      {"XL/EXTERNALLINKS/externalLink1.xml", true},
      {"xl/worksheets/sheet1.xml", false},
      {"xl/externalLinks", false},
      {"/xl/externalLinks/externalLink1.xml", false},
      // The Kelvin sign lowers to "k" in Unicode, never in a part name.
      {"xl/externalLin\xE2\x84\xAAs/externalLink1.xml", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    EXPECT_EQ(is_external_part(c.part), c.want);
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx

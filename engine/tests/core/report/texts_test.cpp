/*
 * Checks how the report page gets its words and numbers in each language. Numbers and sizes are
 * first turned into text with the language's marks, then inserted into a catalog text by
 * fill_placeholders; a Translator joins the two steps and falls back to English, then to the key
 * itself. Catalogs are loaded from JSON files and kept per language code. The last tests tie the
 * parts together by comparing the real catalogs with the keys and placeholders the page uses.
 */
#include "morva/core/report/texts.hpp"

#include <gtest/gtest.h>

#include <set>

#include "morva/base/resources.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/codes.hpp"
#include "morva/core/report/html.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::report {
namespace MORVA_TEST_FILE {

using morva::testing::ScratchDir;

// The narrow no-break space that groups digits in French; as it does not break, a number cannot be
// split over two lines.
const std::string kNnbsp = "\u202F";

// Shared by the integer and the size tests. The name becomes part of the generated test name, so
// it must be unique within a suite and use letters, digits and underscores.
struct NumberCase {
  const char* name;
  std::string lang;
  std::int64_t n;
  std::string text;
};

class IntText : public ::testing::TestWithParam<NumberCase> {};

// A mark appears from four digits on, and the sign stays in front of the first group. An unknown
// language gets the English style. The INT64_MIN case matters because its magnitude does not fit
// in a signed 64-bit integer, so simply negating the number would overflow.
TEST_P(IntText, GroupsInTheLanguagesStyle) {
  EXPECT_EQ(int_text(GetParam().n, GetParam().lang), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, IntText,
    ::testing::Values(NumberCase{"zero", "en", 0, "0"},
                      NumberCase{"below_thousand", "de", 999, "999"},
                      NumberCase{"de_thousand", "de", 1000, "1.000"},
                      NumberCase{"en_negative", "en", -1234, "-1,234"},
                      NumberCase{"es_million", "es", 1234567, "1.234.567"},
                      NumberCase{"it_million", "it", 1234567, "1.234.567"},
                      NumberCase{"pt_million", "pt", 1234567, "1.234.567"},
                      NumberCase{"fr_million", "fr", 1234567,
                                 "1" + kNnbsp + "234" + kNnbsp + "567"},
                      NumberCase{"fr_negative", "fr", -1000, "-1" + kNnbsp + "000"},
                      NumberCase{"unknown_language", "xx", 1234567, "1,234,567"},
                      NumberCase{"int64_min", "en", INT64_MIN, "-9,223,372,036,854,775,808"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RealCase {
  const char* name;
  std::string lang;
  double x;
  int decimals;
  std::string text;
};

class NumText : public ::testing::TestWithParam<RealCase> {};

// Ties go to the even digit, but only where the double is exactly halfway: 2.25 is, and gives 2.2.
// 2.35 is stored slightly above its decimal value and gives 2.4, while 0.15 is stored slightly
// below and gives 0.1.
TEST_P(NumText, RoundsHalfEvenOnTheExactDouble) {
  // Rounding has to come before grouping: 999.95 becomes 1000.0 and only then needs a mark,
  // "1.000,0" in Spanish. The sign survives rounding to zero, so -0.04 gives "-0.0".
  EXPECT_EQ(num_text(GetParam().x, GetParam().lang, GetParam().decimals), GetParam().text);
}

// Expected texts are Python's format(x, ",.Nf") with the language's marks.
INSTANTIATE_TEST_SUITE_P(Languages, NumText,
                         ::testing::Values(RealCase{"below_half", "en", 2.25, 1, "2.2"},
                                           RealCase{"above_half", "en", 2.35, 1, "2.4"},
                                           RealCase{"small_above", "en", 0.05, 1, "0.1"},
                                           RealCase{"small_below", "en", 0.15, 1, "0.1"},
                                           RealCase{"de_grouped", "de", 1234.56, 1, "1.234,6"},
                                           RealCase{"it_whole", "it", 12.0, 1, "12,0"},
                                           RealCase{"carry_into_group", "es", 999.95, 1, "1.000,0"},
                                           RealCase{"fr_grouped", "fr", 1234567.25, 1,
                                                    "1" + kNnbsp + "234" + kNnbsp + "567,2"},
                                           RealCase{"pt_two_decimals", "pt", 0.125, 2, "0,12"},
                                           RealCase{"no_decimals_even_down", "en", 2.5, 0, "2"},
                                           RealCase{"no_decimals_even_up", "de", 3.5, 0, "4"},
                                           RealCase{"negative_zero", "en", -0.04, 1, "-0.0"},
                                           RealCase{"unknown_language", "xx", 1234.5, 1,
                                                    "1,234.5"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Takes NumberCase again, with n as a count of bytes.
class SizeText : public ::testing::TestWithParam<NumberCase> {};

TEST_P(SizeText, KilobytesBelowOneMegabyte) {
  EXPECT_EQ(size_text(GetParam().n, GetParam().lang), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, SizeText,
    ::testing::Values(NumberCase{"empty", "en", 0, "0.0 KB"},
                      NumberCase{"rounds_down", "en", 51, "0.0 KB"},
                      NumberCase{"rounds_up", "en", 52, "0.1 KB"},
                      NumberCase{"it_kilobytes", "it", 1536, "1,5 KB"},
                      NumberCase{"last_kilobyte", "en", 1048575, "1,024.0 KB"},
                      NumberCase{"fr_last_kilobyte", "fr", 1048575, "1" + kNnbsp + "024,0 KB"},
                      NumberCase{"one_megabyte", "en", 1048576, "1.0 MB"},
                      NumberCase{"de_megabytes", "de", 5 * 1048576 + 524288, "5,5 MB"},
                      NumberCase{"gigabyte_in_megabytes", "en", 1073741824, "1,024.0 MB"},
                      NumberCase{"petabyte", "pt", 1000000000000000, "953.674.316,4 MB"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReportLang, OnlyExactCodesAreServed) {
  for (auto code : LANGS) EXPECT_EQ(report_lang(code), code);
  // Case is not folded, spaces are not trimmed and a region is not cut off; whatever is not an
  // exact code becomes English.
  for (const char* other : {"xx", "EN", "", "en-GB", "it "}) EXPECT_EQ(report_lang(other), "en");
}

// ---- placeholders ----------------------------------------------------------

struct FillCase {
  const char* name;
  std::string text;
  std::string filled;  // empty with a reason: the fill fails
  // Null when the fill must succeed, otherwise the reason the error has to carry.
  const char* reason;
};

class Fill : public ::testing::TestWithParam<FillCase> {};

TEST_P(Fill, NamedFieldsAndDoubledBracesOnly) {
  // "item" holds braces to show that inserted values are not scanned again, and "unused" shows
  // that a value without a field is no error.
  const Placeholders values = {{"n", "12,5"}, {"item", "{x}"}, {"unused", "u"}};
  if (GetParam().reason == nullptr) {
    EXPECT_EQ(fill_placeholders(GetParam().text, values), GetParam().filled);
  } else {
    // The reason separates a well-formed field that has no value from text whose braces are
    // malformed.
    EXPECT_MORVA_ERROR(fill_placeholders(GetParam().text, values), ErrorCode::INTERNAL,
                       GetParam().reason);
  }
}

// A field is a bare name between single braces. Format specs, attributes and empty braces, which
// Python's format would take, are refused along with unpaired braces. Doubled braces come out as
// one: "{{n}} {n}" gives "{n} 12,5".
INSTANTIATE_TEST_SUITE_P(
    Cases, Fill,
    ::testing::Values(FillCase{"plain", "no braces", "no braces", nullptr},
                      FillCase{"one", "{n} s", "12,5 s", nullptr},
                      FillCase{"twice", "{n}/{n}", "12,5/12,5", nullptr},
                      // A value is inserted as it is, never read for fields.
                      FillCase{"value_with_braces", "<{item}>", "<{x}>", nullptr},
                      FillCase{"doubled", "{{n}} {n}", "{n} 12,5", nullptr},
                      FillCase{"unknown", "{missing}", "", "unknown_placeholder"},
                      FillCase{"lone_open", "a { b", "", "bad_placeholder"},
                      FillCase{"unclosed", "a {n", "", "bad_placeholder"},
                      FillCase{"lone_close", "a } b", "", "bad_placeholder"},
                      FillCase{"positional", "{}", "", "bad_placeholder"},
                      FillCase{"format_spec", "{n:>5}", "", "bad_placeholder"},
                      FillCase{"attribute", "{n.real}", "", "bad_placeholder"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Translator, FallsBackToEnglishThenToTheKey) {
  // "title" is in both catalogs, so the own language must win; "intro" is in the English one
  // alone, and "strategy.zigzag" in neither.
  const Catalog italian = {{"title", "Report"}, {"seconds", "{n} secondi"}};
  const Catalog english = {{"title", "Report EN"}, {"intro", "Intro {n}"}, {"braces", "a {b} c"}};
  const Translator tr("it", italian, english);
  EXPECT_EQ(tr.lang(), "it");
  EXPECT_EQ(tr("title"), "Report");
  EXPECT_EQ(tr("intro"), "Intro {n}");  // English only; no values: braces stay
  EXPECT_EQ(tr("intro", {{"n", "3"}}), "Intro 3");
  EXPECT_EQ(tr("strategy.zigzag"), "strategy.zigzag");
  EXPECT_EQ(tr("seconds", {{"n", "1,5"}}), "1,5 secondi");
  EXPECT_EQ(tr("braces"), "a {b} c");
  // The same text passed a line earlier because a lookup without values does not parse braces.
  // With values it is filled, and {b} has none.
  EXPECT_MORVA_ERROR(tr("braces", {{"n", "1"}}), ErrorCode::INTERNAL, "unknown_placeholder");
}

TEST(Translator, UnknownLanguageReadsEnglish) {
  // Without catalogs passed in, the translator uses the built-in ones, and lang() reports the
  // language actually served, not the one asked for.
  const Translator tr("xx");
  EXPECT_EQ(tr.lang(), "en");
  EXPECT_EQ(tr("title"), catalog("en").at("title"));
}

// ---- catalogs -------------------------------------------------------------

TEST(Catalog, UnknownCodeGivesTheEnglishTextsAndIsMemoised) {
  const Catalog& other = catalog("xx");
  EXPECT_EQ(other, catalog("en"));
  EXPECT_NE(&other, &catalog("en"));  // kept under the argument as given
  // The same address twice shows that the second call returned the kept catalog and did not build
  // a new one.
  EXPECT_EQ(&other, &catalog("xx"));
}

TEST(Catalog, FileChecks) {
  ScratchDir dir;
  // Valid JSON, but an array where an object of keys and texts is needed; this has a different
  // reason from text that does not parse.
  EXPECT_MORVA_ERROR(load_catalog_file(dir.write("array.json", R"(["a", "b"])")),
                     ErrorCode::INTERNAL, "bad_report_catalog");
  EXPECT_MORVA_ERROR(load_catalog_file(dir.write("broken.json", R"({"a": )")), ErrorCode::INTERNAL,
                     "report_catalog_not_json");
  // What follows the byte order mark is a valid empty object, so the mark alone causes the
  // refusal.
  EXPECT_MORVA_ERROR(load_catalog_file(dir.write("bom.json", "\xEF\xBB\xBF{}")),
                     ErrorCode::INTERNAL, "report_catalog_not_json");
  EXPECT_MORVA_ERROR(load_catalog_file(dir.path("missing.json")), ErrorCode::INTERNAL,
                     "report_catalog_missing");
  const Catalog loaded = load_catalog_file(
      dir.write("mixed.json", R"({"a": "x", "n": 12, "b": true, "o": {"k": 1}})"));
  // A value that is not a string is kept as its compact JSON text: 12 becomes "12" and the object
  // loses its space.
  EXPECT_EQ(loaded, (Catalog{{"a", "x"}, {"n", "12"}, {"b", "true"}, {"o", R"({"k":1})"}}));
}

// The names between single braces ("{{" and "}}" are no fields).
std::set<std::string> placeholder_names(const std::string& text) {
  std::set<std::string> out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '{') continue;
    // Steps onto the second brace, and the loop's own increment then moves past it. In "{{n}}
    // {date}" the first name is therefore skipped and just "date" is collected.
    if (i + 1 < text.size() && text[i + 1] == '{') {
      ++i;
      continue;
    }
    const std::size_t close = text.find('}', i);
    // An unclosed brace ends the scan with the names found so far; reporting it is left to
    // fill_placeholders.
    if (close == std::string::npos) break;
    out.insert(text.substr(i + 1, close - i - 1));
    i = close;
  }
  return out;
}

// Every key the page can look up has a text in every language, with exactly
// the placeholders the page passes; no catalog holds a stray key. The
// residual codes are the spreadsheet family's, the only family that reports
// any.
TEST(Catalog, EveryPageKeyInEveryLanguageWithItsPlaceholders) {
  // A key not listed here must have a text without placeholders.
  const std::map<std::string, std::set<std::string>> fields = {
      {"generated", {"date", "version"}},
      {"totals", {"replaced", "zones", "kept"}},
      {"seconds", {"n"}},
      {"validation_warning", {"item"}},
      {"footer", {"version"}},
  };
  const std::vector<std::string> keys = page_keys(formats::sheets::xlsx::ORDER);
  const std::set<std::string> key_set(keys.begin(), keys.end());
  // The set drops repeats, so a smaller size means a repeated key.
  ASSERT_EQ(key_set.size(), keys.size()) << "a key listed twice";
  for (auto lang : LANGS) {
    SCOPED_TRACE(std::string(lang));
    const Catalog& texts = catalog(lang);
    for (const auto& key : keys) {
      auto it = texts.find(key);
      // Has to be an ASSERT, because the lines below dereference the iterator. A missing key
      // therefore ends the test for the remaining languages too.
      ASSERT_NE(it, texts.end()) << key;
      EXPECT_FALSE(it->second.empty()) << key;
      auto wanted = fields.find(key);
      // Comparing sets lets a translation reorder or repeat its placeholders, but not lose, rename
      // or add one.
      EXPECT_EQ(placeholder_names(it->second),
                wanted == fields.end() ? std::set<std::string>{} : wanted->second)
          << key;
      if (wanted != fields.end()) {
        // The real fill is run as well, since placeholder_names overlooks a stray closing brace
        // that fill_placeholders rejects. The value "1" is arbitrary.
        Placeholders values;
        for (const auto& name : wanted->second) values.emplace_back(name, "1");
        EXPECT_NO_THROW(fill_placeholders(it->second, values)) << key;
      }
    }
    // The opposite direction of the loop above: together they make the catalog's keys and the
    // page's keys the same set.
    for (const auto& [key, text] : texts) EXPECT_TRUE(key_set.contains(key)) << "stray " << key;
  }
}

// The languages are translated, not copies of English: each differs from the
// English catalog on the page's sentences.
TEST(Catalog, LanguagesAreTheirOwn) {
  const Catalog& english = catalog("en");
  for (auto lang : LANGS) {
    if (lang == "en") continue;
    const Catalog& texts = catalog(lang);
    for (const char* key : {"title", "intro", "residuals_none", "validation_ok", "legal_1"})
      EXPECT_NE(texts.at(key), english.at(key)) << lang << " " << key;
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::report

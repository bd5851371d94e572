// String and formula restore: the order of the lookups, what reads as a
// number, what is counted, and string literals inside formulas.
#include "morva/core/formats/sheets/restore/texts.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "morva/core/errors.hpp"
#include "morva/core/restore/mapping/display.hpp"
#include "tests/core/formats/sheets/restore/restore_support.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets::restore {
namespace MORVA_TEST_FILE {

using core::restore::RestoreCounts;
using testing::counted;
using testing::sample_map;

// These tests follow a text through its lookups. is_number_form decides what may be read as a
// number, restore_text answers only for a text that is a fake as a whole, and restored_text goes
// on to the fakes inside a longer text. restore_formula applies the same rules to each string
// literal of a formula. Each call adds to the RestoreCounts it is given, so the tests start from
// fresh counts and compare them with the result.
struct FormCase {
  const char* text;
  bool number;
};

class NumberFormTest : public ::testing::TestWithParam<FormCase> {};

TEST_P(NumberFormTest, Classifies) {
  EXPECT_EQ(is_number_form(GetParam().text), GetParam().number) << GetParam().text;
}

// A number form is an optional minus, digits, and at most one point or comma with digits on both
// sides; a single line feed may follow. Grouping, exponents, a plus sign and spaces rule it out.
// The form alone promises no restore: 12,50 passes here, yet as a whole text it finds no original
// below.
INSTANTIATE_TEST_SUITE_P(
    Cases, NumberFormTest,
    ::testing::Values(FormCase{"12.50", true}, FormCase{"12,50", true}, FormCase{"-7", true},
                      FormCase{"007", true}, FormCase{"12.5\n", true},
                      FormCase{"\xD9\xA1\xD9\xA2", true},  // Arabic-Indic 12
                      FormCase{"+1", false}, FormCase{"1 2", false}, FormCase{"1,234.5", false},
                      FormCase{"1e5", false}, FormCase{" 12", false}, FormCase{"12 ", false},
                      FormCase{"12.", false}, FormCase{".5", false}, FormCase{"-", false},
                      FormCase{"12\n\n", false}, FormCase{"", false}));

// What a text restores to and what it counts.
struct TextCase {
  const char* label;
  const char* text;
  // Stays nullopt where the fake is only part of the text, as restore_text does not look inside;
  // restored can still hold a value then.
  std::optional<std::string> whole;     // restore_text's original, as display text
  std::optional<std::string> restored;  // restored_text
  RestoreCounts counts;                 // after restored_text alone
};

class TextRestoreTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextRestoreTest, WholeThenNumberOrDateThenInside) {
  const auto map = sample_map();
  // The two calls get separate counts, since a shared one would count a whole match twice.
  RestoreCounts whole_counts;
  std::optional<Raw> whole = restore_text(GetParam().text, map, whole_counts);
  std::optional<std::string> shown;
  // The original may be a number or a date, so it is compared in its display form: the integer 42
  // as the text 42.
  if (whole) shown = core::restore::display(*whole);
  EXPECT_EQ(shown, GetParam().whole);
  RestoreCounts counts;
  EXPECT_EQ(restored_text(GetParam().text, map, counts), GetParam().restored);
  EXPECT_EQ(counts, GetParam().counts);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextRestoreTest,
    ::testing::Values(
        TextCase{"whole", "Lena Vogt", "Anna Rossi", "Anna Rossi", counted(1)},
        TextCase{"number_point", "12.50", "1234.5", "1234.5", counted(1)},
        TextCase{"number_comma_never", "12,50", std::nullopt, std::nullopt, {}},
        TextCase{"negative", "-7", "99", "99", counted(1)},
        TextCase{"leading_zeros", "007", "3", "3", counted(1)},
        TextCase{"final_line_feed", "12.5\n", "1234.5", "1234.5", counted(1)},
        TextCase{"text_fake_of_integer", "4711", "42", "42", counted(1)},
        // Date fakes that a tool wrote as ISO text.
        TextCase{"iso_date", "2024-03-05", "1998-12-31", "1998-12-31", counted(1)},
        TextCase{"iso_date_time", "2028-01-02 00:00:00", "2001-02-03 04:05:06",
                 "2001-02-03 04:05:06", counted(1)},
        TextCase{"day_first_is_no_date", "05/03/2024", std::nullopt, std::nullopt, {}},
        // Number fakes the AI wrote inside a text, in the number's own style.
        TextCase{"number_inside", "Lena Vogt owes 12.50 EUR", std::nullopt,
                 "Anna Rossi owes 1234.50 EUR", counted(0, 2)},
        TextCase{"number_inside_comma", "Totale Lena Vogt: 12,50 \xE2\x82\xAC", std::nullopt,
                 "Totale Anna Rossi: 1234,50 \xE2\x82\xAC", counted(0, 2)},
        // A text without a fake is one the copy kept: its numbers stay.
        TextCase{"number_without_a_fake_name",
                 "Totale: 12,50 \xE2\x82\xAC",
                 std::nullopt,
                 std::nullopt,
                 {}},
        TextCase{"ambiguous_number_inside", "paid 2.25 each", std::nullopt, std::nullopt, {}},
        TextCase{"short_number_inside", "row 7 of 8", std::nullopt, std::nullopt, {}},
        TextCase{"text_original_never_inside", "code 8.00 here", std::nullopt, std::nullopt, {}},
        TextCase{"ambiguous_number", "2.25", std::nullopt, std::nullopt, counted(0, 0, 1)},
        TextCase{"spaces_make_it_inside", " Lena Vogt ", std::nullopt, " Anna Rossi ",
                 counted(0, 1)},
        TextCase{"other_case_in_that_case", "lena vogt", "anna rossi", "anna rossi", counted(1)},
        TextCase{"mixed_other_case_never", "lena VOGT", std::nullopt, std::nullopt, {}},
        TextCase{"ambiguous_whole_with_inside", "Team Nord", std::nullopt, std::nullopt,
                 counted(0, 0, 1)},
        TextCase{"inside_two", "Lena Vogt and Ben Kurz", std::nullopt,
                 "Anna Rossi and Jo \"JJ\" Ma", counted(0, 2)},
        TextCase{"inside_touching_letters", "XLena Vogt", std::nullopt, std::nullopt, {}}),
    [](const auto& info) { return std::string(info.param.label); });

// A text that names a fake shows a number fake as its cell displayed it,
// rounded to the decimals written: the original comes back rounded the same
// way. A text that names none is one the copy kept.
TEST(TextRestoreTest, NumbersInsideComeBackAsShown) {
  core::restore::ReverseMap map;
  // Shown with two decimals this fake is 2,176.41 and returns as 1,234.56, grouping included;
  // shown with one it is 2176.4 and returns as 1234.6. The text 2,176.42 is not a rounding of it
  // and stays.
  map.add(Raw(1234.56), Raw(2176.4123));
  // An integer fake is also found with a zero fraction and the other separators: 79.331,00 gives
  // 45.000,00.
  map.add(Raw(std::int64_t{45000}), Raw(std::int64_t{79331}));
  map.add(Raw(7.25), Raw(88.1234));
  // Together with the pair above this makes 88.12 ambiguous: 88.1234 and 88.1249 both round to it
  // but have different originals, so the number stays while the name beside it is restored.
  map.add(Raw(7.5), Raw(88.1249));
  map.add(Raw(std::string("Anna Rossi")), Raw(std::string("Lena Vogt")));
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Lena Vogt owes 2,176.41 in total", "Anna Rossi owes 1,234.56 in total"},
      {"Lena Vogt: about 2176.4 now", "Anna Rossi: about 1234.6 now"},
      {"Lena Vogt 79.331,00 EUR", "Anna Rossi 45.000,00 EUR"},
      {"Lena Vogt near 2,176.42", "Anna Rossi near 2,176.42"},
      {"Lena Vogt either 88.12 or not", "Anna Rossi either 88.12 or not"},
      {"nobody owes 2,176.41", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    RestoreCounts counts;
    EXPECT_EQ(restored_text(text, map, counts), expected);
  }
}

TEST(TextRestoreTest, AmbiguousWholeStillRestoresInside) {
  core::restore::ReverseMap map = sample_map();
  // Two originals for the same fake make the whole text ambiguous, while Lena Vogt within it still
  // has just one.
  map.add(testing::text("Crew A"), testing::text("Crew Lena Vogt"));
  map.add(testing::text("Crew B"), testing::text("Crew Lena Vogt"));
  RestoreCounts counts;
  EXPECT_EQ(restored_text("Crew Lena Vogt", map, counts), "Crew Anna Rossi");
  // One text is counted twice here, once as ambiguous and once for the name restored inside. Team
  // Nord in the table above has no fake within it, so there only the ambiguous count moves.
  EXPECT_EQ(counts, counted(0, 1, 1));
}

struct FormulaCase {
  const char* label;
  const char* body;
  // Nullopt when no literal changed, even if one was counted as ambiguous.
  std::optional<std::string> expected;
  RestoreCounts counts;
};

class FormulaRestoreTest : public ::testing::TestWithParam<FormulaCase> {};

TEST_P(FormulaRestoreTest, RestoresLiterals) {
  const auto map = sample_map();
  RestoreCounts counts;
  EXPECT_EQ(restore_formula(GetParam().body, map, counts), GetParam().expected);
  EXPECT_EQ(counts, GetParam().counts);
}

// Each literal is looked up with its doubled quotes made single, and the original's quotes are
// doubled again when written, or the literal would end early: Jo "JJ" Ma needs two quotes on each
// side of JJ. Text outside the literals stays, and so does the cached value: in
// empty_formula_element the quoted fake stands in the value, not in a formula, and is neither
// changed nor counted.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormulaRestoreTest,
    ::testing::Values(
        FormulaCase{"countif", "<f>COUNTIF(B:B,\"Lena Vogt\")</f><v>3</v>",
                    "<f>COUNTIF(B:B,\"Anna Rossi\")</f><v>3</v>", counted(1)},
        FormulaCase{"original_quotes_doubled", "<f>A1=\"Ben Kurz\"</f>",
                    "<f>A1=\"Jo \"\"JJ\"\" Ma\"</f>", counted(1)},
        FormulaCase{"literal_quotes_undoubled", "<x:f t=\"array\">\"Say \"\"hi\"\"\"&amp;A1</x:f>",
                    "<x:f t=\"array\">\"Hallo\"&amp;A1</x:f>", counted(1)},
        FormulaCase{"inside_literal", "<f>\"Hi Lena Vogt!\"</f>", "<f>\"Hi Anna Rossi!\"</f>",
                    counted(0, 1)},
        FormulaCase{"number_literal", "<f>\"12.5\"&amp;\"x\"</f>", "<f>\"1234.5\"&amp;\"x\"</f>",
                    counted(1)},
        // Once a literal changes, the text is written again: &quot; becomes a quote.
        FormulaCase{"rewritten_whole", "<f>&quot;Lena Vogt&quot;&amp;&quot;&lt;&quot;</f>",
                    "<f>\"Anna Rossi\"&amp;\"&lt;\"</f>", counted(1)},
        FormulaCase{
            "references_kept_when_unchanged", "<f>&quot;zzz&quot;</f><v>1</v>", std::nullopt, {}},
        FormulaCase{"no_quote", "<f>SUM(A1:A3)</f><v>6</v>", std::nullopt, {}},
        FormulaCase{"empty_literal", "<f>A1&amp;\"\"</f>", std::nullopt, {}},
        FormulaCase{"ambiguous_literal", "<f>\"Max\"</f>", std::nullopt, counted(0, 0, 1)},
        FormulaCase{"empty_formula_element",
                    "<f t=\"shared\" si=\"0\"/><v>\"Lena Vogt\"</v>",
                    std::nullopt,
                    {}},
        FormulaCase{"no_formula", "<v>1</v>", std::nullopt, {}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(FormulaRestoreTest, UndecodableFormulaIsCorrupt) {
  const auto map = sample_map();
  RestoreCounts counts;
  // The byte ff occurs in no valid UTF-8 text. The formula must be refused as corrupt with the
  // reason bad_utf8, not returned as unchanged.
  EXPECT_MORVA_ERROR(restore_formula("<f>\"\xff\"</f>", map, counts), ErrorCode::FILE_CORRUPT,
                     "bad_utf8");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::restore

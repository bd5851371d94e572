/*
 * Checks the choice of cleanups for a job, the action word each finding ends up with, and the
 * format label taken from a file name. One made-up workbook feeds the first two: its flags decide
 * what may be asked for, what is refused and what is reported as always, cleaned, kept or flagged.
 * Its order matters, since the action test pairs findings with expected words by position.
 */
#include "morva/core/report/cleanups.hpp"

#include <gtest/gtest.h>

#include "tests/support/morva_error.hpp"

namespace morva::core::report {
namespace MORVA_TEST_FILE {

using Codes = std::vector<std::string>;

// The count stays at 1, so the results can differ only through the code and the three flags.
formats::Finding finding(std::string code, bool cleanable, bool recommended, bool always) {
  formats::Finding f;
  f.code = std::move(code);
  f.count = 1;
  f.cleanable = cleanable;
  f.recommended = recommended;
  f.always = always;
  return f;
}

// A workbook's findings as the residual scan flags them.
std::vector<formats::Finding> workbook() {
  return {finding("comments", true, true, false),
          finding("vba_code", true, false, false),
          finding("doc_properties", true, true, true),
          finding("formula_cached_values", false, false, true),
          finding("hidden_sheet", false, false, false),
          finding("hyperlinks", true, false, false)};
}

struct ChoiceCase {
  const char* name;
  // No value and an empty list differ: nullopt takes the recommended findings, while an empty list
  // asks for nothing and chooses nothing.
  std::optional<Codes> requested;
  Codes keep;
  Codes chosen;
};

class ChooseCleanups : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChooseCleanups, ChoosesCleanableFindingsThatAreNotAlwaysCleaned) {
  EXPECT_EQ(choose_cleanups(workbook(), GetParam().requested, GetParam().keep), GetParam().chosen);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseCleanups,
    ::testing::Values(
        ChoiceCase{"recommended", std::nullopt, {}, {"comments"}},
        ChoiceCase{"recommended_kept", std::nullopt, {"comments"}, {}},
        ChoiceCase{"request_order_once",
                   Codes{"vba_code", "comments", "vba_code"},
                   {},
                   {"vba_code", "comments"}},
        ChoiceCase{"request_kept", Codes{"vba_code", "comments"}, {"comments"}, {"vba_code"}},
        ChoiceCase{"not_in_file", Codes{"images"}, {}, {}},
        ChoiceCase{"empty_request", Codes{}, {}, {}},
        ChoiceCase{"unknown_keep", std::nullopt, {"nothing_like_it"}, {"comments"}},
        ChoiceCase{"not_recommended_on_request", Codes{"hyperlinks"}, {}, {"hyperlinks"}}),
    [](const auto& info) { return std::string(info.param.name); });

// One bad code refuses the request even beside a good one, as "comments" with "bogus" shows.
// "formula_cached_values" is in the workbook but not cleanable, so it is refused too, whereas
// "images" above is merely absent and gives an empty choice.
TEST(ChooseCleanupsErrors, UnknownCodesRefuseTheWholeRequest) {
  for (const Codes& request :
       {Codes{"names"}, Codes{"comments", "bogus"}, Codes{"formula_cached_values"}}) {
    EXPECT_MORVA_ERROR(choose_cleanups(workbook(), request), ErrorCode::INVALID_PLAN,
                       "unknown_cleanup");
  }
}

// "doc_properties" is cleanable but always cleaned, so asking for it is accepted and dropped from
// the choice instead of refused.
TEST(ChooseCleanupsRequest, AskingForWhatEveryJobCleansChangesNothing) {
  EXPECT_EQ(choose_cleanups(workbook(), Codes{"doc_properties", "comments"}),
            std::vector<std::string>{"comments"});
  EXPECT_TRUE(choose_cleanups(workbook(), Codes{"doc_properties"}).empty());
}

TEST(ResidualAction, FirstMatchWins) {
  const std::set<std::string, std::less<>> cleaned = {"comments", "doc_properties"};
  const std::vector<formats::Finding> findings = workbook();
  // Paired by index with workbook(). "doc_properties" is in the cleaned set yet reads "always", so
  // that test comes before "cleaned". What is left is "kept" if cleanable, like "vba_code", and
  // "flagged" if not, like "hidden_sheet".
  const std::vector<std::string> expected = {"cleaned", "kept",    "always",
                                             "always",  "flagged", "kept"};
  for (std::size_t i = 0; i < findings.size(); ++i)
    EXPECT_EQ(residual_action(findings[i], cleaned), expected[i]) << findings[i].code;
}

TEST(FormatLabel, LastExtensionUpperCased) {
  EXPECT_EQ(format_label("/data/book.xlsx"), "XLSX");
  EXPECT_EQ(format_label("data.csv"), "CSV");
  EXPECT_EQ(format_label("archive.tar.gz"), "GZ");
  EXPECT_EQ(format_label("README"), "?");
  // A leading dot starts a hidden name, not an extension, and a dot in a folder name does not
  // count either.
  EXPECT_EQ(format_label(".profile"), "?");
  EXPECT_EQ(format_label("dir.v2/notes"), "?");
  // Upper-casing is Unicode-aware and may lengthen the label: one ß becomes two letters.
  EXPECT_EQ(format_label("straße.ß"), "SS");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::report

/*
 * Small workbooks are written cell by cell, opened again, and searched for cells whose normalised
 * text equals a known secret, leaving out cells listed as inside. The fixture holds the secrets,
 * the open workbook and a normaliser that counts its calls, so a test can see the answer and also
 * the work done for it. A test opens its sheets first, then builds the contexts, then runs the
 * search. Results come back as counts and column labels keyed by sheet and column, such as "s1:2".
 */
#include "morva/core/formats/sheets/xlsx/writer/outside_matches.hpp"

#include <gtest/gtest.h>

#include "morva/core/replace/keyed_secret.hpp"
#include "tests/core/formats/sheets/xlsx/writer/workbook_support.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

using namespace testing;
using Counts = std::vector<std::pair<std::string, std::int64_t>>;
using Labels = std::vector<std::pair<std::string, std::string>>;

// Shared strings: 0 "Anna Rossi", 1 "anna  ROSSI", 2 "Luca", 3 "Other".
const std::vector<std::string> kStrings = {"Anna Rossi", "anna  ROSSI", "Luca", "Other"};

// attrs goes in verbatim right after the closing quote of r, so a value that is not empty must
// begin with a space.
std::string cell(const std::string& ref, const std::string& attrs, const std::string& body) {
  return "<c r=\"" + ref + "\"" + attrs + ">" + body + "</c>";
}
std::string text(const std::string& ref, int index, const std::string& style = "") {
  return cell(ref, " t=\"s\"" + style, "<v>" + std::to_string(index) + "</v>");
}
std::string row(int r, const std::string& cells) {
  return "<row r=\"" + std::to_string(r) + "\">" + cells + "</row>";
}

class OutsideMatchesTest : public ::testing::Test {
 protected:
  // The counter gives each call a new file name, so a test can open several books in one folder.
  // The returned reference points into sf_ and dies with the next call.
  SheetsFile& open(const std::vector<std::string>& sheets) {
    const auto path = dir_.path() / ("book" + std::to_string(++opened_) + ".xlsx");
    write_package(path, workbook(sheets, kStrings));
    sf_ = open_workbook(path);
    sf_->use_index = true;
    return *sf_;
  }
  // Every sheet searched over its used range, as the adapter asks.
  std::vector<SheetContext> searched(std::size_t sheets, std::int64_t rows, std::int64_t cols) {
    // The sheets get the ids s1, s2 and so on, each with one zone of target "u" from A1 to the
    // given last row and column.
    std::map<std::size_t, SheetZones> zones;
    for (std::size_t i = 0; i < sheets; ++i) {
      zones.emplace(i, zone("s" + std::to_string(i + 1), 1, 1, rows, cols, "u"));
    }
    auto contexts = contexts_for(sheets, zones);
    for (auto& c : contexts) {
      c.header_row = 1;
      c.labels = {{1, "Cliente"}, {2, "Importo"}};
    }
    return contexts;
  }
  OutsideMatches run(std::vector<SheetContext>& contexts,
                     const std::unordered_set<Where, WhereHash>& inside = {}) {
    return index_outside_matches(*sf_, contexts, inside, others_, normalize_);
  }

  morva::testing::ScratchDir dir_;
  std::unique_ptr<SheetsFile> sf_;
  int opened_ = 0;
  base::SecretSet others_ = {base::SecretString("anna rossi")};
  int normalised_ = 0;
  // It runs the real normaliser and counts each call, which is how a test tells a remembered text
  // from one worked out again.
  Normalize normalize_ = [this](std::string_view t) {
    ++normalised_;
    return replace::normalize(t);
  };
};

TEST_F(OutsideMatchesTest, CountsNormalisedTextsOutsideTheOwnZones) {
  open({worksheet(
      row(1, text("A1", 0)) +  // the header row: counted, no label
      row(2, text("A2", 1) + cell("B2", "", "<v>12</v>")) +
      row(3, text("A3", 2) + cell("B3", " t=\"inlineStr\"", "<is><t>Anna Rossi</t></is>")) +
      row(4, text("A4", 0) + cell("B4", " t=\"b\"", "<v>1</v>")) + row(5, text("A5", 0)))});
  auto contexts = searched(1, 5, 2);
  // A5 is listed as inside and drops out, so column 1 counts A1, A2 and A4. A2 matches only
  // through normalisation, which evens out its case and double space. Column 2 counts the inline
  // string in B3.
  const OutsideMatches got = run(contexts, {{"s1", 5, 1}});
  EXPECT_EQ(got.counts, (Counts{{"s1:1", 3}, {"s1:2", 1}}));
  EXPECT_EQ(got.labels, (Labels{{"s1:1", ""}, {"s1:2", "Importo"}}));
}

TEST_F(OutsideMatchesTest, SampleRuleAndKeys) {
  // 2,500 cells of one text, then the same text under another style.
  std::string rows;
  for (int r = 2; r <= 2501; ++r) rows += row(r, text("A" + std::to_string(r), 0));
  rows += row(2502, text("A2502", 0, " s=\"1\""));
  open({worksheet(rows), worksheet(row(3, text("A3", 0)))});
  auto contexts = searched(2, 3000, 1);
  // The 2,500 alike cells stop counting at 2,000, and A2502 adds one because its style makes
  // another key: 2,001 in all.
  const OutsideMatches got = run(contexts);
  // One target over column A of both sheets: its sample is full when s2 is
  // reached, and s2's only cell repeats a key met on s1.
  EXPECT_EQ(got.counts, (Counts{{"s1:1", 2001}}));
  EXPECT_EQ(got.labels, (Labels{{"s1:1", "Cliente"}}));

  // Asked again: the same answer, and no text normalised again.
  const int before = normalised_;
  // The same open workbook must be used here, since the normalised texts are kept with it.
  EXPECT_EQ(run(contexts).counts, got.counts);
  EXPECT_EQ(normalised_, before);
}

TEST_F(OutsideMatchesTest, OneColumnOnTwoSheetsIsTwoGroups) {
  open(
      {worksheet(row(2, text("B2", 0))), worksheet(row(1, text("B1", 1)) + row(4, text("B4", 1)))});
  auto contexts = searched(2, 5, 2);
  const OutsideMatches got = run(contexts);
  EXPECT_EQ(got.counts, (Counts{{"s1:2", 1}, {"s2:2", 2}}));
  // s2's first counted cell lies in the header row: its label stays empty.
  EXPECT_EQ(got.labels, (Labels{{"s1:2", "Importo"}, {"s2:2", ""}}));
}

TEST_F(OutsideMatchesTest, NothingToMatchOrNothingSearched) {
  open({worksheet(row(2, text("A2", 0)))});
  auto contexts = searched(1, 5, 1);
  others_.clear();
  const OutsideMatches none = run(contexts);
  EXPECT_TRUE(none.counts.empty());
  EXPECT_TRUE(none.labels.empty());

  others_ = {base::SecretString("anna rossi")};
  // These contexts have no zones, so there is nothing to search even though a secret is set again.
  // The check on indexes shows that neither run built one.
  auto unzoned = contexts_for(1);
  EXPECT_TRUE(run(unzoned).counts.empty());
  EXPECT_TRUE(sf_->indexes.empty());
}

TEST_F(OutsideMatchesTest, FailuresPassAndKeptTextsStay) {
  // Index 42 lies past the four shared strings, so the search throws at A3, after A2 has been
  // normalised. That one text stays in cell_norms despite the failure.
  open({worksheet(row(2, text("A2", 0)) + row(3, text("A3", 42)))});
  auto contexts = searched(1, 5, 1);
  EXPECT_MORVA_ERROR(run(contexts), ErrorCode::FILE_CORRUPT, "bad_shared_string_index",
                     "worksheet");
  EXPECT_EQ(sf_->cell_norms.size(), 1u);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx

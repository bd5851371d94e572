// Pass A in any order, the linked-files count, pass B and the validation of
// the copy, through the adapter.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "morva/core/formats/sheets/adapter/frame.hpp"
#include "morva/core/formats/sheets/locators.hpp"
#include "morva/core/replace/session.hpp"
#include "tests/core/formats/sheets/adapter/adapter_support.hpp"
#include "tests/core/formats/sheets/xlsx/writer/workbook_support.hpp"
#include "tests/support/files.hpp"

namespace morva::core::formats::sheets {
namespace {

namespace fs = std::filesystem;
using testing::open_fixture;

std::vector<Target> suggested(const SheetsAdapter& a, OpenFile& f) {
  std::vector<Target> out;
  for (const Suggestion& s : a.suggest(f)) out.push_back(s.target);
  return out;
}

std::vector<std::string> shown(base::Pull<LocatedValue> values) {
  std::vector<std::string> out;
  while (auto v = values.next()) {
    out.push_back(to_string(v->where()) + " " + v->target_id() + " " + v->group());
  }
  return out;
}

TEST(PassesTest, AnyOrderGivesThePassAValuesColumnByColumnFromTheIndex) {
  const SheetsAdapter a;
  for (const char* name : {"clienti.xlsx", "clienti.xls", "clienti.csv"}) {
    SCOPED_TRACE(name);
    auto f = open_fixture(a, name);
    const std::vector<Target> targets = suggested(a, *f);
    const std::vector<std::string> ordered = shown(a.iter_values(*f, targets));
    ASSERT_FALSE(ordered.empty());
    EXPECT_EQ(shown(a.iter_values_any_order(*f, targets)), ordered);
    f->use_index = true;
    std::vector<std::string> any = shown(a.iter_values_any_order(*f, targets));
    if (std::string(name) == "clienti.xlsx") {
      EXPECT_NE(any, ordered);  // column after column
      EXPECT_FALSE(f->indexes.empty());
    }
    std::vector<std::string> sorted = ordered;
    std::sort(sorted.begin(), sorted.end());
    std::sort(any.begin(), any.end());
    EXPECT_EQ(any, sorted);
  }
}

TEST(PassesTest, CrossOutsideAnswersOnlyFromTheColumnIndex) {
  const SheetsAdapter a;
  const Normalize normalize = [](std::string_view t) { return replace::normalize(t); };
  base::SecretSet others;
  others.insert(base::SecretString(replace::normalize("  MARIO   rossi ")));
  for (const char* name : {"clienti.xls", "clienti.csv", "clienti.xlsx"}) {
    auto f = open_fixture(a, name);
    EXPECT_FALSE(a.cross_outside(*f, {}, others, normalize).has_value()) << name;
  }
  auto f = open_fixture(a, "clienti.xlsx");
  f->use_index = true;
  const std::optional<OutsideMatches> all = a.cross_outside(*f, {}, others, normalize);
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->counts.size(), 1u);
  EXPECT_EQ(all->counts[0].first, "s1:1");
  EXPECT_EQ(all->counts[0].second, 5);  // every tenth client of 50
  EXPECT_EQ(all->labels[0].second, "Nome");

  std::unordered_set<Where, WhereHash> inside;
  for (std::int64_t row = 2; row <= 51; ++row) inside.insert(Where{"s1", row, 1});
  EXPECT_TRUE(a.cross_outside(*f, inside, others, normalize)->counts.empty());
  EXPECT_TRUE(a.cross_outside(*f, {}, {}, normalize)->counts.empty());
}

TEST(PassesTest, EachWriteOfAWorkbookLeavesTheDigestsOfItsOwnCopy) {
  const SheetsAdapter a;
  morva::testing::ScratchDir dir;
  auto f = open_fixture(a, "clienti.xlsx");
  xlsx::testing::RuleSource rule;
  f->digests["stale"] = "x";
  a.write(*f, suggested(a, *f), rule, dir.path() / "one.xlsx");
  EXPECT_FALSE(f->digests.contains("stale"));
  EXPECT_EQ(f->digests.size(), 2u);  // the two worksheets, not the chart sheet
  const auto first = f->digests;
  a.write(*f, {}, rule, dir.path() / "two.xlsx");
  EXPECT_EQ(f->digests.size(), 2u);
  EXPECT_NE(f->digests, first);  // nothing replaced: every cell is untouched now
}

TEST(PassesTest, DelimitedTextIgnoresRenamesAndCleanups) {
  const SheetsAdapter a;
  morva::testing::ScratchDir dir;
  auto f = open_fixture(a, "clienti.tsv");
  const std::vector<Target> targets = suggested(a, *f);
  xlsx::testing::RuleSource rule;
  a.write(*f, targets, rule, dir.path() / "plain.tsv");
  const NameMap renames = {{"s1", "Altro"}};
  a.write(*f, targets, rule, dir.path() / "asked.tsv", {"comments"}, &renames);
  EXPECT_EQ(morva::testing::read_file(dir.path() / "plain.tsv"),
            morva::testing::read_file(dir.path() / "asked.tsv"));
  EXPECT_NE(morva::testing::read_file(dir.path() / "plain.tsv"),
            morva::testing::read_file(testing::adapter_fixture("clienti.tsv")));
}

TEST(PassesTest, ARenamedSheetOfAnXlsIsExpectedUnderItsNewName) {
  const SheetsAdapter a;
  morva::testing::ScratchDir dir;
  auto f = open_fixture(a, "clienti.xls");
  const std::vector<Target> targets = suggested(a, *f);
  const NameMap renames = a.resolve_renames(*f, {{"s2", "Documenti"}});
  ASSERT_EQ(renames, (NameMap{{"s2", "Documenti"}}));
  xlsx::testing::RuleSource rule;
  const fs::path out = dir.path() / "copy.xlsx";
  a.write(*f, targets, rule, out, {"comments"}, &renames);
  SecretValueSet originals{"mario rossi"};
  const ValidationResult renamed = a.validate(*f, targets, out, originals, {}, &renames);
  EXPECT_TRUE(renamed.ok) << renamed;
  const ValidationResult unrenamed = a.validate(*f, targets, out, originals);
  EXPECT_FALSE(unrenamed.ok);

  auto copy = a.open(out, std::nullopt, dir.path());
  EXPECT_EQ(
      a.container_names(*copy),
      (NameMap{{"s1", "Clienti"}, {"s2", "Documenti"}, {"s3", "Nascosto"}, {"s4", "Segreto"}}));
}

TEST(PassesTest, ATargetOnOneWorksheetStillValidatesEveryWorksheet) {
  const SheetsAdapter a;
  morva::testing::ScratchDir dir;
  auto f = open_fixture(a, "clienti.xlsx");
  const std::vector<Target> one = {
      Target("z1", "sheets", {std::make_shared<WholeColumns>("s1", 1, 1)})};
  xlsx::testing::RuleSource rule;
  const fs::path out = dir.path() / "copy.xlsx";
  a.write(*f, one, rule, out);
  SecretValueSet originals{"mario rossi"};
  EXPECT_TRUE(a.validate(*f, one, out, originals).ok);
  // The other worksheet's cells are compared too: with the zone forgotten,
  // the changed names are cells outside any zone.
  const ValidationResult forgot = a.validate(*f, {}, out, originals);
  EXPECT_FALSE(forgot.ok);
}

}  // namespace
}  // namespace morva::core::formats::sheets

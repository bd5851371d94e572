// The collect pass in any order, the linked-files count, the rewrite pass and the validation of
// the copy, through the adapter.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "morva/core/formats/sheets/adapter/sheets_adapter.hpp"
#include "morva/core/formats/sheets/locators.hpp"
#include "morva/core/replace/keyed_secret.hpp"
#include "tests/core/formats/sheets/adapter/adapter_support.hpp"
#include "tests/core/formats/sheets/xlsx/writer/workbook_support.hpp"
#include "tests/support/files.hpp"

namespace morva::core::formats::sheets {
namespace MORVA_TEST_FILE {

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

TEST(PassesTest, AnyOrderGivesTheCollectPassValuesColumnByColumnFromTheIndex) {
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

// The texts the collect pass over the whole file yields, as a sorted set.
std::set<std::string> whole_texts(const SheetsAdapter& a, OpenFile& f) {
  std::set<std::string> out;
  base::Pull<LocatedValue> values = a.iter_values(f, a.whole(f));
  while (auto v = values.next()) {
    if (const std::string* text = v->value().text()) out.insert(*text);
  }
  return out;
}

// The texts each_text visits, with how often each came.
std::map<std::string, int> each_texts(const SheetsAdapter& a, OpenFile& f) {
  std::map<std::string, int> out;
  EXPECT_TRUE(a.each_text(f, [&out](std::string_view text) { ++out[std::string(text)]; }));
  return out;
}

TEST(PassesTest, EachTextVisitsOnceEveryTextThePassOverTheWholeFileYields) {
  const SheetsAdapter a;
  morva::testing::ScratchDir dir;
  // Shared strings used by plain cells, repeated, unused, blank, used only
  // by a formula; inline strings; stored numbers that read as no number;
  // formula-less "str" cells; errors, booleans, ISO dates that are no dates;
  // numbers under a date style; a second sheet repeating a text.
  const std::string first =
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
      "<c r=\"C1\" t=\"s\"><v>0</v></c><c r=\"D1\" t=\"s\"><v>3</v></c>"
      "<c r=\"E1\" t=\"str\"><f>A1</f><v>x</v></c><c r=\"F1\" t=\"s\"><f>A1</f><v>4</v></c></row>"
      "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>Inline Rossi</t></is></c>"
      "<c r=\"B2\"><v>abc 12</v></c><c r=\"C2\"><v>12.5</v></c><c r=\"D2\" s=\"1\"><v>45000</v></c>"
      "<c r=\"E2\" s=\"1\"><v>Mario</v></c><c r=\"F2\"><v>inf</v></c></row>"
      "<row r=\"3\"><c r=\"A3\" t=\"str\"><v>plain str</v></c><c r=\"B3\" t=\"e\"><v>#N/A</v></c>"
      "<c r=\"C3\" t=\"b\"><v>1</v></c><c r=\"D3\" t=\"d\"><v>no date</v></c>"
      "<c r=\"E3\" t=\"inlineStr\"><is><t>   </t></is></c><c r=\"F3\"/></row>";
  const std::string second =
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>5</v></c><c r=\"B1\" t=\"inlineStr\"><is><t>Inline "
      "Rossi</t></is></c><c r=\"C1\"><v>abc 12</v></c></row>";
  const fs::path path = dir.path("texts.xlsx");
  xlsx::testing::write_package(
      path,
      xlsx::testing::workbook({xlsx::testing::worksheet(first), xlsx::testing::worksheet(second)},
                              std::vector<std::string>{"Anna Rossi", "Luca", "unused", "  ",
                                                       "only a formula", "Anna Rossi, Via Roma"}));
  std::unique_ptr<OpenFile> f = a.open(path, std::nullopt, dir.path());
  const std::set<std::string> expected = whole_texts(a, *f);
  EXPECT_TRUE(expected.contains("Inline Rossi"));
  EXPECT_TRUE(expected.contains("abc 12"));
  EXPECT_FALSE(expected.contains("unused"));
  EXPECT_FALSE(expected.contains("only a formula"));
  const std::map<std::string, int> visited = each_texts(a, *f);
  std::set<std::string> got;
  for (const auto& [text, times] : visited) {
    EXPECT_EQ(times, 1) << "visited more than once";
    got.insert(text);
  }
  EXPECT_EQ(got, expected);

  // The committed workbooks, with their real shapes.
  for (const char* name : {"clienti.xlsx", "clienti.xlsm", "rossi.xlsx", "tables.xlsx"}) {
    SCOPED_TRACE(name);
    auto fixture = open_fixture(a, name);
    std::set<std::string> from_each;
    for (const auto& [text, times] : each_texts(a, *fixture)) from_each.insert(text);
    EXPECT_EQ(from_each, whole_texts(a, *fixture));
  }
}

TEST(PassesTest, EachTextLeavesLegacyWorkbooksAndDelimitedTextToThePass) {
  const SheetsAdapter a;
  for (const char* name : {"clienti.xls", "clienti.csv"}) {
    SCOPED_TRACE(name);
    auto f = open_fixture(a, name);
    bool called = false;
    EXPECT_FALSE(a.each_text(*f, [&called](std::string_view) { called = true; }));
    EXPECT_FALSE(called);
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

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets

/*
 * Checks what a residual scan reports about an open spreadsheet: hidden sheets, sensitive columns
 * that no zone covers, and names that repeat an original value. Each test opens a fixture, builds
 * targets by hand or from the adapter's own suggestions, and compares findings by code, count and
 * mentions. The originals are an optional set, and a scan without them gives no names finding. The
 * last test scans one open file twice with the column index on and expects the same findings as a
 * streamed scan.
 */
#include "morva/core/formats/sheets/adapter/residuals.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morva/core/formats/sheets/adapter/sheets_adapter.hpp"
#include "morva/core/formats/sheets/locators.hpp"
#include "morva/core/replace/keyed_secret.hpp"
#include "tests/core/formats/sheets/adapter/adapter_support.hpp"

namespace morva::core::formats::sheets {
namespace MORVA_TEST_FILE {

using testing::open_fixture;

const Finding* find(const std::vector<Finding>& findings, const std::string& code) {
  // Only for a list that outlives the pointer.
  for (const Finding& f : findings) {
    if (f.code == code) return &f;
  }
  return nullptr;
}

// Accepts a temporary list, as the pointer from find() is compared with null before the list is
// destroyed.
bool has(const std::vector<Finding>& findings, const std::string& code) {
  return find(findings, code) != nullptr;
}

// Passing these targets as the zones leaves no sensitive column outside, so the other findings can
// be checked alone.
std::vector<Target> suggested(const SheetsAdapter& a, OpenFile& f) {
  std::vector<Target> out;
  for (const Suggestion& s : a.suggest(f)) out.push_back(s.target);
  return out;
}

TEST(ResidualsTest, HiddenAndVeryHiddenSheetsOfAnXlsCount) {
  const SheetsAdapter a;
  auto f = open_fixture(a, "clienti.xls");
  const SecretValueSet unrelated{"nobody here"};
  // A null set and a set that matches nothing must give the same findings. The cast gives both
  // list elements one type, without which the loop would not compile.
  for (const SecretValueSet* originals :
       {static_cast<const SecretValueSet*>(nullptr), &unrelated}) {
    const std::vector<Finding> found = a.scan_residuals(*f, suggested(a, *f), originals);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].code, "hidden_sheet");
    // Hidden sheets share one finding, with the number of sheets in its count.
    EXPECT_EQ(found[0].count, 2);
    EXPECT_EQ(found[0].mentions, 0);
  }
}

TEST(ResidualsTest, SensitiveColumnsOutsideTheZonesAreCounted) {
  const SheetsAdapter a;
  for (const char* name : {"clienti.xlsx", "clienti.xls", "clienti.csv"}) {
    SCOPED_TRACE(name);
    auto f = open_fixture(a, name);
    const std::vector<Target> all = suggested(a, *f);
    // With no zones, each suggested column lies outside, so the count equals the number of
    // suggestions.
    const std::vector<Finding> without = a.scan_residuals(*f, {});
    const Finding* none = find(without, "sensitive_outside_zones");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->count, static_cast<std::int64_t>(all.size()));
    EXPECT_FALSE(has(a.scan_residuals(*f, all), "sensitive_outside_zones"));
    // A zone that starts below a column's first data cell leaves it counted.
    const Target late("late", "sheets", {std::make_shared<CellRange>("s1", 10, 1, 20, 1)});
    EXPECT_EQ(outside_zones(a, *f, {late}), static_cast<std::int64_t>(all.size()));
    // A zone of one cell is enough when it holds the column's first data cell, row 2. For
    // clienti.csv, with three suggested columns, the count drops from 3 to 2.
    const Target top("top", "sheets", {std::make_shared<CellRange>("s1", 2, 1, 2, 1)});
    EXPECT_EQ(outside_zones(a, *f, {top}), static_cast<std::int64_t>(all.size()) - 1);
  }
}

// The sheet "Rossi" of rossi.xlsx holds "Rossi" in its surname column.
TEST(ResidualsTest, ASheetNamedLikeAZoneValueMentionsAnOriginal) {
  const SheetsAdapter a;
  auto f = open_fixture(a, "rossi.xlsx");
  const std::vector<Target> zone = {
      Target("z1", "sheets", {std::make_shared<CellRange>("s1", 2, 1, 31, 1)})};
  SecretValueSet originals;
  for (auto pass = a.iter_values(*f, zone); auto v = pass.next();) {
    // The set has to hold normalized text: the cell reads "Rossi", but the lookup below is for
    // "rossi".
    originals.add(replace::normalize(*v->value().text()));
  }
  ASSERT_TRUE(originals.contains(std::string_view("rossi")));

  const std::vector<Finding> found = a.scan_residuals(*f, zone, &originals);
  const Finding* names = find(found, "names");
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(names->count, 1);  // one sheet, no defined name, no table
  EXPECT_GE(names->mentions, 1);
  // Without originals, names never appear.
  EXPECT_FALSE(has(a.scan_residuals(*f, zone), "names"));
}

TEST(ResidualsTest, DelimitedTextNamesMentionedByAnOriginal) {
  const SheetsAdapter a;
  auto f = open_fixture(a, "clienti.csv");
  SecretValueSet originals{"clienti"};  // the sheet is named after the file
  const std::vector<Finding> found = a.scan_residuals(*f, suggested(a, *f), &originals);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].code, "names");
  EXPECT_EQ(found[0].count, 1);
  EXPECT_EQ(found[0].mentions, 1);
}

TEST(ResidualsTest, WithTheColumnIndexAWorksheetIsPrescannedOnce) {
  const SheetsAdapter a;
  auto f = open_fixture(a, "clienti.xlsx");
  f->use_index = true;
  const std::vector<Target> targets = suggested(a, *f);
  SecretValueSet first{"mario rossi"};
  const std::vector<Finding> once = a.scan_residuals(*f, targets, &first);
  // One prescan for each worksheet with cells; the chart sheet of this workbook has none.
  ASSERT_EQ(f->prescans.size(), 2u);
  const auto kept = f->prescans.begin()->second;
  SecretValueSet second{"giulia bruno"};
  // Other originals must reuse the stored prescans, so what is stored cannot depend on the set of
  // the first scan.
  EXPECT_EQ(a.scan_residuals(*f, targets, &second), once);
  EXPECT_EQ(f->prescans.begin()->second, kept);

  // The same findings as the streaming road.
  auto plain = open_fixture(a, "clienti.xlsx");
  EXPECT_EQ(a.scan_residuals(*plain, targets, &first), once);
  // Without use_index the scan stores nothing on the file.
  EXPECT_TRUE(plain->prescans.empty());
  f->close();
  EXPECT_TRUE(f->prescans.empty());
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets

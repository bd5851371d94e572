/*
 * Checks how saved zones become targets on an open workbook, and how suggestions become zones
 * again. Each test builds a workbook, sets up the headers that detection should report, and passes
 * zones with a header reader to targets_from_zones. The result has two sides: targets whose
 * locators give the cells, and unmatched entries with a zone id, a reason and a count. One zone
 * can appear on both sides when just some of its headers or columns are found.
 * zones_from_suggestions goes the other way, and its header zone is resolved again to show that
 * the round trip holds.
 */
#include "morva/core/formats/sheets/profiles.hpp"

#include <gtest/gtest.h>

#include "morva/base/text.hpp"
#include "morva/core/formats/sheets/locators.hpp"
#include "tests/core/formats/sheets/xlsx/writer/workbook_support.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets {
namespace MORVA_TEST_FILE {

namespace wt = xlsx::testing;

// Headers as the column analysis would detect them, from a table; counts
// the detections.
struct FakeHeaders {
  // The pair is the header row and its labels, each label a column number with its text.
  std::map<std::string, std::pair<std::int64_t, HeaderLabels>> detected;  // by sheet id
  // Labels of a row that a zone names itself, keyed by sheet id and row number. Reading them does
  // not count as a detection.
  std::map<std::pair<std::string, std::int64_t>, HeaderLabels> rows;
  int detections = 0;

  // Both callbacks capture this, so the FakeHeaders object must outlive the reader made from it. A
  // sheet without an entry reports header row 0, meaning no header, and an unknown row gives no
  // labels.
  HeaderReader reader() {
    return HeaderReader{
        [this](SheetsFile&, const SheetInfo& info) {
          ++detections;
          auto it = detected.find(info.id);
          return it == detected.end() ? std::pair<std::int64_t, HeaderLabels>{0, {}} : it->second;
        },
        [this](SheetsFile&, const SheetInfo& info, std::int64_t row) {
          auto it = rows.find({info.id, row});
          return it == rows.end() ? HeaderLabels{} : it->second;
        }};
  }
};

// A sheet of `rows` rows and `cols` columns of numbers.
std::string filled(int rows, int cols) {
  // With rows at 0 the loop adds nothing, which is how the tests get a sheet without cells.
  std::string xml;
  for (int r = 1; r <= rows; ++r) {
    xml += "<row r=\"" + std::to_string(r) + "\">";
    for (int c = 1; c <= cols; ++c) {
      xml += "<c r=\"" + xlsx::index_to_col(c) + std::to_string(r) + "\"><v>1</v></c>";
    }
    xml += "</row>";
  }
  return wt::worksheet(xml);
}

// Fixture that writes a workbook to a scratch folder and opens it. open returns a reference into
// sf_, so a second call in the same test would leave the first reference dangling. Sheet ids
// follow the order given: the first sheet is s1, the second s2.
class ProfilesTest : public ::testing::Test {
 protected:
  // Worksheets named as given, each of the given extent (rows x cols).
  SheetsFile& open(const std::vector<std::tuple<std::string, int, int>>& sheets) {
    std::vector<std::string> parts;
    for (const auto& [name, rows, cols] : sheets) parts.push_back(filled(rows, cols));
    wt::Members members = wt::workbook(parts);
    for (auto& [member, data] : members) {
      if (member != "xl/workbook.xml") continue;
      for (std::size_t i = 0; i < sheets.size(); ++i) {
        // The sheets start out as Sheet1, Sheet2 and so on, and are renamed in the workbook XML.
        // The closing quote in the search text keeps Sheet1 from matching the start of Sheet10.
        data = base::replace(data, "name=\"Sheet" + std::to_string(i + 1) + "\"",
                             "name=\"" + std::get<0>(sheets[i]) + "\"", -1);
      }
    }
    const auto path = dir_.path("book.xlsx");
    wt::write_package(path, members);
    sf_ = wt::open_workbook(path);
    return *sf_;
  }

  // Declared before sf_ so that it is destroyed after it: members go in reverse order, and the
  // workbook is released before its folder.
  morva::testing::ScratchDir dir_;
  std::unique_ptr<SheetsFile> sf_;
  FakeHeaders headers_;
};

// The selector's fields are, in order, its kind, headers, table name, table columns and range.
// Without header_row the zone relies on the detected header; with one, that row is used instead.
ZoneSpec by_header(const std::string& id, const std::string& sheet,
                   std::vector<std::string> headers, std::optional<std::int64_t> header_row = {}) {
  ZoneSpec z;
  z.id = id;
  z.sheet = sheet;
  z.selector = Selector{"columns_by_header", std::move(headers), {}, {}, {}};
  z.header_row = header_row;
  return z;
}

ZoneSpec range(const std::string& id, const std::string& sheet, const std::string& ref) {
  ZoneSpec z;
  z.id = id;
  z.sheet = sheet;
  z.selector = Selector{"range", {}, {}, {}, ref};
  return z;
}

ZoneSpec sheet_all(const std::string& id, const std::string& sheet,
                   std::optional<std::int64_t> header_row = {}) {
  ZoneSpec z;
  z.id = id;
  z.sheet = sheet;
  z.selector = Selector{"sheet_all", {}, {}, {}, {}};
  z.header_row = header_row;
  return z;
}

std::vector<CellRange> ranges(const Target& t) {
  std::vector<CellRange> out;
  for (const LocatorPtr& l : t.locators()) {
    const auto* r = dynamic_cast<const CellRange*>(l.get());
    // ASSERT_NE cannot be used in a function that returns a value, so a wrong locator type is
    // recorded as a failure and then skipped.
    EXPECT_NE(r, nullptr);
    if (r) out.push_back(*r);
  }
  return out;
}

// Matching ignores case and outer spaces, so "  NOME " finds "Nome" in column 1. The target starts
// below header row 1 and runs to the last row, giving rows 2 to 20. IVA is missing and counts as
// 1, without costing the zone the column it did find.
TEST_F(ProfilesTest, HeadersMatchNormalisedAndMissingOnesAreCounted) {
  SheetsFile& sf = open({{"Vendite", 20, 3}});
  headers_.detected["s1"] = {1, {{1, "Nome"}, {2, "Città"}}};
  const ResolvedZones r = targets_from_zones(
      sf, {by_header("clienti", "Vendite", {"  NOME ", "IVA"})}, headers_.reader());
  ASSERT_EQ(r.targets.size(), 1u);
  EXPECT_EQ(r.targets[0].id(), "clienti");
  EXPECT_EQ(ranges(r.targets[0]), (std::vector<CellRange>{CellRange("s1", 2, 1, 20, 1)}));
  EXPECT_EQ(r.unmatched, (std::vector<Unmatched>{{"clienti", "header_not_found", 1}}));
}

// Corners may come in any order, so B5:A1 becomes rows 1 to 5 of columns 1 to 2, and a trailing
// colon still means one cell. An end corner past the last row is cut back, but a lone cell past
// it, A2000000, is a bad range. Row 0, a third corner and a digit before the letter are bad too.
TEST_F(ProfilesTest, Ranges) {
  SheetsFile& sf = open({{"Data", 10, 4}});
  struct Case {
    const char* ref;
    std::optional<CellRange> range;  // none: bad_range
  };
  const Case cases[] = {
      {"B5:A1", CellRange("s1", 1, 1, 5, 2)},
      {"C3", CellRange("s1", 3, 3, 3, 3)},
      {"C3:", CellRange("s1", 3, 3, 3, 3)},
      // Clipped to the worksheet's limits, not to its extent.
      {"A1:XFD2000000", CellRange("s1", 1, 1, 1048576, 16384)},
      {"A1:B2:C3", std::nullopt},
      {"1A", std::nullopt},
      {"A0", std::nullopt},
      {"A0:B3", std::nullopt},
      {"A2000000", std::nullopt},
  };
  for (const Case& c : cases) {
    const ResolvedZones r = targets_from_zones(sf, {range("r", "Data", c.ref)}, headers_.reader());
    if (c.range) {
      ASSERT_EQ(r.targets.size(), 1u) << c.ref;
      EXPECT_EQ(ranges(r.targets[0]), (std::vector<CellRange>{*c.range})) << c.ref;
      EXPECT_TRUE(r.unmatched.empty()) << c.ref;
    } else {
      EXPECT_TRUE(r.targets.empty()) << c.ref;
      EXPECT_EQ(r.unmatched, (std::vector<Unmatched>{{"r", "bad_range", 0}})) << c.ref;
    }
  }
}

// One unusable zone is reported under its own id and does not stop the zones after it.
TEST_F(ProfilesTest, ABadRangeLeavesTheOtherZones) {
  SheetsFile& sf = open({{"Data", 10, 4}});
  const ResolvedZones r = targets_from_zones(
      sf, {range("a", "Data", "A0"), range("b", "Data", "B2:B3")}, headers_.reader());
  ASSERT_EQ(r.targets.size(), 1u);
  EXPECT_EQ(r.targets[0].id(), "b");
  EXPECT_EQ(r.unmatched, (std::vector<Unmatched>{{"a", "bad_range", 0}}));
}

// The first two names differ by a single space and are equal once normalised. "Two Words" takes s2
// by its exact name, while "two words" matches neither exactly and takes s1, the first that fits.
// The four other zones each fail for their own reason, listed in zone order.
TEST_F(ProfilesTest, SheetsFamiliesAndEmptySheets) {
  SheetsFile& sf = open({{"Two  Words", 5, 2}, {"Two Words", 5, 2}, {"Blank", 0, 0}});
  ZoneSpec docs = range("d", "Two Words", "A1");
  docs.family = "docs";
  const ResolvedZones r =
      targets_from_zones(sf,
                         {docs, range("exact", "Two Words", "A1"),
                          range("folded", "two words", "A1"), range("gone", "Nope", "A1"),
                          range("blank", "Blank", "A1"), by_header("none", "Two Words", {})},
                         headers_.reader());
  ASSERT_EQ(r.targets.size(), 2u);
  EXPECT_EQ(ranges(r.targets[0])[0].sheet, "s2");  // an exact name wins
  EXPECT_EQ(ranges(r.targets[1])[0].sheet, "s1");  // else the first normalised match
  EXPECT_EQ(r.unmatched, (std::vector<Unmatched>{{"d", "other_family", 0},
                                                 {"gone", "sheet_not_found", 0},
                                                 {"blank", "sheet_empty", 0},
                                                 {"none", "nothing_selected", 0}}));
}

// AMOUNT fits columns 3 and 7, and only column 3 is taken. Header row 0 means no header: row0
// misses both its names, and all0 covers the sheet from row 1. row4 reads its labels from row 4,
// so Code gives rows 5 to 12 of column 2, while the empty name does not match the blank label and
// counts as missed. In Top the header is the last row, so nothing is left below it, yet a range
// zone ignores headers and still resolves.
TEST_F(ProfilesTest, HeaderRows) {
  SheetsFile& sf = open({{"S", 12, 8}, {"Top", 3, 2}});
  headers_.detected["s1"] = {1, {{3, "Amount"}, {7, "amount"}, {2, "Name"}}};
  headers_.rows[{"s1", 4}] = {{2, "Code"}, {5, "   "}};
  headers_.detected["s2"] = {3, {{1, "X"}}};
  const ResolvedZones r =
      targets_from_zones(sf,
                         {by_header("amount", "S", {"AMOUNT"}),
                          by_header("row0", "S", {"Name", "Amount"}, 0), sheet_all("all0", "S", 0),
                          by_header("row4", "S", {"Code", ""}, 4), by_header("last", "Top", {"X"}),
                          sheet_all("lastall", "Top"), range("lastrange", "Top", "A1:B3")},
                         headers_.reader());
  ASSERT_EQ(r.targets.size(), 4u);
  EXPECT_EQ(ranges(r.targets[0]), (std::vector<CellRange>{CellRange("s1", 2, 3, 12, 3)}));
  EXPECT_EQ(r.targets[1].id(), "all0");
  EXPECT_EQ(ranges(r.targets[1]), (std::vector<CellRange>{CellRange("s1", 1, 1, 12, 8)}));
  EXPECT_EQ(ranges(r.targets[2]), (std::vector<CellRange>{CellRange("s1", 5, 2, 12, 2)}));
  EXPECT_EQ(r.targets[3].id(), "lastrange");
  EXPECT_EQ(r.unmatched, (std::vector<Unmatched>{{"row0", "header_not_found", 2},
                                                 {"row4", "header_not_found", 1},
                                                 {"last", "sheet_empty", 0},
                                                 {"lastall", "sheet_empty", 0}}));
}

// The zone's option names and values are translated for the target: fake_data_locale it_IT becomes
// locale it, and noise_percent becomes noise_pct.
TEST_F(ProfilesTest, TargetCarriesNameStrategyAndMappedOptions) {
  SheetsFile& sf = open({{"Data", 3, 1}});
  ZoneSpec z = range("z1", "Data", "A1:A3");
  z.name = "Clients";
  z.strategy = "mask";
  z.options = {{"fake_data_locale", "it_IT"}, {"noise_percent", 5}};
  const ResolvedZones r = targets_from_zones(sf, {z}, headers_.reader());
  ASSERT_EQ(r.targets.size(), 1u);
  EXPECT_EQ(r.targets[0].name(), "Clients");
  EXPECT_EQ(r.targets[0].strategy(), "mask");
  EXPECT_EQ(r.targets[0].options(), (nlohmann::ordered_json{{"locale", "it"}, {"noise_pct", 5}}));
  // An id that breaks the rules for target ids throws, where a zone that finds nothing is merely
  // listed as unmatched.
  ZoneSpec bad = z;
  bad.id = "Bad Id";
  EXPECT_MORVA_ERROR(targets_from_zones(sf, {bad}, headers_.reader()), ErrorCode::INVALID_PLAN,
                     "bad_target_id");
}

// Table zones are found by normalised table name, whatever their sheet says. No columns means the
// whole table. The cols zone names one column twice, in two spellings, and keeps both hits as {2,
// 2}, with Nope counted as missed; when no column is found there is no target at all.
TEST(ProfilesTableTest, TablesByNameAndColumns) {
  auto sf = wt::open_workbook(morva::testing::fixture("core/formats/sheets", "open/book.xlsx"));
  FakeHeaders headers;
  const auto table = [](const std::string& id, const std::string& name,
                        std::vector<std::string> columns) {
    ZoneSpec z;
    z.id = id;
    z.sheet = "ignored";
    z.selector = Selector{"table", {}, name, std::move(columns), {}};
    return z;
  };
  const ResolvedZones r = targets_from_zones(
      *sf,
      {table("whole", "Orders", {}), table("cols", " orders ", {"customer", "CUSTOMER", "Nope"}),
       table("gone", "Missing", {"Id"}), table("none", "Orders", {"Nope"})},
      headers.reader());
  ASSERT_EQ(r.targets.size(), 2u);
  EXPECT_TRUE(r.targets[0].locators()[0]->equals(TableColumns("t1")));
  EXPECT_TRUE(r.targets[1].locators()[0]->equals(TableColumns("t1", {2, 2})));
  EXPECT_EQ(r.unmatched, (std::vector<Unmatched>{{"cols", "column_not_found", 1},
                                                 {"gone", "table_not_found", 0},
                                                 {"none", "column_not_found", 1}}));
  // Tables bring their own column names, so the header reader must not be called.
  EXPECT_EQ(headers.detections, 0);
}

// Wraps one locator in a target with strategy auto and a locale option, so that tests can check
// the options reach the zone.
Suggestion suggest(const std::string& id, LocatorPtr where, const std::string& name = "n") {
  return Suggestion{Target(id, "sheets", {std::move(where)}, name, "auto",
                           nlohmann::ordered_json{{"locale", "it"}}),
                    "text", "high", "high"};
}

// A column right below a labelled header becomes a header zone that keeps the label as written,
// spaces included. Columns without a label, or on a sheet without a header, become plain ranges.
// The table suggestion z4 gives no zone, so six suggestions make five zones and zones[3] comes
// from z5.
TEST_F(ProfilesTest, ZonesFromSuggestions) {
  SheetsFile& sf = open({{"Head", 40, 4}, {"Bare", 40, 2}});
  headers_.detected["s1"] = {1, {{1, " Nome "}, {3, ""}}};
  const std::vector<Suggestion> suggestions = {
      suggest("z1", std::make_shared<CellRange>("s1", 2, 1, 40, 1)),
      suggest("z2", std::make_shared<CellRange>("s1", 2, 2, 40, 2)),  // no header cell
      suggest("z3", std::make_shared<CellRange>("s1", 2, 3, 40, 3)),  // empty header cell
      suggest("z4", std::make_shared<TableColumns>("t1")),
      suggest("z5", std::make_shared<CellRange>("s2", 1, 2, 40, 2)),
      suggest("z6", std::make_shared<CellRange>("s2", 5, 3, 5, 3)),
  };
  const std::vector<ZoneSpec> zones = zones_from_suggestions(sf, suggestions, headers_.reader());
  // Five cell suggestions share two sheets, so the detected header has to be reused within a
  // sheet.
  EXPECT_EQ(headers_.detections, 2);  // once per sheet
  ASSERT_EQ(zones.size(), 5u);
  EXPECT_EQ(zones[0].selector, (Selector{"columns_by_header", {" Nome "}, {}, {}, {}}));
  EXPECT_EQ(zones[0].header_row, 1);
  EXPECT_EQ(zones[0].sheet, "Head");
  EXPECT_EQ(zones[0].options, (nlohmann::ordered_json{{"locale", "it"}}));
  EXPECT_EQ(zones[1].selector.ref, "B2:B40");
  // Only header zones carry a header row; a range has fixed cells and needs none.
  EXPECT_EQ(zones[1].header_row, std::nullopt);
  EXPECT_EQ(zones[2].selector.ref, "C2:C40");
  EXPECT_EQ(zones[3].selector, (Selector{"range", {}, {}, {}, "B1:B40"}));
  EXPECT_EQ(zones[3].sheet, "Bare");
  EXPECT_EQ(zones[4].selector.ref, "C5:C5");

  // Resolving the header zone again finds its column despite the spaces.
  const ResolvedZones again = targets_from_zones(sf, {zones[0]}, headers_.reader());
  ASSERT_EQ(again.targets.size(), 1u);
  EXPECT_EQ(ranges(again.targets[0]), (std::vector<CellRange>{CellRange("s1", 2, 1, 40, 1)}));
  EXPECT_TRUE(zones_from_suggestions(sf, {}, headers_.reader()).empty());
}

// A sheet id the workbook does not have, or a target with more than one locator, is a broken
// caller rather than bad user input, so both raise INTERNAL.
TEST_F(ProfilesTest, SuggestionsOffContractAreInternal) {
  SheetsFile& sf = open({{"Head", 4, 4}});
  EXPECT_MORVA_ERROR(
      zones_from_suggestions(sf, {suggest("z1", std::make_shared<CellRange>("s9", 1, 1, 2, 1))},
                             headers_.reader()),
      ErrorCode::INTERNAL, "unknown_sheet");
  Suggestion two = suggest("z1", std::make_shared<CellRange>("s1", 1, 1, 2, 1));
  // suggest builds a target with one locator, so the target is replaced by one that has two.
  two.target = Target("z1", "sheets",
                      {std::make_shared<CellRange>("s1", 1, 1, 2, 1),
                       std::make_shared<CellRange>("s1", 1, 2, 2, 2)});
  EXPECT_MORVA_ERROR(zones_from_suggestions(sf, {two}, headers_.reader()), ErrorCode::INTERNAL,
                     "bad_suggestion");
}

// The row comes first, then the column, both counted from 1. Column 28 is past Z (26) by two,
// which gives AB.
TEST(A1Test, Text) {
  EXPECT_EQ(a1(2, 3), "C2");
  EXPECT_EQ(a1(10, 28), "AB10");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets

/*
 * Turns targets into the JSON of a plan and back, and pins what each direction keeps or refuses.
 * Encoding works from the targets alone and leaves out their names; decoding also takes the open
 * file, since sheet ids are checked against it. Defects end in INVALID_PLAN with a reason, tried
 * here from an absent plan down to a single bad option value. The last test fixes the defaults for
 * members left out and the longest column list that is still read.
 */
#include "morva/core/formats/sheets/adapter/key_targets.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "morva/core/formats/sheets/adapter/sheets_adapter.hpp"
#include "morva/core/formats/sheets/locators.hpp"
#include "tests/core/formats/sheets/adapter/adapter_support.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets {
namespace MORVA_TEST_FILE {

using Json = nlohmann::ordered_json;

class KeyTargetsTest : public ::testing::Test {
 protected:
  SheetsAdapter adapter_;
  // Declared after adapter_, because its initialiser uses that member and members are set up in
  // order of declaration.
  std::unique_ptr<SheetsFile> f_ = testing::open_fixture(adapter_, "clienti.xlsx");
};

TEST_F(KeyTargetsTest, RoundTripKeepsEverythingButTheNames) {
  // Between them the targets use four kinds of locator; z3 leaves name, strategy and options to
  // their defaults, so the trip covers those as well.
  const std::vector<Target> targets = {
      Target("z1", "sheets",
             {std::make_shared<CellRange>("s1", 2, 1, 51, 1),
              std::make_shared<WholeColumns>("s3", 3, 3)},
             "Nome", "auto", Json{{"scale_group", "money_s1"}}),
      Target("z2", "sheets",
             {std::make_shared<WholeRows>("s2", 4, 9), std::make_shared<TableColumns>("t9")},
             "Conti", "placeholder"),
      Target("z3", "sheets",
             {std::make_shared<TableColumns>("t1", std::vector<std::int64_t>{2, 3})}),
  };
  const std::vector<Json> encoded = adapter_.encode_targets(targets);
  Json plan = Json::array();
  for (const Json& e : encoded) plan.push_back(e);
  // Ids, numbers, strategies and options only.
  const std::string text = plan.dump();
  // Searching the dumped text catches a name under any member, not just one called "name". Nome
  // and Conti are the names given to z1 and z2.
  for (const char* user_text : {"Nome", "Conti", "Clienti", "Fatture"}) {
    EXPECT_EQ(text.find(user_text), std::string::npos) << user_text;
  }
  // Naming no columns is written as an empty array rather than left out.
  EXPECT_EQ(plan[1]["locators"][1],
            (Json{{"kind", "table_columns"}, {"table", "t9"}, {"columns", Json::array()}}));
  // ordered_json keeps insertion order, so this fixes the order of the output too: the id comes
  // first.
  EXPECT_EQ(plan[0].begin().key(), "id");

  const std::vector<Target> back = adapter_.decode_targets(*f_, plan);
  ASSERT_EQ(back.size(), targets.size());
  for (std::size_t i = 0; i < back.size(); ++i) {
    // The expected target is the original rebuilt with an empty name; everything else must match.
    EXPECT_EQ(back[i], Target(targets[i].id(), "sheets", targets[i].locators(), "",
                              targets[i].strategy(), targets[i].options()));
  }
}

// Parameters are Json rather than numbers so that the cases below can pass text, booleans and
// fractions.
Json range(Json sheet, Json row1, Json col1, Json row2, Json col2) {
  return Json{{"kind", "cell_range"}, {"sheet", sheet}, {"row1", row1},
              {"col1", col1},         {"row2", row2},   {"col2", col2}};
}

// The locators go in as given, so a bare object can stand where an array belongs.
Json target(Json locators, Json id = "z1") {
  return Json::array({Json{{"id", id}, {"locators", locators}}});
}

TEST_F(KeyTargetsTest, DecodingRefusesEveryDefectWithItsReason) {
  struct Case {
    const char* name;
    Json data;
    const char* reason;
  };
  // Rows 2 to 3 of column 1: valid, so in the cases built on it the defect lies elsewhere.
  const Json ok = range("s1", 2, 1, 3, 1);
  // A sheet has 1,048,576 rows and 16,384 columns, so 1048577 and 16385 are the first values out
  // of range. The reversed range runs from row 2 to row 1 and gets a reason of its own,
  // bad_cell_range. One case carries two defects, an unknown sheet and a missing id, and expects
  // unknown_sheet: it fixes that locators are checked before the id. Options set to null are
  // refused, although leaving them out is allowed.
  const Case cases[] = {
      {"absent", Json(), "no_targets"},
      {"object", Json::object(), "no_targets"},
      {"empty", Json::array(), "no_targets"},
      {"no locators member", Json::array({Json::object()}), "bad_targets"},
      {"element not an object", Json::array({1}), "bad_targets"},
      {"locators not an array", target(ok), "bad_targets"},
      {"row as text", target(Json::array({range("s1", "2", 1, 3, 1)})), "bad_targets"},
      {"row as boolean", target(Json::array({range("s1", true, 1, 3, 1)})), "bad_targets"},
      {"row with a fraction", target(Json::array({range("s1", 2.5, 1, 3, 1)})), "bad_targets"},
      {"row beyond the sheet", target(Json::array({range("s1", 2, 1, 1048577, 1)})), "bad_targets"},
      {"column beyond the sheet", target(Json::array({range("s1", 2, 1, 3, 16385)})),
       "bad_targets"},
      {"whole rows beyond the sheet",
       target(Json::array(
           {Json{{"kind", "whole_rows"}, {"sheet", "s1"}, {"row1", 1}, {"row2", 2000000}}})),
       "bad_targets"},
      {"table column beyond the sheet",
       target(Json::array(
           {Json{{"kind", "table_columns"}, {"table", "t1"}, {"columns", Json::array({20000})}}})),
       "bad_targets"},
      {"more table columns than a sheet has",
       target(Json::array({Json{{"kind", "table_columns"},
                                {"table", "t1"},
                                {"columns", Json(std::vector<int>(16385, 1))}}})),
       "bad_targets"},
      {"unknown kind", target(Json::array({Json{{"kind", "range"}, {"sheet", "s1"}}})),
       "bad_targets"},
      {"extra member",
       target(Json::array({Json{{"kind", "cell_range"},
                                {"sheet", "s1"},
                                {"row1", 2},
                                {"col1", 1},
                                {"row2", 3},
                                {"col2", 1},
                                {"columns", Json::array()}}})),
       "bad_targets"},
      {"reversed range", target(Json::array({range("s1", 2, 3, 1, 3)})), "bad_cell_range"},
      {"unknown sheet", target(Json::array({range("s9", 2, 1, 3, 1)})), "unknown_sheet"},
      {"unknown sheet before a missing id",
       Json::array({Json{{"locators", Json::array({range("s9", 2, 1, 3, 1)})}}}), "unknown_sheet"},
      {"id missing", Json::array({Json{{"locators", Json::array({ok})}}}), "bad_targets"},
      {"id a number", target(Json::array({ok}), 7), "bad_target_id"},
      {"id breaking the rule", target(Json::array({ok}), "no spaces allowed"), "bad_target_id"},
      {"no locators", target(Json::array()), "no_locators"},
      {"options a number",
       Json::array({Json{{"id", "z1"}, {"options", 3}, {"locators", Json::array({ok})}}}),
       "bad_targets"},
      {"options null",
       Json::array({Json{{"id", "z1"}, {"options", nullptr}, {"locators", Json::array({ok})}}}),
       "bad_targets"},
      {"unknown option",
       Json::array(
           {Json{{"id", "z1"}, {"options", {{"colour", "red"}}}, {"locators", Json::array({ok})}}}),
       "bad_targets"},
      {"bad option value",
       Json::array({Json{{"id", "z1"},
                         {"options", {{"noise_pct", "lots"}}},
                         {"locators", Json::array({ok})}}}),
       "bad_targets"},
      {"strategy a number",
       Json::array({Json{{"id", "z1"}, {"strategy", 4}, {"locators", Json::array({ok})}}}),
       "bad_targets"},
  };
  for (const Case& c : cases) {
    // The cases share one assertion, so the trace is what tells which of them failed.
    SCOPED_TRACE(c.name);
    EXPECT_MORVA_ERROR(adapter_.decode_targets(*f_, c.data), ErrorCode::INVALID_PLAN, c.reason,
                       morva::testing::NO_PART);
  }
}

TEST_F(KeyTargetsTest, DefaultsAndWhatIsLeftToLaterChecks) {
  // A chart sheet is a sheet of the file; an unknown table is found out when
  // the targets are resolved for a pass; a text column position reads as a
  // number.
  const Json data =
      Json::array({Json{{"id", "z1"}, {"locators", Json::array({range("s2", 1, 1, 1, 1)})}},
                   Json{{"id", "z2"},
                        {"locators", Json::array({Json{{"kind", "table_columns"},
                                                       {"table", "t9"},
                                                       {"columns", Json::array({"2", 3.7})}}})}}});
  const std::vector<Target> t = adapter_.decode_targets(*f_, data);
  ASSERT_EQ(t.size(), 2u);
  // z1 gave just an id and locators, so these are the defaults.
  EXPECT_EQ(t[0].strategy(), "auto");
  EXPECT_TRUE(t[0].options().empty());
  EXPECT_EQ(t[0].name(), "");
  // The text "2" reads as 2, and 3.7 is cut to 3, not rounded to 4.
  EXPECT_TRUE(t[1].locators()[0]->equals(TableColumns("t9", {2, 3})));
  EXPECT_MORVA_ERROR(adapter_.iter_values(*f_, t).next(), ErrorCode::INVALID_PLAN, "unknown_table",
                     morva::testing::NO_PART);

  // As many column positions as a sheet has columns are read.
  const Json widest = Json::array(
      {Json{{"id", "z3"},
            {"locators", Json::array({Json{{"kind", "table_columns"},
                                           {"table", "t9"},
                                           {"columns", Json(std::vector<int>(16384, 1))}}})}}});
  // 16,384 entries pass where 16,385 were refused above. The limit is on the length of the list,
  // as all entries repeat column 1.
  EXPECT_EQ(adapter_.decode_targets(*f_, widest).size(), 1u);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets

/*
 * Tests both directions between targets picked in a workbook and a profile document.
 * profile_from_plan groups columns and ranges into zones, naming their tags from the map
 * zone_names builds; core::parse_profile reads such a document, and resolve_profile finds its
 * zones again in an opened workbook, listing apart what it could not place. The ProfileFromPlan
 * tests pass in header rows written by hand, while the ApplyProfile tests pass none; the last of
 * those runs the whole path from plan to rectangles.
 */
#include "morva/api/routes/profile_zones.hpp"

#include <gtest/gtest.h>

#include "tests/api/export_support.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::api::testing {
namespace MORVA_TEST_FILE {

using core::ErrorCode;

// A fixed time, passed in by the caller, lands in both created_at and updated_at, so a whole
// document can be compared as text.
inline constexpr const char* NOW = "2026-03-01T09:30:00Z";

class ProfileFromPlan : public ::testing::Test {
 protected:
  ProfileFromPlan() {
    sf_ = &books_.open({{"Clients", 500, 4, 1, {"Name", "Surname", "", "  "}},
                        {"Other", 50, 3, 1, {"Name", "Town"}}});
    // Column 3 has no entry and column 4 holds only spaces: the two ways a column can lack a
    // usable header. Keep these rows in step with the sheets opened above.
    headers_.rows["s1"] = {1, {{1, "Name"}, {2, "Surname"}, {4, "  "}}};
    headers_.rows["s2"] = {1, {{1, "Name"}, {2, "Town"}}};
  }

  // The arguments are JSON text: column targets, range targets, and names by tag. The defaults
  // leave out ranges and names, so run("[]") is a plan without any target.
  Json run(const char* columns, const char* ranges = "[]", const char* names = "{}") {
    return profile_from_plan(*sf_, Json::parse(columns), Json::parse(ranges),
                             zone_names(Json::parse(names)), NOW, headers_.reader());
  }

  Workbooks books_;
  sheets::SheetsFile* sf_ = nullptr;
  FakeHeaders headers_;
};

TEST_F(ProfileFromPlan, ColumnsOfOneTagBecomeOneZoneByHeader) {
  const Json document = run(R"([{"sheet": "s1", "col": 1, "zone": "k1"},
                                {"sheet": "s1", "col": 2, "zone": "k1"}])",
                            "[]", R"({"k1": "People"})");
  const Json expected = Json::parse(R"({
    "schema_version": 1, "name": "", "created_at": "2026-03-01T09:30:00Z",
    "updated_at": "2026-03-01T09:30:00Z",
    "zones": [{"id": "z1", "name": "People", "sheet": "Clients", "header_row": 1,
               "selector": {"kind": "columns_by_header", "headers": ["Name", "Surname"]},
               "strategy": "auto", "options": {}}]})");
  EXPECT_EQ(document.dump(), expected.dump());
}

// Zones come out in order of first appearance, columns before ranges. k1 yields four of the five:
// header columns on each of two sheets, plus two ranges, because a range zone holds a single ref.
// The lang on the Other target is lost, since k1 already took its options from its first target.
TEST_F(ProfileFromPlan, GroupsByTagSheetAndKind) {
  const Json zones =
      run(R"([{"sheet": "s1", "col": 1, "zone": "k1", "text": "placeholder"},
                             {"sheet": "s1", "col": 2, "zone": "k2"},
                             {"sheet": "s2", "col": 1, "zone": "k1", "lang": "en"},
                             {"sheet": "s1", "col": 3, "zone": "k1"}])",
          R"([{"sheet": "s1", "row1": 3, "col1": 2, "row2": 3, "col2": 2, "zone": "k1"},
                             {"sheet": "s1", "row1": 3, "col1": 2, "row2": 3, "col2": 2, "zone": "k1"}])",
          R"({"k1": "People", "k2": 7})")["zones"];
  ASSERT_EQ(zones.size(), 5u);
  // k1 on Clients by header, k2, k1 on Other, k1 column C (no header text)
  // and the single cell (twice, collapsed) as ranges.
  EXPECT_EQ(zones[0]["selector"]["headers"], Json::parse(R"(["Name"])"));
  EXPECT_EQ(zones[0]["options"], Json::parse(R"({"text": "placeholder"})"));
  // The name was given as the number 7 and is stored as text.
  EXPECT_EQ(zones[1]["name"], "7");
  EXPECT_EQ(zones[1]["selector"]["headers"], Json::parse(R"(["Surname"])"));
  EXPECT_EQ(zones[2]["sheet"], "Other");
  // The first target of a tag decides its options.
  EXPECT_EQ(zones[2]["options"], Json::parse(R"({"text": "placeholder"})"));
  // Column 3 without a header falls back to its cells below header row 1, down to the sheet's last
  // row, 500.
  EXPECT_EQ(zones[3]["selector"], Json::parse(R"({"kind": "range", "ref": "C2:C500"})"));
  // Only zones that select by header need to say which row the headers are on.
  EXPECT_FALSE(zones[3].contains("header_row"));
  EXPECT_EQ(zones[4]["selector"], Json::parse(R"({"kind": "range", "ref": "B3:B3"})"));
  // Ids are numbered over the whole document, not per tag or sheet.
  EXPECT_EQ(zones[4]["id"], "z5");
  EXPECT_EQ(zones[4]["name"], "People");
}

// Rows 2 to 500 of column 1 are everything below the header, so that range is stored by header;
// rows 2 to 499 of column 2 stop one row short and stay a range.
TEST_F(ProfileFromPlan, ABlankHeaderOrAShortRangeIsARange) {
  const Json zones = run(R"([{"sheet": "s1", "col": 4}])",
                         R"([{"sheet": "s1", "row1": 2, "col1": 1, "row2": 500, "col2": 1},
                             {"sheet": "s1", "row1": 2, "col1": 2, "row2": 499, "col2": 2}])",
                         R"({"": "Untagged"})")["zones"];
  ASSERT_EQ(zones.size(), 3u);
  EXPECT_EQ(zones[0]["selector"]["ref"], "D2:D500");
  // A range covering a whole column below its header is a column too.
  EXPECT_EQ(zones[1]["selector"]["kind"], "columns_by_header");
  EXPECT_EQ(zones[1]["name"], "Untagged");
  EXPECT_EQ(zones[2]["selector"]["ref"], "B2:B499");
}

TEST_F(ProfileFromPlan, NamesAreCutAndPlanRefusalsPass) {
  std::string long_name;
  // Each character takes two bytes, so a limit counted in bytes would give a shorter name. The 130
  // repeats must stay above MAX_ZONE_NAME, or nothing is cut.
  for (int i = 0; i < 130; ++i) long_name += "\xC3\xA0";
  const Json names = Json{{"k", long_name}};
  const Json zones =
      profile_from_plan(*sf_, Json::parse(R"([{"sheet": "s1", "col": 1, "zone": "k"}])"),
                        Json::array(), zone_names(names), NOW, headers_.reader())["zones"];
  EXPECT_EQ(base::cp_length(zones[0]["name"].get<std::string>()), MAX_ZONE_NAME);
  EXPECT_MORVA_ERROR(run("[]"), ErrorCode::INVALID_PLAN, "no_targets");
  // The fixture opens two sheets, s1 and s2, so s7 names none.
  EXPECT_MORVA_ERROR(run(R"([{"sheet": "s7", "col": 1}])"), ErrorCode::INVALID_PLAN,
                     "unknown_sheet");
}

TEST_F(ProfileFromPlan, TheDocumentParsesAsAProfile) {
  const Json document = run(R"([{"sheet": "s1", "col": 1, "zone": "k", "exact": true}])",
                            R"([{"sheet": "s2", "row1": 4, "col1": 1, "row2": 9, "col2": 2}])");
  Json named = document;
  named["name"] = "Saved";
  const core::Profile profile = core::parse_profile(named);
  ASSERT_EQ(profile.zones.size(), 2u);
  // The plan's exact flag is stored inverted: exact true becomes normalize false, and
  // resolve_profile turns it back.
  EXPECT_EQ(profile.zones[0].options, Json::parse(R"({"normalize": false})"));
}

TEST(ZoneNames, TextFormsOfAnyValue) {
  // A value that is not an object gives an empty map, not an error.
  EXPECT_TRUE(zone_names(Json::array()).empty());
  const auto names = zone_names(Json::parse(R"({"a": "x", "b": true, "c": null, "d": 12})"));
  EXPECT_EQ(names.at("a"), "x");
  // Booleans and null take Python's spellings, True and None, not JSON's true and null.
  EXPECT_EQ(names.at("b"), "True");
  EXPECT_EQ(names.at("c"), "None");
  EXPECT_EQ(names.at("d"), "12");
}

class ApplyProfile : public ::testing::Test {
 protected:
  // Goes through parse_profile first, so resolve_profile sees zones as a stored document would
  // give them, with absent fields already handled or left for it to fill.
  Json apply(sheets::SheetsFile& sf, const char* document) {
    return resolve_profile(sf, core::parse_profile(Json::parse(document)));
  }
  Workbooks books_;
};

TEST_F(ApplyProfile, FindsHeadersByNormalisedTextOnANormalisedSheetName) {
  // Detection through the column analysis itself: the real header row.
  auto& sf = books_.open({{"clients ", 200, 5, 1, {"Id", "Town", "NAME", "surname", "Mail"}}});
  const Json answer = apply(sf, R"({"zones": [{"id": "z1", "name": "People", "sheet": "Clients",
      "header_row": 1, "options": {"text": "placeholder", "locale": "en", "normalize": false},
      "selector": {"kind": "columns_by_header", "headers": ["Name", "Surname"]}}]})");
  // "Clients" matches the sheet "clients " despite case and the trailing space, and "Name" matches
  // NAME in column 3. The options return under the plan's names: locale as lang, and normalize
  // false as exact true.
  const Json expected = Json::parse(R"({"zones": [{"id": "z1", "name": "People", "rects": [
      {"sheet": "s1", "row1": 2, "col1": 3, "row2": 200, "col2": 3, "whole": "column"},
      {"sheet": "s1", "row1": 2, "col1": 4, "row2": 200, "col2": 4, "whole": "column"}],
      "text": "placeholder", "lang": "en", "exact": true}], "unmatched": []})");
  EXPECT_EQ(answer.dump(), expected.dump());
}

TEST_F(ApplyProfile, UnmatchedZonesAreAnsweredNotRefused) {
  auto& sf = books_.open({{"Data", 10, 4, 1, {"Name", "Town", "Mail", "Phone"}}});
  // None of these zones has an id, so each is numbered by its position in the document; the fifth
  // stays z5 even though three zones before it are not placed.
  const Json answer = apply(sf, R"({"zones": [
      {"name": "Half", "sheet": "Data", "selector": {"kind": "columns_by_header",
                                                     "headers": ["Mail", "Fax"]}},
      {"name": "Gone", "sheet": "Missing", "selector": {"kind": "sheet_all"}},
      {"sheet": "Data", "family": "pdf", "selector": {"kind": "sheet_all"}},
      {"sheet": "Data", "header_row": 3, "selector": {"kind": "columns_by_header", "headers": ["Name"]}},
      {"sheet": "Data", "selector": {"kind": "sheet_all"}, "options": {"fake_data_locale": "auto"}},
      {"sheet": "Data", "selector": {"kind": "range", "ref": "$b$2"}}]})");
  // z1 is in both lists: Mail gives a rectangle, while Fax is counted as one missing header.
  // Missing stays 0 when the sheet or family already rules the zone out. The ref $b$2 resolves to
  // the single cell at row 2, column 2, and sheet_all starts below the header and carries no whole
  // mark.
  const Json expected = Json::parse(R"({
    "zones": [
      {"id": "z1", "name": "Half", "rects": [
         {"sheet": "s1", "row1": 2, "col1": 3, "row2": 10, "col2": 3, "whole": "column"}],
       "text": "auto", "lang": "auto", "exact": false},
      {"id": "z5", "name": "", "rects": [{"sheet": "s1", "row1": 2, "col1": 1, "row2": 10, "col2": 4}],
       "text": "auto", "lang": "auto", "exact": false},
      {"id": "z6", "name": "", "rects": [{"sheet": "s1", "row1": 2, "col1": 2, "row2": 2, "col2": 2}],
       "text": "auto", "lang": "auto", "exact": false}],
    "unmatched": [
      {"zone": "z1", "name": "Half", "reason": "header_not_found", "missing": 1},
      {"zone": "z2", "name": "Gone", "reason": "sheet_not_found", "missing": 0},
      {"zone": "z3", "name": "", "reason": "other_family", "missing": 0},
      {"zone": "z4", "name": "", "reason": "header_not_found", "missing": 1}]})");
  EXPECT_EQ(answer.dump(), expected.dump());
}

TEST_F(ApplyProfile, ARoundTripFromZonesGivesTheSameRectangles) {
  auto& sf = books_.open({{"Clients", 40, 3, 1, {"Name", "Surname", "Town"}}});
  const Json plan = Json::parse(R"([{"sheet": "s1", "col": 1, "zone": "k", "lang": "de"},
                                    {"sheet": "s1", "col": 3, "zone": "k"}])");
  // No header reader is passed here, unlike in ProfileFromPlan, so the default one has to find the
  // headers of the opened workbook.
  Json document = profile_from_plan(sf, plan, Json::array(), {}, NOW);
  const Json answer = resolve_profile(sf, core::parse_profile(document));
  ASSERT_EQ(answer["zones"].size(), 1u);
  EXPECT_EQ(answer["zones"][0]["rects"].size(), 2u);
  // Columns 1 and 3 share a zone but keep separate rectangles, so column 2 between them is not
  // drawn in.
  EXPECT_EQ(answer["zones"][0]["rects"][1]["col1"], 3);
  EXPECT_EQ(answer["zones"][0]["lang"], "de");
  EXPECT_EQ(answer["unmatched"], Json::array());
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api::testing

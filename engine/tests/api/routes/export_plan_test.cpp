/*
 * Turns the JSON plan of an export into targets and checks the zones, names, ids and refusal
 * reasons that come out. The fixture opens one workbook of four small sheets and feeds header rows
 * through a fake reader that counts how often each sheet is asked, so both the resulting
 * rectangles and the number of header reads can be tested. Later tests take the smaller steps one
 * at a time: zone options, zone tags, integers, the plan's default fields and the reading of the
 * request body. A header row chosen in a plan is kept on the open file, which is why some tests
 * run several plans on the same one.
 */
#include "morva/api/routes/export_plan.hpp"

#include <gtest/gtest.h>

#include <map>

#include "morva/core/formats/sheets/analysis/samples.hpp"
#include "morva/core/formats/sheets/locators.hpp"
#include "tests/api/export_support.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::api::testing {
namespace MORVA_TEST_FILE {

using core::ErrorCode;

struct Rect {
  std::string sheet;
  std::int64_t row1, col1, row2, col2;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Expects exactly one locator per target. The cast to a reference throws if that locator is not a
// cell range, so a wrong type fails the test instead of being compared.
Rect rect_of(const core::Target& target) {
  EXPECT_EQ(target.locators().size(), 1u);
  const auto& r = dynamic_cast<const sheets::CellRange&>(*target.locators().front());
  return Rect{r.sheet, r.row1, r.col1, r.row2, r.col2};
}

class PlanTargets : public ::testing::Test {
 protected:
  PlanTargets() {
    // s1: header row 3 over 120 rows; s2: header row is its last row; s3: no
    // header row; s4: empty.
    sf_ = &books_.open({{"People", 120, 5, 3, {"Name", "Mail"}},
                        {"Short", 2, 3, 2, {"A", "B"}},
                        {"Plain", 10, 4},
                        {"Empty", 0, 0}});
    // Each entry holds the header row and its titles by column number. s3 and s4 get no entry,
    // which stands for sheets without a header row.
    headers_.rows["s1"] = {3, {{1, "Name"}, {2, "Mail"}}};
    headers_.rows["s2"] = {2, {{1, "A"}, {2, "B"}}};
  }

  // The default ranges value is a JSON null, not an empty array, so plans that give only columns
  // also cover the null case.
  std::vector<core::Target> run(const Json& columns, const Json& ranges = Json(),
                                std::vector<std::string>* tags = nullptr) {
    return plan_targets(*sf_, columns, ranges, tags, headers_.reader());
  }

  Workbooks books_;
  sheets::SheetsFile* sf_ = nullptr;
  FakeHeaders headers_;
};

// The header of s2 is its last row, 2, so its data would start at row 3 and the column has no
// cells. It is dropped together with its tag "skipped", and the next column still becomes z1. The
// tags therefore stay parallel to the targets.
TEST_F(PlanTargets, ColumnsComeFirstWithOneBasedIdsAndSkippedColumnsUseNoId) {
  std::vector<std::string> tags;
  const auto targets = run(Json::parse(R"([{"sheet": "s2", "col": 1, "zone": "skipped"},
                                           {"sheet": "s1", "col": 2, "zone": "k1"}])"),
                           Json::parse(R"([{"sheet": "s3", "row1": 10, "col1": 5, "row2": 2,
                                            "col2": 1, "zone": "k2"}])"),
                           &tags);
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].id(), "z1");
  EXPECT_EQ(targets[0].family(), "sheets");
  EXPECT_EQ(targets[0].name(), "Mail");
  EXPECT_EQ(targets[0].strategy(), "auto");
  // The header is row 3, so the column's zone starts at row 4 and runs to the sheet's last row,
  // 120.
  EXPECT_EQ(rect_of(targets[0]), (Rect{"s1", 4, 2, 120, 2}));
  EXPECT_EQ(targets[1].id(), "z2");
  EXPECT_EQ(targets[1].name(), "");
  // Corners in any order; the second one is clipped to the sheet's 4 columns.
  EXPECT_EQ(rect_of(targets[1]), (Rect{"s3", 2, 1, 10, 4}));
  EXPECT_EQ(tags, (std::vector<std::string>{"k1", "k2"}));
}

TEST_F(PlanTargets, HeaderRowsAreReadOncePerSheetAndColumnsWithoutHeaderStartAtRowOne) {
  const auto targets = run(Json::parse(R"([{"sheet": "s1", "col": 1}, {"sheet": "s1", "col": 5},
                                           {"sheet": "s3", "col": 4}])"));
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_EQ(targets[1].name(), "");  // column E has no header text
  EXPECT_EQ(rect_of(targets[2]), (Rect{"s3", 1, 4, 10, 4}));
  // Two columns of s1 share one read. The count for s3 shows that a sheet without a header row is
  // also asked just once.
  EXPECT_EQ(headers_.asked["s1"], 1);
  EXPECT_EQ(headers_.asked["s3"], 1);
}

// Both ranges have the same corners and the same tag, yet each keeps its own target and id.
TEST_F(PlanTargets, ZonesAreNeverMerged) {
  const auto targets = run(Json::array(), Json::parse(R"([
      {"sheet": "s3", "row1": 1, "col1": 1, "row2": 2, "col2": 2, "zone": "k"},
      {"sheet": "s3", "row1": 1, "col1": 1, "row2": 2, "col2": 2, "zone": "k"}])"));
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(rect_of(targets[0]), rect_of(targets[1]));
  EXPECT_EQ(targets[1].id(), "z2");
}

// With no rows or columns, column 1 still passes the column check, so the refusal is no_targets
// and not bad_column. A range from row 1, column 1 is clipped from 5 by 5 down to the single first
// cell.
TEST_F(PlanTargets, EmptySheetTakesColumnOneAndTheFirstCellOfARange) {
  // A column on an empty sheet is accepted but yields no cells.
  EXPECT_MORVA_ERROR(run(Json::parse(R"([{"sheet": "s4", "col": 1}])")), ErrorCode::INVALID_PLAN,
                     "no_targets");
  const auto targets = run(Json::array(), Json::parse(R"([{"sheet": "s4", "row1": 1, "col1": 1,
                                                            "row2": 5, "col2": 5}])"));
  EXPECT_EQ(rect_of(targets.at(0)), (Rect{"s4", 1, 1, 1, 1}));
}

// One refused plan: the two JSON texts go in as columns and ranges, and reason is the expected
// one. The name becomes part of the test's name, so it must be unique and use only letters, digits
// and underscores.
struct Refusal {
  const char* name;
  const char* columns;
  const char* ranges;
  const char* reason;
};

// Takes only the parameter interface, because PlanTargets already derives from Test and
// TestWithParam would bring in a second Test base.
class PlanRefusals : public PlanTargets, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PlanRefusals, RefusesWithTheReason) {
  const Refusal& c = GetParam();
  std::vector<std::string> tags;
  EXPECT_MORVA_ERROR(run(Json::parse(c.columns), Json::parse(c.ranges), &tags),
                     ErrorCode::INVALID_PLAN, c.reason);
}

// The limits follow the fixture's sheets. s1 has 5 columns and 120 rows, so column 6 and header
// row 121 are refused; s3 is 10 by 4, so a range starting at row 11 or column 5 is refused,
// whereas a far corner beyond the sheet is merely clipped. Numbers must be written as integers:
// 2.0, "2" and true all fail.
INSTANTIATE_TEST_SUITE_P(
    Table, PlanRefusals,
    ::testing::Values(
        Refusal{"empty_plan", "[]", "null", "no_targets"},
        Refusal{"only_skipped_column", R"([{"sheet": "s2", "col": 1}])", "[]", "no_targets"},
        Refusal{"col_float", R"([{"sheet": "s1", "col": 2.0}])", "[]", "bad_column"},
        Refusal{"col_text", R"([{"sheet": "s1", "col": "2"}])", "[]", "bad_column"},
        Refusal{"col_true", R"([{"sheet": "s1", "col": true}])", "[]", "bad_column"},
        Refusal{"col_zero", R"([{"sheet": "s1", "col": 0}])", "[]", "bad_column"},
        Refusal{"col_past_sheet", R"([{"sheet": "s1", "col": 6}])", "[]", "bad_column"},
        Refusal{"col_twice", R"([{"sheet": "s1", "col": 2}, {"sheet": "s1", "col": 2}])", "[]",
                "bad_column"},
        Refusal{"sheet_not_text", R"([{"sheet": 1, "col": 1}])", "[]", "bad_column"},
        Refusal{"column_not_object", R"([3])", "[]", "bad_column"},
        Refusal{"column_unknown_sheet", R"([{"sheet": "s9", "col": 1}])", "[]", "unknown_sheet"},
        Refusal{"range_not_object", "[]", "[[1, 2]]", "bad_range"},
        Refusal{"range_corner_true", "[]",
                R"([{"sheet": "s3", "row1": true, "col1": 1, "row2": 2, "col2": 2}])", "bad_range"},
        Refusal{"range_float", "[]",
                R"([{"sheet": "s3", "row1": 2.0, "col1": 1, "row2": 2, "col2": 2}])", "bad_range"},
        Refusal{"range_corner_missing", "[]",
                R"([{"sheet": "s3", "row1": 1, "col1": 1, "row2": 2}])", "bad_range"},
        Refusal{"range_unknown_sheet", "[]",
                R"([{"sheet": "s9", "row1": 1, "col1": 1, "row2": 2, "col2": 2}])",
                "unknown_sheet"},
        Refusal{"range_starts_below_sheet", "[]",
                R"([{"sheet": "s3", "row1": 11, "col1": 1, "row2": 12, "col2": 2}])", "bad_range"},
        Refusal{"range_starts_right_of_sheet", "[]",
                R"([{"sheet": "s3", "row1": 1, "col1": 5, "row2": 2, "col2": 6}])", "bad_range"},
        Refusal{"range_row_zero", "[]",
                R"([{"sheet": "s3", "row1": 0, "col1": 1, "row2": 2, "col2": 2}])", "bad_range"},
        Refusal{"text_null", R"([{"sheet": "s1", "col": 1, "text": null}])", "[]", "bad_text_mode"},
        Refusal{"text_unknown", "[]",
                R"([{"sheet": "s3", "row1": 1, "col1": 1, "row2": 1, "col2": 1, "text": "x"}])",
                "bad_text_mode"},
        Refusal{"lang_nl", R"([{"sheet": "s1", "col": 1, "lang": "nl"}])", "[]", "bad_locale"},
        Refusal{"lang_null", R"([{"sheet": "s1", "col": 1, "lang": null}])", "[]", "bad_locale"},
        Refusal{"exact_one", R"([{"sheet": "s1", "col": 1, "exact": 1}])", "[]", "bad_normalize"},
        Refusal{"header_row_zero", R"([{"sheet": "s1", "col": 1, "header_row": 0}])", "[]",
                "bad_header_row"},
        Refusal{"header_row_None", R"([{"sheet": "s1", "col": 1, "header_row": "None"}])", "[]",
                "bad_header_row"},
        Refusal{"header_row_text_number", R"([{"sheet": "s1", "col": 1, "header_row": "3"}])", "[]",
                "bad_header_row"},
        Refusal{"header_row_float", R"([{"sheet": "s1", "col": 1, "header_row": 3.0}])", "[]",
                "bad_header_row"},
        Refusal{"header_row_past_sheet", R"([{"sheet": "s1", "col": 1, "header_row": 121}])", "[]",
                "bad_header_row"},
        Refusal{"header_row_past_limit", R"([{"sheet": "s1", "col": 1, "header_row": 1001}])", "[]",
                "bad_header_row"},
        Refusal{"header_rows_disagree",
                R"([{"sheet": "s1", "col": 1, "header_row": 3},
                    {"sheet": "s1", "col": 2, "header_row": "none"}])",
                "[]", "bad_header_row"},
        // The column check comes before the choices of a later entry.
        Refusal{"first_failure_wins",
                R"([{"sheet": "s1", "col": 1, "text": "x"}, {"sheet": "s1", "col": 99}])", "[]",
                "bad_text_mode"}),
    [](const auto& info) { return std::string(info.param.name); });

// The user's header row wins over the guess, for the plan and for every pass
// that reads the file's header rows afterwards; the next plan starts afresh.
TEST_F(PlanTargets, AChosenHeaderRowPlacesAndNamesTheColumns) {
  // Only the first entry chooses "none", but the choice holds for the whole sheet: column 2 also
  // starts at row 1 and loses its title.
  const auto none = run(Json::parse(R"([{"sheet": "s1", "col": 1, "header_row": "none"},
                                         {"sheet": "s1", "col": 2}])"));
  ASSERT_EQ(none.size(), 2u);
  EXPECT_EQ(rect_of(none[0]), (Rect{"s1", 1, 1, 120, 1}));
  EXPECT_EQ(rect_of(none[1]), (Rect{"s1", 1, 2, 120, 2}));
  EXPECT_EQ(none[0].name(), "");
  // Row 0 is how "none" is stored on the file.
  EXPECT_EQ(sf_->header_rows, (std::map<std::string, std::int64_t>{{"s1", 0}}));
  EXPECT_EQ(sheets::sheet_headers(*sf_, sf_->inventory().sheets[0]).first, 0);
  // A chosen row makes the guess needless, so the fake reader is not asked at all.
  EXPECT_EQ(headers_.asked["s1"], 0);

  // Row 3 of s1 holds its titles; s3 has none, so its chosen row names nothing.
  const auto chosen = run(Json::parse(R"([{"sheet": "s1", "col": 2, "header_row": 3},
                                           {"sheet": "s3", "col": 1, "header_row": 4}])"));
  ASSERT_EQ(chosen.size(), 2u);
  EXPECT_EQ(rect_of(chosen[0]), (Rect{"s1", 4, 2, 120, 2}));
  EXPECT_EQ(chosen[0].name(), "Mail");
  // Row 4 is taken as the header of s3, so the data runs from row 5 to its last row, 10.
  EXPECT_EQ(rect_of(chosen[1]), (Rect{"s3", 5, 1, 10, 1}));
  EXPECT_EQ(chosen[1].name(), "");

  // Without a header_row in the plan, the rows stored by the previous run must be cleared, or they
  // would still apply to this one.
  run(Json::parse(R"([{"sheet": "s1", "col": 2}])"));
  EXPECT_TRUE(sf_->header_rows.empty());
}

// The same kind of unknown text mode is refused with bad_text_mode on a column that has cells.
// Here s2 yields none, so the entry is dropped before its choices are looked at.
TEST_F(PlanTargets, ChoicesOfASkippedColumnAreNotRead) {
  const auto targets = run(Json::parse(R"([{"sheet": "s2", "col": 1, "text": "bogus"},
                                           {"sheet": "s1", "col": 1}])"));
  EXPECT_EQ(targets.size(), 1u);
}

// A plan entry and the target options expected from it, both as JSON text.
struct OptionCase {
  const char* entry;
  const char* options;
};

class ZoneOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(ZoneOptions, BuildsTheTargetOptions) {
  EXPECT_EQ(zone_options(Json::parse(GetParam().entry)).dump(),
            Json::parse(GetParam().options).dump());
}

// Default choices leave no trace in the options. The key "lang" turns into "locale", "exact": true
// turns into "normalize": false, and unknown keys such as "x" are dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, ZoneOptions,
    ::testing::Values(OptionCase{R"({})", R"({})"},
                      OptionCase{R"({"text": "auto", "lang": "auto", "exact": false})", R"({})"},
                      OptionCase{R"({"text": "placeholder"})", R"({"text": "placeholder"})"},
                      OptionCase{R"({"lang": "de"})", R"({"locale": "de"})"},
                      OptionCase{R"({"exact": true})", R"({"normalize": false})"},
                      OptionCase{R"({"exact": true, "lang": "it", "text": "pattern", "x": 1})",
                                 R"({"text": "pattern", "locale": "it", "normalize": false})"}));

// The limit counts code points, not bytes: 64 accented letters take 128 bytes in UTF-8 and still
// pass. One more letter gives an empty tag, not a shortened one, and so does a zone that is not
// text or an entry that is not an object.
TEST(ZoneTag, KeepsTextUpToSixtyFourCodePoints) {
  std::string at_limit;
  for (int i = 0; i < 64; ++i) at_limit += "é";
  EXPECT_EQ(zone_tag(Json{{"zone", at_limit}}), at_limit);
  EXPECT_EQ(zone_tag(Json{{"zone", at_limit + "e"}}), "");
  EXPECT_EQ(zone_tag(Json{{"zone", 7}}), "");
  EXPECT_EQ(zone_tag(Json{{"zone", nullptr}}), "");
  EXPECT_EQ(zone_tag(Json::array()), "");
}

TEST(PlanInt, OnlyIntegersWrittenAsIntegers) {
  EXPECT_EQ(plan_int(Json::parse("12")), 12);
  EXPECT_EQ(plan_int(Json::parse("-3")), -3);
  // This is the largest unsigned 64-bit value. It is held at the signed maximum; a plain
  // conversion would wrap it to -1.
  EXPECT_EQ(plan_int(Json::parse("18446744073709551615")),
            std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(plan_int(Json::parse("3.0")), std::nullopt);
  EXPECT_EQ(plan_int(Json::parse("1e2")), std::nullopt);
  EXPECT_EQ(plan_int(Json::parse("true")), std::nullopt);
  EXPECT_EQ(plan_int(Json::parse("\"3\"")), std::nullopt);
}

// Both far corners are beyond the sheet: the row does not even fit a signed 64-bit integer and is
// first held at the maximum. Clipping then brings them to row 10 and column 4, where a wrapped row
// of -1 would have spoiled the range.
TEST_F(PlanTargets, AHugeFarCornerIsClippedToTheSheet) {
  const auto targets = run(Json::array(), Json::parse(R"([{"sheet": "s3", "row1": 2, "col1": 1,
      "row2": 18446744073709551615, "col2": 9223372036854775807}])"));
  EXPECT_EQ(rect_of(targets.at(0)), (Rect{"s3", 2, 1, 10, 4}));
}

TEST(ReadPlan, DefaultsAndRefusals) {
  const PlanParts empty = read_plan(Json::object());
  EXPECT_EQ(empty.columns, Json::array());
  EXPECT_EQ(empty.ranges, Json::array());
  EXPECT_EQ(empty.report_lang, "en");
  EXPECT_EQ(read_plan(Json{{"report_lang", "fr"}}).report_lang, "fr");
  // An unknown report language falls back to English, unlike a zone's "lang", which is refused
  // with bad_locale for the same "nl".
  EXPECT_EQ(read_plan(Json{{"report_lang", "nl"}}).report_lang, "en");
  // A body that is not an object, or a list of the wrong type, gets the same reason as a plan
  // without zones.
  for (const char* body : {"[]", "null", R"({"columns": {}})", R"({"ranges": 1})"}) {
    SCOPED_TRACE(body);
    EXPECT_MORVA_ERROR(read_plan(Json::parse(body)), ErrorCode::INVALID_PLAN, "no_targets");
  }
}

// The lambda owns the body, so the request stays valid after this function returns. An empty body
// never calls the sink.
Request with_body(std::string body) {
  Request request;
  request.method = "POST";
  request.body = [body = std::move(body)](const BodySink& sink) {
    // Delivered in pieces, as a socket would.
    for (std::size_t at = 0; at < body.size(); at += 65536) {
      // A sink that returns false wants no more data. The function still reports true afterwards,
      // so a too long body has to be noticed by the code that collects the pieces.
      if (!sink(std::string_view(body).substr(at, 65536))) break;
    }
    return true;
  };
  return request;
}

TEST(PlanBody, ReadsJsonAboveTheGeneralCapAndRefusesPastItsOwn) {
  // A job state of 4 MiB must pass.
  const std::string big = "{\"pad\": \"" + std::string(4u * 1024u * 1024u + 10u, 'a') + "\"}";
  EXPECT_TRUE(plan_body(with_body(big)).is_object());
  // Spaces alone are not valid JSON either, so getting too_large shows that the size is judged
  // before the text is parsed.
  EXPECT_MORVA_ERROR(plan_body(with_body(std::string(PLAN_BODY_MAX + 1, ' '))),
                     ErrorCode::INVALID_PLAN, "too_large");
  // In turn: no text, a cut-off object, a byte order mark before valid JSON, and a byte that can't
  // occur in UTF-8.
  for (const char* body : {"", "{", "\xEF\xBB\xBF{}", "{\"a\": \"\xFF\"}"}) {
    // PrintToString escapes the raw bytes, which keeps the trace readable.
    SCOPED_TRACE(::testing::PrintToString(std::string(body)));
    EXPECT_MORVA_ERROR(plan_body(with_body(body)), ErrorCode::INVALID_PLAN, "not_json");
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api::testing

/*
 * Checks how the JSON body of an export request becomes typed values, and which error code and
 * reason a bad body gets. The single-file cases go through read_item, with the file id taken
 * either from the body or from a second argument; read_export_files is checked for the list form.
 * Small builders make bodies that sit exactly at a limit or one past it. The remaining tests cover
 * the flags read leniently from the same kind of body and the cell count worked out from the
 * requested sheets.
 */
#include "morva/api/routes/export_request.hpp"

#include <gtest/gtest.h>

#include "morva/core/formats/sheets/adapter/sheets_adapter.hpp"
#include "tests/api/export_support.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::api::testing {
namespace MORVA_TEST_FILE {

using core::ErrorCode;

// Gives distinct keys counted from 1, so renames_of(2) is {"s1": "n", "s2": "n"}. The keys must
// differ, or the object would hold fewer than n entries and miss the limit under test.
Json renames_of(std::size_t n) {
  Json renames = Json::object();
  for (std::size_t i = 0; i < n; ++i) renames["s" + std::to_string(i + 1)] = "n";
  return renames;
}

// Each entry carries a text fid, from "f0" upward, so a refusal of the list can only come from its
// length.
Json files_of(std::size_t n) {
  Json files = Json::array();
  for (std::size_t i = 0; i < n; ++i) files.push_back(Json{{"fid", "f" + std::to_string(i)}});
  return files;
}

TEST(ReadItem, KeepsThePartAsReceived) {
  // The body's fid is the number 7, which is refused as bad_file when no id is passed beside it.
  // Here the given id replaces it before it can matter. The part has no ranges, which must read as
  // an empty array.
  const Json part = Json::parse(R"({"fid": 7, "columns": [{"sheet": "s1", "col": 1}],
                                    "cleanups": [], "renames": {"s1": "Sales"}})");
  // The path's file id wins over whatever the body says.
  const ExportItem item = read_item(part, "0123456789abcdef");
  EXPECT_EQ(item.fid, "0123456789abcdef");
  EXPECT_EQ(item.columns, part["columns"]);
  EXPECT_EQ(item.ranges, Json::array());
  ASSERT_TRUE(item.cleanups.has_value());
  EXPECT_TRUE(item.cleanups->empty());  // none asked, unlike null
  EXPECT_EQ(item.renames, (std::map<std::string, std::string>{{"s1", "Sales"}}));

  // Every code the check calls cleanable is taken, also the one every job cleans anyway.
  EXPECT_EQ(read_item(Json{{"fid", "a"}, {"cleanups", {"doc_properties", "hyperlinks"}}}).cleanups,
            (std::vector<std::string>{"doc_properties", "hyperlinks"}));

  // Null cleanups leave the optional unset, while the empty list above sets it to an empty vector.
  // Callers can tell the two apart, so they must not be merged.
  const ExportItem defaults = read_item(Json::parse(R"({"fid": "a", "cleanups": null,
                                                        "renames": {}})"));
  EXPECT_EQ(defaults.fid, "a");
  EXPECT_FALSE(defaults.cleanups.has_value());
  EXPECT_FALSE(defaults.renames.has_value());  // an empty mapping is none
  // The limit is inclusive: MAX_RENAMES entries pass, and the renames_too_many row below shows
  // that one more is refused.
  EXPECT_EQ(read_item(Json{{"fid", "a"}, {"renames", renames_of(MAX_RENAMES)}}).renames->size(),
            MAX_RENAMES);
}

// One row of the refusal table: name becomes the test's suffix, part is the body handed over
// without a separate file id, and reason is the text expected with INVALID_PLAN.
struct ItemRefusal {
  const char* name;
  Json part;
  const char* reason;
};

class ItemRefusals : public ::testing::TestWithParam<ItemRefusal> {};

TEST_P(ItemRefusals, RefusesInOrder) {
  EXPECT_MORVA_ERROR(read_item(GetParam().part), ErrorCode::INVALID_PLAN, GetParam().reason);
}

// Rows with two faults pin the order of the checks. In fid_number both the fid and the columns are
// wrong and bad_file wins, so the id is checked before the plan. Moving a check in read_item
// changes the reason a caller sees. The cleanup rows separate a wrong shape (bad_cleanups) from a
// well-formed list with a code that is not accepted (unknown_cleanup); codes are case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Table, ItemRefusals,
    ::testing::Values(
        ItemRefusal{"not_object", Json::array(), "no_targets"},
        ItemRefusal{"no_fid", Json::object(), "bad_file"},
        ItemRefusal{"fid_number", Json{{"fid", 3}, {"columns", 1}}, "bad_file"},
        ItemRefusal{"columns_null", Json{{"fid", "a"}, {"columns", nullptr}}, "no_targets"},
        ItemRefusal{"ranges_object", Json{{"fid", "a"}, {"ranges", Json::object()}}, "no_targets"},
        ItemRefusal{"cleanups_text", Json{{"fid", "a"}, {"cleanups", "comments"}}, "bad_cleanups"},
        ItemRefusal{"cleanups_number", Json{{"fid", "a"}, {"cleanups", {1}}}, "bad_cleanups"},
        ItemRefusal{"cleanup_unknown", Json{{"fid", "a"}, {"cleanups", {"comments", "bogus"}}},
                    "unknown_cleanup"},
        ItemRefusal{"cleanup_reported_only", Json{{"fid", "a"}, {"cleanups", {"names"}}},
                    "unknown_cleanup"},
        ItemRefusal{"cleanup_case", Json{{"fid", "a"}, {"cleanups", {"Comments"}}},
                    "unknown_cleanup"},
        ItemRefusal{"renames_array", Json{{"fid", "a"}, {"renames", Json::array()}}, "bad_renames"},
        ItemRefusal{"renames_value", Json{{"fid", "a"}, {"renames", {{"s1", 2}}}}, "bad_renames"},
        ItemRefusal{"renames_too_many",
                    Json{{"fid", "a"}, {"renames", renames_of(MAX_RENAMES + 1)}}, "bad_renames"},
        // The plan comes before the cleanups.
        ItemRefusal{"plan_first", Json{{"fid", "a"}, {"ranges", 1}, {"cleanups", 1}},
                    "no_targets"}),
    [](const auto& info) { return std::string(info.param.name); });

// Both ends of the range are tried: the maximum is accepted, while zero entries and one above the
// maximum are refused with the same reason as a body of the wrong shape.
TEST(ReadExportFiles, OneToTenFiles) {
  EXPECT_EQ(read_export_files(Json{{"files", files_of(MAX_EXPORT_FILES)}}).size(),
            MAX_EXPORT_FILES);
  for (const Json& body :
       {Json::array(), Json::object(), Json{{"files", Json::array()}},
        Json{{"files", Json::object()}}, Json{{"files", files_of(MAX_EXPORT_FILES + 1)}}}) {
    SCOPED_TRACE(body.dump());
    EXPECT_MORVA_ERROR(read_export_files(body), ErrorCode::INVALID_PLAN, "no_targets");
  }
  // An entry without its own file id.
  EXPECT_MORVA_ERROR(read_export_files(Json{{"files", {Json{{"fid", "a"}}, Json::object()}}}),
                     ErrorCode::INVALID_PLAN, "bad_file");
}

// Neither reader throws on a body of the wrong type. The number 1, the text "true" and a bare true
// outside an object all count as no key.
TEST(WantsKey, OnlyTheValueTrue) {
  EXPECT_TRUE(wants_key(Json{{"key", true}}));
  for (const Json& body : {Json{{"key", 1}}, Json{{"key", "true"}}, Json{{"key", false}},
                           Json::object(), Json(true)}) {
    EXPECT_FALSE(wants_key(body)) << body.dump();
  }
  // A language that is not text, or a body that is not an object, falls back to "en" instead of
  // refusing the request.
  EXPECT_EQ(report_lang(Json{{"report_lang", "de"}}), "de");
  EXPECT_EQ(report_lang(Json{{"report_lang", 3}}), "en");
  EXPECT_EQ(report_lang(Json::array()), "en");
}

// The sheets named in both lists are merged before counting. s1 appears twice but counts once, the
// unknown s9 and the stray number 5 add nothing, and the second sheet is left out because no entry
// names it: 600 + 40 = 640.
TEST(ExpectedCells, RowsTimesColumnsOfTheNamedSheetsOnce) {
  Workbooks books;
  auto& sf = books.open({{"A", 120, 5}, {"B", 7, 9}, {"C", 10, 4}});
  EXPECT_EQ(
      expected_cells(sf, Json::parse(R"([{"sheet": "s1"}, {"sheet": "s1"}, {"sheet": "s9"}])"),
                     Json::parse(R"([{"sheet": "s3"}, 5])")),
      120 * 5 + 10 * 4);
}

// The text has three lines of three fields. The expected count is 3, header line included, and not
// 9; the column asked for does not change it.
TEST(ExpectedCells, DelimitedTextCountsRowsAlone) {
  morva::testing::ScratchDir dir;
  const sheets::SheetsAdapter adapter;
  auto file = adapter.open(dir.write("t.csv", "a,b,c\n1,2,3\n4,5,6\n"), std::nullopt, dir.path());
  // The cast is to a reference, so a file of another kind throws std::bad_cast and fails the test.
  // sf only borrows the object, so file has to stay alive while it is used.
  auto& sf = dynamic_cast<sheets::SheetsFile&>(*file);
  EXPECT_EQ(expected_cells(sf, Json::parse(R"([{"sheet": "s1", "col": 2}])"), Json::array()), 3);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api::testing

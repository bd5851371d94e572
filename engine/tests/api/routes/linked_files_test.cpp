/*
 * Checks how linked_columns turns a reply of column groups, one list per file, into an answer
 * keyed by file id, and which reply shapes it refuses as internal faults.
 */
#include "morva/api/routes/linked_files.hpp"

#include <gtest/gtest.h>

#include "tests/support/morva_error.hpp"

namespace morva::api {
namespace MORVA_TEST_FILE {

using core::ErrorCode;

TEST(LinkedColumns, KeepsSheetColumnGroupsInCodePointOrder) {
  const Json reply = Json::parse(R"({"files": [
    [{"group": "s2:7", "count": 3, "label": "Cliente"},
     {"group": "s10:1", "count": 1, "label": ""},
     {"group": "s1:a:12", "count": 2, "label": "x"},
     {"group": ":4", "count": 9, "label": "no sheet"},
     {"group": "s1:", "count": 9, "label": "no column"},
     {"group": "s1:1e2", "count": 9, "label": "not digits"},
     {"group": "s1:\u0663", "count": 9, "label": "not ASCII digits"},
     {"group": 5, "count": 9, "label": "not text"}],
    []]})");
  const Json answer = linked_columns({"aaaa", "bbbb"}, reply);
  // A group is split at its last colon, so s1:a:12 is column 12 of s1:a. s10 precedes s1:a because
  // '0' sorts before ':'.
  const Json expected = Json::parse(R"({"files": [
    {"fid": "aaaa", "columns": [
       {"sheet": "s10", "col": 1, "count": 1, "label": ""},
       {"sheet": "s1:a", "col": 12, "count": 2, "label": "x"},
       {"sheet": "s2", "col": 7, "count": 3, "label": "Cliente"}]},
    {"fid": "bbbb", "columns": []}]})");
  EXPECT_EQ(answer.dump(), expected.dump());
  // Counts the kept columns, not the sum of their counts, which would be 6.
  EXPECT_EQ(linked_count(answer), 3u);
}

TEST(LinkedColumns, AReplyOfAnotherShapeIsAnInternalFault) {
  // Two ids need two lists, and list entries must be objects; an object with a malformed group is
  // merely dropped.
  for (const char* reply :
       {"[]", "{}", R"({"files": [[]]})", R"({"files": [[], 3]})", R"({"files": [[1], []]})"}) {
    SCOPED_TRACE(reply);
    EXPECT_MORVA_ERROR(linked_columns({"a", "b"}, Json::parse(reply)), ErrorCode::INTERNAL,
                       "bad_cross_reply");
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api

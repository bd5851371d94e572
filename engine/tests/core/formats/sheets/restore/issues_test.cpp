// The issue tracker: when a column is partial or ambiguous, the header rule,
// the references it lists, the order of issues and the bound on their number.
#include "morva/core/formats/sheets/restore/issues.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace morva::core::formats::sheets::restore {
namespace MORVA_TEST_FILE {

using core::restore::RestoreIssue;

constexpr CellKind T = CellKind::TEXT;
constexpr CellKind N = CellKind::NUMBER;
constexpr CellStatus R = CellStatus::RESTORED;
constexpr CellStatus A = CellStatus::AMBIGUOUS;
constexpr CellStatus M = CellStatus::MISSED;
constexpr CellStatus K = CellStatus::KEPT;

struct Note {
  CellKind kind;
  CellStatus status;
  int times = 1;
};

// Notes column B of sheet "S" from row 1 down, in order.
std::vector<RestoreIssue> column_issues(const std::vector<Note>& notes) {
  Tracker tracker;
  std::int64_t row = 0;
  for (const Note& n : notes) {
    for (int i = 0; i < n.times; ++i) tracker.note("S", ++row, 2, n.kind, n.status);
  }
  return tracker.issues();
}

RestoreIssue issue(std::string_view kind, std::int64_t count, std::vector<std::string> cells) {
  return {"S", 2, std::string(kind), count, std::move(cells)};
}

struct ColumnCase {
  const char* label;
  std::vector<Note> notes;
  std::vector<RestoreIssue> expected;
};

class TrackerColumnTest : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(TrackerColumnTest, Issues) {
  EXPECT_EQ(column_issues(GetParam().notes), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrackerColumnTest,
    ::testing::Values(
        ColumnCase{"nothing", {}, {}},
        ColumnCase{"two_of_four_missed",
                   {{T, R}, {T, M}, {T, R}, {T, M}},
                   {issue("partial", 2, {"B2", "B4"})}},
        ColumnCase{"more_missed_than_restored", {{T, R}, {T, M, 3}, {T, R}}, {}},
        ColumnCase{"one_restored_is_too_few", {{T, R}, {T, M}}, {}},
        ColumnCase{"header_then_restored", {{T, M}, {T, R, 5}}, {}},
        ColumnCase{
            "header_then_one_missed", {{T, M}, {T, R, 5}, {T, M}}, {issue("partial", 1, {"B7"})}},
        // A number first: no header, so the missed text counts.
        ColumnCase{"number_first", {{N, R}, {T, M}, {T, R, 3}}, {issue("partial", 1, {"B2"})}},
        // An ambiguous or restored first text is no header either.
        ColumnCase{"ambiguous_first",
                   {{T, A}, {T, M}, {T, R, 2}},
                   {issue("ambiguous", 1, {"B1"}), issue("partial", 1, {"B2"})}},
        ColumnCase{"header_and_ten_missed",
                   {{T, M, 11}, {T, R, 30}},
                   {issue("partial", 10, {"B2", "B3", "B4", "B5", "B6", "B7"})}},
        ColumnCase{"numbers_partial",
                   {{N, M, 10}, {N, R, 20}},
                   {issue("partial", 10, {"B1", "B2", "B3", "B4", "B5", "B6"})}},
        ColumnCase{"nine_ambiguous",
                   {{N, A, 9}},
                   {issue("ambiguous", 9, {"B1", "B2", "B3", "B4", "B5", "B6"})}},
        // Kept values count nowhere; kept texts first (a title and a header
        // the export left alone) take the header's place, so the first
        // missed text below them counts.
        ColumnCase{"kept_among_restored", {{T, R}, {N, K, 4}, {T, R}}, {}},
        ColumnCase{"kept_headings_then_one_missed",
                   {{T, K, 3}, {T, M}, {T, R, 5}},
                   {issue("partial", 1, {"B4"})}},
        ColumnCase{"three_kinds_in_order",
                   {{N, R}, {T, A}, {T, M}, {T, R, 2}, {N, M}, {N, R}},
                   {issue("ambiguous", 1, {"B2"}), issue("partial", 1, {"B3"}),
                    issue("partial", 1, {"B6"})}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(TrackerTest, OrdersBySheetCodePointsThenColumnNumber) {
  Tracker tracker;
  for (std::string sheet : {"\xC3\x89t\xC3\xA9", "B", "A", "AB"}) {  // "Été" sorts last
    for (std::int64_t col : {10, 2}) tracker.note(sheet, 1, col, N, A);
  }
  std::vector<std::pair<std::string, std::string>> seen;
  for (const RestoreIssue& i : tracker.issues()) seen.emplace_back(i.sheet, i.cells.at(0));
  const std::vector<std::pair<std::string, std::string>> expected = {{"A", "B1"},
                                                                     {"A", "J1"},
                                                                     {"AB", "B1"},
                                                                     {"AB", "J1"},
                                                                     {"B", "B1"},
                                                                     {"B", "J1"},
                                                                     {"\xC3\x89t\xC3\xA9", "B1"},
                                                                     {"\xC3\x89t\xC3\xA9", "J1"}};
  EXPECT_EQ(seen, expected);
}

TEST(TrackerTest, DelimitedTextHasNoSheetName) {
  Tracker tracker;
  tracker.note("", 14, 3, T, A);
  EXPECT_EQ(tracker.issues(), (std::vector<RestoreIssue>{{"", 3, "ambiguous", 1, {"C14"}}}));
}

TEST(TrackerTest, StopsTakingColumnsAtTheBound) {
  Tracker many;
  for (std::int64_t col = 1; col <= 250; ++col) many.note("S", 1, col, N, A);
  const std::vector<RestoreIssue> first = many.issues();
  ASSERT_EQ(first.size(), MAX_ISSUES);
  EXPECT_EQ(first.back().col, 200);

  // 199 issues, then a column with three: 202, cut to the first 200, so the
  // column's two partial issues and every later column are gone.
  Tracker edge;
  for (std::int64_t col = 1; col <= 199; ++col) edge.note("S", 1, col, N, A);
  for (std::int64_t row = 1; row <= 2; ++row) edge.note("S", row, 300, T, A);
  edge.note("S", 3, 300, T, M);
  edge.note("S", 4, 300, T, R);
  edge.note("S", 5, 300, T, R);
  edge.note("S", 6, 300, N, M);
  edge.note("S", 7, 300, N, R);
  edge.note("S", 8, 300, N, R);
  edge.note("S", 1, 301, N, A);
  const std::vector<RestoreIssue> cut = edge.issues();
  ASSERT_EQ(cut.size(), MAX_ISSUES);
  EXPECT_EQ(cut.back().col, 300);
  EXPECT_EQ(cut.back().kind, "ambiguous");
  EXPECT_EQ(cut.back().cells, (std::vector<std::string>{"KN1", "KN2"}));
}

TEST(TrackerTest, UnencodableValuesComeLastInTheirColumn) {
  Tracker tracker;
  tracker.note("", 1, 1, T, A);
  for (std::int64_t row = 2; row <= 9; ++row) {
    tracker.note("", row, 1, T, R);
    tracker.note_unencodable("", row, 1);
  }
  EXPECT_EQ(
      tracker.issues(),
      (std::vector<RestoreIssue>{{"", 1, "ambiguous", 1, {"A1"}},
                                 {"", 1, "unencodable", 8, {"A2", "A3", "A4", "A5", "A6", "A7"}}}));
}

// Rows of four columns of one sheet: a header over partial and ambiguous
// texts (B), numbers with a first text (A), a column that begins far down
// with a header and has unencodable values (E), and one beyond the columns
// kept by position (BEV) with partial numbers.
struct SheetNote {
  std::int64_t row;
  std::int64_t col;
  CellKind kind;
  CellStatus status;
  bool unencodable = false;
};

std::vector<SheetNote> sheet_notes() {
  std::vector<SheetNote> out;
  for (std::int64_t row = 1; row <= 60; ++row) {
    out.push_back({row, 1, row == 1 ? N : T, row % 5 == 0 ? M : R});
    out.push_back({row, 2, T, row == 1 || row % 9 == 0 ? M : (row % 11 == 0 ? A : R)});
    if (row == 40) out.push_back({row, 5, T, M});
    if (row > 40) out.push_back({row, 5, T, row % 7 == 0 ? M : R, row % 4 == 0});
    if (row % 3 == 0) out.push_back({row, 1500, N, row % 12 == 0 ? M : R});
  }
  return out;
}

TEST(TrackerTest, NotesTakenInRunsAddUpToNotesTakenOneByOne) {
  const std::vector<SheetNote> notes = sheet_notes();
  Tracker one_by_one;
  for (const SheetNote& n : notes) {
    one_by_one.note("S", n.row, n.col, n.kind, n.status);
    if (n.unencodable) one_by_one.note_unencodable("S", n.row, n.col);
  }
  const std::vector<RestoreIssue> expected = one_by_one.issues();
  ASSERT_EQ(expected.size(), 6u);

  for (const std::size_t run : {std::size_t{1}, std::size_t{7}, std::size_t{50}, notes.size()}) {
    SCOPED_TRACE(run);
    Tracker in_runs;
    for (std::size_t from = 0; from < notes.size(); from += run) {
      SheetNotes part;
      for (std::size_t i = from; i < std::min(notes.size(), from + run); ++i) {
        const SheetNote& n = notes[i];
        part.note(n.row, n.col, n.kind, n.status);
        if (n.unencodable) part.note_unencodable(n.row, n.col);
      }
      in_runs.add("S", part);
    }
    EXPECT_EQ(in_runs.issues(), expected);
  }
}

TEST(TrackerTest, IssuesLeaveTheTrackerAsItWas) {
  Tracker tracker;
  tracker.note("S", 1, 1, T, A);
  EXPECT_EQ(tracker.issues(), tracker.issues());
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::restore

// The collect pass in any order, the linked-files count, the rewrite pass and the validation of
// the copy, through the adapter.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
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

// Drains the pull into one line per value: place, target and group. The value itself is left out,
// so comparing two such lists proves where values came from and in which order, not what they
// held.
std::vector<std::string> shown(base::Pull<LocatedValue> values) {
  std::vector<std::string> out;
  while (auto v = values.next()) {
    out.push_back(to_string(v->where()) + " " + v->target_id() + " " + v->group());
  }
  return out;
}

// Compares iter_values_any_order with iter_values twice for each kind of file. With use_index
// unset the two must agree line by line; once it is set, the order may change but not the values
// met, repeats included. Just the xlsx workbook is required to build column indexes and to come
// back in another order.
TEST(PassesTest, AnyOrderGivesTheCollectPassValuesColumnByColumnFromTheIndex) {
  const SheetsAdapter a;
  for (const char* name : {"clienti.xlsx", "clienti.xls", "clienti.csv"}) {
    SCOPED_TRACE(name);
    auto f = open_fixture(a, name);
    const std::vector<Target> targets = suggested(a, *f);
    const std::vector<std::string> ordered = shown(a.iter_values(*f, targets));
    ASSERT_FALSE(ordered.empty());
    EXPECT_EQ(shown(a.iter_values_any_order(*f, targets)), ordered);
    // Set after the first comparison, since the flag is what lets the pass read from column
    // indexes.
    f->use_index = true;
    std::vector<std::string> any = shown(a.iter_values_any_order(*f, targets));
    if (std::string(name) == "clienti.xlsx") {
      EXPECT_NE(any, ordered);  // column after column
      EXPECT_FALSE(f->indexes.empty());
    }
    std::vector<std::string> sorted = ordered;
    // Sorting both sides removes the order and nothing else: a value lost or given twice still
    // shows.
    std::sort(sorted.begin(), sorted.end());
    std::sort(any.begin(), any.end());
    EXPECT_EQ(any, sorted);
  }
}

// Read from the top, the collect pass gives the same values in the same
// order, with or without the column indexes, and builds none.
TEST(PassesTest, FromTheTopGivesTheCollectPassValuesInTheFilesOrder) {
  const SheetsAdapter a;
  for (const char* name : {"clienti.xlsx", "clienti.xls", "clienti.csv"}) {
    SCOPED_TRACE(name);
    auto f = open_fixture(a, name);
    const std::vector<Target> targets = a.whole(*f);
    const std::vector<std::string> ordered = shown(a.iter_values(*f, targets));
    ASSERT_FALSE(ordered.empty());
    EXPECT_EQ(shown(a.iter_values_from_top(*f, targets)), ordered);
    // Repeated with the flag on, because iter_values_any_order changes its order then and this
    // pass must not.
    f->use_index = true;
    EXPECT_EQ(shown(a.iter_values_from_top(*f, targets)), ordered);
    EXPECT_TRUE(f->indexes.empty());
  }
}

// The texts the collect pass over the whole file yields, as a sorted set.
std::set<std::string> whole_texts(const SheetsAdapter& a, OpenFile& f) {
  std::set<std::string> out;
  base::Pull<LocatedValue> values = a.iter_values(f, a.whole(f));
  while (auto v = values.next()) {
    // text() is null for a value that is no text; those are skipped.
    if (const std::string* text = v->value().text()) out.insert(*text);
  }
  return out;
}

// The texts each_text visits, with how often each came.
std::map<std::string, int> each_texts(const SheetsAdapter& a, OpenFile& f) {
  std::map<std::string, int> out;
  // True means the adapter made the visit itself. Legacy workbooks and delimited text give false,
  // which a test below covers.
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
  // String 5 is used by this sheet alone; the inline text and "abc 12" repeat the first sheet's,
  // so visiting each text once has to hold across sheets.
  const std::string second =
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>5</v></c><c r=\"B1\" t=\"inlineStr\"><is><t>Inline "
      "Rossi</t></is></c><c r=\"C1\"><v>abc 12</v></c></row>";
  const fs::path path = dir.path("texts.xlsx");
  // Cells refer to the strings by position from zero: 0 and 1 from plain cells, 2 from none, 3 is
  // blank, 4 belongs to a formula cell, 5 to the second sheet.
  xlsx::testing::write_package(
      path,
      xlsx::testing::workbook({xlsx::testing::worksheet(first), xlsx::testing::worksheet(second)},
                              std::vector<std::string>{"Anna Rossi", "Luca", "unused", "  ",
                                                       "only a formula", "Anna Rossi, Via Roma"}));
  // A job's own file (parallel) notes the texts of every sheet its collect
  // pass reads whole, and the read of every text takes them from there.
  for (const bool job : {false, true}) {
    SCOPED_TRACE(job ? "a job's file" : "the session's file");
    std::unique_ptr<OpenFile> f = a.open(path, std::nullopt, dir.path());
    // Must be set before whole_texts runs, as that pass is what fills cell_texts.
    as_sheets(*f).parallel = job;
    const std::set<std::string> expected = whole_texts(a, *f);
    // One entry for each of the two sheets in a job's file, none in the session's.
    EXPECT_EQ(as_sheets(*f).cell_texts.size(), job ? 2u : 0u);
    EXPECT_TRUE(expected.contains("Inline Rossi"));
    // A cell with no type whose content is not a number comes through as text.
    EXPECT_TRUE(expected.contains("abc 12"));
    // String 2 is used by no cell, and string 4 just by F1, which holds a formula; neither is a
    // value of the pass.
    EXPECT_FALSE(expected.contains("unused"));
    EXPECT_FALSE(expected.contains("only a formula"));
    // Runs after whole_texts on the same file, so with parallel set the notes are already there.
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
      as_sheets(*fixture).parallel = job;
      const std::set<std::string> whole = whole_texts(a, *fixture);
      std::set<std::string> from_each;
      // The counts are dropped here; that each text comes once is checked on the workbook above.
      for (const auto& [text, times] : each_texts(a, *fixture)) from_each.insert(text);
      EXPECT_EQ(from_each, whole);
    }
  }
}

// What a pass over every value gave: how often each counted value came, and
// which other values came (the values themselves: a value prints redacted).
struct ValuesMet {
  // Each distinct value has a single entry, which meet sees to and same_values relies on.
  std::vector<std::pair<Value, int>> counted;
  std::vector<Value> others;
};

// Order does not matter. Containment is tested one way only, which is enough because the sizes are
// equal and neither side repeats an entry.
bool same_values(const ValuesMet& a, const ValuesMet& b) {
  // Compares the whole pair, so the same value with another count is a mismatch.
  const auto contains = [](const ValuesMet& in, const auto& item) {
    return std::find(in.counted.begin(), in.counted.end(), item) != in.counted.end();
  };
  const auto has = [](const std::vector<Value>& in, const Value& v) {
    return std::find(in.begin(), in.end(), v) != in.end();
  };
  if (a.counted.size() != b.counted.size() || a.others.size() != b.others.size()) return false;
  for (const auto& item : a.counted)
    if (!contains(b, item)) return false;
  for (const Value& v : a.others)
    if (!has(b.others, v)) return false;
  return true;
}

// Numbers count when equal to 12, texts when they contain it: the number 112 does not count, the
// text "12-3" does. It keeps no state, which matters because gatherers call it on the reading
// threads.
bool counted_value(const LocatedValue& v) {
  const Raw& raw = v.value().raw();
  if (const auto* n = std::get_if<std::int64_t>(&raw)) return *n == 12;
  if (const auto* x = std::get_if<double>(&raw)) return *x == 12.0;
  if (const std::string* text = v.value().text()) return text->find("12") != std::string::npos;
  return false;
}

// Counted values add up; others are entered once however often they come. A read that gives an
// uncounted value fewer times than the full pass therefore still matches it.
void meet(ValuesMet& met, const LocatedValue& v) {
  if (counted_value(v)) {
    auto it = std::find_if(met.counted.begin(), met.counted.end(),
                           [&](const auto& item) { return item.first == v.value(); });
    // insert may move the vector's storage, so the iterator is taken from its result before the
    // count goes up.
    if (it == met.counted.end()) it = met.counted.insert(met.counted.end(), {v.value(), 0});
    ++it->second;
  } else if (std::find(met.others.begin(), met.others.end(), v.value()) == met.others.end()) {
    met.others.push_back(v.value());
  }
}

// The yardstick for each_values: the same bookkeeping, fed by the ordinary pass over the whole
// file.
ValuesMet whole_values(const SheetsAdapter& a, OpenFile& f) {
  ValuesMet met;
  base::Pull<LocatedValue> values = a.iter_values(f, a.whole(f));
  while (auto v = values.next()) meet(met, *v);
  return met;
}

// With `gathered`, the values that do not count go to gatherers, fed on the
// reading threads and handed over on this one.
ValuesMet each_values(const SheetsAdapter& a, OpenFile& f, bool gathered = false) {
  ValuesMet met;
  const std::thread::id caller = std::this_thread::get_id();
  // Keeps uncounted values to itself while a reading thread feeds it, then adds them to met in
  // hand_over. There is no lock on met; merging on the calling thread alone is what keeps its
  // entries consistent.
  class Gather final : public ValueGather {
   public:
    Gather(ValuesMet& met, std::thread::id caller, std::atomic<int>& added)
        : met_(met), caller_(caller), added_(added) {}
    void add(const LocatedValue& v) override {
      // Atomic because the gatherers share this one counter and are fed away from the calling
      // thread.
      ++added_;
      EXPECT_NE(std::this_thread::get_id(), caller_);
      EXPECT_FALSE(counted_value(v));
      values_.push_back(v);
    }
    void hand_over() override {
      EXPECT_EQ(std::this_thread::get_id(), caller_);
      for (const LocatedValue& v : values_) meet(met_, v);
      // Emptied so that a second hand_over would add nothing twice.
      values_.clear();
    }

   private:
    ValuesMet& met_;
    std::thread::id caller_;
    std::atomic<int>& added_;
    std::vector<LocatedValue> values_;
  };
  std::atomic<int> added{0};
  MakeValueGather gather;
  // Otherwise the factory stays empty, and the values that do not count reach met through the
  // visitor.
  if (gathered) gather = [&] { return std::make_unique<Gather>(met, caller, added); };
  EXPECT_TRUE(a.each_value(
      f, counted_value,
      [&](const LocatedValue& v, bool counted) {
        // The visitor writes to met directly, so it has to run on the calling thread.
        EXPECT_EQ(std::this_thread::get_id(), caller);
        EXPECT_EQ(counted, counted_value(v));
        meet(met, v);
      },
      gather));
  // Gatherers must be fed when asked for, and the counter must stay at zero when not. Without this
  // check, a factory the adapter ignored would go unnoticed, since the values could still arrive
  // through the visitor.
  EXPECT_EQ(added > 0, gathered);
  return met;
}

TEST(PassesTest, EachValueGivesCountedValuesAsOftenAsThePassOverTheWholeFile) {
  const SheetsAdapter a;
  morva::testing::ScratchDir dir;
  // Columns longer than the sample: counted numbers and a counted shared
  // string repeated under several styles and spellings before and after the
  // sample fills, beside values that are not counted; formula cells, empty
  // cells and a second sheet repeating them.
  // A third sheet repeats the first over many more rows, in several of the
  // segments the read takes at once, with thousands of distinct counted texts.
  const auto rows_of = [](int count) {
    std::string rows;
    for (int r = 1; r <= count; ++r) {
      const std::string n = std::to_string(r);
      // In every seven rows, k from 0 to 2 writes 12, with style 1 when k is 0; k of 3 or 4 writes
      // 12.0, and 5 or 6 writes 5. One number thus comes under two styles and two spellings.
      const int k = r % 7;
      rows += "<row r=\"" + n + "\">";
      rows += "<c r=\"A" + n + "\"" + std::string(k == 0 ? " s=\"1\"" : "") + "><v>" +
              std::string(k < 3 ? "12" : (k < 5 ? "12.0" : "5")) + "</v></c>";
      // Strings 0, 1 and 2 by turns: "12" and "Luca 12" count, "Anna" does not.
      rows += "<c r=\"B" + n + "\" t=\"s\"><v>" + std::to_string(r % 3) + "</v></c>";
      // A formula with a stored result of 12, there to show whether both reads treat formula cells
      // alike.
      if (r % 11 == 0) rows += "<c r=\"C" + n + "\"><f>A1</f><v>12</v></c>";
      if (r % 13 == 0) rows += "<c r=\"D" + n + "\" t=\"s\"><v>3</v></c>";
      // Counted texts, each its own key: more than a small table holds.
      if (r % 3 == 0 && r < 4000)
        rows += "<c r=\"F" + n + "\" t=\"inlineStr\"><is><t>12-" + n + "</t></is></c>";
      // Column E begins late. Rows divisible by five hold 112, which does not count; the others
      // hold r % 4000, so in the long sheet row 4012 gives a 12 far from the top.
      if (r > 2400)
        rows +=
            "<c r=\"E" + n + "\"><v>" + std::to_string(r % 5 == 0 ? 112 : r % 4000) + "</v></c>";
      rows += "</row>";
    }
    return rows;
  };
  // 2,600 rows reach just past 2,400, so column E has 200 cells in this sheet.
  const std::string rows = rows_of(2600);
  // The same digits as a number, as a shared string and inside an inline text: the read must tell
  // these apart exactly as the full pass does.
  const std::string second =
      "<row r=\"1\"><c r=\"A1\"><v>12</v></c><c r=\"B1\" t=\"s\"><v>0</v></c>"
      "<c r=\"C1\" t=\"inlineStr\"><is><t>12 Rossi</t></is></c></row>";
  const fs::path path = dir.path("values.xlsx");
  xlsx::testing::write_package(
      path,
      xlsx::testing::workbook({xlsx::testing::worksheet(rows), xlsx::testing::worksheet(second),
                               xlsx::testing::worksheet(rows_of(40'000))},
                              std::vector<std::string>{"12", "Anna", "Luca 12", "  "}));
  std::unique_ptr<OpenFile> f = a.open(path, std::nullopt, dir.path());
  const ValuesMet expected = whole_values(a, *f);
  // Two empty results would compare equal, so both lists must hold something.
  ASSERT_FALSE(expected.counted.empty());
  ASSERT_FALSE(expected.others.empty());
  // The file stays open for both rounds, so the second also shows that the read can be repeated.
  for (const bool gathered : {false, true}) {
    SCOPED_TRACE(gathered ? "gathered" : "visited");
    EXPECT_TRUE(same_values(each_values(a, *f, gathered), expected));
    for (const char* name : {"clienti.xlsx", "clienti.xlsm", "rossi.xlsx", "tables.xlsx"}) {
      SCOPED_TRACE(name);
      auto fixture = open_fixture(a, name);
      EXPECT_TRUE(same_values(each_values(a, *fixture, gathered), whole_values(a, *fixture)));
    }
  }
}

TEST(PassesTest, EachValueRaisesWhatThePassOverTheWholeFileRaises) {
  const SheetsAdapter a;
  morva::testing::ScratchDir dir;
  // A shared-string index past the table, in the second row.
  const fs::path path = dir.path("bad.xlsx");
  xlsx::testing::write_package(
      path, xlsx::testing::workbook(
                {xlsx::testing::worksheet("<row r=\"1\"><c r=\"A1\"><v>12</v></c></row>"
                                          "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>9</v></c></row>")},
                std::vector<std::string>{"12"}));
  std::unique_ptr<OpenFile> f = a.open(path, std::nullopt, dir.path());
  // Returns code and message as one string, so the comparison covers both. Only MorvaError is
  // caught; another exception would fail the test.
  const auto code_of = [](const auto& run) -> std::string {
    try {
      run();
    } catch (const MorvaError& e) {
      return std::string(to_string(e.code())) + " " + e.what();
    }
    return "no error";
  };
  // The table holds one string and the cell asks for index 9. Row 1 is sound, so the bad index is
  // met partway through the sheet.
  const std::string expected = code_of([&] { whole_values(a, *f); });
  EXPECT_NE(expected, "no error");
  EXPECT_EQ(code_of([&] { a.each_value(*f, counted_value, [](const LocatedValue&, bool) {}); }),
            expected);
}

TEST(PassesTest, EachValueLeavesLegacyWorkbooksAndDelimitedTextToThePass) {
  const SheetsAdapter a;
  for (const char* name : {"clienti.xls", "clienti.csv"}) {
    SCOPED_TRACE(name);
    auto f = open_fixture(a, name);
    // A false answer must come with no call at all; otherwise a caller that falls back to the pass
    // would meet some values twice.
    bool called = false;
    EXPECT_FALSE(
        a.each_value(*f, counted_value, [&called](const LocatedValue&, bool) { called = true; }));
    EXPECT_FALSE(called);
  }
}

TEST(PassesTest, EachTextLeavesLegacyWorkbooksAndDelimitedTextToThePass) {
  const SheetsAdapter a;
  for (const char* name : {"clienti.xls", "clienti.csv"}) {
    SCOPED_TRACE(name);
    auto f = open_fixture(a, name);
    // The same contract as each_value: a refusal leaves nothing half visited.
    bool called = false;
    EXPECT_FALSE(a.each_text(*f, [&called](std::string_view) { called = true; }));
    EXPECT_FALSE(called);
  }
}

TEST(PassesTest, CrossOutsideAnswersOnlyFromTheColumnIndex) {
  const SheetsAdapter a;
  const Normalize normalize = [](std::string_view t) { return replace::normalize(t); };
  base::SecretSet others;
  // The set holds normalised text. The odd case and spacing check that the function handed over
  // brings the cells to the same form.
  others.insert(base::SecretString(replace::normalize("  MARIO   rossi ")));
  for (const char* name : {"clienti.xls", "clienti.csv", "clienti.xlsx"}) {
    auto f = open_fixture(a, name);
    // No value means the question was not answered, which differs from an answer with no matches.
    // Without use_index even the xlsx workbook gives none.
    EXPECT_FALSE(a.cross_outside(*f, {}, others, normalize).has_value()) << name;
  }
  auto f = open_fixture(a, "clienti.xlsx");
  f->use_index = true;
  const std::optional<OutsideMatches> all = a.cross_outside(*f, {}, others, normalize);
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->counts.size(), 1u);
  // The key joins the sheet id and the column number.
  EXPECT_EQ(all->counts[0].first, "s1:1");
  EXPECT_EQ(all->counts[0].second, 5);  // every tenth client of 50
  EXPECT_EQ(all->labels[0].second, "Nome");

  std::unordered_set<Where, WhereHash> inside;
  // Covers the 50 client rows, 2 to 51 below the head, so no match in the column is left outside.
  for (std::int64_t row = 2; row <= 51; ++row) inside.insert(Where{"s1", row, 1});
  EXPECT_TRUE(a.cross_outside(*f, inside, others, normalize)->counts.empty());
  // With nothing to look for, an answer still comes, just an empty one.
  EXPECT_TRUE(a.cross_outside(*f, {}, {}, normalize)->counts.empty());
}

TEST(PassesTest, EachWriteOfAWorkbookLeavesTheDigestsOfItsOwnCopy) {
  const SheetsAdapter a;
  morva::testing::ScratchDir dir;
  auto f = open_fixture(a, "clienti.xlsx");
  xlsx::testing::RuleSource rule;
  // Plays a leftover from an earlier write, which the next write has to drop.
  f->digests["stale"] = "x";
  a.write(*f, suggested(a, *f), rule, dir.path() / "one.xlsx");
  EXPECT_FALSE(f->digests.contains("stale"));
  EXPECT_EQ(f->digests.size(), 2u);  // the two worksheets, not the chart sheet
  // A copy, because the next write replaces what the map holds.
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
  // One rule serves both writes, so equal files also need it to give the same replacement for the
  // same input.
  xlsx::testing::RuleSource rule;
  a.write(*f, targets, rule, dir.path() / "plain.tsv");
  const NameMap renames = {{"s1", "Altro"}};
  // Asks for a cleanup and a rename, which delimited text has no place for: it stores neither
  // comments nor sheet names.
  a.write(*f, targets, rule, dir.path() / "asked.tsv", {"comments"}, &renames);
  EXPECT_EQ(morva::testing::read_file(dir.path() / "plain.tsv"),
            morva::testing::read_file(dir.path() / "asked.tsv"));
  // Rules out that the two copies are equal merely because nothing was replaced.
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
  // The copy of an .xls workbook is written as .xlsx.
  const fs::path out = dir.path() / "copy.xlsx";
  a.write(*f, targets, rule, out, {"comments"}, &renames);
  SecretValueSet originals{"mario rossi"};
  const ValidationResult renamed = a.validate(*f, targets, out, originals, {}, &renames);
  EXPECT_TRUE(renamed.ok) << renamed;
  // Without the renames the old sheet name is expected, so the same copy fails.
  const ValidationResult unrenamed = a.validate(*f, targets, out, originals);
  EXPECT_FALSE(unrenamed.ok);

  auto copy = a.open(out, std::nullopt, dir.path());
  // Reopened to read the names from the copy itself. All four sheets are listed, so a rename that
  // spilled over to another sheet would show.
  EXPECT_EQ(
      a.container_names(*copy),
      (NameMap{{"s1", "Clienti"}, {"s2", "Documenti"}, {"s3", "Nascosto"}, {"s4", "Segreto"}}));
}

TEST(PassesTest, ATargetOnOneWorksheetStillValidatesEveryWorksheet) {
  const SheetsAdapter a;
  morva::testing::ScratchDir dir;
  auto f = open_fixture(a, "clienti.xlsx");
  // Column 1 of s1 alone, which leaves the second worksheet without a target.
  const std::vector<Target> one = {
      Target("z1", "sheets", {std::make_shared<WholeColumns>("s1", 1, 1)})};
  xlsx::testing::RuleSource rule;
  const fs::path out = dir.path() / "copy.xlsx";
  a.write(*f, one, rule, out);
  SecretValueSet originals{"mario rossi"};
  // Write and validation take the same targets; that is the condition for the changed cells to be
  // accepted.
  EXPECT_TRUE(a.validate(*f, one, out, originals).ok);
  // The other worksheet's cells are compared too: with the zone forgotten,
  // the changed names are cells outside any zone.
  const ValidationResult forgot = a.validate(*f, {}, out, originals);
  EXPECT_FALSE(forgot.ok);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets

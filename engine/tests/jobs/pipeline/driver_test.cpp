// The job driver over real fixtures: a whole export of several files, the
// plan checks, validation and commit failures, and what every way out leaves
// in the temporary and destination folders.
#include "morva/jobs/pipeline/driver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/locators.hpp"
#include "morva/core/replace/keyed_secret.hpp"
#include "tests/core/formats/sheets/xlsx/writer/workbook_support.hpp"
#include "tests/jobs/pipeline/pipeline_support.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::pipeline {
namespace MORVA_TEST_FILE {

using testing::Bench;
using testing::Events;
using testing::ForwardingAdapter;
namespace fs = std::filesystem;

// Gives each phase its place in a job so that two progress events can be compared. A phase outside
// the five gets -1, below COLLECT, so meeting one after a known phase fails the order check.
int phase_rank(Phase p) {
  switch (p) {
    case Phase::COLLECT:
      return 0;
    case Phase::SCAN:
      return 1;
    case Phase::REWRITE:
      return 2;
    case Phase::VALIDATE:
      return 3;
    case Phase::COMMIT:
      return 4;
    default:
      return -1;
  }
}

// Exports five members in one call and then checks what they share: one session, one set of
// originals and one stream of progress. The index given to bench.targets differs per member,
// because target ids have to be unique within the job.
TEST(AnonymizeSetTest, ExportsEveryKindOfFileAsOneJob) {
  Bench bench;
  formats::OpenFile& chart = bench.open("clienti.xlsx");
  formats::OpenFile& comments = bench.open("cleanups.xlsx");
  formats::OpenFile& macros = bench.open("macro.xlsm");
  formats::OpenFile& legacy = bench.open("clienti.xls");
  formats::OpenFile& text = bench.open("clienti.csv");
  // The macro workbook names its cleanups, the others leave that argument out. Its destination
  // asks for macros.xlsm, and the job changes the suffix because vba_code is cleaned.
  const std::vector<Member> members = {
      Member(chart, bench.targets(chart, 0), bench.out("chart.xlsx")),
      Member(comments, bench.targets(comments, 1), bench.out("comments.xlsx")),
      Member(macros, bench.targets(macros, 2), bench.out("macros.xlsm"),
             std::vector<std::string>{"vba_code", "comments"}),
      Member(legacy, bench.targets(legacy, 3), bench.out("legacy.xlsx")),
      Member(text, bench.targets(text, 4), bench.out("table.csv")),
  };
  replace::KeyedSecret session;
  Events events;
  JobOptions options;
  options.progress = events.sink();

  const std::vector<JobResult> results = anonymize_set(bench.adapter(), members, session, options);

  ASSERT_EQ(results.size(), members.size());
  EXPECT_EQ(bench.written(),
            (std::vector<std::string>{"chart.xlsx", "chart_report.html", "comments.xlsx",
                                      "comments_report.html", "legacy.xlsx", "legacy_report.html",
                                      "macros.xlsx", "macros_report.html", "table.csv",
                                      "table_report.html"}));
  for (std::size_t i = 0; i < results.size(); ++i) {
    const JobResult& r = results[i];
    EXPECT_TRUE(r.validation.ok) << i << " " << r.validation;
    EXPECT_GT(r.values_seen, 0) << i;
    // The result holds the set through a pointer, so equality here means the same set and not one
    // of equal content.
    EXPECT_EQ(r.originals, results[0].originals) << "one originals set per job";
    ASSERT_TRUE(r.report.has_value()) << i;
    ASSERT_TRUE(r.report_path.has_value()) << i;
    EXPECT_EQ(*r.report_path, report::report_path_for(r.out));
    EXPECT_EQ(r.report->output_name(), r.out.filename().string());
    EXPECT_EQ(r.report->input_bytes(),
              static_cast<std::int64_t>(fs::file_size(members[i].f().path)));
    EXPECT_EQ(r.report->output_bytes(), static_cast<std::int64_t>(fs::file_size(r.out)));
    EXPECT_TRUE(fs::exists(r.out));
    // Owner-only like every output: the report shows cells' fakes and counts.
    EXPECT_EQ(morva::testing::mode_of(r.out), 0600u) << i;
    EXPECT_EQ(morva::testing::mode_of(*r.report_path), 0600u) << i;
  }
  // The macro workbook lost its macros, so it is no macro workbook any more.
  EXPECT_EQ(results[2].out, bench.out("macros.xlsx"));
  EXPECT_EQ(results[2].report->output_format(), "XLSX");
  // binary_search needs a sorted range, so this also relies on cleaned being in ascending order of
  // codes.
  EXPECT_TRUE(std::binary_search(results[2].cleaned.begin(), results[2].cleaned.end(),
                                 std::string("vba_code")));
  // Always-cleaned findings count as cleaned and are labelled "always".
  const JobResult& comments_result = results[1];
  for (const char* code : {"comments", "doc_properties"}) {
    EXPECT_TRUE(std::binary_search(comments_result.cleaned.begin(), comments_result.cleaned.end(),
                                   std::string(code)))
        << code;
  }
  for (const report::ResidualLine& line : comments_result.report->residuals()) {
    if (line.code() == "doc_properties") {
      EXPECT_EQ(line.action(), "always");
    }
  }
  EXPECT_TRUE(bench.leftovers().empty());
  EXPECT_FALSE(results[0].originals->empty());
  // Wiping through the first result empties the set the last one sees, so a caller that wipes one
  // result has cleared it for the whole job.
  results[0].originals->wipe();
  EXPECT_TRUE(results[4].originals->empty());

  // Phases in order, each percent rising within its phase, ending at commit 100.
  const std::vector<ProgressEvent> seen = events.all();
  ASSERT_FALSE(seen.empty());
  // Starts at 1 to compare each event with the one before it. The percent may stand still but not
  // fall inside a phase, and it may drop when the next phase starts, as REWRITE does by opening at
  // 0.
  for (std::size_t i = 1; i < seen.size(); ++i) {
    const int a = phase_rank(seen[i - 1].phase);
    const int b = phase_rank(seen[i].phase);
    ASSERT_LE(a, b) << i;
    if (a == b) {
      EXPECT_LE(seen[i - 1].percent, seen[i].percent) << i;
    }
  }
  EXPECT_EQ(seen.front(), (ProgressEvent{Phase::COLLECT, 0, 0, 0}));
  EXPECT_EQ(seen.back(), (ProgressEvent{Phase::COMMIT, 100, 0, 0}));
  // The event that closes the collect pass carries the number of values read, which has to equal
  // the sum of values_seen over the members.
  const auto collected = std::find_if(seen.begin(), seen.end(), [](const ProgressEvent& e) {
    return e.phase == Phase::COLLECT && e.percent == 100;
  });
  ASSERT_NE(collected, seen.end());
  std::int64_t total = 0;
  for (const JobResult& r : results) total += r.values_seen;
  EXPECT_EQ(collected->done, total);
  EXPECT_NE(std::find(seen.begin(), seen.end(), ProgressEvent{Phase::REWRITE, 0, 0, total}),
            seen.end());
}

// The copy under a fixed secret, exported through `adapter`.
std::vector<std::uint8_t> fixed_copy(const formats::FormatAdapter& adapter, formats::OpenFile& f,
                                     const std::vector<Target>& targets, const fs::path& dest) {
  // The secret is 32 fixed bytes, so two exports of equal input draw the same fakes and their
  // bytes can be compared.
  replace::KeyedSecret session(std::vector<std::uint8_t>(32, 0x3c));
  JobResult r = anonymize(adapter, Member(f, targets, dest), session, JobOptions{});
  r.originals->wipe();
  return morva::testing::read_bytes(dest);
}

// A built workbook: numbers and dates repeated far past the sample, in the
// zone and around it, under several styles and spellings, and texts.
fs::path numbers_workbook(const Bench& bench) {
  std::string rows;
  // Row 3 writes 3.0 and row 43 writes 3, one number in two spellings; row 15 writes 45000.0 and
  // row 20 writes 45002; rows divisible by 7 take style 1. Column B holds a shared string index,
  // so row 1 points to the second string, and column C repeats 0 to 49.
  for (int r = 1; r <= 2600; ++r) {
    const std::string n = std::to_string(r);
    rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"" + (r % 7 == 0 ? " s=\"1\"" : "") + "><v>" +
            std::to_string(r % 5 == 0 ? 45000 + r % 3 : r % 40) + (r % 3 ? "" : ".0") +
            "</v></c><c r=\"B" + n + "\" t=\"s\"><v>" + std::to_string(r % 3) + "</v></c><c r=\"C" +
            n + "\"><v>" + std::to_string(r % 50) + "</v></c></row>";
  }
  const fs::path path = bench.in("numbers.xlsx");
  // The shared strings must keep at least three entries, because column B refers to indexes 0, 1
  // and 2.
  formats::sheets::xlsx::testing::write_package(
      path, formats::sheets::xlsx::testing::workbook(
                {formats::sheets::xlsx::testing::worksheet(rows)},
                std::vector<std::string>{"12", "Anna Rossi", "7 Via Roma"}));
  return path;
}

// Every value outside the zones is read by the family's own stream where it
// has one, or by the collect pass over the whole file: the copies are the
// same byte for byte, for number, date and text zones alike.
TEST(AnonymizeTest, TheValuesOutsideTheZonesGiveTheSameCopyByEitherRoad) {
  Bench bench;
  const testing::ForwardingAdapter pass_only(bench.adapter());  // no stream of its own
  std::vector<std::pair<std::string, fs::path>> inputs;
  for (const char* name : {"clienti.xlsx", "clienti.xlsm", "rossi.xlsx", "tables.xlsx"}) {
    fs::copy_file(testing::sheets_fixture(name), bench.in(name));
    inputs.emplace_back(name, bench.in(name));
  }
  inputs.emplace_back("numbers.xlsx", numbers_workbook(bench));
  for (const auto& [name, path] : inputs) {
    for (const bool whole : {false, true}) {
      SCOPED_TRACE(name + (whole ? " whole" : " suggested"));
      // One path is opened twice so that each export starts from its own OpenFile. The targets
      // found through a serve for b too, as both read the same file.
      formats::OpenFile& a = bench.open_path(path);
      formats::OpenFile& b = bench.open_path(path);
      std::vector<Target> targets = whole ? bench.adapter().whole(a) : bench.targets(a);
      // Column A from row 2 to row 400 becomes the zone, which leaves rows 1 and 401 to 2600 of
      // that column outside it with the same repeated values.
      if (name == "numbers.xlsx" && !whole) {
        targets = {Target("n", "sheets",
                          {std::make_shared<formats::sheets::CellRange>("s1", 2, 1, 400, 1)})};
      }
      const std::string ext = fs::path(name).extension().string();
      const std::vector<std::uint8_t> streamed =
          fixed_copy(bench.adapter(), a, targets, bench.out("streamed" + ext));
      const std::vector<std::uint8_t> passed =
          fixed_copy(pass_only, b, targets, bench.out("passed" + ext));
      // Two empty reads would be equal, so the copy has to hold bytes before the comparison
      // counts. Comparing with == inside EXPECT_TRUE keeps a failure from printing the bytes of
      // both files.
      ASSERT_FALSE(streamed.empty());
      EXPECT_TRUE(streamed == passed) << "the copies differ";
      fs::remove(bench.out("streamed" + ext));
      fs::remove(bench.out("passed" + ext));
    }
  }
}

TEST(AnonymizeSetTest, WithoutReportLanguageWritesNoReport) {
  Bench bench;
  formats::OpenFile& f = bench.open("clienti.csv");
  replace::KeyedSecret session;
  JobOptions options;
  // A language is set by default, as the tests that pass no options do get a report. Clearing it
  // leaves the copy as the one file written.
  options.report_lang.reset();
  const JobResult r =
      anonymize(bench.adapter(), Member(f, bench.targets(f), bench.out("a.csv")), session, options);
  EXPECT_FALSE(r.report.has_value());
  EXPECT_FALSE(r.report_path.has_value());
  EXPECT_EQ(bench.written(), (std::vector<std::string>{"a.csv"}));
}

// The report names the files as the user knows them when the job was given
// their names (the paths are private copies), and calls a zone without a
// name by its cells, as the interface does.
TEST(AnonymizeTest, TheReportNamesTheUsersFilesAndUnnamedZonesByTheirCells) {
  Bench bench;
  formats::OpenFile& f = bench.open("rossi.xlsx");
  // z1 has no name, so the report falls back to its cells; z2 has one and keeps it. CellRange
  // takes the sheet, then first row, first column, last row and last column: 2, 1, 31, 1 is
  // A2:A31.
  const std::vector<Target> zones = {
      Target("z1", "sheets", {std::make_shared<formats::sheets::CellRange>("s1", 2, 1, 31, 1)}),
      Target("z2", "sheets", {std::make_shared<formats::sheets::CellRange>("s1", 40, 2, 40, 2)},
             "Clienti")};
  Member named(f, zones, bench.out("output.xlsx"));
  // The second name comes without a suffix: the report adds the one of the file written, which
  // gives "Rossi & Co_morva.xlsx".
  named.show_as("Rossi & Co.xlsx", "Rossi & Co_morva");
  replace::KeyedSecret session;
  const JobResult r = anonymize(bench.adapter(), named, session);
  ASSERT_TRUE(r.report.has_value());
  EXPECT_EQ(r.report->input_name(), "Rossi & Co.xlsx");
  EXPECT_EQ(r.report->output_name(), "Rossi & Co_morva.xlsx");
  ASSERT_EQ(r.report->zones().size(), 2u);
  EXPECT_EQ(r.report->zones()[0].name(), "A2:A31");
  EXPECT_EQ(r.report->zones()[0].where(), "Rossi!A2:A31");
  EXPECT_EQ(r.report->zones()[1].name(), "Clienti");

  // Without names the paths' own names stay.
  Bench plain_bench;
  formats::OpenFile& g = plain_bench.open("rossi.xlsx");
  replace::KeyedSecret other;
  const JobResult plain =
      anonymize(plain_bench.adapter(), Member(g, zones, plain_bench.out("output.xlsx")), other);
  ASSERT_TRUE(plain.report.has_value());
  EXPECT_EQ(plain.report->input_name(), "rossi.xlsx");
  EXPECT_EQ(plain.report->output_name(), "output.xlsx");
}

// A headerless list of names and years: its first row is data. A zone named
// after that row's name (as a header guess would name it) must not carry the
// name into its placeholders or its report.
TEST(AnonymizeSetTest, NoOriginalNamesAZoneOrItsPlaceholders) {
  Bench bench;
  morva::testing::ScratchDir in;
  // Semicolons separate the columns, and a doubled quote stands for one quote inside a quoted
  // field. The third row has no year, so the rows differ in width.
  const fs::path input = in.write("wrestlers.csv",
                                  "\"\\\"Hacksaw\\\" Jim Duggan\";1987\n"
                                  "\"Bret \\\"Hit Man\\\" Hart\";1984\n"
                                  "Rafael Halperin\n"
                                  "\"\\\"Big Cat\\\" Ernie Ladd\";1964\n"
                                  "\"Jake \\\"The Snake\\\" Roberts\";1986\n");
  formats::OpenFile& f = bench.open_path(input);
  const std::vector<Target> zone = {
      Target("z1", "sheets", {std::make_shared<formats::sheets::CellRange>("s1", 1, 1, 5, 1)},
             "\"Hacksaw\" Jim Duggan", "placeholder")};
  replace::KeyedSecret session;
  const JobResult r = anonymize(bench.adapter(), Member(f, zone, bench.out("w.csv")), session, {});
  ASSERT_TRUE(r.report.has_value());
  ASSERT_EQ(r.report->zones().size(), 1u);
  // The zone's name equals a value it replaces, so the report shows the cells in its place.
  EXPECT_EQ(r.report->zones()[0].name(), "A1:A5");
  const std::string copy = morva::testing::read_file(r.out);
  const std::string html = morva::testing::read_file(*r.report_path);
  for (const char* real : {"Hacksaw", "Duggan", "Halperin", "Roberts"}) {
    EXPECT_EQ(copy.find(real), std::string::npos) << real;
    EXPECT_EQ(html.find(real), std::string::npos) << real;
  }
  // The placeholder is built from a neutral word and a number, not from the zone's name.
  EXPECT_NE(copy.find("Item_0001"), std::string::npos) << copy;
}

// One row of the rename table: the job's own switch, the user's names by sheet id, and what the
// sheet is called afterwards. With rename_auto off and no requested name the test returns early,
// so expected is not read.
struct RenameCase {
  const char* name;
  bool rename_auto;
  std::optional<formats::NameMap> requested;
  // The sheet's name in the copy: nullopt for "a fake, not the original".
  std::optional<std::string> expected;
};

class RenameTest : public ::testing::TestWithParam<RenameCase> {};

// rossi.xlsx: the sheet "Rossi" holds "Rossi" in its zone.
TEST_P(RenameTest, SheetNamesFollowTheZoneValuesAndTheUsersNames) {
  const RenameCase& c = GetParam();
  Bench bench;
  formats::OpenFile& f = bench.open("rossi.xlsx");
  const std::vector<Target> zone = {
      Target("z1", "sheets", {std::make_shared<formats::sheets::CellRange>("s1", 2, 1, 31, 1)})};
  replace::KeyedSecret session;
  JobOptions options;
  options.rename_auto = c.rename_auto;
  const JobResult r = anonymize(bench.adapter(),
                                Member(f, zone, bench.out("r.xlsx"), std::nullopt, {}, c.requested),
                                session, options);
  EXPECT_TRUE(r.validation.ok) << r.validation;
  if (!c.rename_auto && !c.requested) {
    EXPECT_TRUE(r.renamed.empty());
    return;
  }
  // One sheet has to change its name, and the record is keyed by the sheet's id s1, not by its old
  // name.
  ASSERT_EQ(r.renamed.size(), 1u);
  ASSERT_EQ(r.renamed.begin()->first, "s1");
  if (c.expected) {
    EXPECT_EQ(r.renamed.begin()->second, *c.expected);
  } else {
    // The session is made without a set secret, so no fixed fake name is expected here.
    EXPECT_NE(r.renamed.begin()->second, "Rossi");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Renames, RenameTest,
    ::testing::Values(
        RenameCase{"automatic", true, std::nullopt, std::nullopt},
        RenameCase{"off", false, std::nullopt, std::nullopt},
        RenameCase{"users_name_wins", true, formats::NameMap{{"s1", "Foglio"}}, "Foglio"},
        RenameCase{"users_name_alone", false, formats::NameMap{{"s1", "Foglio"}}, "Foglio"}),
    [](const ::testing::TestParamInfo<RenameCase>& info) { return std::string(info.param.name); });

// ---- plan checks ----------------------------------------------------------

struct PlanCase {
  const char* name;
  // Fills the members of a job over the opened fixtures.
  std::function<std::vector<Member>(Bench&)> members;
  // The code and the reason are compared together, as several cases share INVALID_PLAN and differ
  // in the reason.
  ErrorCode code;
  const char* reason;
};

class PlanCheckTest : public ::testing::TestWithParam<PlanCase> {};

// The members are built after the bench, since a case opens its files in it. The job must then
// fail with no destination written and no temporary left behind.
TEST_P(PlanCheckTest, RefusesBeforeWritingAnything) {
  const PlanCase& c = GetParam();
  Bench bench;
  const std::vector<Member> members = c.members(bench);
  replace::KeyedSecret session;
  EXPECT_MORVA_ERROR(anonymize_set(bench.adapter(), members, session), c.code, c.reason);
  EXPECT_TRUE(bench.written().empty());
  EXPECT_TRUE(bench.leftovers().empty());
}

// Makes two members, a comma file and a tab file, with destinations chosen by the case. With
// prefix false both take their targets at index 0, so their ids meet and the job sees a duplicate.
std::vector<Member> two_csv(Bench& b, const char* dest1, const char* dest2, bool prefix = true) {
  formats::OpenFile& f1 = b.open("clienti.csv", "one.csv");
  formats::OpenFile& f2 = b.open("clienti.tsv", "two.tsv");
  return {Member(f1, b.targets(f1, 0), b.out(dest1)),
          Member(f2, b.targets(f2, prefix ? 1 : 0), b.out(dest2))};
}

// In same_report_path the copies data.csv and data.tsv differ, but both reports would be
// data_report.html.
INSTANTIATE_TEST_SUITE_P(
    Plan, PlanCheckTest,
    ::testing::Values(
        PlanCase{"no_members", [](Bench&) { return std::vector<Member>{}; },
                 ErrorCode::INVALID_PLAN, "no_targets"},
        PlanCase{"member_without_targets",
                 [](Bench& b) {
                   formats::OpenFile& f = b.open("clienti.csv");
                   return std::vector<Member>{Member(f, {}, b.out("a.csv"))};
                 },
                 ErrorCode::INVALID_PLAN, "no_targets"},
        PlanCase{"duplicate_target", [](Bench& b) { return two_csv(b, "a.csv", "b.tsv", false); },
                 ErrorCode::INVALID_PLAN, "duplicate_target"},
        PlanCase{"output_is_input",
                 [](Bench& b) {
                   formats::OpenFile& f = b.open("clienti.csv");
                   return std::vector<Member>{Member(f, b.targets(f), f.path)};
                 },
                 ErrorCode::INVALID_PLAN, "output_is_input"},
        PlanCase{"output_is_another_input_spelled_otherwise",
                 [](Bench& b) {
                   std::vector<Member> m = two_csv(b, "a.csv", "b.tsv");
                   // out/../in/one.csv leads to the first member's input, so paths have to be
                   // compared by the file they lead to, and against the inputs of the whole job.
                   const fs::path other = b.root() / "out" / ".." / "in" / "one.csv";
                   return std::vector<Member>{m[0], Member(m[1].f(), m[1].targets(), other)};
                 },
                 ErrorCode::INVALID_PLAN, "output_is_input"},
        PlanCase{"no_output_folder",
                 [](Bench& b) {
                   formats::OpenFile& f = b.open("clienti.csv");
                   return std::vector<Member>{
                       Member(f, b.targets(f), b.root() / "missing" / "a.csv")};
                 },
                 ErrorCode::WRITE_FAILED, "no_output_folder"},
        PlanCase{"missing_input",
                 [](Bench& b) {
                   formats::OpenFile& f = b.open("clienti.csv");
                   std::vector<Member> m{Member(f, b.targets(f), b.out("a.csv"))};
                   // The file goes away after it was opened, so the check has to look at the disk
                   // again when the job starts.
                   fs::remove(f.path);
                   return m;
                 },
                 ErrorCode::FILE_NOT_FOUND, ""},
        PlanCase{"same_output", [](Bench& b) { return two_csv(b, "a.csv", "a.csv"); },
                 ErrorCode::INVALID_PLAN, "same_output"},
        PlanCase{"same_report_path", [](Bench& b) { return two_csv(b, "data.csv", "data.tsv"); },
                 ErrorCode::INVALID_PLAN, "same_output"},
        PlanCase{"checks_run_member_by_member",
                 [](Bench& b) {
                   // The first member would write over its own input and the second has no
                   // targets. The expected reason is the first member's, so its output is checked
                   // before the second member's targets.
                   formats::OpenFile& f1 = b.open("clienti.csv");
                   formats::OpenFile& f2 = b.open("clienti.tsv");
                   return std::vector<Member>{Member(f1, b.targets(f1), f1.path),
                                              Member(f2, {}, b.out("b.tsv"))};
                 },
                 ErrorCode::INVALID_PLAN, "output_is_input"},
        PlanCase{"same_output_after_the_suffix_change",
                 [](Bench& b) {
                   // With vba_code cleaned, a.xlsm is written as a.xlsx, which is the second
                   // member's destination. The clash appears just once the suffix is changed.
                   formats::OpenFile& m = b.open("macro.xlsm");
                   formats::OpenFile& x = b.open("clienti.xlsx");
                   return std::vector<Member>{Member(m, b.targets(m, 0), b.out("a.xlsm"),
                                                     std::vector<std::string>{"vba_code"}),
                                              Member(x, b.targets(x, 1), b.out("a.xlsx"))};
                 },
                 ErrorCode::INVALID_PLAN, "same_output"},
        PlanCase{"substitute_is_an_input",
                 [](Bench& b) {
                   // Here the changed suffix turns book.XLSM in the input folder into book.xlsx,
                   // the second member's input, so the substitute name is checked against the
                   // inputs too.
                   formats::OpenFile& m = b.open("macro.xlsm", "book.xlsm");
                   formats::OpenFile& x = b.open("clienti.xlsx", "book.xlsx");
                   return std::vector<Member>{Member(m, b.targets(m, 0), b.in("book.XLSM"),
                                                     std::vector<std::string>{"vba_code"}),
                                              Member(x, b.targets(x, 1), b.out("x.xlsx"))};
                 },
                 ErrorCode::INVALID_PLAN, "output_is_input"},
        PlanCase{"unknown_cleanup",
                 [](Bench& b) {
                   formats::OpenFile& f = b.open("clienti.xlsx");
                   return std::vector<Member>{
                       Member(f, b.targets(f), b.out("a.xlsx"), std::vector<std::string>{"names"})};
                 },
                 ErrorCode::INVALID_PLAN, "unknown_cleanup"}),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

// ---- validation and commit failures ------------------------------------------

struct FailCase {
  const char* name;
  std::size_t members;
  // failing is the zero-based position of the member whose validation fails, while file is the
  // number the error gives, counted from 1: failing 1 goes with file 2. A job of one member gives
  // no file number.
  std::size_t failing;
  std::optional<std::string> where;
  std::optional<std::int64_t> file;
  // What the error's part has to be: the same text as where for a package part, and NO_PART for a
  // cell such as Clienti!A2 or for no place at all.
  const char* part;
};

class ValidationFailureTest : public ::testing::TestWithParam<FailCase> {};

// Replaces the adapter's validation with one that fails at a chosen member, then checks what the
// error carries and that the destinations stay empty, even for members that had passed.
TEST_P(ValidationFailureTest, TouchesNoDestination) {
  const FailCase& c = GetParam();
  Bench bench;
  ForwardingAdapter adapter(bench.adapter());
  std::vector<Member> members;
  const char* names[] = {"one.csv", "two.csv", "three.csv"};
  for (std::size_t i = 0; i < c.members; ++i) {
    formats::OpenFile& f = bench.open("clienti.csv", names[i]);
    members.emplace_back(f, bench.targets(f, i), bench.out(names[i]));
  }
  std::size_t validated = 0;
  adapter.on_validate = [&](formats::OpenFile&, const fs::path& out) {
    EXPECT_TRUE(fs::exists(out));
    formats::ValidationResult r;
    // validated is compared before it grows, so it is the current member's position: with failing
    // 1 the first call passes, the second fails and the count ends at 2.
    r.ok = validated++ != c.failing;
    if (!r.ok) {
      // Two failures are given, and the error has to name the first.
      r.failures = {"leak_original", "later_failure"};
      r.where = c.where;
    }
    return r;
  };
  replace::KeyedSecret session;
  const std::optional<MorvaError> e =
      morva::testing::thrown_error([&] { anonymize_set(adapter, members, session); });
  ASSERT_TRUE(e.has_value());
  // The caught error is thrown again so that the macro can check it, since the parameters below
  // need the object itself.
  EXPECT_MORVA_ERROR(throw *e, ErrorCode::VALIDATION_FAILED, "leak_original", c.part);
  const ParamValue* file = e->param("file");
  if (c.file) {
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(*file, ParamValue(*c.file));
  } else {
    EXPECT_EQ(file, nullptr);
  }
  // written belongs to commit failures; here no member got that far, so the parameter is absent.
  EXPECT_EQ(e->param("written"), nullptr);
  EXPECT_EQ(validated, c.failing + 1) << "members after the failing one are not validated";
  EXPECT_TRUE(bench.written().empty());
  EXPECT_TRUE(bench.leftovers().empty());
}

// A failure found in cells names their sheet's position and the first cells.
TEST(ValidationFailure, NamesTheSheetAndTheFirstCells) {
  Bench bench;
  ForwardingAdapter adapter(bench.adapter());
  std::vector<Member> members;
  formats::OpenFile& f = bench.open("clienti.csv", "one.csv");
  members.emplace_back(f, bench.targets(f, 0), bench.out("one.csv"));
  adapter.on_validate = [&](formats::OpenFile&, const fs::path&) {
    formats::ValidationResult r{false, {"non_target_changed"}, {}, "xl/worksheets/sheet2.xml"};
    r.sheet = 2;
    r.cells = {"B3", "C4", "AA10"};
    return r;
  };
  replace::KeyedSecret session;
  const std::optional<MorvaError> e =
      morva::testing::thrown_error([&] { anonymize_set(adapter, members, session); });
  ASSERT_TRUE(e.has_value());
  EXPECT_MORVA_ERROR(throw *e, ErrorCode::VALIDATION_FAILED, "non_target_changed",
                     "xl/worksheets/sheet2.xml");
  ASSERT_NE(e->param("sheet"), nullptr);
  EXPECT_EQ(*e->param("sheet"), ParamValue(2));
  ASSERT_NE(e->param("cells"), nullptr);
  // The three cells become one text joined by slashes, in the order the validation gave them.
  EXPECT_EQ(*e->param("cells"), ParamValue("B3/C4/AA10"));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ValidationFailureTest,
    ::testing::Values(FailCase{"one_member", 1, 0, "xl/worksheets/sheet2.xml", std::nullopt,
                               "xl/worksheets/sheet2.xml"},
                      FailCase{"second_of_three", 3, 1, "xl/worksheets/sheet2.xml", 2,
                               "xl/worksheets/sheet2.xml"},
                      FailCase{"place_is_a_cell", 3, 2, "Clienti!A2", 3, morva::testing::NO_PART},
                      FailCase{"no_place", 2, 0, std::nullopt, 1, morva::testing::NO_PART}),
    [](const ::testing::TestParamInfo<FailCase>& info) { return std::string(info.param.name); });

TEST(AnonymizeSetTest, AnUndeletableTemporaryNeverHidesTheJobsError) {
  Bench bench;
  ForwardingAdapter adapter(bench.adapter());
  formats::OpenFile& f = bench.open("clienti.csv");
  // The copy's temporary path turns into a folder that cannot be deleted as a file.
  adapter.after_write = [](const fs::path& out) {
    // A folder with something in it resists a plain remove, so the clean-up after the failed
    // validation meets an error of its own.
    fs::remove(out);
    fs::create_directories(out / "inside");
  };
  adapter.on_validate = [](formats::OpenFile&, const fs::path&) {
    formats::ValidationResult r;
    r.failures = {"leak_original"};
    return r;
  };
  replace::KeyedSecret session;
  EXPECT_MORVA_ERROR(anonymize(adapter, Member(f, bench.targets(f), bench.out("a.csv")), session),
                     ErrorCode::VALIDATION_FAILED, "leak_original");
  EXPECT_TRUE(bench.written().empty());
}

TEST(AnonymizeSetTest, ACommitFailureSaysWhichMembersAreWritten) {
  Bench bench;
  const char* names[] = {"one.csv", "two.csv", "three.csv"};
  std::vector<Member> members;
  for (std::size_t i = 0; i < 3; ++i) {
    formats::OpenFile& f = bench.open("clienti.csv", names[i]);
    members.emplace_back(f, bench.targets(f, i), bench.out(names[i]));
  }
  // The second destination is a folder with something in it: no rename or
  // copy can replace it.
  fs::create_directories(bench.out("two.csv") / "keep");
  replace::KeyedSecret session;
  const std::optional<MorvaError> e =
      morva::testing::thrown_error([&] { anonymize_set(bench.adapter(), members, session); });
  ASSERT_TRUE(e.has_value());
  EXPECT_MORVA_ERROR(throw *e, ErrorCode::WRITE_FAILED, "commit", morva::testing::NO_PART);
  ASSERT_NE(e->param("written"), nullptr);
  // Counts the members committed before the failure: one.csv is out, two.csv failed and three.csv
  // is not there.
  EXPECT_EQ(*e->param("written"), ParamValue(1));
  // two.csv is in the list as the folder made by the test, not as a copy. The first member's
  // report is there too, so a copy and its report are committed before the next member.
  EXPECT_EQ(bench.written(), (std::vector<std::string>{"one.csv", "one_report.html", "two.csv"}));
  EXPECT_TRUE(fs::is_directory(bench.out("two.csv") / "keep"));
  EXPECT_TRUE(bench.leftovers().empty());
}

// The token of a cancelled job hears that the job stopped once its
// temporaries are gone; any other failure says nothing.
class StopWatchingToken final : public CancelToken {
 public:
  explicit StopWatchingToken(Bench& bench) : bench_(bench) {}
  // stops counts the calls, and left_at_stop keeps the temporaries present at the moment of the
  // call. Looking after the job has ended would not tell whether they were gone by then.
  int stops = 0;
  std::vector<std::string> left_at_stop;

 protected:
  void on_stopped() override {
    ++stops;
    left_at_stop = bench_.leftovers();
  }

 private:
  // Held by reference, so the bench has to outlive the token.
  Bench& bench_;
};

struct StopCase {
  const char* name;
  ErrorCode code;
  int stops;
};

class StoppedTest : public ::testing::TestWithParam<StopCase> {};

// Makes the first write raise the case's code, with two members in the job and one token on both
// files.
TEST_P(StoppedTest, IsSaidOnlyForACancelAndAfterTheTemporariesAreGone) {
  Bench bench;
  ForwardingAdapter adapter(bench.adapter());
  StopWatchingToken token(bench);
  std::vector<Member> members;
  for (const char* name : {"one.csv", "two.csv"}) {
    formats::OpenFile& f = bench.open("clienti.csv", name);
    f.cancel = &token;
    members.emplace_back(f, bench.targets(f, members.size()), bench.out(name));
  }
  const ErrorCode code = GetParam().code;
  adapter.after_write = [&](const fs::path&) {
    // The cancel case marks the token before it raises; the other case leaves the token alone.
    if (code == ErrorCode::CANCELLED) token.cancel();
    raise_error(code);
  };
  replace::KeyedSecret session;
  EXPECT_MORVA_ERROR(anonymize_set(adapter, members, session), code, "");
  EXPECT_EQ(token.stops, GetParam().stops) << "one token shared by two files hears it once";
  // For the write failure on_stopped does not run, so the list is empty from the start.
  EXPECT_TRUE(token.left_at_stop.empty());
  EXPECT_TRUE(bench.written().empty());
  EXPECT_TRUE(bench.leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(Failures, StoppedTest,
                         ::testing::Values(StopCase{"cancelled", ErrorCode::CANCELLED, 1},
                                           StopCase{"write_failed", ErrorCode::WRITE_FAILED, 0}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(ValidatedTest, SendsTheShareOfTheWholeValidation) {
  Events events;
  // Position 2 of four equal shares, half done: (2 + 0.5) / 4 = 0.625, sent as 62.5 percent.
  // Quarters and halves are exact in binary, so the doubles can be compared for equality.
  validated(events.sink(), 2, 1.0 / 4)(0.5);
  EXPECT_EQ(events.all(), (std::vector<ProgressEvent>{{Phase::VALIDATE, 62.5, 0, 0}}));
}

TEST(LocalNowTest, CarriesTheLocalOffset) {
  const report::ZonedTime t = local_now();
  EXPECT_GE(t.local.date.year, 2020);
  // The offset is in minutes and can be negative. The furthest in use is 14 hours ahead of UTC,
  // which is 840.
  EXPECT_LE(std::abs(t.utc_offset_minutes), 14 * 60);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::pipeline

/*
 * Exercises the records that go into and come out of a job, and the helpers that reduce a failure
 * to a reportable place. A Member ties an open file to its targets and options; a JobResult
 * carries counts, validation and an optional report, and results built for one job share a single
 * set of original values by pointer. Printed forms are searched for fragments of paths, names and
 * values that must not appear, while ids, codes and counts must. error_part and error_cells keep
 * the same rule by returning nothing unless the input has a strictly known shape.
 */
#include "morva/core/report/job.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace morva::core::report {
namespace MORVA_TEST_FILE {

using ::testing::HasSubstr;
using ::testing::Not;

// Overrides just the two text methods, enough for a Target to hold a locator; the family matches
// the one target() passes.
struct Sheet final : Locator {
  std::string_view family() const override { return "sheets"; }
  std::string_view kind() const override { return "test"; }
};

// Varies the id alone. The fixed "Customers" is user text that the printed form of a Member is
// later searched for.
Target target(std::string id) {
  return Target(std::move(id), "sheets", {std::make_shared<Sheet>()}, "Customers");
}

TEST(Member, Defaults) {
  formats::OpenFile f("file1", "sheets", "/tmp/t", "/home/ada/salaries.xlsx");
  const Member member(f, {target("z1")}, "/home/ada/out.xlsx");
  // Comparing addresses shows that the member refers to the caller's OpenFile and holds no copy,
  // so the file has to outlive it.
  EXPECT_EQ(&member.f(), &f);
  // An absent cleanups or renames is distinct from an empty one, whereas keep has no absent state
  // and starts empty.
  EXPECT_FALSE(member.cleanups().has_value());
  EXPECT_TRUE(member.keep().empty());
  EXPECT_FALSE(member.renames().has_value());
}

TEST(Member, PrintedFormHidesFileDestinationAndRenames) {
  formats::OpenFile f("file1", "sheets", "/tmp/t", "/home/ada/salaries.xlsx");
  const Member member(f, {target("z1")}, "/home/ada/anon-salaries.xlsx",
                      std::vector<std::string>{"comments"}, {"vba_code"},
                      formats::NameMap{{"s1", "Payroll 2026"}});
  std::ostringstream os;
  os << member;
  const std::string text = os.str();
  // The fragments come from both paths, the rename's new name, the file id and the target's label.
  // The target id z1 is not user text and is expected below.
  for (const char* hidden : {"salaries", "ada", "Payroll", "file1", "Customers"})
    EXPECT_THAT(text, Not(HasSubstr(hidden))) << text;
  EXPECT_THAT(text, HasSubstr("cleanups=[comments]"));
  EXPECT_THAT(text, HasSubstr("keep=[vba_code]"));
  EXPECT_THAT(text, HasSubstr("id=z1"));
}

TEST(JobResult, DefaultsAreFreshPerRecord) {
  auto originals = std::make_shared<SecretValueSet>();
  JobResult a("/out/a.xlsx", {}, 0, originals);
  JobResult b("/out/b.xlsx", {}, 0, originals);
  EXPECT_TRUE(a.findings.empty());
  EXPECT_TRUE(a.cleaned.empty());
  EXPECT_TRUE(a.validation.ok);
  EXPECT_TRUE(a.validation.failures.empty());
  EXPECT_TRUE(a.validation.warnings.empty());
  EXPECT_FALSE(a.validation.where.has_value());
  EXPECT_TRUE(a.validation.timings.empty());
  EXPECT_FALSE(a.report.has_value());
  EXPECT_FALSE(a.report_path.has_value());
  EXPECT_TRUE(a.renamed.empty());
  // Writes to one record and reads the other: a default container shared between records would
  // show up in b.
  a.findings.push_back(formats::Finding{});
  a.renamed["s1"] = "x";
  a.validation.warnings.push_back("leak_comments");
  EXPECT_TRUE(b.findings.empty());
  EXPECT_TRUE(b.renamed.empty());
  EXPECT_TRUE(b.validation.warnings.empty());
}

TEST(JobResult, OneOriginalsSetPerJob) {
  auto originals = std::make_shared<SecretValueSet>();
  originals->add("Ada Lovelace");
  const JobResult a("/out/a.xlsx", {}, 0, originals);
  const JobResult b("/out/b.xlsx", {}, 0, originals);
  // Both records point to the same set, so one wipe clears the values for the whole job. The
  // record being const does not make the set const.
  a.originals->wipe();
  EXPECT_TRUE(b.originals->empty());
}

TEST(JobResult, ValuesSeenSumsReplacedAndKept) {
  EXPECT_EQ(values_seen({}), 0);
  // (3 + 1) + (0 + 0) + (5 + 2) = 11; a target without values adds nothing.
  EXPECT_EQ(values_seen({{"z1", 3, 1, "email"}, {"z2", 0, 0, "empty"}, {"z3", 5, 2, "number"}}),
            11);
}

TEST(JobResult, PrintedFormHidesPathsOriginalsAndRenames) {
  auto originals = std::make_shared<SecretValueSet>();
  originals->add("Ada Lovelace");
  JobResult result("/home/ada/anon-salaries.xlsx", {{"z1", 3, 1, "person_name"}}, 4, originals);
  result.report_path = "/home/ada/anon-salaries_report.html";
  result.renamed["s1"] = "Payroll 2026";
  result.cleaned = {"comments"};
  // The nested report gets file names of its own, so the search below also covers what the report
  // prints inside the result.
  result.report.emplace(ZonedTime{}, "1.0.36", "salaries.xlsx", "anon-salaries.xlsx");
  const std::string text = to_string(result);
  // The substring match is case-sensitive, hence both "ada" from the path and "Ada" from the
  // original value.
  for (const char* hidden : {"salaries", "ada", "Ada", "Lovelace", "Payroll"})
    EXPECT_THAT(text, Not(HasSubstr(hidden))) << text;
  EXPECT_THAT(text, HasSubstr("TargetCounts(target_id=z1, replaced=3, kept=1, kind=person_name)"));
  EXPECT_THAT(text, HasSubstr("values_seen=4"));
  EXPECT_THAT(text, HasSubstr("cleaned=[comments]"));
  EXPECT_THAT(text, HasSubstr("report=Report("));
}

TEST(ErrorPart, OnlyAWholePackagePartPath) {
  EXPECT_EQ(error_part(std::string("xl/worksheets/sheet1.xml")), "xl/worksheets/sheet1.xml");
  EXPECT_EQ(error_part(std::string("xl/drawings/vmlDrawing2.vml")), "xl/drawings/vmlDrawing2.vml");
  // Relationship parts pass too, when the name in front of ".rels" is itself that of an accepted
  // part, or is empty for the package root.
  for (const char* rels : {"xl/worksheets/_rels/sheet1.xml.rels", "xl/_rels/workbook.xml.rels",
                           "_rels/.rels", "xl/drawings/_rels/vmlDrawing2.vml.rels"})
    EXPECT_EQ(error_part(std::string(rels)), rels);
  // Near misses: the match must span the entire string, so a leading space, a final newline, an
  // extra suffix or a foreign folder in front is enough to refuse it. A free file name is refused
  // even in the right folder, since it could carry user text.
  for (const char* other :
       {"Sheet1", "Payroll!B7", "xl/worksheets/sheet1.xml\n", " xl/worksheets/sheet1.xml",
        "xl/worksheets/sheet1.xml.bak", "", "__MACOSX/xl/worksheets/_rels/._sheet1.xml.rels",
        "__MACOSX/_rels/.rels", "xl/worksheets/_rels/sheet1.xml.rels.bak",
        "xl/worksheets/_rels/Rossi Mario.xml.rels", "xl/_rels/_rels/.rels.rels", "_rels/x.rels"})
    EXPECT_FALSE(error_part(std::string(other)).has_value()) << other;
  EXPECT_FALSE(error_part(std::nullopt).has_value());
}

TEST(ErrorCells, TheSheetAndTheFirstCellReferences) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> sheet;
    std::vector<std::string> cells;
    std::optional<std::pair<std::int64_t, std::string>> expected;
  };
  // Accepted references are joined with "/". In name_later, A1 is kept, lower-case b2 stops the
  // list and C3 is never reached, which gives "A1". Sheets count from 1, so 0 yields nothing, as
  // does a list with no reference left.
  const std::vector<Case> cases = {
      {"three", 2, {"A1", "B2", "XFD1048576"}, std::make_pair(2, std::string("A1/B2/XFD1048576"))},
      {"one", 1, {"C7"}, std::make_pair(1, std::string("C7"))},
      {"no_sheet", std::nullopt, {"A1"}, std::nullopt},
      {"no_cells", 3, {}, std::nullopt},
      {"bad_sheet", 0, {"A1"}, std::nullopt},
      // Anything but an A1 reference ends the list: a sheet name never travels.
      {"name_first", 1, {"Payroll!B7", "A1"}, std::nullopt},
      {"name_later", 1, {"A1", "b2", "C3"}, std::make_pair(1, std::string("A1"))},
  };
  for (const Case& c : cases) {
    formats::ValidationResult r{false, {"non_target_changed"}};
    r.sheet = c.sheet;
    r.cells = c.cells;
    EXPECT_EQ(error_cells(r), c.expected) << c.name;
  }
}

TEST(Constants, CleanupCodesAreTheCleanableCodes) {
  // Every code the check calls cleanable may be asked for; nothing else.
  const std::set<std::string, std::less<>> cleanable = {
      "doc_properties",       "pivot_cache", "chart_cache",    "comments", "header_footer",
      "data_validation_list", "hyperlinks",  "external_links", "vba_code", "images"};
  // Compares whole sets, so a code added to or removed from either side fails here.
  EXPECT_EQ(CLEANUP_CODES, cleanable);
  EXPECT_FALSE(CLEANUP_CODES.contains("formula_cached_values"));
  EXPECT_FALSE(CLEANUP_CODES.contains("names"));
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::report

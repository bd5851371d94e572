// The session's column analysis as it crosses the pipe to an export's worker:
// read back whole, and refused (so that the worker analyses itself) in any
// other shape.
#include "morva/api/jobs/analysis_values.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "morva/core/formats/sheets/adapter/sheets_adapter.hpp"
#include "tests/jobs/pipeline/pipeline_support.hpp"
#include "tests/support/files.hpp"

namespace morva::api {
namespace MORVA_TEST_FILE {

namespace sheets = core::formats::sheets;
using core::pipeline::testing::sheets_fixture;

// Opens a fixture with no password, analyses its columns and returns them by value, so the result
// outlives both the file and its folder. The folder is declared first and so is destroyed last,
// after the file that was opened with it.
std::vector<sheets::ColumnAnalysis> analysed(const std::string& fixture) {
  const morva::testing::ScratchDir folder;
  const auto file =
      sheets::sheets_adapter().open(sheets_fixture(fixture), std::nullopt, folder.path());
  std::vector<sheets::ColumnAnalysis> out = sheets::sheets_adapter().analyze(*file);
  // Closed only once the analysis is held in out, and while the folder still exists.
  file->close();
  return out;
}

TEST(AnalysisValues, AnalysesOfRealFilesComeBackWhole) {
  for (const char* fixture : {"clienti.xlsx", "clienti.csv"}) {
    SCOPED_TRACE(fixture);
    const std::vector<sheets::ColumnAnalysis> analysis = analysed(fixture);
    // An empty analysis would pass the comparison below without testing a single field.
    ASSERT_FALSE(analysis.empty());
    const auto back = analysis_of(analysis_value(analysis));
    // Stops the test here on a refusal, since the next line dereferences the optional.
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, analysis);
  }
  // Every optional part present: an identifier type and reasons.
  sheets::ColumnAnalysis column{.sheet_id = "s2",
                                .col = 7,
                                .header_row = 0,
                                .first_row = 3,
                                .last_row = 90,
                                .profile = {.kind = core::ValueKind::EMAIL,
                                            .sensitivity = core::detect::Sensitivity::HIGH,
                                            .confidence = core::detect::Confidence::MEDIUM,
                                            .id_type = core::detect::IdType::EMAIL,
                                            .non_empty = 80,
                                            .distinct = 79,
                                            .reasons = {"id_email", "header_contact"}},
                                .label = "G"};
  // An empty optional equals no vector, so a refusal fails this comparison just as a changed field
  // does.
  EXPECT_EQ(analysis_of(analysis_value({column})), std::vector<sheets::ColumnAnalysis>{column});
  // No columns at all is a valid analysis: it comes back as an empty list, which differs from a
  // refusal.
  EXPECT_EQ(analysis_of(analysis_value({})), std::vector<sheets::ColumnAnalysis>{});
}

// Each case spoils one place of a value that was accepted just before, so a refusal can only come
// from that change.
TEST(AnalysisValues, AnyOtherShapeIsRefused) {
  const Value good = analysis_value(analysed("clienti.xlsx"));
  ASSERT_TRUE(analysis_of(good).has_value());
  struct Case {
    const char* name;
    std::function<void(Value&)> spoil;
  };
  // Most edits reach into v[0], so the fixture must yield at least one column. The appended 3
  // follows good columns: one bad entry refuses the whole list. The text "3" in col is refused
  // too, not converted to a number.
  const std::vector<Case> cases = {
      {"null", [](Value& v) { v = nullptr; }},
      {"a map", [](Value& v) { v = Value::object(); }},
      {"a column that is no map", [](Value& v) { v.push_back(3); }},
      {"a field missing", [](Value& v) { v[0].erase("first_row"); }},
      {"a row as text", [](Value& v) { v[0]["col"] = "3"; }},
      {"no profile", [](Value& v) { v[0]["profile"] = nullptr; }},
      {"an unknown kind", [](Value& v) { v[0]["profile"]["kind"] = "colour"; }},
      {"an unknown sensitivity", [](Value& v) { v[0]["profile"]["sensitivity"] = "extreme"; }},
      {"an unknown identifier type", [](Value& v) { v[0]["profile"]["id_type"] = "shoe_size"; }},
      {"a negative count", [](Value& v) { v[0]["profile"]["distinct"] = -1; }},
      {"a reason that is no text", [](Value& v) { v[0]["profile"]["reasons"] = Value{1}; }},
      {"a label that is no text", [](Value& v) { v[0]["label"] = nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so that no earlier damage causes a later refusal.
    Value spoiled = good;
    c.spoil(spoiled);
    // Refusal is an empty optional; an exception from analysis_of would fail the test.
    EXPECT_FALSE(analysis_of(spoiled).has_value());
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api

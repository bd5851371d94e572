// The linked-files check over small delimited files written by each test:
// texts one file's zones replace, found outside the other file's zones.
#include "morva/jobs/pipeline/cross.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/locators.hpp"
#include "tests/jobs/pipeline/pipeline_support.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::pipeline {
namespace MORVA_TEST_FILE {

using formats::sheets::CellRange;
using testing::Bench;

// Column `col` (1-based) of the one sheet, rows 2 to `last`.
Target column(const char* id, std::int64_t col, std::int64_t last) {
  return Target(id, "sheets", {std::make_shared<CellRange>("s1", 2, col, last, col)});
}

// A is the file whose zone replaces the text; B holds it outside its zones
// (column 2), once more inside its own zone (column 1), and in short forms.
struct Files {
  formats::OpenFile* a;
  formats::OpenFile* b;
};

Files write_pair(Bench& bench) {
  const std::filesystem::path a = bench.in("a.csv");
  const std::filesystem::path b = bench.in("b.csv");
  std::ofstream(a) << "Cliente,Sigla\nACME  SRL,AB\nBeta Spa,CD\n";
  std::ofstream(b) << "Nome,Fornitore\nacme srl,acme srl\nGamma,  ACME SRL \nDelta,ab\n"
                      "Omega,Zeta\n";
  return {&bench.open_path(a), &bench.open_path(b)};
}

TEST(CrossFileValuesTest, CountsZoneTextsOfOthersOutsideEachFilesZones) {
  Bench bench;
  const Files files = write_pair(bench);
  const std::vector<CrossMember> members = {
      {files.a, {column("z1", 1, 3), column("z2", 2, 3)}},
      {files.b, {column("f2_z1", 1, 5)}},
  };
  const auto result = cross_file_values(bench.adapter(), members);
  ASSERT_EQ(result.size(), 2u);
  // "ACME  SRL" twice in B's column 2; B's own zone holds "acme srl" too, and
  // that cell is not counted; "ab" is too short to be looked for.
  ASSERT_EQ(result[1].size(), 1u);
  EXPECT_EQ(result[1][0].count, 2);
  EXPECT_EQ(result[1][0].label, "Fornitore");
  // A holds none of B's zone texts outside its zones.
  EXPECT_TRUE(result[0].empty());
  std::ostringstream printed;
  printed << result[1][0];
  EXPECT_EQ(printed.str().find("Fornitore"), std::string::npos);
}

TEST(CrossFileValuesTest, ZoneTextsOfTwoCharactersAreNeverLookedFor) {
  Bench bench;
  const Files files = write_pair(bench);
  // A's zone is the short column only.
  const std::vector<CrossMember> members = {{files.a, {column("z2", 2, 3)}},
                                            {files.b, {column("f2_z1", 1, 5)}}};
  const auto result = cross_file_values(bench.adapter(), members);
  EXPECT_TRUE(result[1].empty());
}

TEST(CrossFileValuesTest, ASingleMemberReadsNothing) {
  Bench bench;
  const Files files = write_pair(bench);
  testing::ForwardingAdapter adapter(bench.adapter());
  const auto result = cross_file_values(adapter, {{files.b, {column("z1", 1, 5)}}});
  ASSERT_EQ(result.size(), 1u);
  EXPECT_TRUE(result[0].empty());
  EXPECT_EQ(adapter.whole_calls, 0);
}

TEST(CrossFileValuesTest, AnyAdapterIsReadValueByValue) {
  Bench bench;
  const Files files = write_pair(bench);
  testing::ForwardingAdapter adapter(bench.adapter());
  const std::vector<CrossMember> members = {{files.a, {column("z1", 1, 3)}},
                                            {files.b, {column("f2_z1", 1, 5)}}};
  const auto result = cross_file_values(adapter, members);
  ASSERT_EQ(result[1].size(), 1u);
  EXPECT_EQ(result[1][0].count, 2);
  EXPECT_EQ(adapter.whole_calls, 2);
}

TEST(CrossFileValuesTest, StopsWhenCancelled) {
  Bench bench;
  const Files files = write_pair(bench);
  CancelToken cancel;
  cancel.cancel();
  const std::vector<CrossMember> members = {{files.a, {column("z1", 1, 3)}},
                                            {files.b, {column("f2_z1", 1, 5)}}};
  EXPECT_MORVA_ERROR(cross_file_values(bench.adapter(), members, &cancel), ErrorCode::CANCELLED,
                     "");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::pipeline

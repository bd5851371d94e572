// The inspector's before/after pairs and proposed sheet names, over the
// committed fixtures.
#include "morva/jobs/pipeline/samples.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <variant>
#include <vector>

#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/locators.hpp"
#include "tests/jobs/pipeline/pipeline_support.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::pipeline {
namespace MORVA_TEST_FILE {

using testing::Bench;

// Runs sample_fakes and proposed_names over fixture files opened on a Bench and checks the pairs
// and sheet names they return. Each test opens a file, takes its targets from the Bench or builds
// them by hand, makes a KeyedSecret and passes all of these in. The tests that look at fakes use
// one fixed 32-byte secret, so results repeat from run to run, while those that expect an error or
// an empty answer get a default-constructed one. render turns raw values into the text that the
// pairs hold.
std::string render(const Raw& raw) {
  if (const auto* text = std::get_if<std::string>(&raw)) return *text;
  if (const auto* n = std::get_if<std::int64_t>(&raw)) return std::to_string(*n);
  if (const auto* d = std::get_if<double>(&raw)) return std::to_string(*d);
  return "?";
}

std::vector<std::uint8_t> secret() {
  return std::vector<std::uint8_t>(32, 7);
}

TEST(SampleFakesTest, GivesTheFirstDistinctValuesOfEachTarget) {
  Bench bench;
  formats::OpenFile& f = bench.open("clienti.csv");
  const std::vector<Target> targets = bench.targets(f);
  ASSERT_FALSE(targets.empty());
  replace::KeyedSecret session(secret());
  SampleOptions options;
  // Twelve is more than the ten distinct names, so a sampler that counted repeats would return
  // twelve pairs and fail the size check of 10 below.
  options.per_target = 12;  // the names repeat from the eleventh row on
  const SamplePairs pairs = sample_fakes(bench.adapter(), f, targets, session, render, options);
  ASSERT_EQ(pairs.size(), targets.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_EQ(pairs[i].first, targets[i].id());
    EXPECT_LE(pairs[i].second.size(), options.per_target);
    std::set<std::string> befores;
    for (const auto& [before, after] : pairs[i].second) {
      EXPECT_TRUE(befores.insert(before).second) << "a value picked twice";
    }
  }
  // The name column: ten distinct names, each replaced.
  ASSERT_EQ(pairs[0].second.size(), 10u);
  EXPECT_EQ(pairs[0].second[0].first, "Mario Rossi");
  for (const auto& [before, after] : pairs[0].second) EXPECT_NE(before, after);

  // The same secret gives the same pairs.
  replace::KeyedSecret again(secret());
  // The second session starts from the same bytes with no earlier use, so equal pairs show that
  // the fakes depend on the secret and not on what the first call left behind.
  EXPECT_EQ(sample_fakes(bench.adapter(), f, targets, again, render, options), pairs);
}

TEST(SampleFakesTest, ReadsNoMoreThanMaxValues) {
  Bench bench;
  formats::OpenFile& f = bench.open("clienti.csv");
  replace::KeyedSecret session(secret());
  SampleOptions options;
  // Set far above the other limit, so that max_values alone can stop the reading. The ten values
  // are counted over all targets together, not ten for each.
  options.per_target = 100;
  options.max_values = 10;
  const SamplePairs pairs =
      sample_fakes(bench.adapter(), f, bench.targets(f), session, render, options);
  std::size_t total = 0;
  for (const auto& [id, list] : pairs) total += list.size();
  EXPECT_EQ(total, 10u);  // the first rows hold no empty and no repeated value
}

TEST(SampleFakesTest, RefusesNoTargets) {
  Bench bench;
  formats::OpenFile& f = bench.open("clienti.csv");
  replace::KeyedSecret session;
  EXPECT_MORVA_ERROR(sample_fakes(bench.adapter(), f, {}, session, render), ErrorCode::INVALID_PLAN,
                     "no_targets");
}

TEST(ProposedNamesTest, RenamesTheSheetNamedAfterAZoneValue) {
  Bench bench;
  formats::OpenFile& f = bench.open("rossi.xlsx");
  const std::vector<Target> zone = {
      Target("z1", "sheets", {std::make_shared<formats::sheets::CellRange>("s1", 2, 1, 31, 1)})};
  replace::KeyedSecret session(secret());
  const formats::NameMap names = proposed_names(bench.adapter(), f, zone, session);
  ASSERT_EQ(names.size(), 1u);
  // The map is keyed by the sheet's id and not by its visible name, so the proposal for the sheet
  // called Rossi is found under s1.
  ASSERT_EQ(names.begin()->first, "s1");
  EXPECT_NE(names.begin()->second, "Rossi");
  EXPECT_FALSE(names.begin()->second.empty());
}

TEST(ProposedNamesTest, NothingWithoutTargetsOrNamedContainers) {
  Bench bench;
  formats::OpenFile& book = bench.open("rossi.xlsx");
  formats::OpenFile& text = bench.open("clienti.csv");
  replace::KeyedSecret session;
  // Two separate reasons for an empty answer: the workbook has sheet names but no zone value to
  // match them with, and the delimited file has zones but no named container.
  EXPECT_TRUE(proposed_names(bench.adapter(), book, {}, session).empty());
  EXPECT_TRUE(proposed_names(bench.adapter(), text, bench.targets(text), session).empty());
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::pipeline

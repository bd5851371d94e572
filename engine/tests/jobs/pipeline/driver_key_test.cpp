// The job driver's Key material over real fixtures: the zone fingerprint of
// the collect pass, the pair tags of the rewrite pass, the renames and flags after the commit,
// and what a failed job leaves of the material.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/locators.hpp"
#include "morva/core/replace/keyed_secret.hpp"
#include "morva/core/restore/mapping/material.hpp"
#include "morva/jobs/pipeline/driver.hpp"
#include "tests/jobs/pipeline/pipeline_support.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::pipeline {
namespace MORVA_TEST_FILE {

using testing::Bench;
using testing::ForwardingAdapter;
namespace fs = std::filesystem;

std::vector<std::uint8_t> secret() {
  return std::vector<std::uint8_t>(32, 0x4b);
}

// Every located value of `f` inside `targets`, in the adapter's order.
std::vector<LocatedValue> values_of(const Bench& bench, formats::OpenFile& f,
                                    const std::vector<Target>& targets) {
  std::vector<LocatedValue> out;
  base::Pull<LocatedValue> pull = bench.adapter().iter_values(f, targets);
  while (std::optional<LocatedValue> v = pull.next()) out.push_back(std::move(*v));
  return out;
}

std::vector<std::pair<std::string, std::string>> plain(const restore::Renames& renames) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [key, name] : renames) out.emplace_back(key, name);
  return out;
}

TEST(DriverKeyTest, GathersTheFingerprintAndOneTagPerWrittenPair) {
  Bench bench;
  formats::OpenFile& first = bench.open("clienti.csv", "one.csv");
  formats::OpenFile& second = bench.open("clienti.xlsx");
  const std::vector<Member> members = {
      Member(first, bench.targets(first, 0), bench.out("one.csv")),
      Member(second, bench.targets(second, 1), bench.out("two.xlsx")),
  };
  restore::KeyMaterial key;
  key.auto_names = false;
  key.shared_text = false;
  replace::KeyedSecret session(secret());
  JobOptions options;
  options.key = &key;
  options.report_lang.reset();
  anonymize_set(bench.adapter(), members, session, options);

  // Every zone value of every member reached the fingerprint.
  restore::ZoneFingerprint expected;
  for (const Member& m : members) {
    for (const LocatedValue& v : values_of(bench, m.f(), m.targets())) expected.add(v);
  }
  ASSERT_GT(expected.size(), 0u);
  EXPECT_EQ(key.digest(), expected.digest());

  // Each pair of a zone cell and what the delimited copy holds there is tagged,
  // and nothing else is: a delimited file has no copies outside its cells.
  formats::OpenFile& copy = bench.open_path(bench.out("one.csv"));
  const std::vector<LocatedValue> before = values_of(bench, first, members[0].targets());
  const std::vector<LocatedValue> after = values_of(bench, copy, members[0].targets());
  ASSERT_EQ(before.size(), after.size());
  restore::TagSet csv_tags;
  for (std::size_t i = 0; i < before.size(); ++i) {
    ASSERT_EQ(before[i].where(), after[i].where());
    if (before[i].value().raw() == after[i].value().raw()) continue;
    const auto tag = restore::pair_tag(session, before[i].value().raw(), after[i].value().raw());
    ASSERT_TRUE(tag.has_value()) << before[i].where();
    EXPECT_TRUE(key.tags.contains(*tag)) << before[i].where();
    csv_tags.insert(*tag);
  }
  EXPECT_FALSE(csv_tags.empty());
  EXPECT_GT(key.tags.size(), csv_tags.size()) << "the workbook's pairs are tagged too";

  // After the commit: the driver's flags, no manual rename.
  EXPECT_TRUE(key.renames.empty());
  EXPECT_TRUE(key.auto_names);
  EXPECT_TRUE(key.shared_text);
}

TEST(DriverKeyTest, TheCopyIsTheSameWithAndWithoutAKey) {
  Bench bench;
  formats::OpenFile& f = bench.open("clienti.csv");
  const std::vector<Target> targets = bench.targets(f);
  JobOptions options;
  options.report_lang.reset();
  replace::KeyedSecret without(secret());
  anonymize(bench.adapter(), Member(f, targets, bench.out("plain.csv")), without, options);
  restore::KeyMaterial key;
  options.key = &key;
  replace::KeyedSecret with(secret());
  anonymize(bench.adapter(), Member(f, targets, bench.out("keyed.csv")), with, options);
  EXPECT_EQ(morva::testing::read_file(bench.out("keyed.csv")),
            morva::testing::read_file(bench.out("plain.csv")));
  EXPECT_FALSE(key.tags.empty());
}

// rossi.xlsx: the sheet s1 is named "Rossi" and holds "Rossi" in its zone.
struct RenameCase {
  const char* name;
  std::size_t index;  // the member's position in the job
  bool rename_auto;
  // The user's name for s1; "=auto" asks for the name the job gives by itself.
  std::optional<std::string> requested;
  std::vector<std::pair<std::string, std::string>> recorded;
};

// Failures name the case, not its bytes.
void PrintTo(const RenameCase& c, std::ostream* os) {
  *os << c.name;
}

class DriverKeyRenameTest : public ::testing::TestWithParam<RenameCase> {};

TEST_P(DriverKeyRenameTest, RecordsTheRenamesThatAreNotAutomatic) {
  const RenameCase& c = GetParam();
  Bench bench;
  const std::vector<Target> zone = {
      Target("z1", "sheets", {std::make_shared<formats::sheets::CellRange>("s1", 2, 1, 31, 1)})};
  // Other members come first so that rossi.xlsx sits at `c.index`.
  std::vector<Member> members;
  for (std::size_t i = 0; i < c.index; ++i) {
    formats::OpenFile& other = bench.open("clienti.csv", "other" + std::to_string(i) + ".csv");
    members.emplace_back(other, bench.targets(other, i),
                         bench.out("other" + std::to_string(i) + ".csv"));
  }
  formats::OpenFile& f = bench.open("rossi.xlsx");
  const std::vector<Target> targets = report::prefixed(zone, c.index);

  JobOptions options;
  options.report_lang.reset();
  options.rename_auto = c.rename_auto;
  std::optional<formats::NameMap> requested;
  if (c.requested && *c.requested == "=auto") {
    // The automatic name of this secret, learnt from the same job without a Key.
    std::vector<Member> probe = members;
    probe.emplace_back(f, targets, bench.out("probe.xlsx"));
    replace::KeyedSecret session(secret());
    const std::vector<JobResult> r = anonymize_set(bench.adapter(), probe, session, options);
    ASSERT_EQ(r.back().renamed.size(), 1u);
    requested = formats::NameMap{{"s1", r.back().renamed.at("s1")}};
    for (const JobResult& each : r) fs::remove(each.out);
  } else if (c.requested) {
    requested = formats::NameMap{{"s1", *c.requested}};
  }
  members.emplace_back(f, targets, bench.out("r.xlsx"), std::nullopt, std::vector<std::string>{},
                       requested);

  restore::KeyMaterial key;
  options.key = &key;
  replace::KeyedSecret session(secret());
  anonymize_set(bench.adapter(), members, session, options);
  EXPECT_EQ(plain(key.renames), c.recorded);
  EXPECT_EQ(key.auto_names, c.rename_auto);
}

INSTANTIATE_TEST_SUITE_P(
    Renames, DriverKeyRenameTest,
    ::testing::Values(
        RenameCase{"automatic_only", 0, true, std::nullopt, {}},
        RenameCase{"users_name", 0, true, "Foglio", {{"s1", "Foglio"}}},
        RenameCase{"users_name_without_automatic", 0, false, "Foglio", {{"s1", "Foglio"}}},
        RenameCase{"users_name_equal_to_automatic", 0, true, "=auto", {}},
        RenameCase{"second_member", 1, true, "Foglio", {{"f2_s1", "Foglio"}}},
        RenameCase{"third_member_automatic_off", 2, false, "Foglio", {{"f3_s1", "Foglio"}}}),
    [](const ::testing::TestParamInfo<RenameCase>& info) { return std::string(info.param.name); });

TEST(DriverKeyTest, AJobThatFailsAfterItsPlanChecksLeavesTheMaterialWiped) {
  Bench bench;
  ForwardingAdapter adapter(bench.adapter());
  formats::OpenFile& f = bench.open("clienti.csv");
  adapter.on_validate = [](formats::OpenFile&, const fs::path&) {
    formats::ValidationResult r;
    r.failures = {"leak_original"};
    return r;
  };
  restore::KeyMaterial key;
  key.renames.emplace_back("s9", "Vecchio");
  key.shared_text = false;
  replace::KeyedSecret session(secret());
  JobOptions options;
  options.key = &key;
  options.rename_auto = false;
  EXPECT_MORVA_ERROR(
      anonymize(adapter, Member(f, bench.targets(f), bench.out("a.csv")), session, options),
      ErrorCode::VALIDATION_FAILED, "leak_original");
  EXPECT_EQ(key.digest(), restore::ZoneFingerprint().digest());
  EXPECT_TRUE(key.tags.empty());
  EXPECT_TRUE(key.renames.empty());
  EXPECT_TRUE(key.auto_names) << "the flags are set only after a commit";
  EXPECT_FALSE(key.shared_text);
  EXPECT_TRUE(bench.leftovers().empty());
}

TEST(DriverKeyTest, APlanCheckFailureLeavesTheMaterialAsItWas) {
  Bench bench;
  formats::OpenFile& f = bench.open("clienti.csv");
  restore::KeyMaterial key;
  key.tags.insert(restore::PairTag{1, 2, 3, 4, 5, 6, 7, 8});
  restore::Digest32 recorded{};
  recorded.fill(7);
  key.sealed_digest = recorded;
  replace::KeyedSecret session(secret());
  JobOptions options;
  options.key = &key;
  EXPECT_MORVA_ERROR(
      anonymize(bench.adapter(), Member(f, {}, bench.out("a.csv")), session, options),
      ErrorCode::INVALID_PLAN, "no_targets");
  EXPECT_EQ(key.digest(), recorded);
  EXPECT_EQ(key.tags.size(), 1u);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::pipeline

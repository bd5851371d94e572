// One fake, one original, across a whole job: numbers rich in close decimals,
// values repeated across zones, small integers beside values that stand
// outside the zones, dates and date-times, under every number and date
// method and a small table of secrets. A replay that observes the same
// values under another session, then takes the export's, gives the same
// fakes in the same order.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "morva/base/dates.hpp"
#include "morva/core/fake/numeric.hpp"
#include "morva/core/replace/anonymizer.hpp"
#include "morva/core/replace/numeric.hpp"

namespace morva::core::replace::ledger_test {
namespace MORVA_TEST_FILE {

using Json = nlohmann::ordered_json;

struct Zone final : Locator {
  std::string_view family() const override { return "sheets"; }
  std::string_view kind() const override { return "test"; }
};

Target target(std::string id, std::string strategy, Json options = Json::object()) {
  return Target(std::move(id), "sheets", {std::make_shared<Zone>()}, "", std::move(strategy),
                std::move(options));
}

LocatedValue at(const std::string& target_id, Raw raw, ValueKind kind, const std::string& group,
                std::int64_t row, std::optional<std::string> decimal = std::nullopt) {
  return LocatedValue(target_id, Where{"s1", row, 1}, Value(std::move(raw), kind), group, "",
                      std::move(decimal));
}

// A stored number: whole values as the integers a workbook reader gives.
Raw number(double x) {
  if (x == std::trunc(x)) return static_cast<std::int64_t>(x);
  return x;
}

std::vector<Target> plan() {
  return {target("close", "scale"),
          target("cents", "noise"),
          target("small", "scale", Json{{"scale_scope", "column"}}),
          target("ranged", "random_range"),
          target("shuf", "shuffle"),
          target("texts", "auto"),
          target("days", "date_shift"),
          target("stamps", "date_range")};
}

std::vector<LocatedValue> zone_values() {
  std::vector<LocatedValue> out;
  std::int64_t row = 1;
  // 1, 1.1 … 7: scale and rounding merge neighbours.
  for (int i = 10; i <= 70; ++i)
    out.push_back(at("close", number(i / 10.0), ValueKind::NUMBER, "A", ++row));
  // Amounts a cent apart, and values of the other zones again.
  for (double x : {2686.24, 2686.25, 2686.26, 1379.0, 3.9, 4.0, 12.5, 12.51})
    out.push_back(at("cents", number(x), ValueKind::NUMBER, "A", ++row));
  // Small integers, twice in two columns of one zone.
  for (int i = 1; i <= 7; ++i)
    out.push_back(at("small", std::int64_t{i}, ValueKind::NUMBER, "A", ++row));
  for (int i = 1; i <= 9; ++i)
    out.push_back(at("small", std::int64_t{i}, ValueKind::NUMBER, "B", ++row));
  for (int i = 1; i <= 9; ++i)
    out.push_back(at("ranged", std::int64_t{i}, ValueKind::NUMBER, "A", ++row));
  for (int i : {1, 2, 3, 5})
    out.push_back(at("shuf", std::int64_t{i}, ValueKind::NUMBER, "A", ++row));
  // Numbers written as text, with a decimal comma.
  for (const char* t : {"1,5", "1,6", "1,7", "26", "27", "2.686,24 €"})
    out.push_back(at("texts", std::string(t), ValueKind::UNKNOWN_TEXT, "A", ++row, ","));
  // Two years of days: a shift lands on other originals.
  for (int i = 0; i < 730; i += 3) {
    out.push_back(
        at("days", *base::add_days(base::Date{2020, 1, 1}, i), ValueKind::DATE, "A", ++row));
  }
  // Date-times a few days apart, some at the same time of day.
  for (int i = 0; i < 40; ++i) {
    const base::DateTime dt{*base::add_days(base::Date{2018, 3, 1}, i % 12),
                            base::Time{8 + i % 3, (i * 7) % 60, 0, 0}};
    out.push_back(at("stamps", dt, ValueKind::DATETIME, "A", ++row));
  }
  return out;
}

// Values that stand outside the zones: small integers, an amount, dates.
std::vector<LocatedValue> outside_values() {
  std::vector<LocatedValue> out;
  for (int i = 8; i <= 40; ++i) out.push_back(at("w1", std::int64_t{i}, ValueKind::NUMBER, "X", i));
  out.push_back(at("w1", 2686.3, ValueKind::NUMBER, "X", 50));
  out.push_back(at("w1", std::string("51"), ValueKind::UNKNOWN_TEXT, "X", 51));
  for (int i = 0; i < 60; ++i)
    out.push_back(
        at("w1", *base::add_days(base::Date{2021, 6, 1}, i), ValueKind::DATE, "X", 60 + i));
  return out;
}

// What the restore compares: numbers by value, dates as date-times.
struct Compared {
  bool is_date = false;
  double number = 0;
  base::DateTime when{};
  friend auto operator<=>(const Compared&, const Compared&) = default;
};

std::optional<Compared> compared(const Raw& raw, const std::optional<std::string>& decimal) {
  if (const auto* i = std::get_if<std::int64_t>(&raw)) return Compared{false, double(*i), {}};
  if (const auto* d = std::get_if<double>(&raw)) return Compared{false, *d, {}};
  if (const auto* d = std::get_if<base::Date>(&raw))
    return Compared{true, 0, base::DateTime{*d, {}}};
  if (const auto* dt = std::get_if<base::DateTime>(&raw)) return Compared{true, 0, *dt};
  if (const auto* t = std::get_if<std::string>(&raw)) {
    const std::optional<std::string_view> mark =
        decimal ? std::optional<std::string_view>(*decimal) : std::nullopt;
    if (auto layout = fake::number_layout(*t, mark))
      if (auto x = fake::layout_value(*t, *layout)) return Compared{false, *x, {}};
  }
  return std::nullopt;
}

struct Faked {
  std::vector<std::optional<Value>> fakes;
};

// The collect pass over the zones, then every value of the files, then the rewrite pass in order.
Faked run(KeyedSecret& collect_pass, KeyedSecret* export_session) {
  SecretValueSet originals;
  Anonymizer anon(collect_pass, plan(), "it", &originals);
  const std::vector<LocatedValue> zones = zone_values();
  for (const LocatedValue& v : zones) anon.observe(v);
  EXPECT_TRUE(anon.wants_outside());
  for (const LocatedValue& v : outside_values()) anon.observe_outside(v);
  for (const LocatedValue& v : zones) anon.observe_outside(v);
  if (export_session != nullptr) anon.use_session(*export_session);
  anon.prepare();
  Faked out;
  for (const LocatedValue& v : zones) out.fakes.push_back(anon.replacement_for(v));
  anon.wipe();
  return out;
}

class FakeLedgerPropertyTest : public ::testing::TestWithParam<char> {};

TEST_P(FakeLedgerPropertyTest, OneFakeOneOriginalNoneEqualsAValueOfTheFiles) {
  KeyedSecret session(std::vector<std::uint8_t>(32, static_cast<std::uint8_t>(GetParam())));
  const Faked first = run(session, nullptr);
  const std::vector<LocatedValue> zones = zone_values();
  ASSERT_EQ(first.fakes.size(), zones.size());

  std::set<Compared> forbidden;
  for (const LocatedValue& v : outside_values())
    if (auto c = compared(v.value().raw(), v.decimal())) forbidden.insert(*c);
  std::set<Compared> zone_originals;
  for (const LocatedValue& v : zones)
    if (auto c = compared(v.value().raw(), v.decimal())) zone_originals.insert(*c);

  std::map<Compared, Compared> owner;  // fake -> original
  for (std::size_t i = 0; i < zones.size(); ++i) {
    const LocatedValue& v = zones[i];
    ASSERT_TRUE(first.fakes[i].has_value()) << i;
    const Raw& f = first.fakes[i]->raw();
    const std::optional<Compared> o = compared(v.value().raw(), v.decimal());
    const std::optional<Compared> c = compared(f, v.decimal());
    ASSERT_TRUE(o && c) << i;
    const auto [it, fresh] = owner.emplace(*c, *o);
    EXPECT_TRUE(fresh || it->second == *o) << "two originals share the fake of value " << i;
    EXPECT_FALSE(forbidden.contains(*c)) << "the fake of value " << i << " stands outside";
    if (v.target_id() != "shuf") {
      EXPECT_FALSE(zone_originals.contains(*c)) << "the fake of value " << i << " is an original";
    } else {
      // None of the shuffled values stands outside: they stay a permutation.
      EXPECT_TRUE(c->number == 1 || c->number == 2 || c->number == 3 || c->number == 5) << i;
    }

    // Layout: the stored type, the sign, the decimals, the time of day.
    EXPECT_EQ(f.index(), v.value().raw().index()) << i;
    if (!c->is_date) {
      EXPECT_EQ(c->number < 0, o->number < 0) << i;
      if (const auto* d = std::get_if<double>(&f)) {
        EXPECT_LE(fake::decimals_of(*d), 2) << i;
      }
    } else if (const auto* dt = std::get_if<base::DateTime>(&f)) {
      EXPECT_EQ(dt->time, std::get<base::DateTime>(v.value().raw()).time) << i;
    }
  }

  // The replay: the collect pass under a throwaway session, the export's secret after.
  KeyedSecret throwaway;
  KeyedSecret again(session.secret());
  const Faked replayed = run(throwaway, &again);
  ASSERT_EQ(replayed.fakes.size(), first.fakes.size());
  for (std::size_t i = 0; i < first.fakes.size(); ++i) {
    EXPECT_EQ(replayed.fakes[i]->raw(), first.fakes[i]->raw()) << i;
  }
}

// The read of a file's values as the export takes it: the zones counted
// first; with `gathered`, what does not count is gathered on another thread
// in two lots, kept in the reverse order, and only the counted values are
// observed here.
Faked run_after_zones(KeyedSecret& session, bool gathered) {
  SecretValueSet originals;
  Anonymizer anon(session, plan(), "it", &originals);
  const std::vector<LocatedValue> zones = zone_values();
  for (const LocatedValue& v : zones) anon.observe(v);
  anon.zones_observed();
  std::vector<LocatedValue> files = outside_values();
  files.insert(files.end(), zones.begin(), zones.end());
  if (gathered) {
    Anonymizer::OutsideFinds first(anon);
    Anonymizer::OutsideFinds second(anon);
    std::thread([&] {
      for (std::size_t i = 0; i < files.size(); ++i)
        if (!anon.counts_outside(files[i])) (i % 2 == 0 ? first : second).add(files[i]);
    }).join();
    for (const LocatedValue& v : files)
      if (anon.counts_outside(v)) anon.observe_outside(v, true);
    anon.keep_outside(second);
    anon.keep_outside(first);
  } else {
    for (const LocatedValue& v : files) anon.observe_outside(v, anon.counts_outside(v));
  }
  anon.prepare();
  Faked out;
  for (const LocatedValue& v : zones) out.fakes.push_back(anon.replacement_for(v));
  anon.wipe();
  return out;
}

TEST_P(FakeLedgerPropertyTest, ValuesGatheredOnAnotherThreadKeepTheFakesOfObservedOnes) {
  const std::vector<std::uint8_t> secret(32, static_cast<std::uint8_t>(GetParam()));
  KeyedSecret plain_session(secret);
  KeyedSecret gathered_session(secret);
  const Faked observed = run_after_zones(plain_session, false);
  const Faked gathered = run_after_zones(gathered_session, true);
  ASSERT_EQ(gathered.fakes.size(), observed.fakes.size());
  for (std::size_t i = 0; i < observed.fakes.size(); ++i) {
    ASSERT_TRUE(observed.fakes[i].has_value()) << i;
    ASSERT_TRUE(gathered.fakes[i].has_value()) << i;
    EXPECT_EQ(gathered.fakes[i]->raw(), observed.fakes[i]->raw()) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Secrets, FakeLedgerPropertyTest,
                         ::testing::Values('a', 'k', 'q', 'x', '7'));

TEST(FakeLedgerTest, AZoneValueStandsOutsideOnlyWhenTheFilesHoldItMoreOften) {
  FakeLedger ledger;
  for (double x : {2.0, 3.0, 3.0}) {
    ledger.count_zone(x);
    ledger.forbid(x, false);
  }
  // The whole files: the zones' cells again, and one more 3 elsewhere.
  for (double x : {2.0, 3.0, 3.0, 3.0}) ledger.forbid(x, true);
  ledger.seal();
  EXPECT_TRUE(ledger.number_free(NumKey(2.0), NumKey(3.0), true));
  EXPECT_FALSE(ledger.number_free(NumKey(3.0), NumKey(2.0), true));
  EXPECT_FALSE(ledger.number_free(NumKey(2.0), NumKey(3.0), false));
}

TEST(FakeLedgerTest, TheZonesFilterAnswersAsTheZonesCountsDo) {
  FakeLedger ledger;
  constexpr int kValues = 5'003;
  for (int i = 0; i < kValues; ++i) ledger.count_zone(i * 1.25);
  ledger.count_zone(-0.0);
  ledger.zones_counted();
  for (int i = 0; i < kValues; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(ledger.counts(i * 1.25));
    ASSERT_FALSE(ledger.counts(i * 1.25 + 0.5));
  }
  EXPECT_TRUE(ledger.counts(0.0));
  EXPECT_TRUE(ledger.counts(-0.0));
  // A zone number met after the filter was made is counted all the same.
  ledger.count_zone(-7.5);
  EXPECT_TRUE(ledger.counts(-7.5));
  ledger.zones_counted();
  EXPECT_TRUE(ledger.counts(-7.5));
  // Held more often by the files than by the zones, it stands outside them.
  ledger.forbid(-7.5, false);
  for (int k = 0; k < 2; ++k) ledger.forbid(-7.5, true);
  ledger.seal();
  EXPECT_FALSE(ledger.number_free(NumKey(-7.5), NumKey(2.0), true));
}

TEST(FakeLedgerTest, EveryForbiddenNumberOfLongListsIsFoundAndNothingBetween) {
  // Lists of many blocks, of a length no block size divides, with values
  // below, between and above them asked too.
  FakeLedger ledger;
  constexpr int kValues = 10'007;
  for (int i = 0; i < kValues; ++i) {
    ledger.forbid(i * 2.0 + 1.0, false);
    ledger.forbid(-(i * 3.0 + 0.5), true);
  }
  ledger.seal();
  const NumKey far(1e12);
  for (int i = 0; i < kValues; ++i) {
    SCOPED_TRACE(i);
    ASSERT_FALSE(ledger.number_free(NumKey(i * 2.0 + 1.0), far, false));
    ASSERT_TRUE(ledger.number_free(NumKey(i * 2.0 + 1.0), far, true)) << "a shuffle's fake";
    ASSERT_TRUE(ledger.number_free(NumKey(i * 2.0 + 2.0), far, false));
    ASSERT_FALSE(ledger.number_free(NumKey(-(i * 3.0 + 0.5)), far, true));
    ASSERT_TRUE(ledger.number_free(NumKey(-(i * 3.0 + 1.5)), far, false));
  }
  EXPECT_TRUE(ledger.number_free(NumKey(-1e9), far, false));
  EXPECT_TRUE(ledger.number_free(NumKey(1e9), far, false));
}

TEST(FakeLedgerTest, ZeroMayStayItselfAndNothingElseMay) {
  FakeLedger ledger;
  ledger.forbid(0.0, false);
  ledger.forbid(3.0, false);
  ledger.forbid(51.0, true);
  ledger.seal();
  EXPECT_TRUE(ledger.number_free(NumKey(std::int64_t{0}), NumKey(0.0), false));
  EXPECT_FALSE(ledger.number_free(NumKey(std::int64_t{3}), NumKey(3.0), false));
  EXPECT_FALSE(ledger.number_free(NumKey(0.0), NumKey(0.3), false)) << "0 is an original";
  EXPECT_FALSE(ledger.number_free(NumKey(std::int64_t{51}), NumKey(26.0), true)) << "outside";
  EXPECT_TRUE(ledger.number_free(NumKey(3.0), NumKey(2.0), true)) << "a shuffle's fake";
  ledger.claim(NumKey(9.0), NumKey(3.9));
  EXPECT_FALSE(ledger.number_free(NumKey(std::int64_t{9}), NumKey(4.0), false));
  EXPECT_TRUE(ledger.number_free(NumKey(std::int64_t{9}), NumKey(3.9), false));

  const fake::Calendar day = base::Date{2020, 5, 1};
  const fake::Calendar midnight = base::DateTime{base::Date{2020, 5, 1}, {}};
  const fake::Calendar other = base::Date{2021, 1, 1};
  EXPECT_FALSE(ledger.date_free(midnight, day)) << "a date is its midnight";
  ledger.claim(other, day);
  EXPECT_TRUE(ledger.date_free(other, day));
  EXPECT_FALSE(ledger.date_free(other, midnight)) << "a date and a date-time are two originals";
  ledger.wipe();
  EXPECT_FALSE(ledger.has_values());
  EXPECT_TRUE(ledger.number_free(NumKey(std::int64_t{9}), NumKey(4.0), false));
}

// A claimed date-time holds every fake that reads back within the slack of
// it, for another original, on whichever side of it the fake lies, and
// nothing further away; the claimer itself may take them.
TEST(FakeLedgerTest, AClaimedDateTimeHoldsItsSlackOnBothSides) {
  const fake::Calendar original = base::Date{1999, 1, 1};
  const fake::Calendar other = base::Date{1999, 1, 2};
  const auto at = [](int second, int micro) -> fake::Calendar {
    return base::DateTime{base::Date{2030, 7, 14}, base::Time{10, 0, second, micro}};
  };
  // Claims at micro offsets all around 16-microsecond boundaries.
  for (const int claimed : {0, 3, 11, 15, 16, 21, 31, 999'995}) {
    SCOPED_TRACE(claimed);
    FakeLedger ledger;
    ledger.seal();
    ledger.claim(at(7, claimed), original);
    for (int delta = -12; delta <= 12; ++delta) {
      SCOPED_TRACE(delta);
      const int micro = claimed + delta;
      const fake::Calendar near = micro < 0            ? at(6, 1'000'000 + micro)
                                  : micro >= 1'000'000 ? at(8, micro - 1'000'000)
                                                       : at(7, micro);
      const bool within = delta >= -DATE_SLACK_MICROS && delta <= DATE_SLACK_MICROS;
      EXPECT_EQ(ledger.date_free(near, other), !within);
      EXPECT_TRUE(ledger.date_free(near, original));
    }
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::replace::ledger_test

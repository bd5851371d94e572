#include "morva/core/replace/anonymizer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>
#include <sstream>

#include "morva/base/dates.hpp"
#include "morva/base/regex.hpp"
#include "morva/base/text.hpp"
#include "morva/core/detect/checksums.hpp"
#include "morva/core/detect/identifiers.hpp"
#include "morva/core/errors.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::replace {
namespace MORVA_TEST_FILE {

using Json = nlohmann::ordered_json;

struct Zone final : Locator {
  std::string_view family() const override { return "sheets"; }
  std::string_view kind() const override { return "test"; }
};

Target target(std::string id, std::string strategy = "auto", Json options = Json::object(),
              std::string name = "") {
  return Target(std::move(id), "sheets", {std::make_shared<Zone>()}, std::move(name),
                std::move(strategy), std::move(options));
}

std::vector<std::uint8_t> secret(char fill = 'k') {
  return std::vector<std::uint8_t>(32, static_cast<std::uint8_t>(fill));
}

LocatedValue lv(const std::string& target_id, Raw raw, ValueKind kind = ValueKind::UNKNOWN_TEXT,
                const std::string& group = "A", const std::string& label = "") {
  return LocatedValue(target_id, Where{"s1", 1, 1}, Value(std::move(raw), kind), group, label);
}

// A text form of a raw value that tells integers, doubles and dates apart.
std::string show(const std::optional<Value>& v) {
  if (!v) return "keep";
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) return "s:" + x;
        if constexpr (std::is_same_v<T, std::int64_t>) return "i:" + std::to_string(x);
        if constexpr (std::is_same_v<T, double>) return "d:" + label_text(x);
        if constexpr (std::is_same_v<T, base::Date>) return "D:" + base::isoformat(x);
        if constexpr (std::is_same_v<T, base::DateTime>) return "T:" + base::isoformat(x, 'T');
        return "other";
      },
      v->raw());
}

// The table of the end-to-end run: every number method, both date methods,
// codes and texts, observed, prepared and replaced under one fixed secret.
std::vector<Target> table_targets() {
  return {target("nums", "scale", Json{{"scale_scope", "column"}}),
          target("noisy", "noise"),
          target("shuf", "shuffle"),
          target("rng", "random_range"),
          target("shift", "date_shift"),
          target("drange", "date_range"),
          target("codes"),
          target("texts", "placeholder")};
}

std::vector<LocatedValue> table_values() {
  std::vector<LocatedValue> out;
  for (std::int64_t v : {120, 340, 560, 9800, 12000})
    out.push_back(lv("nums", v, ValueKind::NUMBER, "A", "Importo"));
  for (double v : {0.15, 3.0, 12.35, 99.99}) out.push_back(lv("nums", v, ValueKind::NUMBER, "B"));
  for (double v : {0.2, 0.55, 0.9}) out.push_back(lv("nums", v, ValueKind::PERCENT, "P"));
  for (double v : {1000.5, 2500.25, 780.0}) out.push_back(lv("noisy", v, ValueKind::NUMBER));
  for (std::int64_t v : {10, 20, 30, 40, 50}) out.push_back(lv("shuf", v, ValueKind::NUMBER));
  for (double v : {10.5, 20.75, 15.25}) out.push_back(lv("rng", v, ValueKind::NUMBER));
  for (int d = 1; d <= 5; ++d)
    out.push_back(lv("shift", base::Date{2023, 2, d * 5}, ValueKind::DATE));
  out.push_back(lv("shift", base::DateTime{{2023, 3, 1}, {9, 45, 0, 0}}, ValueKind::DATETIME));
  out.push_back(lv("shift", std::string("03/04/2023"), ValueKind::UNKNOWN_TEXT, "T"));
  for (int d = 1; d <= 28; d += 9)
    out.push_back(lv("drange", base::Date{2022, 6, d}, ValueKind::DATE));
  for (std::int64_t v : {1017, 2044, 3071, 4098})
    out.push_back(lv("codes", v, ValueKind::NUMBER, "A", "Codice"));
  for (const char* t : {"Alfa", "Beta", "Gamma", "Alfa"})
    out.push_back(lv("texts", std::string(t), ValueKind::UNKNOWN_TEXT, "A", "Ragione sociale"));
  return out;
}

std::vector<std::string> run_table(char fill) {
  KeyedSecret session(secret(fill));
  Anonymizer anon(session, table_targets());
  const auto values = table_values();
  for (const auto& v : values) anon.observe(v);
  anon.prepare();
  std::vector<std::string> fakes;
  for (const auto& v : values) fakes.push_back(show(anon.replacement_for(v)));
  return fakes;
}

TEST(AnonymizerTest, TableOfOriginalsObservePrepareReplace) {
  KeyedSecret session(secret());
  Anonymizer anon(session, table_targets());
  const auto values = table_values();
  for (const auto& v : values) anon.observe(v);
  anon.prepare();
  std::map<std::string, std::set<std::int64_t>> date_offsets;
  std::set<std::int64_t> shuffled;
  for (const auto& v : values) {
    SCOPED_TRACE(v.target_id() + "/" + v.group());
    const std::optional<Value> f = anon.replacement_for(v);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->kind(), v.value().kind());
    EXPECT_NE(show(f), show(v.value())) << "a fake equals its original";
    const Raw& raw = v.value().raw();
    if (std::holds_alternative<std::int64_t>(raw)) {
      ASSERT_TRUE(std::holds_alternative<std::int64_t>(f->raw()));
      if (v.target_id() == "shuf") shuffled.insert(std::get<std::int64_t>(f->raw()));
    } else if (const auto* d = std::get_if<double>(&raw)) {
      ASSERT_TRUE(std::holds_alternative<double>(f->raw()));
      const double x = std::get<double>(f->raw());
      if (v.value().kind() == ValueKind::PERCENT) {
        EXPECT_GE(x, 0.0);
        EXPECT_LE(x, 1.0);
      } else if (v.target_id() != "noisy") {
        // Scope decimals kept (two here).
        EXPECT_NEAR(x * 100, std::round(x * 100), 1e-6);
      }
      if (v.target_id() == "rng") {
        EXPECT_GE(x, 10.5);
        EXPECT_LE(x, 20.75);
      }
      if (v.target_id() == "noisy") {
        EXPECT_LE(std::fabs(x - *d), *d * 0.1 + 0.01);
      }
    } else if (const auto* day = std::get_if<base::Date>(&raw)) {
      const auto fd = std::get<base::Date>(f->raw());
      if (v.target_id() == "shift") {
        date_offsets["shift"].insert(base::to_ordinal(fd) - base::to_ordinal(*day));
      } else {
        EXPECT_GE(fd, (base::Date{2022, 6, 1}));
        EXPECT_LE(fd, (base::Date{2022, 6, 28}));
      }
    } else if (const auto* dt = std::get_if<base::DateTime>(&raw)) {
      const auto fdt = std::get<base::DateTime>(f->raw());
      EXPECT_EQ(fdt.time, dt->time);
      date_offsets["shift"].insert(base::to_ordinal(fdt.date) - base::to_ordinal(dt->date));
    }
  }
  // Shuffle is a derangement onto the same values; the shift is one constant.
  EXPECT_EQ(shuffled, (std::set<std::int64_t>{10, 20, 30, 40, 50}));
  ASSERT_EQ(date_offsets["shift"].size(), 1u);
  const std::int64_t offset = *date_offsets["shift"].begin();
  EXPECT_GE(std::llabs(offset), 90);
  EXPECT_LE(std::llabs(offset), 720);

  // A date written as text moves by the same offset and keeps its layout.
  const auto text_date =
      anon.fake_for(lv("shift", std::string("03/04/2023"), ValueKind::UNKNOWN_TEXT, "T"));
  const base::Date moved = *base::add_days(base::Date{2023, 4, 3}, offset);
  char expected[16];
  std::snprintf(expected, sizeof expected, "%02d/%02d/%04d", moved.day, moved.month, moved.year);
  EXPECT_EQ(*text_date->text(), expected);

  // Placeholders numbered in order of first sight, from the header.
  EXPECT_EQ(*anon.fake_for(lv("texts", std::string("Alfa"), ValueKind::UNKNOWN_TEXT, "A",
                              "Ragione sociale"))
                 ->text(),
            "Ragione_sociale_0001");
  EXPECT_EQ(*anon.fake_for(lv("texts", std::string("Gamma"), ValueKind::UNKNOWN_TEXT, "A",
                              "Ragione sociale"))
                 ->text(),
            "Ragione_sociale_0003");

  const auto counts = anon.counts();
  ASSERT_EQ(counts.size(), 8u);
  EXPECT_EQ(counts[0].target_id, "nums");
  EXPECT_EQ(counts[0].replaced, 12);
  EXPECT_EQ(counts[6].kind, "code");
  EXPECT_EQ(counts[7].replaced, 4);
  std::ostringstream os;
  os << anon;
  EXPECT_EQ(os.str(), "Anonymizer(targets=8)");
  anon.wipe();
  EXPECT_EQ(anon.counts()[0].kind, "empty");
  EXPECT_EQ(anon.counts()[0].replaced, 12);
}

// The table's targets and values, and a zone of free texts that are
// classified ahead (codes, e-mail addresses) among them.
std::vector<Target> free_table_targets() {
  std::vector<Target> targets = table_targets();
  targets.push_back(target("free"));
  return targets;
}

std::vector<LocatedValue> free_table_values() {
  std::vector<LocatedValue> values = table_values();
  for (const char* t : {"anna.weber@example.com", "AB-12345", "Ordine 778", "Mario Rossi"})
    values.push_back(lv("free", std::string(t), ValueKind::UNKNOWN_TEXT, "A", "Contatto"));
  return values;
}

TEST(AnonymizerTest, SettlingEarlyChangesNoFakeAndEndsTheObserving) {
  // The export and the replay settle what the zone values alone settle
  // beside the read outside the zones, and the replay the rest while its
  // Key opens: the values and texts found outside still keep the fakes apart
  // from them, as when nothing is settled before the prepare.
  enum class Early { NOTHING, ZONES, ALL };
  const std::vector<Target> targets = free_table_targets();
  const std::vector<LocatedValue> values = free_table_values();
  const auto fakes = [&](Early early, const std::vector<std::string>& outside) {
    KeyedSecret session(secret());
    Anonymizer anon(session, targets);
    anon.fake_threads = 4;
    for (const auto& v : values) anon.observe(v);
    if (early == Early::ZONES) anon.settle_zones();
    for (const std::string& text : outside) anon.observe_outside_text(text);
    anon.observe_outside(lv("elsewhere", std::int64_t{340}, ValueKind::NUMBER));
    anon.outside_observed();
    if (early == Early::ALL) anon.settle();
    if (early != Early::NOTHING) {
      EXPECT_MORVA_ERROR(anon.observe(values.front()), ErrorCode::INTERNAL,
                         "observe_after_prepare");
    }
    anon.prepare();
    std::vector<std::string> out;
    for (const auto& v : values) out.push_back(show(anon.replacement_for(v)));
    return out;
  };
  // The free texts' fakes with nothing outside, then found outside: each
  // must then give way to another, whenever the zones were settled.
  const auto free_texts = [&values](const std::vector<std::string>& all) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < values.size(); ++i)
      if (values[i].target_id() == "free") out.push_back(all[i].substr(2));
    return out;
  };
  const std::vector<std::string> taken = free_texts(fakes(Early::NOTHING, {}));
  ASSERT_EQ(taken.size(), 4u);
  const std::vector<std::string> apart = fakes(Early::NOTHING, taken);
  EXPECT_EQ(fakes(Early::ZONES, taken), apart);
  EXPECT_EQ(fakes(Early::ALL, taken), apart);
  for (const std::string& fake : free_texts(apart))
    EXPECT_EQ(std::find(taken.begin(), taken.end(), fake), taken.end()) << fake;
}

TEST(AnonymizerTest, SameSecretInAnotherProcessGivesIdenticalFakes) {
  const std::vector<std::string> here = run_table('k');
  const auto joined = [](const std::vector<std::string>& fakes) {
    std::string out;
    for (const auto& f : fakes) out += f + '\n';
    return out;
  };
  EXPECT_EQ(morva::testing::output_of_child([&] { return joined(run_table('k')); }), joined(here));
  EXPECT_NE(run_table('z'), here);
}

TEST(AnonymizerTest, PlanAndProtocolErrors) {
  KeyedSecret s(secret());
  EXPECT_MORVA_ERROR(Anonymizer(s, {target("a"), target("b"), target("a")}),
                     ErrorCode::INVALID_PLAN, "duplicate_target");
  EXPECT_MORVA_ERROR(
      Anonymizer(s, {target("a", "auto", Json{{"scale_group", "g"}, {"noise_pct", 10}}),
                     target("b", "auto", Json{{"scale_group", "g"}, {"noise_pct", 20}})}),
      ErrorCode::INVALID_PLAN, "scale_group_mismatch");
  EXPECT_MORVA_ERROR(Anonymizer(s, {target("a", "bogus")}), ErrorCode::INVALID_PLAN,
                     "unknown_strategy");
  const auto mixed = [&] {
    Anonymizer(s, {target("a"), target("b", "auto", Json{{"scale_group", "g"}}),
                   target("c", "noise", Json{{"scale_group", "g"}})});
  };
  EXPECT_MORVA_ERROR(mixed(), ErrorCode::INVALID_PLAN, "scale_group_mismatch");
  const auto error = morva::testing::thrown_error(mixed);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(morva::testing::error_text_param(*error, "target"), "c");

  Anonymizer anon(s, {target("a")});
  EXPECT_MORVA_ERROR(anon.fake_for(lv("a", std::string("x"))), ErrorCode::INTERNAL, "not_prepared");
  EXPECT_MORVA_ERROR(anon.observe(lv("zz", std::string("x"))), ErrorCode::INTERNAL,
                     "unknown_target");
  EXPECT_EQ(anon.counts()[0].kind, "empty");  // an unknown target created nothing
  anon.prepare();
  EXPECT_MORVA_ERROR(anon.observe(lv("a", std::string("x"))), ErrorCode::INTERNAL,
                     "observe_after_prepare");
  EXPECT_MORVA_ERROR(anon.use_session(s), ErrorCode::INTERNAL, "session_after_prepare");
  EXPECT_MORVA_ERROR(anon.repeat("zz", true), ErrorCode::INTERNAL, "unknown_target");
}

TEST(AnonymizerTest, KeptValuesAndMemoAcrossIntegerAndDouble) {
  KeyedSecret s(secret());
  Anonymizer anon(s, {target("a")});
  const std::vector<LocatedValue> kept = {lv("a", Raw(true), ValueKind::BOOLEAN),
                                          lv("a", base::Time{8, 0, 0, 0}, ValueKind::TIME),
                                          lv("a", std::string("#N/A"), ValueKind::ERROR),
                                          lv("a", std::string(""), ValueKind::EMPTY),
                                          lv("a", Raw(std::monostate{}), ValueKind::EMPTY),
                                          lv("a", std::nan(""), ValueKind::NUMBER)};
  for (const auto& v : kept) anon.observe(v);
  anon.observe(lv("a", std::int64_t{1200}, ValueKind::NUMBER));
  anon.observe(lv("a", std::int64_t{3400}, ValueKind::NUMBER));
  anon.prepare();
  for (const auto& v : kept) EXPECT_FALSE(anon.replacement_for(v).has_value());
  EXPECT_EQ(anon.counts()[0].kept, static_cast<std::int64_t>(kept.size()));
  // 1200 and 1200.0 are one memo key: the first answer is reused with the
  // occurrence's own kind.
  const auto as_int = anon.fake_for(lv("a", std::int64_t{1200}, ValueKind::NUMBER));
  const auto as_double = anon.fake_for(lv("a", 1200.0, ValueKind::NUMBER));
  EXPECT_EQ(show(as_int), show(as_double));
}

TEST(AnonymizerTest, ScaleGroupSharesOneScopeAcrossTargets) {
  KeyedSecret s(secret());
  Anonymizer anon(s, {target("a", "auto", Json{{"scale_group", "q1"}}),
                      target("b", "auto", Json{{"scale_group", "q1"}}), target("c")});
  for (const char* t : {"a", "b", "c"}) {
    anon.observe(lv(t, std::int64_t{1000}, ValueKind::NUMBER));
    anon.observe(lv(t, std::int64_t{2000}, ValueKind::NUMBER));
  }
  anon.prepare();
  const auto fa = show(anon.fake_for(lv("a", std::int64_t{1000}, ValueKind::NUMBER)));
  EXPECT_EQ(fa, show(anon.fake_for(lv("b", std::int64_t{1000}, ValueKind::NUMBER))));
}

TEST(AnonymizerTest, NumberScopeFirstMetInRewritePassIsNeverTheOriginal) {
  for (const char* method : {"scale", "random_range"}) {
    SCOPED_TRACE(method);
    KeyedSecret s(secret());
    Anonymizer anon(s, {target("a", method, Json{{"scale_scope", "column"}})});
    anon.observe(lv("a", std::string("some text"), ValueKind::UNKNOWN_TEXT, "A"));
    anon.prepare();
    // A pivot-cache copy under a group the collect pass never saw.
    for (double x : {48213.75, 1200.5}) {
      const auto f = anon.fake_for(lv("a", x, ValueKind::NUMBER, "pivot"));
      ASSERT_TRUE(f.has_value());
      const double y = std::get<double>(f->raw());
      EXPECT_TRUE(std::isfinite(y));
      EXPECT_NE(y, x);
    }
  }
}

TEST(AnonymizerTest, CodeNumbersStayDistinctIntegersWhenTheirWidthRunsOut) {
  for (std::int64_t last : {99, 999}) {
    SCOPED_TRACE(last);
    KeyedSecret s(secret());
    Anonymizer anon(s, {target("a"), target("b")});
    for (std::int64_t i = 1; i <= last; ++i)
      anon.observe(lv("a", i, ValueKind::NUMBER, "A", "Codice"));
    anon.observe(lv("b", std::int64_t{7}, ValueKind::NUMBER, "A", "Codice"));
    anon.prepare();
    ASSERT_EQ(anon.group_profile("a", "A")->first, ValueKind::CODE);
    std::set<std::int64_t> fakes;
    for (std::int64_t i = 1; i <= last; ++i) {
      const auto f = anon.fake_for(lv("a", i, ValueKind::NUMBER, "A", "Codice"));
      ASSERT_TRUE(f && std::holds_alternative<std::int64_t>(f->raw()));
      const std::int64_t y = std::get<std::int64_t>(f->raw());
      EXPECT_NE(y, i);
      // No fake is an original of the job: every width up to last's is taken.
      EXPECT_GT(y, last);
      EXPECT_LE(std::to_string(y).size(), std::to_string(last).size() + 1);
      EXPECT_TRUE(fakes.insert(y).second) << "shared fake " << y;
    }
    // The same integer in another code column gets the same fake.
    EXPECT_EQ(show(anon.fake_for(lv("b", std::int64_t{7}, ValueKind::NUMBER, "A", "Codice"))),
              show(anon.fake_for(lv("a", std::int64_t{7}, ValueKind::NUMBER, "A", "Codice"))));
  }
}

TEST(AnonymizerTest, TextSharingAcrossZonesAndCase) {
  const std::vector<std::string> surnames = {"Rossi",   "Bianchi", "Esposito", "Romano",
                                             "Colombo", "Ricci",   "Marino",   "Greco"};
  for (bool share : {true, false}) {
    SCOPED_TRACE(share);
    KeyedSecret s(secret());
    Anonymizer anon(s, {target("a"), target("b")});
    anon.share_text = share;
    for (const auto& n : surnames) {
      anon.observe(lv("a", n, ValueKind::UNKNOWN_TEXT, "A", "Cognome"));
      anon.observe(lv("b", base::upper(n), ValueKind::UNKNOWN_TEXT, "A", "Cognome"));
    }
    anon.prepare();
    ASSERT_EQ(anon.group_profile("a", "A")->first, ValueKind::PERSON_NAME);
    const auto title =
        *anon.fake_for(lv("a", std::string("Rossi"), ValueKind::UNKNOWN_TEXT, "A", "Cognome"))
             ->text();
    const auto caps =
        *anon.fake_for(lv("b", std::string("ROSSI"), ValueKind::UNKNOWN_TEXT, "A", "Cognome"))
             ->text();
    EXPECT_NE(title, "Rossi");
    EXPECT_EQ(caps, base::upper(title));
    EXPECT_TRUE(anon.originals().contains("rossi"));
  }
}

// While the job has one group, its texts take their home without asking the
// table of homes; a group that appears only once they are decided (a zone
// the collect pass met nothing of) must still find them there.
TEST(AnonymizerTest, AGroupThatAppearsLateSharesTheHomesOfTextsDecidedBeforeIt) {
  const std::vector<std::string> surnames = {"Rossi",   "Bianchi", "Esposito", "Romano",
                                             "Colombo", "Ricci",   "Marino",   "Greco"};
  for (const bool late_first : {true, false}) {
    SCOPED_TRACE(late_first);
    KeyedSecret s(secret());
    Anonymizer anon(s, {target("a"), target("b")});
    anon.share_text = true;
    for (const auto& n : surnames)
      anon.observe(lv("a", n, ValueKind::UNKNOWN_TEXT, "A", "Cognome"));
    anon.prepare();
    const auto ask = [&anon](const char* zone, const std::string& text) {
      return *anon.fake_for(lv(zone, text, ValueKind::UNKNOWN_TEXT, "A", "Cognome"))->text();
    };
    std::string title;
    std::string caps;
    if (late_first) {
      caps = ask("b", "ROSSI");
      title = ask("a", "Rossi");
    } else {
      for (const auto& n : surnames) (void)ask("a", n);
      title = ask("a", "Rossi");
      caps = ask("b", "ROSSI");
    }
    EXPECT_NE(title, "Rossi");
    EXPECT_EQ(caps, base::upper(title));
  }
}

// One amount written as text in three groupings shares one fake number,
// which under a thousand reads alike in all three: with the spellings kept
// apart each grouping takes a text of its own (later draws of the scope);
// without, some secret makes two of them share one.
TEST(AnonymizerTest, GroupingsOfOneAmountKeepFakesOfTheirOwn) {
  const std::vector<std::string> amounts = {"1.234,56", "1234,56", "1 234,56", "87,10", "412,00"};
  const auto fakes_of = [&](char fill, bool apart) {
    KeyedSecret s(secret(fill));
    Anonymizer anon(s, {target("a", "scale")});
    anon.spellings_apart = apart;
    const auto located = [](const std::string& text) {
      return LocatedValue("a", Where{"s1", 1, 1}, Value(text, ValueKind::UNKNOWN_TEXT), "A",
                          "Importo", ",");
    };
    for (const std::string& a : amounts) anon.observe(located(a));
    anon.prepare();
    std::set<std::string> out;
    for (int i = 0; i < 3; ++i) out.insert(*anon.fake_for(located(amounts[i]))->text());
    return out;
  };
  bool shared = false;
  for (char fill = 'a'; fill <= 'p'; ++fill) {
    SCOPED_TRACE(fill);
    EXPECT_EQ(fakes_of(fill, true).size(), 3u);
    shared = shared || fakes_of(fill, false).size() < 3;
  }
  EXPECT_TRUE(shared) << "no secret showed the case the spellings are kept apart for";
}

// A time of day is kept as it is, and a spreadsheet stores it as a fraction
// of a day: 04:30 is 0.1875. No number fake may land on such a fraction, or a
// restore would read the kept time as that fake and write its original in
// the time's place. Without the times in the zones, some secret shows that
// case.
TEST(AnonymizerTest, NumberFakesKeepClearOfKeptTimesOfDay) {
  std::vector<double> amounts;
  for (int i = 0; i < 400; ++i) amounts.push_back(0.1 + 0.0005 * i + 0.0001);
  std::set<double> fractions;
  const auto fakes_of = [&](char fill, bool with_times) {
    KeyedSecret s(secret(fill));
    Anonymizer anon(s, {target("n", "scale"), target("t")});
    const auto number = [](double x) {
      return LocatedValue("n", Where{"s1", 1, 1}, Value(x, ValueKind::NUMBER), "N", "Importo");
    };
    // Every ninety minutes: fractions of a day with four decimals or fewer.
    for (int k = 1; k < 16 && with_times; ++k) {
      const base::Time t{k * 90 / 60, k * 90 % 60, 0, 0};
      fractions.insert(k / 16.0);
      anon.observe(LocatedValue("t", Where{"s1", 1, 2}, Value(t, ValueKind::TIME), "T", "Ora"));
    }
    for (const double x : amounts) anon.observe(number(x));
    anon.prepare();
    std::set<double> out;
    for (const double x : amounts) out.insert(std::get<double>(anon.fake_for(number(x))->raw()));
    return out;
  };
  const auto lands_on_a_time = [&](const std::set<double>& fakes) {
    for (int k = 1; k < 16; ++k)
      if (fakes.contains(k / 16.0)) return true;
    return false;
  };
  bool landed = false;
  for (char fill = 'a'; fill <= 'h'; ++fill) {
    SCOPED_TRACE(fill);
    EXPECT_FALSE(lands_on_a_time(fakes_of(fill, true)));
    landed = landed || lands_on_a_time(fakes_of(fill, false));
  }
  EXPECT_TRUE(landed) << "no secret showed the case the times are kept clear of";
}

// Day, month and year joined by dots read as a date where "," is the decimal
// mark, as a delimited file with decimal commas writes them, not as a number
// grouped by dots ("12.05.1980" is no 12,051,980): each fake is a date in
// the same layout, and the amounts beside them stay amounts.
TEST(AnonymizerTest, DottedDatesUnderDecimalCommasStayDates) {
  KeyedSecret s(secret());
  Anonymizer anon(s, {target("a")});
  const auto located = [](const std::string& text) {
    return LocatedValue("a", Where{"s1", 1, 1}, Value(text, ValueKind::UNKNOWN_TEXT), "A", "Datum",
                        ",");
  };
  const std::vector<std::string> dates = {"08.10.2019", "20.08.1958", "1.2.2003", "31.12.99"};
  for (const std::string& d : dates) anon.observe(located(d));
  anon.prepare();
  for (const std::string& d : dates) {
    SCOPED_TRACE(d);
    const std::string fake = *anon.fake_for(located(d))->text();
    const std::vector<std::string_view> parts = base::split(fake, std::string_view("."));
    ASSERT_EQ(parts.size(), 3u) << fake;
    EXPECT_EQ(parts[2].size(), d.size() - d.rfind('.') - 1) << fake;
    const int day = std::stoi(std::string(parts[0]));
    const int month = std::stoi(std::string(parts[1]));
    EXPECT_TRUE(day >= 1 && day <= 31 && month >= 1 && month <= 12) << fake;
    EXPECT_NE(fake, d);
  }
}

// Amounts written with a decimal point in a file whose other numbers led to
// decimal commas: a point that two digits follow groups no thousands, so each
// fake keeps two decimals after a point ("7.99 \xe2\x82\xac" is no 799), while a
// lone point before three digits still groups them.
TEST(AnonymizerTest, DecimalPointsUnderDeclaredCommasKeepTheirDecimals) {
  KeyedSecret s(secret());
  Anonymizer anon(s, {target("a", "scale")});
  const auto located = [](const std::string& text) {
    return LocatedValue("a", Where{"s1", 1, 1}, Value(text, ValueKind::UNKNOWN_TEXT), "A", "Umsatz",
                        ",");
  };
  const std::string euro = " \xe2\x82\xac";
  const std::vector<std::string> decimals = {"7,313.78" + euro, "991.79" + euro, "7.99" + euro,
                                             "12.50" + euro};
  const std::string grouped = "1.234" + euro;
  for (const std::string& a : decimals) anon.observe(located(a));
  anon.observe(located(grouped));
  anon.prepare();
  const base::Regex two_decimals("\\d{1,3}(,\\d{3})*\\.\\d{2}" + euro);
  for (const std::string& a : decimals) {
    SCOPED_TRACE(a);
    const std::string fake = *anon.fake_for(located(a))->text();
    EXPECT_TRUE(two_decimals.matches_fully(fake)) << fake;
  }
  const std::string fake = *anon.fake_for(located(grouped))->text();
  EXPECT_TRUE(base::Regex("\\d{1,3}(\\.\\d{3})*" + euro).matches_fully(fake)) << fake;
}

// A text's facts (here: that it is a date) are let go once its fake is made;
// the same text met again in another zone has them worked out again.
TEST(AnonymizerTest, TextFactsAskedForAgainAreTheSame) {
  KeyedSecret s(secret());
  Anonymizer anon(s, {target("a"), target("b")});
  for (const char* t : {"a", "b"}) {
    for (const char* d : {"03/04/2021", "17/11/2020", "28/02/2019"}) {
      anon.observe(lv(t, std::string(d), ValueKind::UNKNOWN_TEXT, "A", "Data"));
    }
  }
  anon.prepare();
  const auto date_shaped = [](const std::string& text) {
    return text.size() == 10 && text[2] == '/' && text[5] == '/' &&
           std::all_of(text.begin(), text.end(),
                       [](char c) { return c == '/' || std::isdigit(c); });
  };
  const auto first =
      *anon.fake_for(lv("a", std::string("03/04/2021"), ValueKind::UNKNOWN_TEXT, "A", "Data"))
           ->text();
  const auto other =
      *anon.fake_for(lv("b", std::string("03/04/2021"), ValueKind::UNKNOWN_TEXT, "A", "Data"))
           ->text();
  for (const std::string& fake : {first, other}) {
    EXPECT_TRUE(date_shaped(fake));
    EXPECT_NE(fake, "03/04/2021");
  }
  EXPECT_EQ(*anon.fake_for(lv("a", std::string("03/04/2021"), ValueKind::UNKNOWN_TEXT, "A", "Data"))
                 ->text(),
            first);
}

// A value that is an identifier of several types is faked as the type its
// column holds: a SIRET that also passes the card check keeps a valid SIREN,
// a Steuer-ID that passes the partita IVA check stays a Steuer-ID, a SIREN
// that passes the Portuguese NIF check stays a SIREN.
TEST(AnonymizerTest, AmbiguousIdentifierFakedAsItsColumnsType) {
  using detect::IdType;
  struct Column {
    IdType other;  // the type detection ranks first for the ambiguous values alone
    std::vector<std::string> plain, ambiguous;
    bool (*valid)(std::string_view);
  };
  const Column columns[] = {
      {IdType::PAYMENT_CARD,
       {"82601815290834", "71661318760918", "79099603708247", "82819482919937", "81819093678659",
        "89754323719480", "85749118762525", "86018955459796", "81147104497467"},
       {"45075291070349", "41236671827682", "45426846756322"},
       [](std::string_view v) { return detect::fr_siret(v) && detect::fr_siren(v.substr(0, 9)); }},
      {IdType::IT_PARTITA_IVA,
       {"12895104376", "69836745214", "72184073699", "90167498521", "71873549203", "15438906711",
        "89578460329", "87590681341", "75807693422"},
       {"19254710833", "44183670528", "23169450287"},
       detect::de_steuer_id},
      {IdType::PT_NIF,
       {"835503269", "245624184", "865465926", "551732902", "484495007", "324966852", "369492350",
        "972203277", "112464003"},
       {"136224466", "856732680", "322137837"},
       detect::fr_siren},
  };
  for (const Column& c : columns) {
    KeyedSecret s(secret());
    Anonymizer anon(s, {target("ids")});
    for (const auto& v : c.plain)
      anon.observe(lv("ids", v, ValueKind::UNKNOWN_TEXT, "A", "Numero"));
    for (const auto& v : c.ambiguous)
      anon.observe(lv("ids", v, ValueKind::UNKNOWN_TEXT, "A", "Numero"));
    anon.prepare();
    for (const auto& v : c.ambiguous) {
      ASSERT_EQ(detect::best_identifier(v)->type, c.other) << v;
      const std::string fake =
          *anon.fake_for(lv("ids", v, ValueKind::UNKNOWN_TEXT, "A", "Numero"))->text();
      EXPECT_TRUE(c.valid(fake)) << v << " -> " << fake;
      EXPECT_EQ(fake.size(), v.size());
    }
    // A value of the column that is not of the column's type keeps its own.
    const std::string card = *anon.fake_for(lv("ids", std::string("4111 1111 1111 1111"),
                                               ValueKind::UNKNOWN_TEXT, "A", "Numero"))
                                  ->text();
    EXPECT_TRUE(detect::payment_card(card)) << card;
  }
}

TEST(AnonymizerTest, PlaceholdersReusedAcrossZonesAndHomeZoneDecides) {
  KeyedSecret s(secret());
  Anonymizer anon(s, {target("a", "placeholder"), target("b", "placeholder"), target("c")});
  anon.prepare();
  const auto ask = [&](const char* t, const char* text, const char* label) {
    return *anon.fake_for(lv(t, std::string(text), ValueKind::UNKNOWN_TEXT, "A", label))->text();
  };
  EXPECT_EQ(ask("a", "Acme", "Cliente"), "Cliente_0001");
  EXPECT_EQ(ask("a", "Beta", "Cliente"), "Cliente_0002");
  // Another spelling of a value met before: its fake, in that spelling.
  EXPECT_EQ(ask("b", "acme", "Fornitore"), "cliente_0001");
  EXPECT_EQ(ask("b", "Delta", "Fornitore"), "Fornitore_0001");
  // An "auto" zone meets a text another zone met first: the home decides.
  EXPECT_EQ(ask("c", "  ACME ", ""), "  CLIENTE_0001 ");
  // A group the collect pass never saw falls back to the target name, then "Item".
  EXPECT_EQ(ask("c", "Omega", ""), "Item_0001");
}

// The quick look at a text's bytes answers as the expression does: a text
// without any of the separator's marks has none, and one with a mark still
// needs the white space around it.
TEST(AnonymizerTest, TellsCompositeSeparatorsAsTheExpressionDoes) {
  struct Case {
    const char* text;
    bool separated;
  };
  const Case cases[] = {
      {"AB123 - Mario Rossi", true},
      {"Rossi \xe2\x80\x93 Verdi", true},  // en dash
      {"Rossi \xe2\x80\x94 Verdi", true},  // em dash
      {"Milano / Roma", true},
      {"a\t|\nb", true},
      {"J\xc3\xb6rg M\xc3\xbcller 17", false},
      {"Anna-Maria Rossi", false},
      {"2024/05/01", false},
      {"Rossi \xe2\x80\x90 Verdi", false},  // a hyphen that is no separator
      {"\xe2\x82\xac 12", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_composite_separator(c.text), c.separated) << c.text;
    EXPECT_EQ(has_composite_separator(c.text), composite_separator().found_in(c.text)) << c.text;
  }
}

TEST(AnonymizerTest, CompositeValuesAreReplacedPartByPart) {
  KeyedSecret s(secret());
  Anonymizer anon(s, {target("a"), target("r", "realistic")});
  anon.prepare();
  const auto ask = [&](const char* t, const std::string& text) {
    return *anon.fake_for(lv(t, text, ValueKind::UNKNOWN_TEXT, "A", "Voce"))->text();
  };
  const std::string f = ask("a", " AB123 - Mario Rossi ");
  const auto parts = composite_separator().split(base::strip(f));
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(f.substr(0, 1), " ");
  EXPECT_EQ(f.back(), ' ');
  EXPECT_EQ(parts[1], " - ");
  EXPECT_EQ(parts[0].size(), 5u);
  EXPECT_NE(parts[0], "AB123");
  EXPECT_EQ(parts[2], "Voce_0001");
  // Seven parts, or more than 300 characters: one text (in lower case, as
  // the original).
  EXPECT_EQ(ask("a", "a - b - c - d - e - f - g"), "voce_0002");
  std::string long_text(297, 'x');
  long_text += " - y";
  EXPECT_EQ(ask("a", long_text), "voce_0003");
  const std::string realistic = ask("r", "XY77 | Banca Sella");
  EXPECT_NE(realistic.find(" | "), std::string::npos);
  EXPECT_EQ(realistic.find("Banca"), std::string::npos);
}

// The originals a fake must never equal: the normal form of every zone text
// that is neither a number nor a date, filed before prepare when asked and
// by prepare for whatever was observed after.
TEST(AnonymizerTest, ZoneTextsAreFiledAmongTheOriginalsByPrepareAtTheLatest) {
  KeyedSecret s(secret());
  SecretValueSet originals;
  Anonymizer anon(s, {target("a"), target("b")}, std::string(fake::DEFAULT_LANG), &originals);
  const auto text = [](const char* zone, const char* t) {
    return lv(zone, std::string(t), ValueKind::UNKNOWN_TEXT, "A", "Cliente");
  };
  anon.observe(text("a", "Mario Rossi"));
  anon.observe(text("a", "MARIO  ROSSI"));
  anon.observe(text("a", "1.250"));
  anon.observe(text("a", "12/03/2024"));
  anon.observe(text("b", "Mario Rossi"));
  anon.file_originals();
  EXPECT_TRUE(originals.contains("mario rossi"));
  EXPECT_EQ(originals.size(), 1u);
  anon.observe(text("b", " Anna Bianchi "));
  anon.file_originals();
  anon.observe(text("a", "Luca Verdi"));
  anon.prepare();
  EXPECT_TRUE(originals.contains("anna bianchi"));
  EXPECT_TRUE(originals.contains("luca verdi"));
  EXPECT_EQ(originals.size(), 3u);
}

TEST(AnonymizerTest, WipeForgetsWhatItHoldsAndLeavesALentSetToItsOwner) {
  KeyedSecret s(secret());
  SecretValueSet lent_set;
  Anonymizer own(s, {target("a", "placeholder")});
  Anonymizer lent(s, {target("a", "placeholder")}, std::string(fake::DEFAULT_LANG), &lent_set);
  const LocatedValue mario =
      lv("a", std::string("Mario Rossi"), ValueKind::UNKNOWN_TEXT, "A", "Cliente");
  for (Anonymizer* anon : {&own, &lent}) {
    anon->observe(mario);
    anon->prepare();
    ASSERT_TRUE(anon->fake_for(mario).has_value());
    ASSERT_TRUE(anon->group_profile("a", "A").has_value());
  }
  const auto version = own.originals().version();
  ASSERT_TRUE(own.originals().contains("mario rossi"));

  own.wipe();
  lent.wipe();
  EXPECT_TRUE(own.originals().empty());
  EXPECT_NE(own.originals().version(), version);
  EXPECT_FALSE(own.group_profile("a", "A").has_value());
  EXPECT_FALSE(lent.group_profile("a", "A").has_value());
  EXPECT_TRUE(lent_set.contains("mario rossi"));  // its owner wipes it
  std::ostringstream os;
  os << own;
  EXPECT_EQ(os.str(), "Anonymizer(targets=1)");
}

// ---- fakes made ahead ------------------------------------------------------------

// A job whose zones make the fakes collide: person names from a small
// vocabulary (first candidates shared, numbered fallbacks), several spellings
// of one name, names that also stand in a free-text zone that meets some of
// them first, dates on every day of eight years (most first fakes land on
// another original), e-mails, IBANs with check digits, codes that read as
// numbers, composites, placeholders (some standing on the notes' texts) and
// amounts. Asked row by row, as the rewrite pass asks.
std::vector<LocatedValue> crowded_rows() {
  static const char* const kFirst[] = {"Anna",  "Marco", "Giulia", "Luca",
                                       "Sofia", "Paolo", "Chiara", "Enzo"};
  static const char* const kLast[] = {"Rossi",   "Bianchi", "Ferrari", "Esposito", "Romano",
                                      "Colombo", "Ricci",   "Marino",  "Greco",    "Bruno"};
  const std::int64_t day0 = base::to_ordinal(base::Date{2010, 1, 1});
  std::vector<LocatedValue> out;
  for (int i = 0; i < 3000; ++i) {
    const auto u = static_cast<unsigned>(i);
    std::string name = std::string(kFirst[u * 7 % 8]) + " " + kLast[u * 3 % 10];
    if (i % 5 != 0) name += " " + std::string(1, static_cast<char>('A' + u % 26)) + ".";
    if (i % 11 == 0) name = base::upper(name);
    if (i % 13 == 0) name = "  " + name + " ";
    const auto with = [&](std::string target, Raw raw, ValueKind kind, std::string label) {
      out.push_back(LocatedValue(target, Where{"s1", i + 2, 1}, Value(std::move(raw), kind), target,
                                 std::move(label)));
    };
    // The notes zone comes first in the row, so some names are met there first.
    if (i % 4 == 0) with("notes", name, ValueKind::UNKNOWN_TEXT, "Notes");
    if (i % 9 == 0)
      with("notes", name + " - Milano " + std::to_string(i % 40), ValueKind::UNKNOWN_TEXT, "Notes");
    with("name", name, ValueKind::UNKNOWN_TEXT, "Name");
    with("born", *base::from_ordinal(day0 + (i * 7919) % 2922), ValueKind::DATE, "Born");
    std::string mail = base::lower(std::string(kFirst[u % 8])) + "." +
                       base::lower(std::string(kLast[u / 8 % 10])) + std::to_string(i % 97) +
                       "@example.org";
    with("mail", mail, ValueKind::UNKNOWN_TEXT, "E-mail");
    std::string bban = std::to_string(10'000'000 + u * 7'919 % 89'999'999) +
                       std::to_string(1'000'000'000 + u * 104'729 % 9'000'000'000ULL);
    const int check = 98 - detect::mod97_10(bban + "DE00");
    with("iban", std::string("DE") + (check < 10 ? "0" : "") + std::to_string(check) + bban,
         ValueKind::UNKNOWN_TEXT, "IBAN");
    with("code", std::to_string(100 + i % 700), ValueKind::UNKNOWN_TEXT, "Customer no");
    with("ph", "Case " + std::to_string(i % 300), ValueKind::UNKNOWN_TEXT, "Case");
    // Notes that read like the placeholders ("Item_0010": the label holds
    // an original): the numbers they stand on are skipped.
    if (i % 40 == 1) {
      const std::string n = std::to_string(i / 4);
      with("notes", "item_" + std::string(4 - n.size(), '0') + n, ValueKind::UNKNOWN_TEXT, "Notes");
    }
    with("amount", static_cast<double>(i % 1000) + 0.25, ValueKind::NUMBER, "Amount");
  }
  return out;
}

// Every answer of a job, in asking order, made with `threads` making fakes ahead.
std::vector<std::string> crowded_fakes(std::size_t threads, const std::vector<LocatedValue>& rows) {
  KeyedSecret session(secret('q'));
  Anonymizer anon(session,
                  {target("notes", "auto", {{"normalize", true}}), target("name"), target("born"),
                   target("mail"), target("iban"), target("code", "pattern"),
                   target("ph", "placeholder"), target("amount")});
  anon.fake_threads = threads;
  for (const LocatedValue& v : rows) anon.observe(v);
  for (const LocatedValue& v : rows) anon.observe_outside(v);
  anon.prepare();
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const LocatedValue& v : rows) out.push_back(show(anon.replacement_for(v)));
  return out;
}

// The fakes do not depend on how many threads make them ahead: the rewrite
// pass settles each in its turn and takes a candidate made ahead only where
// it would have drawn the same one.
TEST(AnonymizerAheadTest, FakesAreTheSameWithAnyNumberOfThreads) {
  const std::vector<LocatedValue> rows = crowded_rows();
  const std::vector<std::string> alone = crowded_fakes(1, rows);
  // The job does collide: some dates moved past their first fake's
  // neighbours, and two originals never share a fake.
  std::map<std::string, std::set<std::string>> originals_of;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].target_id() != "born") continue;
    originals_of[alone[i]].insert(show(rows[i].value()));
  }
  for (const auto& [fake, originals] : originals_of) EXPECT_EQ(originals.size(), 1u) << fake;
  for (const std::size_t threads : {2, 3, 8}) {
    SCOPED_TRACE(threads);
    const std::vector<std::string> ahead = crowded_fakes(threads, rows);
    ASSERT_EQ(ahead.size(), alone.size());
    for (std::size_t i = 0; i < alone.size(); ++i)
      ASSERT_EQ(ahead[i], alone[i]) << "value " << i << " of " << rows[i].target_id();
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::replace

/*
 * Checks how a target's strategy and its JSON options become a TargetOptions value. A strategy
 * acts as a shortcut that presets some fields, and an explicit option then overrides the preset.
 * Bad input ends in an INVALID_PLAN error that names the first failing step and the target, and
 * the table of refusals pins the order of those steps. The helper target fills in everything
 * except the two parts under test.
 */
#include "morva/core/replace/options.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "morva/core/errors.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::replace {
namespace MORVA_TEST_FILE {

using Json = nlohmann::ordered_json;

struct Sheet final : Locator {
  std::string_view family() const override { return "sheets"; }
  std::string_view kind() const override { return "test"; }
};

// The id "z1" is fixed because the refusal test expects it back in the error's parameters.
Target target(std::string strategy, Json options = Json::object()) {
  return Target("z1", "sheets", {std::make_shared<Sheet>()}, "Clients", std::move(strategy),
                std::move(options));
}

TEST(TargetOptionsTest, AutoWithoutOptionsGivesEveryDefault) {
  const TargetOptions o = TargetOptions::from_target(target("auto"));
  // Comparing with a default-built value shows that parsing changes nothing; the lines below pin
  // the defaults themselves, which this comparison alone would let drift.
  EXPECT_EQ(o, TargetOptions{});
  EXPECT_EQ(o.numbers, "scale");
  EXPECT_EQ(o.dates, "shift");
  EXPECT_EQ(o.text, "auto");
  EXPECT_EQ(o.scale_scope, "zone");
  EXPECT_FALSE(o.scale_group);
  EXPECT_EQ(o.noise_pct, 10.0);
  EXPECT_FALSE(o.keep_weekday);
  EXPECT_FALSE(o.locale);
  EXPECT_TRUE(o.normalize);
}

TEST(TargetOptionsTest, ShortcutsAndExplicitOptions) {
  struct Case {
    const char* strategy;
    Json options;
    TargetOptions expected;
  };
  // "date_range" presets dates to "range", but an explicit "shift" wins and leaves plain defaults.
  // "date_shift" also gives the defaults, since shift is one already. Null for scale_group or
  // locale counts as not set, and the integer 50 is taken as 50.0.
  const Case cases[] = {
      {"date_range", Json::object(), {.dates = "range"}},
      {"date_range", Json{{"dates", "shift"}}, {}},
      {"date_shift", Json::object(), {}},
      {"placeholder", Json::object(), {.text = "placeholder"}},
      {"random_range", Json::object(), {.numbers = "range"}},
      {"shuffle", Json{{"text", "pattern"}}, {.numbers = "shuffle", .text = "pattern"}},
      {"auto", Json{{"noise_pct", 50}}, {.noise_pct = 50.0}},
      {"auto", Json{{"noise_pct", 99.5}}, {.noise_pct = 99.5}},
      {"auto", Json{{"normalize", false}}, {.normalize = false}},
      {"auto", Json{{"keep_weekday", true}}, {.keep_weekday = true}},
      {"auto", Json{{"scale_group", "q1_2024"}}, {.scale_group = "q1_2024"}},
      {"auto", Json{{"scale_group", nullptr}}, {}},
      {"auto", Json{{"locale", "de"}}, {.locale = "de"}},
      {"auto", Json{{"locale", nullptr}}, {}},
      {"auto", Json{{"scale_scope", "column"}}, {.scale_scope = "column"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.strategy) + " " + c.options.dump());
    EXPECT_EQ(TargetOptions::from_target(target(c.strategy, c.options)), c.expected);
  }
}

TEST(TargetOptionsTest, RefusalsReportTheFirstFailingStep) {
  struct Case {
    const char* strategy;
    Json options;
    const char* reason;
  };
  // The noise percentage must lie strictly between 0 and 100, so both ends are refused while 99.5
  // passes in the test above. Booleans and numeric strings do not count as numbers. Null is
  // refused for noise_pct and normalize, although locale and scale_group accept it. The first row
  // has a bad strategy as well as a bad option, which shows that option names are checked before
  // the strategy.
  const Case cases[] = {
      {"nonsense", Json{{"colour", "red"}}, "unknown_option"},
      {"auto", Json{{"Numbers", "scale"}}, "unknown_option"},
      {"range", Json::object(), "unknown_strategy"},
      {"shift", Json::object(), "unknown_strategy"},
      {"Scale", Json::object(), "unknown_strategy"},
      {"auto", Json{{"noise_pct", 0}}, "bad_noise_pct"},
      {"auto", Json{{"noise_pct", 100}}, "bad_noise_pct"},
      {"auto", Json{{"noise_pct", -5}}, "bad_noise_pct"},
      {"auto", Json{{"noise_pct", true}}, "bad_noise_pct"},
      {"auto", Json{{"noise_pct", "10"}}, "bad_noise_pct"},
      {"auto", Json{{"noise_pct", nullptr}}, "bad_noise_pct"},
      {"auto", Json{{"locale", "auto"}}, "bad_locale"},
      {"auto", Json{{"locale", "DE"}}, "bad_locale"},
      {"auto", Json{{"locale", "pt_PT"}}, "bad_locale"},
      {"auto", Json{{"locale", 1}}, "bad_locale"},
      {"auto", Json{{"keep_weekday", 1}}, "bad_keep_weekday"},
      {"auto", Json{{"normalize", "yes"}}, "bad_normalize"},
      {"auto", Json{{"normalize", nullptr}}, "bad_normalize"},
      {"auto", Json{{"scale_group", "Q1"}}, "bad_scale_group"},
      {"auto", Json{{"scale_group", ""}}, "bad_scale_group"},
      {"auto", Json{{"scale_group", std::string(33, 'a')}}, "bad_scale_group"},
      {"auto", Json{{"scale_group", "a\n"}}, "bad_scale_group"},
      {"auto", Json{{"scale_group", 7}}, "bad_scale_group"},
      {"auto", Json{{"numbers", "Scale"}}, "bad_numbers"},
      {"auto", Json{{"dates", "range "}}, "bad_dates"},
      {"auto", Json{{"text", "fake"}}, "bad_text"},
      {"auto", Json{{"scale_scope", "sheet"}}, "bad_scale_scope"},
      // Two failures: the earlier step wins.
      {"auto", Json{{"numbers", "bogus"}, {"noise_pct", 100}}, "bad_noise_pct"},
      {"auto", Json{{"scale_scope", "sheet"}, {"numbers", "bogus"}}, "bad_numbers"},
      {"auto", Json{{"normalize", 1}, {"keep_weekday", 0}}, "bad_keep_weekday"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.strategy) + " " + c.options.dump());
    EXPECT_MORVA_ERROR(TargetOptions::from_target(target(c.strategy, c.options)),
                       ErrorCode::INVALID_PLAN, c.reason, morva::testing::NO_PART);
    // The same call runs again to get hold of the error itself, whose full parameter list is
    // compared next.
    const auto error = morva::testing::thrown_error(
        [&] { TargetOptions::from_target(target(c.strategy, c.options)); });
    ASSERT_TRUE(error.has_value());
    // An exact match: the parameters hold the reason and the target id and nothing else, so the
    // refused value is not repeated in the error.
    EXPECT_EQ(error->params(), (Params{{"reason", c.reason}, {"target", "z1"}}));
  }
}

TEST(TargetOptionsTest, PrintedFormHoldsOptionValuesOnly) {
  std::ostringstream os;
  // Only locale is set, so the text also shows how an unset scale_group prints ("none") and that
  // noise_pct is written with six decimals.
  os << TargetOptions{.locale = "fr"};
  EXPECT_EQ(os.str(),
            "TargetOptions(numbers=scale, dates=shift, text=auto, scale_scope=zone, "
            "scale_group=none, noise_pct=10.000000, keep_weekday=false, locale=fr, "
            "normalize=true)");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::replace

/*
 * Checks how settings are built from a JSON mapping and turned back into one: defaults for missing
 * keys, the accepted types and ranges, the problems listed on a refusal, and the place of
 * undeclared keys. Settings::from_json() either returns a value or throws SettingsInvalid with its
 * list of problems; problems_of() turns both outcomes into a vector that tests can compare, and
 * with() builds a mapping of one key. Rules for single values sit in one table of cases run
 * through one parameterized body. No test here touches the disk.
 */
#include "morva/storage/settings.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/morva_error.hpp"

namespace morva::storage::settings {
namespace MORVA_TEST_FILE {

// The problems of a refused mapping, or none when it is accepted.
std::vector<Problem> problems_of(const Json& mapping) {
  // Only SettingsInvalid is caught; any other exception passes through and fails the calling test.
  try {
    (void)Settings::from_json(mapping);
  } catch (const SettingsInvalid& e) {
    return e.problems();
  }
  // An empty list stands for acceptance, so a refusal that listed no problem would look the same.
  return {};
}

// Nests the value one level down: with("export", "suffix", "a*b") gives {"export": {"suffix":
// "a*b"}}.
Json with(const char* section, const char* key, Json value) {
  return Json{{section, Json{{key, std::move(value)}}}};
}

TEST(SettingsTest, AnEmptyMappingOrOnlyTheVersionGivesTheDefaults) {
  // An empty mapping, the version alone and an empty table all count as nothing set. None of them
  // is a problem.
  EXPECT_EQ(Settings::from_json(Json::object()), Settings{});
  EXPECT_EQ(Settings::from_json(Json{{"schema_version", 1}}), Settings{});
  EXPECT_EQ(Settings::from_json(Json{{"general", Json::object()}}), Settings{});
  const Settings d;
  EXPECT_EQ(d.performance.max_memory_mb, 2048);
  EXPECT_FALSE(d.general.first_run_completed);
  EXPECT_FALSE(d.privacy.remember_recent_files);
  EXPECT_EQ(d.workspace.folder, "");
}

// One value and its expected verdict. An empty section puts the key at the top level, as for
// schema_version.
struct ValueCase {
  const char* section;
  const char* key;
  Json value;
  bool accepted;
};

class SettingsValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(SettingsValueTest, AcceptsOrRefusesOneValue) {
  const ValueCase& c = GetParam();
  // The key goes in alone, so a problem can only come from the value under test and not from a
  // missing neighbour.
  const Json mapping =
      std::string(c.section).empty() ? Json{{c.key, c.value}} : with(c.section, c.key, c.value);
  const auto problems = problems_of(mapping);
  if (c.accepted) {
    // The message part is evaluated only when the check fails, so front() is never called on an
    // empty vector.
    EXPECT_TRUE(problems.empty()) << problems.front().location << ": " << problems.front().message;
    // An accepted value must also come back unchanged, found by a pointer such as /general/theme.
    // This would catch a value that is accepted but then clamped, converted or dropped.
    EXPECT_EQ(Settings::from_json(mapping)
                  .to_json()[std::string(c.section).empty()
                                 ? Json::json_pointer("/" + std::string(c.key))
                                 : Json::json_pointer("/" + std::string(c.section) + "/" + c.key)],
              c.value);
  } else {
    // Exactly one problem: a value that breaks its rule must not be reported twice, and
    // front-of-list access below needs one to be there.
    ASSERT_EQ(problems.size(), 1u) << mapping.dump();
    // The location is the dotted path, such as export.suffix, or the bare key at the top level.
    const std::string expected =
        std::string(c.section).empty() ? c.key : std::string(c.section) + "." + c.key;
    EXPECT_EQ(problems[0].location, expected);
  }
}

// Forty characters are the most that suffix and last_check take; one more "a" is refused for both.
const std::string k40(40, 'a');

// Ranges are probed on both sides of a bound: noise_percent refuses 0 and 101 and takes 1 and 100.
// Types are strict, with no conversion: 2048.0, "2048" and true are all refused for an integer,
// and 1 is refused for a boolean. 18446744073709551615 is 2^64 - 1, too large for a signed 64-bit
// integer, and must be refused and not wrap to -1. Texts from a fixed set are case-sensitive, so
// "Dark" fails where "dark" passes.
INSTANTIATE_TEST_SUITE_P(
    Rules, SettingsValueTest,
    ::testing::Values(
        ValueCase{"", "schema_version", 2, false}, ValueCase{"", "schema_version", "1", false},
        ValueCase{"", "schema_version", 1.0, false}, ValueCase{"", "schema_version", true, false},
        ValueCase{"anonymization", "noise_percent", 0, false},
        ValueCase{"anonymization", "noise_percent", 101, false},
        ValueCase{"anonymization", "noise_percent", 1, true},
        ValueCase{"anonymization", "noise_percent", 100, true},
        ValueCase{"performance", "preview_page_rows", 49, false},
        ValueCase{"performance", "preview_page_rows", 5001, false},
        ValueCase{"performance", "preview_page_rows", 50, true},
        ValueCase{"performance", "preview_page_rows", 5000, true},
        ValueCase{"performance", "max_memory_mb", 511, false},
        ValueCase{"performance", "max_memory_mb", 512, true},
        ValueCase{"performance", "max_memory_mb", 1000000, true},
        ValueCase{"performance", "max_memory_mb", 2048.0, false},
        ValueCase{"performance", "max_memory_mb", "2048", false},
        ValueCase{"performance", "max_memory_mb", true, false},
        ValueCase{"performance", "max_memory_mb", nullptr, false},
        ValueCase{"performance", "max_memory_mb", 18446744073709551615u, false},
        ValueCase{"window", "zones_width", 179, false},
        ValueCase{"window", "zones_width", 481, false},
        ValueCase{"window", "inspector_width", 219, false},
        ValueCase{"window", "inspector_width", 521, false},
        ValueCase{"general", "onboarding_ack_version", -1, false},
        ValueCase{"general", "first_run_completed", 1, false},
        ValueCase{"general", "first_run_completed", "true", false},
        ValueCase{"general", "theme", "Dark", false}, ValueCase{"general", "theme", "dark", true},
        ValueCase{"general", "ui_language", "en", true},
        ValueCase{"general", "ui_language", "en_GB", false},
        ValueCase{"anonymization", "fake_data_locale", "en_GB", true},
        ValueCase{"anonymization", "fake_data_locale", "en", false},
        ValueCase{"export", "clean_document_properties", false, false},
        ValueCase{"export", "clean_document_properties", true, true},
        ValueCase{"export", "suffix", "", false}, ValueCase{"export", "suffix", k40 + "a", false},
        ValueCase{"export", "suffix", " _m", false}, ValueCase{"export", "suffix", "_m ", false},
        // Python's white space includes U+0085 and U+001F at either end.
        ValueCase{"export", "suffix", "_m\xC2\x85", false},
        ValueCase{"export", "suffix", "\x1f_m", false}, ValueCase{"export", "suffix", "a/b", false},
        ValueCase{"export", "suffix", "a:b", false}, ValueCase{"export", "suffix", ".", false},
        ValueCase{"export", "suffix", "..", false}, ValueCase{"export", "suffix", "...", true},
        ValueCase{"export", "suffix", "a.b", true}, ValueCase{"export", "suffix", "_x", true},
        ValueCase{"export", "suffix", k40, true},
        // Forty code points of two bytes each fit.
        ValueCase{"updates", "last_check",
                  [] {
                    std::string s;
                    // Each round adds one two-byte character, 80 bytes in the end, so a limit
                    // counted in bytes would refuse this text.
                    for (int i = 0; i < 40; ++i) s += "\xC3\xA9";
                    return s;
                  }(),
                  true},
        ValueCase{"updates", "last_check", k40, true},
        ValueCase{"updates", "last_check", k40 + "a", false},
        ValueCase{"workspace", "folder", std::string(1024, 'f'), true},
        ValueCase{"workspace", "folder", std::string(1025, 'f'), false},
        ValueCase{"export", "default_cleanups", "recommended", true},
        ValueCase{"export", "default_cleanups", Json::array(), true},
        ValueCase{"export", "default_cleanups", Json::array({"comments", "comments"}), true},
        ValueCase{"export", "default_cleanups", "none", false},
        ValueCase{"export", "default_cleanups", Json::array({"Comments"}), false},
        ValueCase{"export", "default_cleanups", Json::array({"comments", 1}), false},
        ValueCase{"", "general", 5, false}));

TEST(SettingsTest, TheSuffixRuleAndTheCleanupRuleHaveTheirOwnMessages) {
  // The second field is the message: these two rules report a short name of their own, which is
  // compared exactly along with the location.
  EXPECT_EQ(problems_of(with("export", "suffix", "a*b")),
            (std::vector<Problem>{{"export.suffix", "suffix"}}));
  EXPECT_EQ(problems_of(with("export", "default_cleanups", Json::array({"x"}))),
            (std::vector<Problem>{{"export.default_cleanups", "default_cleanups"}}));
}

TEST(SettingsTest, EveryProblemIsCollectedAndCounted) {
  // Two faults in two sections: "Dark" is not a theme and 100 is below 512. The 50 is the lowest
  // page size allowed, so it must not raise the count to three.
  const Json mapping = {{"general", {{"theme", "Dark"}}},
                        {"performance", {{"max_memory_mb", 100}, {"preview_page_rows", 50}}}};
  const auto error = morva::testing::thrown_error([&] { (void)Settings::from_json(mapping); });
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(morva::testing::morva_error_matches(*error, core::ErrorCode::SETTINGS_INVALID,
                                                  "invalid_settings", false, nullptr));
  // The error's count parameter has to agree with the length of the problem list.
  EXPECT_EQ(*error->param("count"), core::ParamValue(2));
  EXPECT_EQ(problems_of(mapping).size(), 2u);
}

TEST(SettingsTest, UndeclaredKeysAreKeptInReadOrderAfterTheDeclaredOnes) {
  // Undeclared keys stand before declared ones here, and zeta before alpha, so neither the input
  // order as a whole nor an alphabetical sort would give the expected result.
  const Json mapping = Json::parse(R"({
    "zzz_top": "kept",
    "general": {"zeta": true, "theme": "dark", "alpha": [1, {"b": 2}]},
    "extra_table": {"k": 1},
    "schema_version": 1
  })");
  const Settings s = Settings::from_json(mapping);
  EXPECT_EQ(s.general.theme, "dark");
  const Json form = s.to_json();
  std::vector<std::string> top, general;
  for (const auto& [key, value] : form.items()) top.push_back(key);
  for (const auto& [key, value] : form["general"].items()) general.push_back(key);
  // Declared sections come first in a fixed order, present even when the input lacks them. The
  // undeclared zzz_top and extra_table follow in the order they were read.
  EXPECT_EQ(top, (std::vector<std::string>{"schema_version", "general", "anonymization", "export",
                                           "detector", "performance", "updates", "window",
                                           "workspace", "privacy", "zzz_top", "extra_table"}));
  EXPECT_EQ(general, (std::vector<std::string>{"ui_language", "theme", "first_run_completed",
                                               "onboarding_ack_version", "zeta", "alpha"}));
  EXPECT_EQ(form["general"]["alpha"], Json::parse(R"([1, {"b": 2}])"));
  // Kept keys take part in the comparison and survive a second pass through from_json().
  EXPECT_EQ(Settings::from_json(form), s);
}

TEST(SettingsTest, ACleanupListStaysAsWritten) {
  const Settings s = Settings::from_json(
      with("export", "default_cleanups", Json::array({"images", "comments", "images"})));
  // default_cleanups holds either a text such as "recommended" or a list; std::get throws if it is
  // not the list. Duplicates and order are kept, with no sorting or merging of equal names.
  EXPECT_EQ(std::get<std::vector<std::string>>(s.export_.default_cleanups),
            (std::vector<std::string>{"images", "comments", "images"}));
}

TEST(SettingsTest, NestingBeyondTheBoundIsRefused) {
  Json deep = 1;
  // Each round wraps the value in one more array. The bare number counts as depth 0, so MAX_DEPTH
  // rounds give exactly MAX_DEPTH.
  for (std::size_t i = 0; i < MAX_DEPTH; ++i) deep = Json::array({deep});
  EXPECT_EQ(depth(deep), MAX_DEPTH);
  // The mapping around the value adds a level of its own, which makes MAX_DEPTH + 1 and is
  // refused.
  EXPECT_FALSE(problems_of(Json{{"x", deep}}).empty());
  // deep[0] is one array less, so together with the mapping the depth is exactly MAX_DEPTH, which
  // still passes.
  EXPECT_TRUE(problems_of(Json{{"x", deep[0]}}).empty());
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::storage::settings

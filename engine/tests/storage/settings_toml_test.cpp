/*
 * Checks both directions between settings and TOML text: the exact layout the writer gives, and
 * how the reader treats dates, key order and broken input. to_toml() and write_toml() make text
 * that read_document() and parse_toml() take back, so several tests end in a round trip.
 * read_document() yields validated Settings or throws SettingsInvalid, whereas parse_toml() yields
 * the plain mapping with its keys in text order.
 */
#include "morva/storage/settings_toml.hpp"

#include <gtest/gtest.h>

#include <string>

#include "morva/core/errors.hpp"
#include "tests/storage/default_listing.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::storage::settings {
namespace MORVA_TEST_FILE {

TEST(SettingsTomlTest, TheDefaultsGiveTheListingByteForByte) {
  // The listing is compared in both directions, so a changed default must be changed in the
  // listing as well.
  EXPECT_EQ(Settings{}.to_toml(), testing::kDefaultSettingsFile);
  EXPECT_EQ(read_document(testing::kDefaultSettingsFile), Settings{});
}

TEST(SettingsTomlTest, ACleanupListSpreadsOverLines) {
  Settings s;
  s.export_.default_cleanups = std::vector<std::string>{"comments", "images"};
  const std::string text = s.to_toml();
  // A filled list takes one item per line with a comma after the last; an empty one stays on a
  // single line.
  EXPECT_NE(text.find("default_cleanups = [\n    \"comments\",\n    \"images\",\n]\n"),
            std::string::npos);
  s.export_.default_cleanups = std::vector<std::string>{};
  EXPECT_NE(s.to_toml().find("default_cleanups = []\n"), std::string::npos);
  // An empty list must come back as an empty list and not turn into the default.
  EXPECT_EQ(read_document(s.to_toml()), s);
}

TEST(SettingsTomlTest, TextsAndKeysAreEscapedAndQuotedAsTheLayoutSays) {
  // Letters, digits, - and _ may stand in a bare key; a space, or no character at all, forces
  // quotes.
  const Json form = {
      {"plain-key_1", "tab\there \"q\" back\\slash \xC3\xA9"},
      {"needs quotes", "\b\n\f\r\x01\x7f"},
      {"", 1},
  };
  EXPECT_EQ(write_toml(form),
            "plain-key_1 = \"tab\there \\\"q\\\" back\\\\slash \xC3\xA9\"\n"
            "\"needs quotes\" = \"\\b\\n\\f\\r\\u0001\\u007f\"\n"
            "\"\" = 1\n");
  EXPECT_EQ(parse_toml(write_toml(form)), form);
}

TEST(SettingsTomlTest, UndeclaredValuesFindTheirPlacesAndReadBackTheSame) {
  const Json mapping = Json::parse(R"({
    "general": {"zeta": true, "sub": {"x": 1, "deeper": {"y": [1, 2.5, "t"]}}, "n": -3},
    "note": "top",
    "extra": {"list": [{"a": 1, "b": [true, {}]}, []], "k": 1e+16}
  })");
  const Settings s = Settings::from_json(mapping);
  const std::string text = s.to_toml();
  // 33 is the length of the expected start: 19 for the version line, 13 for the note and 1 for the
  // blank line.
  EXPECT_EQ(text.substr(0, 33), "schema_version = 1\nnote = \"top\"\n\n");
  // n follows sub in the input but is written before [general.sub], since below that header it
  // would belong to the sub-table.
  EXPECT_NE(text.find("onboarding_ack_version = 0\nzeta = true\nn = -3\n\n[general.sub]\nx = 1\n"
                      "\n[general.sub.deeper]\ny = [\n    1,\n    2.5,\n    \"t\",\n]\n\n"
                      "[anonymization]"),
            std::string::npos)
      << text;
  // A table inside a list is written inline, and so is everything within it: the list b stays on
  // one line, although it is not empty.
  EXPECT_NE(text.find("[privacy]\nremember_recent_files = false\n\n[extra]\nlist = [\n"
                      "    { a = 1, b = [true, {}] },\n    [],\n]\nk = 1e+16\n"),
            std::string::npos)
      << text;
  // Sub-tables come after a table's plain keys, so only the order of keys
  // within a level may change on the way back.
  EXPECT_EQ(nlohmann::json::parse(read_document(text).to_json().dump()),
            nlohmann::json::parse(s.to_json().dump()));
  // Once written, the order of keys has settled, so reading and writing again changes nothing.
  EXPECT_EQ(read_document(text).to_toml(), text);
}

struct DateCase {
  const char* toml;
  const char* iso;
};

// Python's isoformat() of what its TOML reader makes of each value.
TEST(SettingsTomlTest, DatesAndTimesBecomeIsoTextsOnceKept) {
  // Z becomes +00:00, a space between date and time becomes T, and a value without an offset gains
  // none. Fractions always get six digits: .1234567 is cut to .123456, and .5 is filled up to
  // .500000.
  const DateCase cases[] = {
      {"1979-05-27T07:32:00Z", "1979-05-27T07:32:00+00:00"},
      {"1979-05-27T00:32:00.999999-07:00", "1979-05-27T00:32:00.999999-07:00"},
      {"1979-05-27T07:32:00.1234567+05:30", "1979-05-27T07:32:00.123456+05:30"},
      {"1979-05-27 07:32:00", "1979-05-27T07:32:00"},
      {"1979-05-27", "1979-05-27"},
      {"07:32:00", "07:32:00"},
      {"00:32:00.5", "00:32:00.500000"},
  };
  for (const auto& c : cases) {
    // "when" is not declared in [updates], so it ends up in extra, where no type rule applies.
    const Settings s = read_document(std::string("[updates]\nwhen = ") + c.toml + "\n");
    EXPECT_EQ(s.updates.extra["when"], c.iso) << c.toml;
  }
  // A declared text key refuses a date: it is not a text.
  EXPECT_THROW(read_document("[updates]\nlast_check = 1979-05-27\n"), SettingsInvalid);
}

TEST(SettingsTomlTest, BrokenFilesAreRefusedAsInvalidSettings) {
  // A header of 100001 names must end in an ordinary exception; a reader that recursed once per
  // name could exhaust the stack.
  std::string deep_header = "[";
  for (int i = 0; i < 100000; ++i) deep_header += "a.";
  deep_header += "a]\n";
  std::string deep_key;
  for (int i = 0; i < 70; ++i) deep_key += "a.";
  deep_key += "a = 1\n";
  // The first text is valid but for its byte order mark. The last is one long comment, valid TOML
  // in itself, so only its length, one byte over the bound, can be the reason for refusal.
  const std::string cases[] = {
      "\xEF\xBB\xBF" + std::string(testing::kDefaultSettingsFile),
      "[general]\ntheme = \"\xFF\"\n",
      "[general\n",
      "schema_version = 2\n",
      "[performance]\nmax_memory_mb = \"2048\"\n",
      "x = "
      "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]"
      "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]\n",
      deep_header,
      deep_key,
      std::string(MAX_FILE_BYTES + 1, '#'),
  };
  for (const auto& text : cases) {
    // Some of these texts are huge, so a failure prints only the first 40 characters.
    EXPECT_THROW(read_document(text), SettingsInvalid) << text.substr(0, 40);
  }
}

TEST(SettingsTomlTest, AValueWithoutATomlFormCannotBeWritten) {
  // Null has no TOML form, whether directly under a key or inside a list. The large number is 2^64
  // - 1, beyond TOML's signed 64-bit integers, and must not be written as something else.
  EXPECT_MORVA_ERROR(write_toml(Json{{"x", nullptr}}), core::ErrorCode::INTERNAL,
                     "settings_not_toml");
  EXPECT_MORVA_ERROR(write_toml(Json{{"x", Json::array({1, nullptr})}}), core::ErrorCode::INTERNAL,
                     "settings_not_toml");
  EXPECT_MORVA_ERROR(write_toml(Json{{"x", 18446744073709551615u}}), core::ErrorCode::INTERNAL,
                     "settings_not_toml");
}

TEST(SettingsTomlTest, KeysComeInTheOrderOfTheText) {
  const Json read = parse_toml("b = 1\na = 2\n[z]\ny = 1\nx = 2\n[z.s]\n[c]\n");
  std::vector<std::string> top;
  for (const auto& [key, value] : read.items()) top.push_back(key);
  EXPECT_EQ(top, (std::vector<std::string>{"b", "a", "z", "c"}));
  // A header with nothing below it still gives an empty table, placed after the plain keys of z.
  EXPECT_EQ(read["z"].dump(), R"({"y":1,"x":2,"s":{}})");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::storage::settings

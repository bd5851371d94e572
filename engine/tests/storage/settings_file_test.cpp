/*
 * Exercises loading, updating and merging of the settings file on a real disk, checking the
 * returned values, the exact bytes left behind, the backups and the log. In the fixture tests
 * put() plants bytes, load() or update() runs on the fixture's paths and log tree, and file(),
 * backups() and log_lines() read back what happened. Together they pin the contract: load() writes
 * only when the file is absent or invalid, while update() writes the whole file anew or throws and
 * leaves it as it was. merge() is checked alone, on values in memory.
 */
#include "morva/storage/settings_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "morva/core/errors.hpp"
#include "morva/storage/settings_toml.hpp"
#include "tests/storage/default_listing.hpp"
#include "tests/storage/env.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::storage::settings {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;
using morva::testing::read_file;
using morva::testing::ScratchDir;
using storage::testing::kDefaultSettingsFile;

// Folders under a scratch root, the settings' log lines in logs/morva.log.
class SettingsFileTest : public ::testing::Test {
 protected:
  // paths_ is computed from dir_, so dir_ has to stay declared before it.
  SettingsFileTest() : paths_(app_paths(dir_.path())) {
    // log_lines() reads log/morva.log, so the folder named here and the one there must agree. INFO
    // is needed because "settings created" is an INFO record.
    logging_setup::configure_logging(logs_, logging_setup::Level::INFO, dir_.path() / "log");
  }

  // Replaces the whole file, since the stream truncates on opening. The folder is made first
  // because a stream creates no parents, and the temporary stream closes at the end of its
  // statement, so the bytes are on disk before the next load().
  void put(std::string_view bytes) {
    fs::create_directories(paths_.data);
    std::ofstream(paths_.settings(), std::ios::binary) << bytes;
  }
  std::string file() const { return read_file(paths_.settings()); }
  // A line that is not JSON makes parse() throw and fails the test. A log file that does not exist
  // gives an empty list.
  std::vector<nlohmann::json> log_lines() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(dir_.path() / "log" / "morva.log");
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  // Needs the data folder to exist, as directory_iterator throws otherwise; call it after put() or
  // load().
  std::vector<std::string> backups() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(paths_.data)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("settings.toml.bak-")) out.push_back(name);
    }
    // Directory order is unspecified, and the tests compare names by position.
    std::sort(out.begin(), out.end());
    return out;
  }

  ScratchDir dir_;
  AppPaths paths_;
  logging_setup::LogTree logs_;
};

TEST_F(SettingsFileTest, AMissingFileIsCreatedWithTheDefaultsAndLogged) {
  // The test itself plants neither folder nor file, so both, and their owner-only modes, have to
  // come from load().
  const LoadResult result = load(paths_, logs_);
  EXPECT_TRUE(result.created);
  EXPECT_FALSE(result.reset);
  EXPECT_EQ(result.settings, Settings{});
  EXPECT_EQ(file(), kDefaultSettingsFile);
  EXPECT_EQ(storage::testing::mode_of(paths_.settings()), 0600u);
  EXPECT_EQ(storage::testing::mode_of(paths_.data), 0700u);
  const auto lines = log_lines();
  // ASSERT stops the test here, because indexing an empty vector below would be undefined.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["msg"], "settings created");
  EXPECT_EQ(lines[0]["level"], "INFO");
  EXPECT_EQ(lines[0]["logger"], "morva.storage.settings");

  // The file just written must itself count as valid, so a second load raises neither flag.
  const LoadResult again = load(paths_, logs_);
  EXPECT_FALSE(again.created || again.reset);
}

TEST_F(SettingsFileTest, AValidFileIsNotRewrittenEvenWhenKeysAreMissing) {
  // Only one declared key is given; the other values must come from the defaults in memory without
  // being added to the file.
  const std::string partial = "schema_version = 1\n[general]\ntheme = \"dark\"\n";
  put(partial);
  const LoadResult result = load(paths_, logs_);
  EXPECT_FALSE(result.created || result.reset);
  EXPECT_EQ(result.settings.general.theme, "dark");
  EXPECT_EQ(result.settings.performance.max_memory_mb, 2048);
  EXPECT_EQ(file(), partial);
  // An empty file is valid TOML without keys: it yields the defaults and stays empty.
  put("");
  EXPECT_EQ(load(paths_, logs_).settings, Settings{});
  EXPECT_EQ(file(), "");
  EXPECT_TRUE(log_lines().empty());

  // Unlike load(), update() writes every declared key. The theme comes from the file, the width
  // from the patch and the rest from the defaults.
  put(partial);
  update(paths_, logs_, {{"window", {{"zones_width", 300}}}});
  std::string expected(kDefaultSettingsFile);
  // 16 is the length of the text theme = "system", and 17 below that of zones_width = 240; a
  // changed default needs both the search text and the length changed.
  expected.replace(expected.find("theme = \"system\""), 16, "theme = \"dark\"");
  expected.replace(expected.find("zones_width = 240"), 17, "zones_width = 300");
  EXPECT_EQ(file(), expected);
}

TEST_F(SettingsFileTest, ABrokenFileIsSetAsideAndTheDefaultsWritten) {
  // One case for each way to be invalid: a byte order mark, bad UTF-8 (C3 needs a continuation
  // byte, and 28 is a plain bracket), broken syntax, an unsupported version, and a text where an
  // integer belongs.
  const std::string broken[] = {
      "\xEF\xBB\xBF"
      "schema_version = 1\n",
      "[general]\ntheme = \"\xC3\x28\"\n",
      "[general\n",
      "schema_version = 2\n",
      "[performance]\nmax_memory_mb = \"2048\"\n",
  };
  int n = 0;
  for (const auto& bytes : broken) {
    // A fresh root for each case, so that exactly one backup and one log line can be expected.
    ScratchDir dir;
    const AppPaths paths = app_paths(dir.path());
    logging_setup::LogTree logs;
    logging_setup::configure_logging(logs, logging_setup::Level::INFO, dir.path());
    fs::create_directories(paths.data);
    std::ofstream(paths.settings(), std::ios::binary) << bytes;
    const LoadResult result = load(paths, logs);
    EXPECT_TRUE(result.reset) << n;
    EXPECT_FALSE(result.created) << n;
    EXPECT_EQ(read_file(paths.settings()), kDefaultSettingsFile) << n;
    std::vector<fs::path> backups;
    for (const auto& e : fs::directory_iterator(paths.data)) {
      if (e.path().filename().string().starts_with("settings.toml.bak-")) backups.push_back(e);
    }
    ASSERT_EQ(backups.size(), 1u) << n;
    EXPECT_EQ(read_file(backups[0]), bytes) << n;
    // 15 characters are the stamp YYYYMMDD-HHMMSS: 8 + 1 + 6.
    EXPECT_EQ(backups[0].filename().string().size(), std::string("settings.toml.bak-").size() + 15);
    const std::string log = read_file(dir.path() / "morva.log");
    // Parsing the whole log as one value also proves there is just one line, since anything after
    // the first object is an error.
    const auto line = nlohmann::json::parse(log);
    EXPECT_EQ(line["msg"], "settings reset");
    EXPECT_EQ(line["level"], "WARNING");
    EXPECT_EQ(line["error_code"], "E_SETTINGS_INVALID");
    EXPECT_EQ(line.size(), 5u) << log;  // ts, level, logger, msg, error_code: nothing of the file
    ++n;
  }
}

TEST_F(SettingsFileTest, ResetsWithinOneSecondNumberTheirBackups) {
  const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1767323052));
  // The clock stands still, so all three resets ask for the same stamped name.
  const Clock clock = [when] { return when; };
  for (int i = 0; i < 3; ++i) {
    put("broken " + std::to_string(i));
    EXPECT_TRUE(load(paths_, logs_, clock).reset);
  }
  const auto names = backups();
  ASSERT_EQ(names.size(), 3u);
  const std::string bare = names[0];
  EXPECT_EQ(bare.size(), std::string("settings.toml.bak-YYYYMMDD-HHMMSS").size());
  // The first backup carries no number and the second gets -2. The bare name is a prefix of the
  // others and therefore sorts first.
  EXPECT_EQ(names, (std::vector<std::string>{bare, bare + "-2", bare + "-3"}));
  EXPECT_EQ(read_file(paths_.data / bare), "broken 0");
  EXPECT_EQ(read_file(paths_.data / (bare + "-3")), "broken 2");
  // With the bare name, -2 and -3 taken, the next free name is -4.
  EXPECT_EQ(backup_name(paths_.settings(), when).filename().string(), bare + "-4");
}

TEST_F(SettingsFileTest, AFileThatCannotBeReadIsAnErrorAndNothingMoves) {
  // A folder at the file's path exists but has no text to read. That must count as neither missing
  // nor broken, or load() would write defaults or set it aside.
  fs::create_directories(paths_.settings());
  EXPECT_THROW(load(paths_, logs_), core::MorvaError);
  EXPECT_TRUE(fs::is_directory(paths_.settings()));
  EXPECT_TRUE(backups().empty());
}

TEST_F(SettingsFileTest, AnUpdateKeepsUndeclaredKeysInTheirPlaces) {
  put("schema_version = 1\n[general]\nlegacy_flag = true\ntheme = \"light\"\n"
      "[plugin]\nwhen = 1979-05-27T07:32:00Z\n");
  // The patch brings a top-level key of its own. It must land above the first table header,
  // because in TOML a key below a header belongs to that table.
  const Settings written =
      update(paths_, logs_, Json::parse(R"({"general": {"theme": "dark"}, "top_note": "hi"})"));
  EXPECT_EQ(written.general.theme, "dark");
  const std::string text = file();
  // rfind() with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(text.rfind("schema_version = 1\ntop_note = \"hi\"\n\n[general]\n", 0), 0u) << text;
  // legacy_flag stood before theme in the file, yet is written after the last declared key of its
  // table.
  EXPECT_NE(text.find("onboarding_ack_version = 0\nlegacy_flag = true\n\n[anonymization]"),
            std::string::npos)
      << text;
  EXPECT_NE(
      text.find(
          "remember_recent_files = false\n\n[plugin]\nwhen = \"1979-05-27T07:32:00+00:00\"\n"),
      std::string::npos)
      << text;
  // Loading and writing again gives the same text, so repeated updates do not shuffle the file.
  EXPECT_EQ(load(paths_, logs_).settings.to_toml(), text);
}

TEST_F(SettingsFileTest, ARefusedUpdateLeavesTheFileAsItWas) {
  load(paths_, logs_);
  // In turn: a number below its minimum of 512, null for a declared text, a text in place of a
  // table, and two bad values at once.
  const Json refused[] = {
      {{"performance", {{"max_memory_mb", 100}}}},
      {{"general", {{"theme", nullptr}}}},
      {{"general", "dark"}},
      {{"general", {{"theme", "Dark"}}}, {"window", {{"zones_width", 10}}}},
  };
  for (const auto& patch : refused) {
    EXPECT_THROW(update(paths_, logs_, patch), SettingsInvalid) << patch.dump();
    EXPECT_EQ(file(), kDefaultSettingsFile);
  }
  const auto two = morva::testing::thrown_error([&] { update(paths_, logs_, refused[3]); });
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(*two->param("count"), core::ParamValue(2));

  // Validation lets undeclared keys through, so this null gets as far as the writer, which has no
  // TOML form for it. Hence INTERNAL and not SettingsInvalid.
  EXPECT_MORVA_ERROR(update(paths_, logs_, {{"general", {{"undeclared", nullptr}}}}),
                     core::ErrorCode::INTERNAL, "settings_not_toml");
  EXPECT_THROW(update(paths_, logs_, Json::array({1})), SettingsInvalid);
  // The text alone fills MAX_FILE_BYTES, so with its key and quotes the file would exceed the
  // bound.
  EXPECT_THROW(update(paths_, logs_, {{"big", std::string(MAX_FILE_BYTES, 'x')}}), SettingsInvalid);
  EXPECT_EQ(file(), kDefaultSettingsFile);
  EXPECT_TRUE(backups().empty());
}

TEST_F(SettingsFileTest, AnUpdateOfABrokenFileResetsItFirst) {
  put("not toml [");
  // The reset comes first, so the patch is merged into the defaults and nothing of the broken text
  // survives outside its backup.
  const Settings written = update(paths_, logs_, {{"privacy", {{"remember_recent_files", true}}}});
  EXPECT_TRUE(written.privacy.remember_recent_files);
  EXPECT_EQ(backups().size(), 1u);
  std::string expected(kDefaultSettingsFile);
  expected.replace(expected.find("remember_recent_files = false"), 29,
                   "remember_recent_files = true");
  EXPECT_EQ(file(), expected);
}

TEST(MergeTest, MergesMappingsAndReplacesEverythingElse) {
  const Json base = Json::parse(R"({"a": {"x": 1, "y": [1, 2]}, "b": 1, "c": {"k": 1}})");
  const Json patch = Json::parse(R"({"a": {"y": [3], "z": {"n": null}}, "c": 5, "b": {"m": 1},
                                     "d": true})");
  const Json merged = merge(base, patch);
  // Under "a" the mappings merge key by key: x stays, the list y is replaced and not appended to,
  // and z is added. A null is stored as a value and does not delete a key. Where only one side is
  // a mapping, as for b and c, the patch wins.
  EXPECT_EQ(merged.dump(), R"({"a":{"x":1,"y":[3],"z":{"n":null}},"b":{"m":1},"c":5,"d":true})");
  // The base is an input only and must come out unchanged.
  EXPECT_EQ(base.dump(), R"({"a":{"x":1,"y":[1,2]},"b":1,"c":{"k":1}})");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::storage::settings

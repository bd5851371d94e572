/*
 * Runs the engine's start against real folders and checks what it leaves on disk, what
 * StartupState reports and which log lines appear in which order. The fixture points MORVA_HOME
 * and TMPDIR into a scratch folder, so initialize() without given paths works there and its sweep
 * meets only the temporary folders a test has planted. The sequence the tests rely on is folders
 * first, then a settings record if the file was created or reset, then "engine started" with the
 * count of swept folders.
 */
#include "morva/storage/startup.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "morva/core/errors.hpp"
#include "morva/storage/tempdirs.hpp"
#include "morva/version.hpp"
#include "tests/storage/default_listing.hpp"
#include "tests/storage/env.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::storage {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;
using morva::testing::read_file;
using morva::testing::ScratchDir;
using testing::mode_of;
using testing::ScopedEnv;

// Serves both the log file and captured standard error. A line that is not JSON throws, so stray
// output fails the test too.
std::vector<nlohmann::json> lines_in(const std::string& text) {
  std::vector<nlohmann::json> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

// MORVA_HOME and the system temp folder under one scratch folder.
class StartupTest : public ::testing::Test {
 protected:
  // Only the temp folder is made here. The home folder is left out on purpose of the first-launch
  // checks, where initialize() has to create it.
  StartupTest()
      : home_("MORVA_HOME", (dir_.path() / "home").string()),
        tmp_("TMPDIR", (dir_.path() / "tmp").string()) {
    fs::create_directory(dir_.path() / "tmp");
  }
  fs::path home() const { return dir_.path() / "home"; }
  std::vector<nlohmann::json> log() const {
    return lines_in(read_file(home() / "logs" / "morva.log"));
  }

  // Declared first because home_ and tmp_ are built from its path.
  ScratchDir dir_;
  ScopedEnv home_;
  ScopedEnv tmp_;
};

TEST_F(StartupTest, AFirstLaunchMakesTheFoldersTheDefaultFileAndLogsInOrder) {
  logging_setup::LogTree logs;
  const StartupState state = initialize(logs);
  EXPECT_EQ(state.paths, app_paths(home()));
  EXPECT_TRUE(state.first_run);
  EXPECT_TRUE(state.settings_created);
  EXPECT_FALSE(state.settings_reset);
  EXPECT_EQ(state.stale_temp_removed, 0);
  EXPECT_EQ(state.settings.performance.max_memory_mb, 2048);
  // Each folder is checked by itself, parents included, as a parent open to others would not show
  // in the mode of its child.
  for (const fs::path& folder :
       {home() / "data", home() / "data" / "profiles", home() / "logs", home() / "cache"}) {
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
  EXPECT_EQ(read_file(home() / "data" / "settings.toml"), testing::kDefaultSettingsFile);
  EXPECT_EQ(mode_of(home() / "data" / "settings.toml"), 0600u);
  const auto lines = log();
  // Exactly two records: the settings are dealt with before the engine reports that it has
  // started.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["msg"], "settings created");
  EXPECT_EQ(lines[1]["msg"], "engine started");
  EXPECT_EQ(lines[1]["logger"], "morva.storage.startup");
  EXPECT_EQ(lines[1]["level"], "INFO");
  EXPECT_EQ(lines[1]["version"], std::string(kVersion));
  // The count is the number of stale temporary folders removed, the same figure as
  // stale_temp_removed.
  EXPECT_EQ(lines[1]["count"], 0);
}

TEST_F(StartupTest, ALaterStartAfterTheFirstRunReportsNothing) {
  {
    // The block ends the first LogTree before the second start opens the same log file, as between
    // two real launches.
    logging_setup::LogTree logs;
    initialize(logs);
  }
  std::string text = read_file(home() / "data" / "settings.toml");
  // first_run follows this flag in the file and not the file's existence, so the test sets it by
  // hand. 27 is the length of the replaced text.
  text.replace(text.find("first_run_completed = false"), 27, "first_run_completed = true");
  std::ofstream(home() / "data" / "settings.toml") << text;
  logging_setup::LogTree logs;
  const StartupState state = initialize(logs);
  EXPECT_FALSE(state.first_run || state.settings_created || state.settings_reset);
}

TEST_F(StartupTest, AnInvalidFileIsResetBeforeTheEngineStarts) {
  fs::create_directories(home() / "data");
  // The line after the byte order mark is valid, so the mark alone causes the reset.
  std::ofstream(home() / "data" / "settings.toml") << "\xEF\xBB\xBFschema_version = 1\n";
  logging_setup::LogTree logs;
  const StartupState state = initialize(logs);
  EXPECT_TRUE(state.settings_reset);
  EXPECT_FALSE(state.settings_created);
  // A reset brings back the defaults, where first_run_completed is false, so the start counts as a
  // first run again.
  EXPECT_TRUE(state.first_run);
  const auto lines = log();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["msg"], "settings reset");
  EXPECT_EQ(lines[0]["level"], "WARNING");
  EXPECT_EQ(lines[0]["error_code"], "E_SETTINGS_INVALID");
  EXPECT_EQ(lines[1]["msg"], "engine started");
}

TEST_F(StartupTest, LeftOverTemporaryFoldersAreSweptAtOnceAndCounted) {
  const fs::path tmp = dir_.path() / "tmp";
  for (const char* name : {"morva-00000000000000a1", "morva-00000000000000a2"}) {
    fs::create_directory(tmp / name);
    // 3600 seconds is the full hour, so these two are stale by age as well as by having no holder.
    testing::set_age(tmp / name, 3600);
  }
  // No engine holds its lock: a killed engine's, however young.
  fs::create_directory(tmp / "morva-00000000000000a3");
  // Another program's folder of a like name keeps the hour.
  fs::create_directory(tmp / "morva-test-AbC123");
  // 3000 seconds is short of the hour, so this folder stays, while the younger a3 goes: its name
  // has the form that create() gives.
  testing::set_age(tmp / "morva-test-AbC123", 3000);
  // Must stay in scope until the checks are done, since the folder is protected only while its
  // JobDir is alive.
  const tempdirs::JobDir held = tempdirs::create(tmp);
  logging_setup::LogTree logs;
  // The three are a1, a2 and a3.
  EXPECT_EQ(initialize(logs).stale_temp_removed, 3);
  EXPECT_FALSE(fs::exists(tmp / "morva-00000000000000a3"));
  EXPECT_TRUE(fs::exists(tmp / "morva-test-AbC123"));
  EXPECT_TRUE(fs::exists(held.path()));
  // The last record is "engine started", which carries the count.
  EXPECT_EQ(log().back()["count"], 3);
}

TEST_F(StartupTest, WithoutTheLogFileEveryLineGoesToStandardError) {
  logging_setup::LogTree logs;
  ::testing::internal::CaptureStderr();
  // nullopt leaves the paths to MORVA_HOME. The capture begins before this call because the
  // records are written during it.
  initialize(logs, std::nullopt, {.log_to_file = false});
  const auto lines = lines_in(::testing::internal::GetCapturedStderr());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["msg"], "engine started");
  // The folder is still made with file logging off, but no log file appears in it.
  EXPECT_TRUE(fs::is_directory(home() / "logs"));
  EXPECT_TRUE(fs::is_empty(home() / "logs"));
}

TEST_F(StartupTest, GivenPathsAreUsedAndMorvaHomePlaysNoPart) {
  // The first path takes the settings file and the second the log, as the checks below show; the
  // order in this list matters.
  const AppPaths given{dir_.path() / "d", dir_.path() / "l", dir_.path() / "c"};
  logging_setup::LogTree logs;
  const StartupState state = initialize(logs, given, {.log_level = logging_setup::Level::WARNING});
  EXPECT_EQ(state.paths, given);
  EXPECT_TRUE(fs::exists(dir_.path() / "d" / "settings.toml"));
  // Had MORVA_HOME been consulted for any folder, its home would now exist.
  EXPECT_FALSE(fs::exists(home()));
  // At WARNING neither INFO record was written.
  EXPECT_EQ(read_file(dir_.path() / "l" / "morva.log"), "");
}

TEST_F(StartupTest, AFolderThatCannotBeMadeEndsItBeforeAnythingElse) {
  // A plain file stands where the root folder should be, so no folder can be made below it.
  std::ofstream(dir_.path() / "blocked") << "x";
  const AppPaths blocked = app_paths(dir_.path() / "blocked");
  logging_setup::LogTree logs;
  ::testing::internal::CaptureStderr();
  EXPECT_MORVA_ERROR(initialize(logs, blocked, {.log_to_file = false}),
                     core::ErrorCode::WRITE_FAILED, "app_folder");
  // With file logging off the records go to standard error, so an empty capture shows that the
  // start ended before a settings or start record was written.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::storage

#include "morva/storage/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "morva/core/errors.hpp"
#include "tests/storage/env.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::storage {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;
using morva::testing::ScratchDir;
using testing::mode_of;
using testing::ScopedEnv;

struct HomeCase {
  const char* what;
  const char* morva_home;
  fs::path root;
};

TEST(AppPathsTest, MorvaHomePutsTheThreeFoldersUnderOneRootExactlyAsWritten) {
  const HomeCase cases[] = {
      {"absolute", "/portable", "/portable"},
      {"relative stays relative", "state", "state"},
      {"a tilde is a name", "~/x", "~/x"},
  };
  for (const auto& c : cases) {
    ScopedEnv home(std::string(HOME_ENV).c_str(), c.morva_home);
    const AppPaths paths = app_paths();
    EXPECT_EQ(paths, (AppPaths{c.root / "data", c.root / "logs", c.root / "cache"})) << c.what;
    EXPECT_EQ(paths.settings(), c.root / "data" / "settings.toml") << c.what;
  }
}

TEST(AppPathsTest, ARootWinsOverMorvaHome) {
  ScopedEnv home("MORVA_HOME", "/elsewhere");
  EXPECT_EQ(app_paths(fs::path("/root")).data, fs::path("/root/data"));
}

TEST(AppPathsTest, WithoutMorvaHomeTheXdgPlacesAreUsed) {
  for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv morva("MORVA_HOME", unset ? std::optional<std::string>(unset) : std::nullopt);
    ScopedEnv home("HOME", "/home/u");
    {
      ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
      ScopedEnv state("XDG_STATE_HOME", "/st");
      ScopedEnv cache("XDG_CACHE_HOME", "/ca");
      EXPECT_EQ(app_paths(), (AppPaths{"/cfg/Pavilune", "/st/Pavilune/log", "/ca/Pavilune"}));
    }
    // Unset, empty or relative variables fall back to the home folder.
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv state("XDG_STATE_HOME", "");
    ScopedEnv cache("XDG_CACHE_HOME", "relative");
    EXPECT_EQ(app_paths(),
              (AppPaths{"/home/u/.config/Pavilune", "/home/u/.local/state/Pavilune/log",
                        "/home/u/.cache/Pavilune"}));
  }
}

TEST(AppPathsTest, FoldersAreDataProfilesLogsCache) {
  const AppPaths paths{"/d", "/l", "/c"};
  EXPECT_EQ(paths.folders(), (std::vector<fs::path>{"/d", "/d/profiles", "/l", "/c"}));
}

TEST(EnsureTest, MakesEveryFolderPrivateWhateverTheUmask) {
  ScratchDir dir;
  const mode_t old = ::umask(0);
  const AppPaths paths = app_paths(dir.path() / "root");
  EXPECT_EQ(ensure(paths), paths);
  ::umask(old);
  for (const auto& folder : paths.folders()) {
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
  ::chmod(paths.logs.c_str(), 0755);
  std::ofstream(paths.settings()) << "kept";
  ensure(paths);  // a complete tree: nothing changes but the mode
  EXPECT_EQ(mode_of(paths.logs), 0700u);
  EXPECT_EQ(morva::testing::read_file(paths.settings()), "kept");
}

TEST(EnsureTest, AFileInPlaceOfTheDataFolderFailsBeforeTheOthersAreMade) {
  ScratchDir dir;
  std::ofstream(dir.path() / "data") << "x";
  const AppPaths paths = app_paths(dir.path());
  EXPECT_MORVA_ERROR(ensure(paths), core::ErrorCode::WRITE_FAILED, "app_folder");
  EXPECT_FALSE(fs::exists(paths.logs));
  EXPECT_FALSE(fs::exists(paths.cache));
}

TEST(EnsureTest, WithoutPathsUsesMorvaHome) {
  ScratchDir dir;
  ScopedEnv home("MORVA_HOME", (dir.path() / "h").string());
  EXPECT_EQ(ensure().data, dir.path() / "h" / "data");
  EXPECT_TRUE(fs::is_directory(dir.path() / "h" / "data" / "profiles"));
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::storage

/*
 * Checks how a folder is described to the user: which cloud service its path points to, if any,
 * and how the path is shortened for display. Both functions resolve links and the home folder
 * before they compare, so the tests build real links in a scratch folder and point HOME into it.
 */
#include "morva/storage/workspace/places.hpp"

#include <gtest/gtest.h>

#include "tests/storage/env.hpp"
#include "tests/support/files.hpp"

namespace morva::storage::workspace {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;
using storage::testing::ScopedEnv;

// The table decides, not the position in the path: "Dropbox/OneDrive - Work" is onedrive. A
// CloudStorage folder is the generic "cloud" unless a service of its own matches too, as
// OneDrive-Personal does. Case does not count, and backslashes separate as well.
TEST(CloudKindTest, TheFirstMatchingServiceInTableOrderWins) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/home/u/OneDrive/Jobs", "onedrive"},
      {"/home/u/Dropbox/OneDrive - Work/x", "onedrive"},
      {"/home/u/dropbox/x", "dropbox"},
      {"/home/u/Google Drive/x", "gdrive"},
      {"/home/u/GoogleDrive/x", "gdrive"},
      {"/home/u/googledrive/x", "gdrive"},
      {"/home/u/My Drive/x", "gdrive"},
      {"/home/u/Il mio Drive/x", "gdrive"},
      {"/home/u/iCloudDrive/x", "icloud"},
      {"/Users/u/Library/Mobile Documents/com~apple~CloudDocs/x", "icloud"},
      {"/Users/u/Library/CloudStorage/Box-Box/x", "cloud"},
      {"/Users/u/Library/CloudStorage/OneDrive-Personal/x", "onedrive"},
      {"C:\\Users\\u\\Library\\CloudStorage\\x", "cloud"},
      {"/home/u/Documents/Pavilune", std::nullopt},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(cloud_kind(path), kind) << path;
}

TEST(CloudKindTest, LinksAndTheHomeFolderAreResolvedFirst) {
  morva::testing::ScratchDir dir;
  fs::create_directories(dir.path() / "Dropbox" / "Jobs");
  fs::create_directory_symlink(dir.path() / "Dropbox" / "Jobs", dir.path() / "Jobs");
  EXPECT_EQ(cloud_kind(dir.path() / "Jobs"), "dropbox");
  const ScopedEnv home("HOME", (dir.path() / "Dropbox").string());
  EXPECT_EQ(cloud_kind("~/x"), "dropbox");
}

TEST(DisplayTest, PathsUnderTheHomeFolderStartWithATilde) {
  morva::testing::ScratchDir dir;
  fs::create_directories(dir.path() / "home" / "Documents" / "Pavilune");
  fs::create_directory_symlink(dir.path() / "home", dir.path() / "link");
  // HOME is a link here, so a path given through its target matches only if both sides are
  // resolved.
  const ScopedEnv home("HOME", (dir.path() / "link").string());
  EXPECT_EQ(display(dir.path() / "home"), "~");
  EXPECT_EQ(display(dir.path() / "home" / "Documents" / "Pavilune"), "~/Documents/Pavilune");
  EXPECT_EQ(display(dir.path() / "link" / "Documents"), "~/Documents");
  // "homework" begins with the letters of "home" but is not below it, so whole path parts must be
  // compared.
  EXPECT_EQ(display(dir.path() / "homework"), (dir.path() / "homework").string());
  EXPECT_EQ(display("/elsewhere/x"), "/elsewhere/x");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::storage::workspace

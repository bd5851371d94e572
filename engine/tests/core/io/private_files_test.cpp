// The output policy: owner-only files and folders whatever the umask, never
// made over what is there (a link included), and the atomic replacement that
// leaves the old content or the new one and no temporary file.
#include "morva/core/io/private_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <initializer_list>
#include <set>

#include "morva/core/errors.hpp"
#include "morva/core/io/reasons.hpp"
#include "morva/core/io/sink.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::io {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;
using morva::testing::mode_of;
using morva::testing::read_file;
using morva::testing::ScratchDir;

// Counts one level only, dot names included, so a hidden temporary left beside a target would
// raise the number.
std::size_t entries(const fs::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

// Runs `body` under `mask` and puts the process's umask back.
template <typename Body>
void with_umask(mode_t mask, Body body) {
  // umask() sets the mask of the whole process and returns the one before it, which is the only
  // way to learn what to put back.
  const mode_t old = ::umask(mask);
  body();
  ::umask(old);
}

TEST(WritePrivateTest, CreatesOrReplacesAnOwnerOnlyFileAndLeavesNoTemporary) {
  ScratchDir dir;
  const fs::path target = dir.path() / "settings.toml";
  write_private(target, "first", reason::SHEET_WRITE);
  EXPECT_EQ(read_file(target), "first");
  EXPECT_EQ(mode_of(target), 0600u);
  ::chmod(target.c_str(), 0644);
  // The replaced file was widened to 0644 and the new content is empty. The result must be 0600
  // and zero bytes long, so neither the old mode nor any old byte may survive the replacement.
  write_private(target, "", reason::SHEET_WRITE);
  EXPECT_EQ(read_file(target), "");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(WritePrivateTest, AMissingFolderFailsWithTheCallersReasonAndMakesNothing) {
  ScratchDir dir;
  EXPECT_MORVA_ERROR(write_private(dir.path() / "missing" / "f", "x", "private_write"),
                     ErrorCode::WRITE_FAILED, "private_write");
  // The parent "missing" must not be created on the way to the error.
  EXPECT_EQ(entries(dir.path()), 0u);
}

TEST(WritePrivateTest, AFailedRenameRemovesTheTemporaryAndKeepsTheTarget) {
  ScratchDir dir;
  // A folder with content cannot be replaced by a file.
  const fs::path target = dir.path() / "target";
  fs::create_directory(target);
  std::ofstream(target / "inside") << "kept";
  // A rename cannot put a plain file over a folder, so this write fails only at its last step,
  // when the new content already sits in a temporary file.
  const auto error =
      morva::testing::thrown_error([&] { write_private(target, "new", reason::SHEET_WRITE); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code(), ErrorCode::WRITE_FAILED);
  EXPECT_NE(error->param("errno"), nullptr);
  EXPECT_EQ(read_file(target / "inside"), "kept");
  // Only "target" is counted, since "inside" lies one level lower. A second entry would be the
  // temporary file.
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(RandomHexTest, GivesFreshLowerCaseDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    // The argument counts bytes, each giving two digits, so 6 gives 12.
    const std::string hex = random_hex(6);
    ASSERT_EQ(hex.size(), 12u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
    seen.insert(hex);
  }
  // Twelve digits allow 2^48 values, so a repeat within 50 draws means a broken generator, not bad
  // luck.
  EXPECT_EQ(seen.size(), 50u);
}

TEST(HiddenSiblingTest, IsADotNameBesideTheDestination) {
  const fs::path dest = fs::path("/some/folder") / "Report Q3.xlsx";
  // Here the number counts digits, not bytes as in random_hex, so an odd length such as 1 must
  // work too. The head is 24 characters long, so 8 digits make a name of 32.
  for (std::size_t digits : {1u, 8u, 12u}) {
    const fs::path sibling = hidden_sibling(dest, ".partial-", digits);
    EXPECT_EQ(sibling.parent_path(), dest.parent_path());
    const std::string name = sibling.filename().string();
    const std::string head = ".Report Q3.xlsx.partial-";
    ASSERT_TRUE(name.starts_with(head)) << name;
    EXPECT_EQ(name.size(), head.size() + digits) << name;
    // The search starts after the head, whose own letters are not all hex digits.
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", head.size()), std::string::npos) << name;
  }
}

// Files and folders are owner-only whatever the umask leaves: a mask that
// takes the owner's own write bit must not make a read-only file either.
TEST(PrivateModesTest, FilesAre0600AndFoldersAre0700UnderAnyUmask) {
  // The system takes the mask's bits off the mode asked for at creation: 0600 under 0277 would
  // come out as 0400, and under 0777 as 0000. Asking for the right mode is therefore not enough.
  for (mode_t mask : std::initializer_list<mode_t>{0000, 0022, 0077, 0277, 0777}) {
    ScratchDir dir;
    // The scratch folder is made before the mask changes, so the mask acts only on what the body
    // makes. A failed ASSERT leaves just this lambda, and with_umask still restores the mask.
    with_umask(mask, [&] {
      platform::Fd file = create_private(dir.path("file"));
      ASSERT_TRUE(file) << mask;
      ASSERT_TRUE(file.close());
      const int folder_fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(folder_fd, 0);
      platform::Fd at = create_private_at(folder_fd, "at");
      ::close(folder_fd);
      ASSERT_TRUE(at) << mask;
      EXPECT_TRUE(make_private_folder(dir.path("folder"), false)) << mask;
      FileSink sink(dir.path("sink"));
      // Without the commit the sink would delete its file, and there would be no mode to check
      // below.
      sink.commit();
      write_private(dir.path("replaced"), "x", reason::SHEET_WRITE);
    });
    for (const char* name : {"file", "at", "sink", "replaced"}) {
      EXPECT_EQ(mode_of(dir.path(name)), 0600u) << name << " umask " << mask;
    }
    EXPECT_EQ(mode_of(dir.path("folder")), 0700u) << "umask " << mask;
  }
}

TEST(PrivateModesTest, NothingIsMadeOverWhatIsThereALinkIncluded) {
  ScratchDir dir;
  const fs::path kept = dir.write("kept", "old");
  const unsigned kept_mode = mode_of(kept);
  const fs::path link = dir.path("link");
  fs::create_symlink(kept, link);
  const fs::path dangling = dir.path("dangling");
  fs::create_symlink(dir.path("nowhere"), dangling);
  // A plain file, a link to it and a link to nothing. Creation that followed the last one would
  // make "nowhere", which is checked after the loop.
  for (const fs::path& path : {kept, link, dangling}) {
    // Cleared before each call, so that EEXIST cannot be left over from the call before.
    errno = 0;
    EXPECT_FALSE(create_private(path)) << path;
    EXPECT_EQ(errno, EEXIST) << path;
    // Even exist_ok does not help here: none of the three paths is itself a folder.
    for (bool exist_ok : {false, true}) {
      errno = 0;
      EXPECT_FALSE(make_private_folder(path, exist_ok)) << path;
      EXPECT_EQ(errno, EEXIST) << path;
    }
  }
  EXPECT_EQ(read_file(kept), "old");
  EXPECT_FALSE(fs::exists(dir.path("nowhere")));
  EXPECT_EQ(mode_of(kept), kept_mode);
}

TEST(PrivateModesTest, AnExistingFolderIsTakenAsItStandsOnlyWhenAllowed) {
  ScratchDir dir;
  const fs::path folder = dir.path("folder");
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0750);
  EXPECT_FALSE(make_private_folder(folder, false));
  EXPECT_EQ(errno, EEXIST);
  // 0750 differs from the 0700 a new folder gets, so the check below shows that an accepted
  // folder's mode is left alone.
  EXPECT_TRUE(make_private_folder(folder, true));
  EXPECT_EQ(mode_of(folder), 0750u);
  // exist_ok does not create parents: the missing one gives ENOENT.
  EXPECT_FALSE(make_private_folder(dir.path("missing") / "child", true));
  EXPECT_EQ(errno, ENOENT);
}

TEST(PrivateModesTest, AnAppendedFileKeepsWhatItHeldAndIsMadeOwnerOnly) {
  ScratchDir dir;
  const fs::path log = dir.path("engine.log");
  // Each pass opens the file anew. The first creates it, and the second must write after "one\n"
  // rather than truncate it.
  for (std::string_view line : {"one\n", "two\n"}) {
    platform::Fd fd = open_private_append(log);
    ASSERT_TRUE(fd);
    ASSERT_EQ(::write(fd.get(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  EXPECT_EQ(read_file(log), "one\ntwo\n");
  EXPECT_EQ(mode_of(log), 0600u);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::io

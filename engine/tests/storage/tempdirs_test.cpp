/*
 * Checks the engine's temporary job folders: making one, removing it without following links, and
 * sweeping up those left behind. create() returns a JobDir that owns its folder and removes it on
 * remove() or at the end of its scope; while it lives, sweep() passes the folder over. sweep()
 * weighs an entry's name, kind and age and whether a process still holds a lock on it, and returns
 * how many it removed. The tests plant entries, set their ages with set_age() and use a real child
 * process for the lock.
 */
#include "morva/storage/tempdirs.hpp"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "morva/core/errors.hpp"
#include "tests/storage/env.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::storage::tempdirs {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;
using morva::testing::read_file;
using morva::testing::ScratchDir;
using testing::set_age;

// Has the form create() gives, but is fixed so that a test can plant the folder itself.
const fs::path kOld = "morva-0123456789abcdef";

TEST(CreateTest, MakesAnEmptyPrivateFolderNamedByRandomDigitsAndRemovesIt) {
  ScratchDir dir;
  // 0077 ^ 0777 is 0700, so a folder requested with 0700 would come out as 0000 and create() has
  // to set the mode itself. The umask belongs to the whole process and is put back right after the
  // call, before anything else makes files.
  const mode_t old = ::umask(0077 ^ 0777);  // a umask that would take the owner's bits
  JobDir made = create(dir.path());
  ::umask(old);
  const fs::path path = made.path();
  EXPECT_EQ(path.parent_path(), dir.path());
  EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex("morva-[0-9a-f]{16}")));
  EXPECT_TRUE(fs::is_empty(path));
  EXPECT_EQ(testing::mode_of(path), 0700u);
  JobDir other = create(dir.path());
  EXPECT_NE(other.path(), path);

  // Contents at several levels show that removal goes all the way down.
  std::ofstream(path / "input.xlsx") << "x";
  fs::create_directories(path / "work" / "deeper");
  // Ownership moves along with the object; made is left without a folder to remove when it is
  // destroyed at the end of the test.
  JobDir moved = std::move(made);
  EXPECT_EQ(moved.path(), path);
  moved.remove();
  EXPECT_FALSE(fs::exists(path));
  moved.remove();  // idempotent
  { JobDir scoped = std::move(other); }
  // One folder went by remove(), the other by the destructor at the end of the block above.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(CreateTest, AMissingBaseFailsAtOnceAndMakesNothing) {
  ScratchDir dir;
  const auto error = morva::testing::thrown_error([&] { create(dir.path() / "missing"); });
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(morva::testing::morva_error_matches(*error, core::ErrorCode::WRITE_FAILED,
                                                  "temp_folder", false, nullptr));
  // The system's error number travels with the error, here ENOENT for the absent base.
  EXPECT_EQ(*error->param("errno"), core::ParamValue(ENOENT));
  // The missing base must not be created as a side effect.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(CreateTest, WithoutABaseUsesTmpdir) {
  ScratchDir dir;
  testing::ScopedEnv tmp("TMPDIR", dir.path().string());
  // create() without an argument has to use the same folder that base_dir() names.
  EXPECT_EQ(base_dir(), dir.path());
  JobDir made = create();
  EXPECT_EQ(made.path().parent_path(), dir.path());
}

TEST(RemoveTest, NeverFollowsALink) {
  ScratchDir dir;
  const fs::path outside = dir.path() / "outside";
  fs::create_directory(outside);
  std::ofstream(outside / "keep.txt") << "kept";

  const fs::path job = dir.path() / kOld;
  fs::create_directories(job / "sub");
  // One link leads to a folder and sits a level down, the other leads to a file and sits at the
  // top. Both must be unlinked themselves, with their targets outside left whole.
  fs::create_directory_symlink(outside, job / "sub" / "link");
  fs::create_symlink(outside / "keep.txt", job / "file-link");
  remove_tree(job);
  // symlink_status() looks at the entry itself, so even a leftover dangling link would be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(job)));
  EXPECT_EQ(read_file(outside / "keep.txt"), "kept");

  // A link or a file at the path itself is left alone.
  const fs::path top_link = dir.path() / "morva-link";
  fs::create_directory_symlink(outside, top_link);
  remove_tree(top_link);
  EXPECT_TRUE(fs::is_symlink(top_link));
  EXPECT_EQ(read_file(outside / "keep.txt"), "kept");
  remove_tree(outside / "keep.txt");
  EXPECT_EQ(read_file(outside / "keep.txt"), "kept");

  remove_tree(dir.path() / "missing");  // returns normally
  // Here the parent is missing too, and this also returns without an error.
  remove_tree(dir.path() / "missing" / "deeper");
}

// An entry to plant and its expected fate. The age is in seconds before now, so a negative one
// lies in the future.
struct SweepEntry {
  const char* name;
  enum Kind { FOLDER, FILE, LINK_TO_OLD_FOLDER } kind;
  double age;
  bool removed;
};

TEST(SweepTest, RemovesOnlyOldFoldersOfItsOwnName) {
  ScratchDir dir;
  // The default limit is an hour, and an entry of exactly 3600 seconds is already stale. 3590
  // leaves ten seconds for a slow run before that entry would cross the limit. Age alone is not
  // enough: a file, a link and a name with another prefix or other case all stay at 7200.
  const SweepEntry entries[] = {
      {"morva-0000000000000001", SweepEntry::FOLDER, 3600, true},  // exactly the age
      {"morva-0000000000000002", SweepEntry::FOLDER, 90000, true},
      {"morva-anything", SweepEntry::FOLDER, 7200, true},           // the prefix decides
      {"morva-0000000000000003", SweepEntry::FOLDER, 3590, false},  // young
      {"morva-0000000000000004", SweepEntry::FOLDER, -600, false},  // in the future
      {"morva-0000000000000005", SweepEntry::FILE, 7200, false},
      {"morva-0000000000000006", SweepEntry::LINK_TO_OLD_FOLDER, 7200, false},
      {"MORVA-0000000000000007", SweepEntry::FOLDER, 7200, false},
      {"other-0000000000000008", SweepEntry::FOLDER, 7200, false},
  };
  const fs::path target = dir.path() / "target";
  fs::create_directory(target);
  std::ofstream(target / "keep") << "kept";
  int expected = 0;
  for (const auto& e : entries) {
    const fs::path p = dir.path() / e.name;
    if (e.kind == SweepEntry::FOLDER) {
      fs::create_directory(p);
      std::ofstream(p / "inner") << "x";
    } else if (e.kind == SweepEntry::FILE) {
      std::ofstream(p) << "x";
    } else {
      fs::create_directory_symlink(target, p);
    }
    // Comes after the contents are written, because adding a file to a folder renews the folder's
    // own time.
    set_age(p, e.age);
    expected += e.removed ? 1 : 0;
  }
  // The link's target is old as well, so a sweep that judged or removed through the link would be
  // caught.
  set_age(target, 7200);
  EXPECT_EQ(sweep(dir.path()), expected);
  for (const auto& e : entries) {
    EXPECT_EQ(fs::exists(fs::symlink_status(dir.path() / e.name)), !e.removed) << e.name;
  }
  EXPECT_EQ(read_file(target / "keep"), "kept");
}

TEST(SweepTest, MaxAgeZeroTakesEveryFolderButOneInTheFuture) {
  ScratchDir dir;
  fs::create_directory(dir.path() / "morva-00000000000000b1");
  fs::create_directory(dir.path() / "morva-00000000000000b2");
  set_age(dir.path() / "morva-00000000000000b2", -60);
  // A name not of the form create() gives keeps the hour.
  fs::create_directory(dir.path() / "morva-now");
  // Only b1 goes: its name has the form of create() and any age from zero up is enough. b2 lies a
  // minute in the future.
  EXPECT_EQ(sweep(dir.path(), 0), 1);
  EXPECT_TRUE(fs::exists(dir.path() / "morva-00000000000000b2"));
  EXPECT_TRUE(fs::exists(dir.path() / "morva-now"));
}

// The mend over an age-only sweep: a folder of a running engine is kept
// however old its own time is (a folder's time does not change while files
// inside it are rewritten); once its holder is gone it is stale like any.
TEST(SweepTest, KeepsAFolderWhoseHolderIsAliveWhateverItsAge) {
  ScratchDir dir;
  JobDir held = create(dir.path());
  // A day old, far beyond the hour, so only the live holder can explain why the folder stays.
  set_age(held.path(), 86400);
  EXPECT_EQ(sweep(dir.path()), 0);
  EXPECT_TRUE(fs::exists(held.path()));

  // Another process holding a folder the same way.
  const fs::path theirs = dir.path() / "morva-00000000000000aa";
  fs::create_directory(theirs);
  // Two one-way signals: the child reports on ready that it holds the lock, and the parent says on
  // done that it may end.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens the folder itself, since a flock() lock belongs to the open file and lasts
    // until its last descriptor is closed, here when the child ends.
    const int fd = ::open(theirs.c_str(), O_RDONLY | O_DIRECTORY);
    ::flock(fd, LOCK_SH);
    char c = 'r';
    [[maybe_unused]] auto w = ::write(ready[1], &c, 1);
    // Blocks until the parent writes, keeping the lock held meanwhile. _exit() then ends the child
    // without running the destructors of dir and held, which are the parent's to clean up.
    [[maybe_unused]] auto r = ::read(done[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  // Waits for the child's byte; without it the sweep could run before the lock is taken.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  set_age(theirs, 86400);
  EXPECT_EQ(sweep(dir.path()), 0);
  EXPECT_TRUE(fs::exists(theirs));
  // Lets the child go. waitpid() below returns only once it has ended, so its lock is gone before
  // the next sweep.
  ASSERT_EQ(::write(done[1], &c, 1), 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
  // The count is 1 and not 2, because held is still alive in this process.
  EXPECT_EQ(sweep(dir.path()), 1);  // its holder has ended
  EXPECT_FALSE(fs::exists(theirs));
  EXPECT_TRUE(fs::exists(held.path()));
}

TEST(SweepTest, AMissingBaseGivesZero) {
  ScratchDir dir;
  EXPECT_EQ(sweep(dir.path() / "missing"), 0);
  std::ofstream(dir.path() / "file") << "x";
  // A base that is a file, not a folder, also gives zero and no exception.
  EXPECT_EQ(sweep(dir.path() / "file"), 0);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::storage::tempdirs

/*
 * Checks how a finished temporary file is put in place at its destination, and the path and id
 * helpers used around that step. The commit tests drive both ways, a rename within one volume and
 * a copy to a partial file beside the destination, and look at the same things after success or
 * failure: the destination's content, the temporary file gone and no partial file left. Helper
 * classes supply a second file system and a folder that refuses new files, and tests skip where
 * the machine offers neither.
 */
#include "morva/core/report/commit.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::report {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;
using morva::testing::read_file;
using morva::testing::ScratchDir;

// Bytes that differ at every offset, across more than one copy chunk.
std::string payload() {
  // The extra 17 bytes leave a short tail after the whole mebibytes, so a copy loop that drops or
  // pads its last chunk is caught.
  std::string out(3 * 1048576 + 17, '\0');
  // The i / 7 term keeps the pattern from repeating every 256 bytes. Bytes 1048576 apart differ by
  // 36 or 37 modulo 256, so a chunk written twice or in the wrong place changes the content.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return out;
}

// Looks at the folder's own entries only, not below it, which suffices because the partial file is
// made beside the destination.
bool has_partial(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".morva-") && name.ends_with(".partial")) return true;
  }
  return false;
}

// Gives 0 when stat fails, so two paths that both fail compare as the same device and the
// cross-volume test skips.
dev_t device_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

// A private folder on the memory file system, removed with its content.
class MemoryDir {
 public:
  MemoryDir() {
    // mkdtemp writes the final name over the X's, so it needs a writable buffer. On failure path_
    // stays empty, which the tests check before using the folder.
    std::string tmpl = "/dev/shm/morva-test-XXXXXX";
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~MemoryDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  // A copy would remove the same folder a second time, perhaps while the other object is still
  // using it.
  MemoryDir(const MemoryDir&) = delete;
  MemoryDir& operator=(const MemoryDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A folder no file can be created in. Permissions stop ordinary users; the
// immutable flag stops root too. Both are taken back when it goes.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(fs::path path) : path_(std::move(path)) {
    fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_exec);
    // Root passes this check whatever the mode bits say, so the result decides whether the
    // immutable flag is needed as well.
    if (::access(path_.c_str(), W_OK) != 0) {
      read_only_ = true;
      return;
    }
    set_immutable(true);
  }
  ~ReadOnlyFolder() {
    // The flag has to go first: the mode of an immutable folder cannot be changed.
    if (immutable_) set_immutable(false);
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, ec);
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
  bool read_only() const { return read_only_; }

 private:
  // Reads the flags before writing them, so the folder's other flags survive. The fields change
  // only once the kernel has accepted the new value; without the privilege or file system support
  // read_only_ stays false and the test skips.
  void set_immutable(bool on) {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0) {
        immutable_ = on;
        read_only_ = on;
      }
    }
    ::close(fd);
  }

  fs::path path_;
  // True only if this object set the flag. read_only_ can be true without it, when the mode bits
  // alone were enough.
  bool immutable_ = false;
  bool read_only_ = false;
};

TEST(Commit, SameVolumeRenames) {
  ScratchDir dir;
  fs::create_directory(dir.path("tmp"));
  const fs::path tmp = dir.write("tmp/morva-0123456789abcdef.out", "new copy");
  const fs::path dest = dir.path("book_anon.xlsx");
  commit(tmp, dest);
  EXPECT_EQ(read_file(dest), "new copy");
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_FALSE(has_partial(dir.path()));
}

TEST(Commit, ReplacesAnExistingDestination) {
  ScratchDir dir;
  // Longer than the new content, so an overwrite in place without truncation would leave a visible
  // tail.
  const fs::path dest = dir.write("book_anon.xlsx", "previous export, longer than the new one");
  const fs::path tmp = dir.write("morva-0123456789abcdef.out", "new copy");
  commit(tmp, dest);
  EXPECT_EQ(read_file(dest), "new copy");
  EXPECT_FALSE(fs::exists(tmp));
}

TEST(Commit, AcrossFileSystemsCopiesBesideTheDestination) {
  MemoryDir memory;
  ScratchDir disk;
  // The scratch folder may itself be on a memory file system; then a rename would succeed and the
  // copy would go untested.
  if (memory.path().empty() || device_of(memory.path()) == device_of(disk.path()))
    GTEST_SKIP() << "no second file system here";
  const std::string bytes = payload();
  // The temporary file is written anew in each round because commit removes it. The inner block
  // closes the stream, so all bytes are in the file before commit reads it.
  for (bool dest_exists : {false, true}) {
    SCOPED_TRACE(dest_exists);
    const fs::path tmp = memory.path() / "morva-0123456789abcdef.out";
    {
      std::ofstream out(tmp, std::ios::binary);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const fs::path dest = disk.path("book_anon.xlsx");
    if (dest_exists) {
      disk.write("book_anon.xlsx", "previous");
    } else {
      fs::remove(dest);
    }
    commit(tmp, dest);
    // Compared as a bool so that a failure does not print two strings of three megabytes.
    EXPECT_TRUE(read_file(dest) == bytes);
    EXPECT_FALSE(fs::exists(tmp));
    EXPECT_FALSE(has_partial(disk.path()));
    // The copy is its owner's only, like every output file.
    EXPECT_EQ(fs::status(dest).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST(Commit, ReadOnlyDestinationFolderFails) {
  MemoryDir memory;
  ScratchDir disk;
  fs::create_directory(disk.path("out"));
  // Declared after disk and so destroyed before it: the folder is writable again by the time the
  // scratch folder goes.
  ReadOnlyFolder folder(disk.path("out"));
  if (!folder.read_only()) GTEST_SKIP() << "cannot make a folder read-only here";
  // From the same volume and from another one: both ways end in the fallback.
  for (const fs::path& tmp_dir : {disk.path(), memory.path()}) {
    if (tmp_dir.empty()) continue;
    SCOPED_TRACE(tmp_dir.string());
    const fs::path tmp = tmp_dir / "morva-0123456789abcdef.out";
    // The unnamed stream closes at the end of this statement, so the content is written before
    // commit runs.
    std::ofstream(tmp) << "new copy";
    EXPECT_MORVA_ERROR(commit(tmp, disk.path("out") / "book_anon.xlsx"), ErrorCode::WRITE_FAILED,
                       "commit");
    // A failed commit removes the temporary file too, so the caller cannot retry with the same
    // one.
    EXPECT_FALSE(fs::exists(tmp));
    EXPECT_TRUE(fs::is_empty(disk.path("out")));
  }
}

TEST(Commit, FailuresLeaveTheDestinationAndNoPartialFile) {
  ScratchDir dir;
  // A missing folder: neither the rename nor the partial file can be made.
  {
    const fs::path tmp = dir.write("morva-0000000000000001.out", "new copy");
    EXPECT_MORVA_ERROR(commit(tmp, dir.path("missing") / "book_anon.xlsx"), ErrorCode::WRITE_FAILED,
                       "commit");
    EXPECT_FALSE(fs::exists(tmp));
    EXPECT_FALSE(fs::exists(dir.path("missing")));
  }
  // A destination that cannot be replaced (a folder with content): the
  // partial copy is made, cannot be renamed, and is removed.
  {
    fs::create_directory(dir.path("book_anon.xlsx"));
    dir.write("book_anon.xlsx/keep.txt", "kept");
    const fs::path tmp = dir.write("morva-0000000000000002.out", "new copy");
    EXPECT_MORVA_ERROR(commit(tmp, dir.path("book_anon.xlsx")), ErrorCode::WRITE_FAILED, "commit");
    EXPECT_FALSE(fs::exists(tmp));
    EXPECT_EQ(read_file(dir.path("book_anon.xlsx/keep.txt")), "kept");
    EXPECT_FALSE(has_partial(dir.path()));
  }
  // A temporary file that is gone: nothing to copy.
  {
    EXPECT_MORVA_ERROR(commit(dir.path("morva-0000000000000003.out"), dir.path("other.xlsx")),
                       ErrorCode::WRITE_FAILED, "commit");
    EXPECT_FALSE(fs::exists(dir.path("other.xlsx")));
    EXPECT_FALSE(has_partial(dir.path()));
  }
}

TEST(SameFile, SpellingsAndLinksOfOneFile) {
  ScratchDir dir;
  const fs::path a = dir.write("a.xlsx", "a");
  const fs::path b = dir.write("b.xlsx", "b");
  fs::create_directory(dir.path("sub"));
  // A hard link has its own path but shares the inode, so comparing resolved paths alone would not
  // find it equal.
  fs::create_hard_link(a, dir.path("link.xlsx"));
  fs::create_symlink(a, dir.path("sym.xlsx"));
  EXPECT_TRUE(same_file(a, a));
  EXPECT_TRUE(same_file(a, dir.path("sub") / ".." / "a.xlsx"));
  EXPECT_TRUE(same_file(a, dir.path("link.xlsx")));
  EXPECT_TRUE(same_file(dir.path("sym.xlsx"), a));
  EXPECT_FALSE(same_file(a, b));
  // Only `a` exists: different paths are different files.
  EXPECT_FALSE(same_file(a, dir.path("new.xlsx")));
  // A missing `a` beside an existing `b` is no error.
  EXPECT_FALSE(same_file(dir.path("gone.xlsx"), b));
  // Two spellings of one path that does not exist yet.
  EXPECT_TRUE(same_file(dir.path("new.xlsx"), dir.path("sub") / ".." / "new.xlsx"));

  // The working directory belongs to the whole process, so it is put back for the tests that
  // follow. The check between is an EXPECT, which does not leave the test early.
  const fs::path here = fs::current_path();
  fs::current_path(dir.path());
  EXPECT_TRUE(same_file("a.xlsx", a));
  fs::current_path(here);
}

TEST(ReportPathFor, StemPlusSuffixInTheSameFolder) {
  EXPECT_EQ(report_path_for("/data/out/book.xlsx"), fs::path("/data/out/book_report.html"));
  EXPECT_EQ(report_path_for("/data/out/book.csv"), fs::path("/data/out/book_report.html"));
  // Only the last extension is replaced; ".2024" stays in the stem. Files that differ only in
  // extension, like the two above, share one report path.
  EXPECT_EQ(report_path_for("/data/ledger.2024.csv"), fs::path("/data/ledger.2024_report.html"));
  EXPECT_EQ(report_path_for("/data/notes"), fs::path("/data/notes_report.html"));
  EXPECT_EQ(report_path_for("book.xlsx"), fs::path("book_report.html"));
}

// The least a Locator needs for a Target to be built; its family matches the "sheets" given to the
// target below.
struct Sheet final : Locator {
  std::string_view family() const override { return "sheets"; }
  std::string_view kind() const override { return "test"; }
};

Target target(std::string id) {
  return Target(std::move(id), "sheets", {std::make_shared<Sheet>()}, "Zone name", "scale");
}

std::vector<std::string> ids(const std::vector<Target>& targets) {
  std::vector<std::string> out;
  for (const auto& t : targets) out.push_back(t.id());
  return out;
}

// The index counts from 0 and the prefix from 1, so index 1 gives "f2_" and index 0 leaves the ids
// alone. An id that already has its own file's prefix is not prefixed again, so applying the
// function twice is harmless, and name and strategy carry over.
TEST(Prefixed, EveryFileAfterTheFirstGetsItsPrefix) {
  const std::vector<Target> targets = {target("z1"), target("z2")};
  EXPECT_EQ(prefixed(targets, 0), targets);
  EXPECT_EQ(ids(prefixed(targets, 1)), (std::vector<std::string>{"f2_z1", "f2_z2"}));
  const std::vector<Target> third = prefixed(targets, 2);
  EXPECT_EQ(ids(third), (std::vector<std::string>{"f3_z1", "f3_z2"}));
  EXPECT_EQ(third[0].name(), "Zone name");
  EXPECT_EQ(third[0].strategy(), "scale");
  EXPECT_EQ(prefixed(third, 2), third);
  EXPECT_EQ(ids(prefixed({target("f3_z1")}, 2)), std::vector<std::string>{"f3_z1"});
}

// Indexes 1 to 8 add three characters, "f2_" to "f9_", and 13 + 3 = 16 still fits. Index 9 adds
// "f10_", making 17, which is refused rather than cut short.
TEST(Prefixed, LongIdsOverflowTheIdRule) {
  const std::vector<Target> long_ids = {target("abcdefghijklm")};  // 13 characters
  for (std::size_t index = 1; index <= 8; ++index)
    EXPECT_EQ(prefixed(long_ids, index)[0].id().size(), 16U);
  EXPECT_MORVA_ERROR(prefixed(long_ids, 9), ErrorCode::INVALID_PLAN, "bad_target_id");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::report

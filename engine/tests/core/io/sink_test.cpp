// The output-file policy of FileSink (new, 0600, exclusive, deleted unless
// committed) and the patching of written bytes that the ZIP writer needs.
#include "morva/core/io/sink.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>

#include "morva/base/secure.hpp"
#include "morva/core/errors.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::io {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;

class Scratch {
 public:
  Scratch() : dir_(fs::temp_directory_path() / ("morva-sink-" + std::to_string(::getpid()))) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~Scratch() { fs::remove_all(dir_); }
  fs::path path(const std::string& name) const { return dir_ / name; }

 private:
  fs::path dir_;
};

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(FileSink, CreatesANewFileReadableByItsOwnerOnly) {
  Scratch scratch;
  const fs::path path = scratch.path("out.bin");
  const mode_t old_mask = ::umask(0);  // the mode must not depend on the umask
  {
    FileSink sink(path);
    sink.write("kept");
    sink.commit();
  }
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(contents(path), "kept");
}

TEST(FileSink, NeverWritesOverAnExistingPath) {
  Scratch scratch;
  const fs::path path = scratch.path("there.bin");
  std::ofstream(path) << "before";
  EXPECT_MORVA_ERROR(FileSink sink(path), ErrorCode::WRITE_FAILED, "output_exists");
  EXPECT_MORVA_ERROR(FileSink sink(path, "zip_write"), ErrorCode::WRITE_FAILED, "output_exists");
  EXPECT_EQ(contents(path), "before");  // neither truncated nor deleted
  fs::create_symlink(scratch.path("nowhere"), scratch.path("link"));
  EXPECT_MORVA_ERROR(FileSink sink(scratch.path("link")), ErrorCode::WRITE_FAILED, "output_exists");
  EXPECT_FALSE(fs::exists(scratch.path("nowhere")));
}

TEST(FileSink, ACreateFailureCarriesTheWritersReason) {
  Scratch scratch;
  EXPECT_MORVA_ERROR(FileSink sink(scratch.path("missing/x.bin")), ErrorCode::WRITE_FAILED,
                     "sheet_write");
  EXPECT_MORVA_ERROR(FileSink sink(scratch.path("missing/x.bin"), "zip_write"),
                     ErrorCode::WRITE_FAILED, "zip_write");
}

// Whatever happens before commit(), the file does not stay.
struct Ending {
  const char* name;
  std::function<void(FileSink&)> end;
  bool kept;
};

class FileSinkEndings : public ::testing::TestWithParam<Ending> {};

TEST_P(FileSinkEndings, OnlyACommittedFileStays) {
  Scratch scratch;
  const fs::path path = scratch.path("out.bin");
  {
    FileSink sink(path);
    sink.write(std::string(3 << 20, 'a'));  // past the buffer: bytes are on disk
    sink.write("tail");
    EXPECT_TRUE(fs::exists(path));
    GetParam().end(sink);
  }
  EXPECT_EQ(fs::exists(path), GetParam().kept);
  if (GetParam().kept) {
    EXPECT_EQ(fs::file_size(path), (3u << 20) + 4);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Policy, FileSinkEndings,
    ::testing::Values(Ending{"destroyed", [](FileSink&) {}, false},
                      Ending{"abandoned", [](FileSink& s) { s.abandon(); }, false},
                      Ending{"abandoned_twice",
                             [](FileSink& s) {
                               s.abandon();
                               s.abandon();
                             },
                             false},
                      Ending{"committed", [](FileSink& s) { s.commit(); }, true},
                      Ending{"abandoned_after_commit",
                             [](FileSink& s) {
                               s.commit();
                               s.abandon();
                             },
                             true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileSink, UseAfterAbandonOrCommitIsAWriteFailure) {
  Scratch scratch;
  FileSink sink(scratch.path("a.bin"), "zip_write");
  sink.abandon();
  EXPECT_MORVA_ERROR(sink.write("x"), ErrorCode::WRITE_FAILED, "zip_write");
  EXPECT_MORVA_ERROR(sink.commit(), ErrorCode::WRITE_FAILED, "zip_write");
  EXPECT_FALSE(fs::exists(scratch.path("a.bin")));
}

// A device that refuses more bytes (the file-size limit stands in for a full
// disk): the error names the writer's output and the partial file is gone.
TEST(FileSink, AWriteFailureDeletesThePartialFile) {
  Scratch scratch;
  const fs::path path = scratch.path("big.bin");
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 1 << 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  {
    FileSink sink(path, "zip_write");
    EXPECT_MORVA_ERROR(sink.write(std::string(2 << 20, 'b')), ErrorCode::WRITE_FAILED, "zip_write");
    EXPECT_FALSE(fs::exists(path));
  }
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
}

TEST(FileSink, PatchesBytesOnDiskAndInItsBuffer) {
  Scratch scratch;
  const fs::path path = scratch.path("patched.bin");
  const std::size_t flushed = 1 << 20;
  {
    FileSink sink(path);
    sink.write(std::string(flushed, 'a'));
    sink.write(std::string(flushed, 'b'));  // the first MiB is flushed, the second buffered
    sink.write_at(0, "AA");
    sink.write_at(flushed - 1, "XY");  // across the flushed end and the buffer
    sink.write_at(2 * flushed - 2, "ZZ");
    EXPECT_MORVA_ERROR(sink.write_at(2 * flushed - 1, "ZZ"), ErrorCode::INTERNAL, "patch_past_end");
    sink.commit();
  }
  std::string expected = std::string(flushed, 'a') + std::string(flushed, 'b');
  expected.replace(0, 2, "AA");
  expected.replace(flushed - 1, 2, "XY");
  expected.replace(2 * flushed - 2, 2, "ZZ");
  EXPECT_TRUE(contents(path) == expected);
}

// A copy of tens of megabytes goes to the disk stretch by stretch while it
// is written: stretches asked for early still take patches (the ZIP
// writer's sizes and checksums), and the file is whole once committed.
TEST(FileSink, StretchesWrittenBehindStillTakePatches) {
  Scratch scratch;
  const fs::path path = scratch.path("large.bin");
  const std::size_t mib = 1 << 20;
  std::string expected;
  {
    FileSink sink(path);
    for (int i = 0; i < 24; ++i) {
      // Pieces written through the buffer and pieces written at once.
      const std::string piece(i % 3 == 0 ? 3 * mib : mib / 3, static_cast<char>('a' + i % 26));
      sink.write(piece);
      expected += piece;
    }
    sink.write_at(1, "HEAD");
    sink.write_at(expected.size() - 4, "TAIL");
    sink.commit();
  }
  expected.replace(1, 4, "HEAD");
  expected.replace(expected.size() - 4, 4, "TAIL");
  EXPECT_TRUE(contents(path) == expected);
}

template <typename Sink, typename Text>
void patches_within_what_was_written_and_abandon_empties() {
  Text out;
  Sink sink(out);
  sink.write("hello");
  sink.write_at(1, "EL");
  EXPECT_MORVA_ERROR(sink.write_at(4, "xy"), ErrorCode::INTERNAL, "patch_past_end");
  EXPECT_MORVA_ERROR(sink.write_at(6, ""), ErrorCode::INTERNAL, "patch_past_end");
  sink.commit();
  EXPECT_EQ(std::string_view(out), "hELlo");
  sink.abandon();
  EXPECT_EQ(std::string_view(out), "");
}

TEST(StringSink, PatchesWithinWhatWasWrittenAndAbandonEmpties) {
  patches_within_what_was_written_and_abandon_empties<StringSink, std::string>();
  patches_within_what_was_written_and_abandon_empties<SecretStringSink, base::SecretString>();
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::io

/*
 * Drives a RotatingFileHandler on a log in a fresh scratch folder and checks the bytes that end up
 * on disk. PlainFormatter, line and backup keep sizes and file names predictable: a message of n
 * characters takes n + 1 bytes, since the handler adds the line break. The constructor takes the
 * path, the size limit and the number of backups kept.
 */
#include "morva/logging_setup/handlers.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "morva/core/errors.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::logging_setup {
namespace MORVA_TEST_FILE {

using morva::testing::read_file;
using morva::testing::ScratchDir;

// A formatter that writes the message as it is, so that line lengths are
// exact in the rotation arithmetic below.
class PlainFormatter final : public Formatter {
 public:
  std::string format(const Record& record) const override {
    return record.message.get<std::string>();
  }
};

Record line(std::string text) {
  Record r;
  r.message = std::move(text);
  return r;
}

std::filesystem::path backup(const std::filesystem::path& log, int n) {
  std::filesystem::path p = log;
  // += adds to the file name itself, giving morva.log.1; the / operator would make a child path
  // instead.
  p += "." + std::to_string(n);
  return p;
}

TEST(RotatingFileHandlerTest, RotatesBeforeTheLineThatWouldReachTheLimit) {
  ScratchDir dir;
  const auto log = dir.path() / "morva.log";
  RotatingFileHandler handler(log, 50, 5);
  handler.set_formatter(std::make_shared<PlainFormatter>());
  const std::string a(19, 'a'), b(19, 'b'), c(7, 'c');
  handler.handle(line(a));  // 20 bytes
  handler.handle(line(b));  // 40: 40 + 20 reaches 50 for the next one
  handler.handle(line(c));  // 40 + 8 = 48 stays
  handler.handle(line(a));  // 48 + 20 >= 50: rotated first
  EXPECT_EQ(read_file(backup(log, 1)), a + "\n" + b + "\n" + c + "\n");
  EXPECT_EQ(read_file(log), a + "\n");
}

TEST(RotatingFileHandlerTest, KeepsExactlyFiveBackupsNewestFirst) {
  ScratchDir dir;
  const auto log = dir.path() / "morva.log";
  RotatingFileHandler handler(log, 10, 5);
  handler.set_formatter(std::make_shared<PlainFormatter>());
  // 7 + 7 passes the limit of 10, so each line after the first rotates: 19 rotations for 20 lines.
  // The last, i = 19, stays in the log as line-9, and backup 5 holds i = 14. The % 10 keeps the
  // length at 7 bytes.
  for (int i = 0; i < 20; ++i) handler.handle(line("line-" + std::to_string(i % 10)));  // 7 bytes
  for (int n = 1; n <= 5; ++n) EXPECT_TRUE(std::filesystem::exists(backup(log, n))) << n;
  EXPECT_FALSE(std::filesystem::exists(backup(log, 6)));
  EXPECT_EQ(read_file(log), "line-9\n");
  EXPECT_EQ(read_file(backup(log, 1)), "line-8\n");
  EXPECT_EQ(read_file(backup(log, 5)), "line-4\n");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++entries;
  }
  // One live log plus five backups, so no older or temporary file is left under another name.
  EXPECT_EQ(entries, 6u);
}

TEST(RotatingFileHandlerTest, AppendsToAnExistingFile) {
  ScratchDir dir;
  const auto log = dir.path() / "morva.log";
  {
    RotatingFileHandler handler(log, 1000, 5);
    handler.set_formatter(std::make_shared<PlainFormatter>());
    handler.handle(line("one"));
  }
  RotatingFileHandler again(log, 1000, 5);
  again.set_formatter(std::make_shared<PlainFormatter>());
  again.handle(line("two"));
  EXPECT_EQ(read_file(log), "one\ntwo\n");
}

TEST(RotatingFileHandlerTest, AFileThatCannotBeOpenedFails) {
  ScratchDir dir;
  // The parent folder does not exist, and the handler does not create it.
  EXPECT_MORVA_ERROR(RotatingFileHandler(dir.path() / "missing" / "morva.log", 10, 5),
                     core::ErrorCode::WRITE_FAILED, "log_file");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::logging_setup

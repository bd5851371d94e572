#include "morva/core/io/source.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "morva/core/errors.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::io {
namespace MORVA_TEST_FILE {

TEST(FileSource, AFileThatCannotBeOpenedIsAnEngineError) {
  const auto missing = std::filesystem::temp_directory_path() /
                       ("morva-source-missing-" + std::to_string(::getpid()));
  EXPECT_MORVA_ERROR(FileSource::open(missing), ErrorCode::FILE_NOT_FOUND, "");
}

TEST(RangeSource, StreamsARandomSourceFromAnOffset) {
  MemorySource bytes(std::string("0123456789"));
  RangeSource range(bytes, 3);
  EXPECT_EQ(range.read(4), "3456");
  EXPECT_EQ(range.read(100), "789");
  EXPECT_EQ(range.read(1), "");
}

// A reused buffer holds exactly the bytes of each read, whatever it held
// before: longer, shorter, or past the end.
TEST(RangeSource, ReadIntoReplacesTheBufferWithTheNextBytes) {
  MemorySource bytes(std::string("0123456789"));
  RangeSource range(bytes, 1);
  std::string buffer = "stale bytes, longer than any read";
  range.read_into(buffer, 4);
  EXPECT_EQ(buffer, "1234");
  range.read_into(buffer, 2);
  EXPECT_EQ(buffer, "56");
  range.read_into(buffer, 100);
  EXPECT_EQ(buffer, "789");
  range.read_into(buffer, 5);
  EXPECT_EQ(buffer, "");

  // A source without its own read_into reads the same through read().
  StringSource plain("abcdef");
  buffer = "xyz";
  plain.read_into(buffer, 4);
  EXPECT_EQ(buffer, "abcd");
  plain.read_into(buffer, 4);
  EXPECT_EQ(buffer, "ef");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::io

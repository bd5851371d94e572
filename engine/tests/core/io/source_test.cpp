#include "morva/core/io/source.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "morva/core/errors.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::io {
namespace {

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

}  // namespace
}  // namespace morva::core::io

#include "morva/storage/files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "morva/core/errors.hpp"
#include "tests/storage/env.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::storage {
namespace {

namespace fs = std::filesystem;
using morva::testing::read_file;
using morva::testing::ScratchDir;

std::size_t entries(const fs::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

TEST(WritePrivateTest, CreatesOrReplacesAnOwnerOnlyFileAndLeavesNoTemporary) {
  ScratchDir dir;
  const fs::path target = dir.path() / "settings.toml";
  write_private(target, "first");
  EXPECT_EQ(read_file(target), "first");
  EXPECT_EQ(testing::mode_of(target), 0600u);
  ::chmod(target.c_str(), 0644);
  write_private(target, "");
  EXPECT_EQ(read_file(target), "");
  EXPECT_EQ(testing::mode_of(target), 0600u);
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(WritePrivateTest, AMissingFolderFailsAndMakesNothing) {
  ScratchDir dir;
  EXPECT_MORVA_ERROR(write_private(dir.path() / "missing" / "f", "x"),
                     core::ErrorCode::WRITE_FAILED, "private_write");
  EXPECT_EQ(entries(dir.path()), 0u);
}

TEST(WritePrivateTest, AFailedRenameRemovesTheTemporaryAndKeepsTheTarget) {
  ScratchDir dir;
  // A folder with content cannot be replaced by a file.
  const fs::path target = dir.path() / "target";
  fs::create_directory(target);
  std::ofstream(target / "inside") << "kept";
  const auto error = morva::testing::thrown_error([&] { write_private(target, "new"); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code(), core::ErrorCode::WRITE_FAILED);
  EXPECT_NE(error->param("errno"), nullptr);
  EXPECT_EQ(read_file(target / "inside"), "kept");
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(RandomHexTest, GivesFreshLowerCaseDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string hex = random_hex(6);
    ASSERT_EQ(hex.size(), 12u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
    seen.insert(hex);
  }
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace morva::storage

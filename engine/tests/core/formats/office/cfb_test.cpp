#include "morva/core/formats/office/cfb.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "morva/core/errors.hpp"
#include "morva/core/formats/office/cfb_writer.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::office {
namespace MORVA_TEST_FILE {

using base::SecureBuffer;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

std::filesystem::path fixture_path(std::string_view name) {
  return morva::testing::fixture("core/formats/office", name);
}
std::vector<std::uint8_t> read_fixture(std::string_view name) {
  return morva::testing::read_bytes(fixture_path(name));
}

std::vector<std::uint8_t> pattern(std::size_t n, int mul) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((i * mul) & 0xFF);
  return out;
}

// The fixture holds storages, an empty stream, a mini-stream stream and one in
// regular sectors (written by the fixture script, read back by olefile there).
class NestedFile : public ::testing::TestWithParam<bool> {
 protected:
  CompoundFile open() const {
    return GetParam() ? CompoundFile::open_path(fixture_path("nested.cfb"))
                      : CompoundFile::open(read_fixture("nested.cfb"));
  }
};

TEST_P(NestedFile, ListsEveryStreamWithItsPath) {
  CompoundFile file = open();
  EXPECT_THAT(file.stream_names(),
              UnorderedElementsAre("top", "empty", "Storage/inner", "Storage/Deeper/big"));
  EXPECT_TRUE(file.has_stream("Storage/Deeper/big"));
  EXPECT_FALSE(file.has_stream("Storage"));  // a storage is no stream
  EXPECT_FALSE(file.has_stream("big"));
  EXPECT_FALSE(file.has_stream("TOP"));
}

TEST_P(NestedFile, ReadsStreamsWhole) {
  CompoundFile file = open();
  std::vector<std::uint8_t> inner;
  for (int i = 0; i < 3; ++i) {
    auto part = pattern(256, 1);
    inner.insert(inner.end(), part.begin(), part.end());
  }
  std::string top = "top stream";
  EXPECT_EQ(file.read_stream("top"), std::vector<std::uint8_t>(top.begin(), top.end()));
  EXPECT_TRUE(file.read_stream("empty").empty());
  EXPECT_EQ(file.read_stream("Storage/inner"), inner);
  EXPECT_EQ(file.read_stream("Storage/Deeper/big"), pattern(5000, 7));
  EXPECT_EQ(file.stream_size("Storage/Deeper/big"), 5000u);
}

TEST_P(NestedFile, ReadsAStreamsHead) {
  CompoundFile file = open();
  auto big = pattern(5000, 7);
  EXPECT_EQ(file.read_stream("Storage/Deeper/big", 4096),
            std::vector<std::uint8_t>(big.begin(), big.begin() + 4096));
  EXPECT_EQ(file.read_stream("top", 3), (std::vector<std::uint8_t>{'t', 'o', 'p'}));
  EXPECT_TRUE(file.read_stream("top", 0).empty());
}

TEST_P(NestedFile, MissingStreamIsBadCfb) {
  CompoundFile file = open();
  EXPECT_MORVA_ERROR(file.read_stream("nope"), ErrorCode::FILE_CORRUPT, "bad_cfb");
  EXPECT_MORVA_ERROR(file.read_stream("Storage"), ErrorCode::FILE_CORRUPT, "bad_cfb");
  EXPECT_MORVA_ERROR(file.stream_size("nope"), ErrorCode::FILE_CORRUPT, "bad_cfb");
}

INSTANTIATE_TEST_SUITE_P(FromMemoryAndPath, NestedFile, ::testing::Bool());

TEST(CompoundFile, ReadsALegacyWorkbook) {
  CompoundFile file = CompoundFile::open(read_fixture("plain.xls"));
  ASSERT_TRUE(file.has_stream("Workbook"));
  auto workbook = file.read_stream("Workbook");
  ASSERT_GE(workbook.size(), 4u);
  EXPECT_THAT(std::vector<std::uint8_t>(workbook.begin(), workbook.begin() + 2),
              ElementsAre(0x09, 0x08));  // BOF
}

TEST(CompoundFile, DoesNotKeepTheCallersBuffer) {
  auto bytes = read_fixture("nested.cfb");
  CompoundFile file = CompoundFile::open(bytes);
  std::fill(bytes.begin(), bytes.end(), 0);
  bytes.clear();
  bytes.shrink_to_fit();
  EXPECT_EQ(file.read_stream("Storage/Deeper/big"), pattern(5000, 7));
}

TEST(CompoundFile, RefusesWhatIsNoCompoundFile) {
  auto good = read_fixture("nested.cfb");
  auto with = [&](auto edit) {
    auto copy = good;
    edit(copy);
    return copy;
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"signature only", std::vector<std::uint8_t>(CFB_MAGIC, CFB_MAGIC + 8)},
      {"zip", with([](auto& b) { b[0] = 'P', b[1] = 'K', b[2] = 3, b[3] = 4; })},
      {"signature and garbage", with([](auto& b) { std::fill(b.begin() + 8, b.end(), 0xAB); })},
      {"cut to its header", std::vector<std::uint8_t>(good.begin(), good.begin() + 512)},
      {"sector shift 30", with([](auto& b) { b[30] = 30; })},
      {"directory sector far away",
       with([](auto& b) { b[48] = 0xFF, b[49] = 0xFF, b[50] = 0x7F; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_MORVA_ERROR(CompoundFile::open(c.bytes), ErrorCode::FILE_CORRUPT, "bad_cfb");
  }
}

TEST(CompoundFile, StreamsCutShortAreBadCfb) {
  // The big stream's sectors lie at the end of the file: cut into them.
  auto bytes = read_fixture("nested.cfb");
  bytes.resize(bytes.size() - 1024);
  // Whether the open or the read notices first, the file is bad_cfb.
  EXPECT_MORVA_ERROR(
      [&] {
        CompoundFile file = CompoundFile::open(bytes);
        file.read_stream("Storage/Deeper/big");
      }(),
      ErrorCode::FILE_CORRUPT, "bad_cfb");
}

// `count` empty streams whose directory entries form one chain of right
// siblings under the root: a valid-looking file that is a tree `count` deep.
std::vector<std::uint8_t> sibling_chain(std::size_t count) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) names.push_back("s" + std::to_string(i));
  std::vector<CfbStream> streams;
  for (const auto& n : names) streams.push_back({n, {}});
  SecureBuffer file = write_compound_file(streams);
  std::vector<std::uint8_t> bytes(file.span().begin(), file.span().end());
  // The writer puts the directory in sector 0, entries in the order given.
  auto put = [&](std::size_t entry, std::size_t field, std::uint32_t v) {
    std::size_t at = 512 + entry * 128 + field;
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
  };
  put(0, 76, 1);
  for (std::size_t i = 1; i <= count; ++i) {
    put(i, 68, 0xFFFFFFFF);
    put(i, 72, i < count ? static_cast<std::uint32_t>(i + 1) : 0xFFFFFFFF);
  }
  return bytes;
}

// libgsf recurses once per directory link: a chain deep enough to exhaust the
// stack must be refused before libgsf sees it, while ordinary depths open.
TEST(CompoundFile, DeepDirectoryChainsAreRefusedBeforeLibgsf) {
  auto shallow = sibling_chain(300);
  EXPECT_EQ(CompoundFile::open(shallow).stream_names().size(), 300u);
  auto deep = sibling_chain(20000);
  EXPECT_MORVA_ERROR(CompoundFile::open(deep), ErrorCode::FILE_CORRUPT, "bad_cfb");
  const morva::testing::ScratchDir dir;
  const auto path = dir.write(
      "deep.cfb", std::string_view(reinterpret_cast<const char*>(deep.data()), deep.size()));
  EXPECT_MORVA_ERROR(CompoundFile::open_path(path), ErrorCode::FILE_CORRUPT, "bad_cfb");
}

TEST(CompoundFile, OpenPathOfAMissingFile) {
  EXPECT_MORVA_ERROR(CompoundFile::open_path(fixture_path("no-such-file.cfb")),
                     ErrorCode::FILE_NOT_FOUND, "");
}

// A damaged file whose stream names libgsf quotes in GLib warnings without a
// log domain: opening and reading it, from memory or from disk, must write
// nothing to standard error (the names are user data).
TEST(CompoundFile, DamagedFilesWriteNothingToStderr) {
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  std::FILE* capture = std::tmpfile();
  ASSERT_NE(capture, nullptr);
  ::dup2(::fileno(capture), STDERR_FILENO);
  const auto read_all = [](CompoundFile file) {
    for (const std::string& name : file.stream_names()) {
      try {
        file.read_stream(name);
      } catch (const MorvaError&) {
      }
    }
  };
  try {
    read_all(CompoundFile::open(read_fixture("compound_name_on_stderr.xls")));
  } catch (const MorvaError&) {
  }
  try {
    read_all(CompoundFile::open_path(fixture_path("compound_name_on_stderr.xls")));
  } catch (const MorvaError&) {
  }
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::fseek(capture, 0, SEEK_END);
  EXPECT_EQ(std::ftell(capture), 0L);
  std::fclose(capture);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::office

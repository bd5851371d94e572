/*
 * Feeds the writer's output straight back to the reader: generated streams are written to memory,
 * opened again, and compared by name and content. A second test hands the writer path lists it
 * must refuse. The inputs are made here, so a round-trip failure can come from either side.
 */
#include "morva/core/formats/office/cfb_writer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morva/core/errors.hpp"
#include "morva/core/formats/office/cfb.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::office {
namespace MORVA_TEST_FILE {

using base::SecureBuffer;
using Bytes = std::vector<std::uint8_t>;

// The content repeats every 2048 bytes, and the seed sets streams apart: at i = 1, seed 0 gives 31
// >> 3 = 3 and seed 1 gives 32 >> 3 = 4.
Bytes filled(std::size_t n, unsigned seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 31 + seed) >> 3);
  return b;
}

// What the writer produces must read back through libgsf, stream for stream,
// across the mini-stream cutoff and beyond the 109 FAT sectors of the header.
TEST(CfbWriter, RoundTripsThroughTheReader) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::size_t>> streams;  // path, size
  };
  // 8,000,000 bytes fill 15,625 sectors of 512 bytes; at 128 entries per FAT sector that takes at
  // least 123 FAT sectors.
  const Case cases[] = {
      {"one empty stream", {{"empty", 0}}},
      {"around the mini cutoff",
       {{"a", 1}, {"b", 63}, {"c", 64}, {"d", 4095}, {"e", 4096}, {"f", 4097}}},
      {"nested storages",
       {{"Workbook", 9000}, {"\x05SummaryInformation", 200}, {"S/T/deep", 70}, {"S/x", 5000}}},
      {"many streams in one storage", {}},
      {"needs DIFAT sectors", {{"Workbook", 8'000'000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto spec = c.streams;
    if (spec.empty()) {
      for (int i = 0; i < 40; ++i) spec.emplace_back("s" + std::to_string(i), i * 50);
    }
    std::vector<Bytes> contents;
    for (std::size_t i = 0; i < spec.size(); ++i) contents.push_back(filled(spec[i].second, i));
    std::vector<CfbStream> streams;
    for (std::size_t i = 0; i < spec.size(); ++i) streams.push_back({spec[i].first, contents[i]});
    SecureBuffer bytes = write_compound_file(streams);
    CompoundFile file = CompoundFile::open(bytes.span());
    std::vector<std::string> expected;
    for (const auto& s : spec) expected.push_back(s.first);
    EXPECT_THAT(file.stream_names(), ::testing::UnorderedElementsAreArray(expected));
    for (std::size_t i = 0; i < spec.size(); ++i) {
      EXPECT_EQ(file.read_stream(spec[i].first), contents[i]) << spec[i].first;
    }
  }
}

TEST(CfbWriter, RefusesPathsItCannotWrite) {
  Bytes data = {1, 2, 3};
  // In turn: no name, empty path components, a name over the format's 31 characters, a repeated
  // path, and one name used as both stream and storage.
  const std::vector<std::vector<std::string>> cases = {
      {""}, {"a//b"}, {"a/"}, {std::string(32, 'x')}, {"same", "same"}, {"a", "a/b"},
  };
  for (const auto& paths : cases) {
    std::vector<CfbStream> streams;
    for (const auto& p : paths) streams.push_back({p, data});
    EXPECT_MORVA_ERROR(write_compound_file(streams), ErrorCode::FILE_CORRUPT, "bad_cfb")
        << paths.size() << " paths";
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::office

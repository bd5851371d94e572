#include "morva/core/formats/container/zipwriter.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

#include "morva/base/bytes.hpp"
#include "morva/base/secure.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/container/zipread.hpp"
#include "morva/core/io/sink.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::container {
namespace MORVA_TEST_FILE {

std::string incompressible(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Reads every member back through the package reader's ZIP layer.
std::vector<std::pair<std::string, std::string>> read_back(const std::string& zip) {
  auto src = std::make_shared<io::MemorySource>(std::string(zip.begin(), zip.end()));
  ZipReader reader(src);
  std::vector<std::pair<std::string, std::string>> out;
  for (const ZipInfo& info : reader.entries())
    out.emplace_back(info.filename, reader.open(info)->read_all());
  return out;
}

TEST(ZipWriter, WholeStreamedAndStoredMembersReadBack) {
  std::string out;
  io::StringSink sink(out);
  std::string xml = "<?xml version=\"1.0\"?>\n<a>" + std::string(10000, 'x') + "</a>";
  std::string random = incompressible(70000, 1);
  {
    ZipWriter zip(sink);
    zip.add("[Content_Types].xml", xml);
    zip.add("stored.bin", random, ZipMethod::STORED);
    zip.add("empty.txt", "");
    zip.begin("xl/worksheets/sheet1.xml");
    // Pieces of many sizes: the output must not depend on how data arrives.
    for (std::size_t i = 0, step = 1; i < random.size(); i += step, step = step * 3 % 4097 + 1) {
      zip.write(std::string_view(random).substr(i, step));
    }
    zip.end();
    zip.add("dir/ünïcode.xml", "é");
    zip.close();
    EXPECT_EQ(zip.member_count(), 5u);
  }
  auto members = read_back(out);
  ASSERT_EQ(members.size(), 5u);
  EXPECT_EQ(members[0], std::make_pair(std::string("[Content_Types].xml"), xml));
  EXPECT_EQ(members[1].second, random);
  EXPECT_EQ(members[2].second, "");
  EXPECT_EQ(members[3].second, random);
  EXPECT_EQ(members[4].first, "dir/ünïcode.xml");

  // The streamed member carries ZIP64 sizes in its local header from the start.
  const auto& b = out;
  auto src = std::make_shared<io::MemorySource>(std::string(b.begin(), b.end()));
  ZipReader reader(src);
  const ZipInfo& streamed = reader.entries()[3];
  std::size_t at = streamed.header_offset;
  EXPECT_EQ(base::load_le32(b.data() + at), 0x04034b50u);
  EXPECT_EQ(base::load_le16(b.data() + at + 4), 45);
  EXPECT_EQ(base::load_le32(b.data() + at + 18), 0xFFFFFFFFu);
  EXPECT_EQ(base::load_le16(b.data() + at + 28), 20);  // the ZIP64 extra field
  EXPECT_EQ(base::load_le16(b.data() + at + 8), 8);    // deflated
  EXPECT_EQ(streamed.compress_type, 8);
  EXPECT_EQ(reader.entries()[1].compress_type, 0);
  // Whole members have plain headers and level-6 deflate: the same bytes zlib
  // gives for the same input.
  const ZipInfo& first = reader.entries()[0];
  EXPECT_EQ(base::load_le16(b.data() + first.header_offset + 4), 20);
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::vector<std::uint8_t> expected(deflateBound(&zs, xml.size()));
  zs.next_in = reinterpret_cast<Bytef*>(xml.data());
  zs.avail_in = static_cast<uInt>(xml.size());
  zs.next_out = expected.data();
  zs.avail_out = static_cast<uInt>(expected.size());
  ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  expected.resize(zs.total_out);
  deflateEnd(&zs);
  std::size_t data = first.header_offset + 30 + first.filename.size();
  ASSERT_EQ(first.compress_size, expected.size());
  EXPECT_TRUE(std::string(expected.begin(), expected.end()) == b.substr(data, expected.size()));
}

TEST(ZipWriter, EntriesCarryTheirStamp) {
  struct Case {
    ZipStamp stamp;
    ZipDateTime read;
    std::uint16_t made_by;
  };
  const Case cases[] = {
      {{}, {1980, 1, 1, 0, 0, 0}, 45},
      // Seconds keep MS-DOS resolution; a Unix mode says the entry was made on Unix.
      {{{2024, 3, 15, 13, 45, 31}, 0100644u << 16}, {2024, 3, 15, 13, 45, 30}, (3 << 8) | 45},
      {{{2001, 12, 31, 23, 59, 58}, 0x20}, {2001, 12, 31, 23, 59, 58}, 45},
      // Out of range: clamped into what the fields hold.
      {{{1970, 0, 0, 24, 60, 60}, 0}, {1980, 1, 1, 23, 59, 58}, 45},
  };
  std::string out;
  io::StringSink sink(out);
  {
    ZipWriter zip(sink);
    for (std::size_t i = 0; i < std::ranges::size(cases); ++i) {
      std::string name = "m" + std::to_string(i);
      if (i % 2 == 0) {
        zip.add(name, "data", ZipMethod::DEFLATED, 6, cases[i].stamp);
      } else {
        zip.begin(name, ZipMethod::DEFLATED, 6, true, cases[i].stamp);
        zip.write("data");
        zip.end();
      }
    }
    zip.close();
  }
  auto src = std::make_shared<io::MemorySource>(std::string(out));
  ZipReader reader(src);
  ASSERT_EQ(reader.entries().size(), std::ranges::size(cases));
  // The central directory's first record starts right after the last member.
  std::size_t at = out.find("PK\x01\x02");
  for (std::size_t i = 0; i < std::ranges::size(cases); ++i) {
    SCOPED_TRACE(i);
    const ZipInfo& info = reader.entries()[i];
    EXPECT_EQ(info.date_time, cases[i].read);
    EXPECT_EQ(info.external_attr, cases[i].stamp.external_attr);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(base::load_le16(out.data() + at + 4), cases[i].made_by);
    // The local header holds the same date and time as the directory.
    EXPECT_EQ(base::load_le32(out.data() + info.header_offset + 10),
              base::load_le32(out.data() + at + 12));
    at = out.find("PK\x01\x02", at + 4);
  }
}

TEST(ZipWriter, SameInputSameBytes) {
  auto build = [] {
    std::string out;
    io::StringSink sink(out);
    ZipWriter zip(sink);
    zip.add("a.xml", "<a/>");
    zip.begin("b.xml");
    zip.write("<b>");
    zip.write("</b>");
    zip.end();
    zip.close();
    return out;
  };
  EXPECT_EQ(build(), build());
}

TEST(ZipWriter, RawCopyOfACompressedMember) {
  std::string text = std::string(5000, 'q') + "tail";
  // Compress once with a first archive, then copy that member's bytes as they are.
  std::string out;
  io::StringSink sink(out);
  {
    ZipWriter zip(sink);
    zip.add("m.xml", text);
    zip.close();
  }
  auto src = std::make_shared<io::MemorySource>(std::string(out.begin(), out.end()));
  ZipReader reader(src);
  const ZipInfo& info = reader.entries()[0];
  std::size_t data = info.header_offset + 30 + info.filename.size();
  std::vector<std::uint8_t> compressed(out.begin() + data, out.begin() + data + info.compress_size);

  std::string out2;
  io::StringSink sink2(out2);
  {
    ZipWriter zip(sink2);
    zip.add("first.xml", "<x/>");
    zip.begin_raw("m.xml", {ZipMethod::DEFLATED, info.crc, info.compress_size, info.file_size});
    zip.write_raw(std::span(compressed).first(10));
    zip.write_raw(std::span(compressed).subspan(10));
    zip.end();
    zip.close();
  }
  auto members = read_back(out2);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[1].second, text);

  std::string scratch;
  io::StringSink scratch_sink(scratch);
  ZipWriter zip(scratch_sink);
  zip.begin_raw("short.xml", {ZipMethod::DEFLATED, 0, 5, 5});
  EXPECT_MORVA_ERROR(zip.write_raw(std::vector<std::uint8_t>(6)), ErrorCode::INTERNAL,
                     "zip_misuse");
  zip.write_raw(std::vector<std::uint8_t>(4));
  EXPECT_MORVA_ERROR(zip.end(), ErrorCode::INTERNAL, "zip_misuse");
}

// A member streamed into an archive of its own is copied into another by
// what last_written() tells of it: with and without ZIP64 fields in its local
// header, in one piece and in several.
TEST(ZipWriter, StreamedMemberCopiedByWhatItsWriterTells) {
  const std::string text = incompressible(3000, 7) + std::string(20000, 'r');
  for (const bool zip64 : {true, false}) {
    for (const std::size_t piece : {std::size_t{0}, std::size_t{4096}}) {
      SCOPED_TRACE(::testing::Message() << "zip64 " << zip64 << ", piece " << piece);
      base::SecretString apart;
      io::SecretStringSink apart_sink(apart);
      ZipWriter first(apart_sink, {.threads = 2, .piece_size = piece});
      first.add("before.xml", "<b/>");
      first.begin("m.xml", ZipMethod::DEFLATED, 6, zip64);
      first.write(text.substr(0, 1000));
      first.write(text.substr(1000));
      first.end();
      const ZipWriter::Written written = first.last_written();
      first.close();
      EXPECT_EQ(written.member.uncompressed_size, text.size());

      std::string out;
      io::StringSink sink(out);
      ZipWriter second(sink);
      second.begin_raw("m.xml", written.member);
      second.write_raw(std::span(reinterpret_cast<const std::uint8_t*>(apart.data()), apart.size())
                           .subspan(written.data_offset, written.member.compressed_size));
      second.end();
      second.close();
      const auto members = read_back(out);
      ASSERT_EQ(members.size(), 1u);
      EXPECT_EQ(members[0].second, text);
    }
  }

  std::string out;
  io::StringSink sink(out);
  ZipWriter zip(sink);
  EXPECT_MORVA_ERROR(zip.last_written(), ErrorCode::INTERNAL, "zip_misuse");
  zip.begin("open.xml");
  EXPECT_MORVA_ERROR(zip.last_written(), ErrorCode::INTERNAL, "zip_misuse");
}

TEST(ZipWriter, Misuse) {
  std::string out;
  io::StringSink sink(out);
  ZipWriter zip(sink);
  zip.add("a", "1");
  EXPECT_MORVA_ERROR(zip.add("a", "2"), ErrorCode::INTERNAL, "zip_misuse");
  EXPECT_MORVA_ERROR(zip.add("", "2"), ErrorCode::INTERNAL, "zip_misuse");
  zip.begin("b");
  EXPECT_MORVA_ERROR(zip.add("c", "3"), ErrorCode::INTERNAL, "zip_misuse");
  EXPECT_MORVA_ERROR(zip.close(), ErrorCode::INTERNAL, "zip_misuse");
  zip.end();
  EXPECT_MORVA_ERROR(zip.end(), ErrorCode::INTERNAL, "zip_misuse");
  EXPECT_MORVA_ERROR(zip.write("x"), ErrorCode::INTERNAL, "zip_misuse");
}

TEST(ZipWriter, ManyMembersGetZip64EndRecords) {
  std::string out;
  io::StringSink sink(out);
  {
    ZipWriter zip(sink);
    for (int i = 0; i < 70000; ++i) zip.add("m" + std::to_string(i), "", ZipMethod::STORED);
    zip.close();
  }
  const auto& b = out;
  std::size_t eocd = b.size() - 22;
  EXPECT_EQ(base::load_le32(b.data() + eocd), 0x06054b50u);
  EXPECT_EQ(base::load_le16(b.data() + eocd + 10), 0xFFFF);
  EXPECT_EQ(base::load_le32(b.data() + eocd - 20), 0x07064b50u);  // the ZIP64 locator
  auto src = std::make_shared<io::MemorySource>(std::string(b.begin(), b.end()));
  ZipReader reader(src);
  ASSERT_EQ(reader.entries().size(), 70000u);
  EXPECT_EQ(reader.entries().back().filename, "m69999");
}

TEST(ZipWriter, FileSinkAndItsPolicy) {
  const morva::testing::ScratchDir scratch;
  const auto dir = scratch.path();
  auto path = dir / "out.zip";
  std::string big = incompressible(3 << 20, 7);  // larger than the sink's buffer
  {
    ZipWriter zip(path);
    zip.add("a.txt", "hello");
    zip.begin("big.bin");
    zip.write(big);
    zip.end();
    zip.close();
  }
  const std::string bytes = morva::testing::read_file(path);
  auto members = read_back(bytes);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[1].second, big);

  EXPECT_MORVA_ERROR(ZipWriter zip(dir / "missing" / "x.zip"), ErrorCode::WRITE_FAILED,
                     "zip_write");
  // The finished archive is never written over.
  EXPECT_MORVA_ERROR(ZipWriter zip(path), ErrorCode::WRITE_FAILED, "output_exists");
  EXPECT_EQ(std::filesystem::file_size(path), bytes.size());
  // An archive left before close() is no archive: its file goes.
  {
    ZipWriter zip(dir / "partial.zip");
    zip.begin("big.bin");
    zip.write(big);
    EXPECT_TRUE(std::filesystem::exists(dir / "partial.zip"));
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "partial.zip"));
}

// A lent sink that keeps its bytes, counts commits and abandons, and fails
// its writes on demand.
struct Probe final : io::SeekableSink {
  void write(std::string_view data) override {
    if (fail_writes) throw MorvaError(ErrorCode::WRITE_FAILED, {{"reason", "probe"}});
    bytes.append(data);
  }
  void write_at(std::uint64_t offset, std::string_view data) override {
    bytes.replace(offset, data.size(), data);
  }
  void commit() override { ++commits; }
  void abandon() override { ++abandons; }
  std::string bytes;
  bool fail_writes = false;
  int commits = 0;
  int abandons = 0;
};

// A lent sink: close() commits it once the archive is whole, a writer left
// before close() abandons it, and the sink's own errors pass unchanged.
TEST(ZipWriter, CommitsOrAbandonsALentSink) {
  Probe closed;
  {
    ZipWriter zip(closed);
    zip.add("a.xml", "<a/>");
    zip.close();
    zip.close();
  }
  EXPECT_EQ(closed.commits, 1);
  EXPECT_EQ(closed.abandons, 0);
  EXPECT_EQ(read_back(closed.bytes).size(), 1u);

  Probe left;
  {
    ZipWriter zip(left);
    zip.add("a.xml", "<a/>");
  }
  EXPECT_EQ(left.commits, 0);
  EXPECT_EQ(left.abandons, 1);

  Probe failing;
  {
    ZipWriter zip(failing);
    zip.add("a.xml", "<a/>");
    failing.fail_writes = true;
    EXPECT_MORVA_ERROR(zip.close(), ErrorCode::WRITE_FAILED, "probe");
  }
  EXPECT_EQ(failing.commits, 0);
  EXPECT_EQ(failing.abandons, 1);
}

// The same member written in pieces of any size gives the same archive.
class ZipChunkTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ZipChunkTest, BytesDoNotDependOnPieceSize) {
  std::string text;
  for (int i = 0; i < 3000; ++i)
    text += "<row r=\"" + std::to_string(i) + "\"><c><v>1</v></c></row>";
  auto build = [&](std::size_t piece) {
    std::string out;
    io::StringSink sink(out);
    ZipWriter zip(sink);
    zip.begin("xl/worksheets/sheet1.xml");
    for (std::size_t i = 0; i < text.size(); i += piece)
      zip.write(std::string_view(text).substr(i, piece));
    zip.end();
    zip.close();
    return out;
  };
  EXPECT_EQ(build(GetParam()), build(text.size()));
}

INSTANTIATE_TEST_SUITE_P(Pieces, ZipChunkTest, ::testing::Values(1, 2, 7, 64, 4096));

// Streamed members are deflated in pieces on worker threads: the archive must
// not depend on the thread count, nor on how the data arrive, and must read
// back whole, through the package reader and through zlib, with sizes and CRC
// right.
enum class Shape { TEXT, RANDOM, RUNS };

struct PieceCase {
  const char* name;
  std::size_t piece;
  std::size_t size;
  Shape shape;
};

class ZipPiecesTest : public ::testing::TestWithParam<PieceCase> {};

std::string compressible(std::size_t n) {
  std::string s;
  s.reserve(n + 64);
  for (int i = 0; s.size() < n; ++i) {
    s += "<row r=\"" + std::to_string(i) + "\"><c t=\"s\"><v>" + std::to_string(i * 7 % 501) +
         "</v></c></row>";
  }
  s.resize(n);
  return s;
}

// Long runs of one byte with a few others between them: matches of the
// longest length, reaching back into the piece before.
std::string runs(std::size_t n) {
  std::string s(n, 'a');
  for (std::size_t i = 4093; i < n; i += 40'009) s[i] = static_cast<char>('b' + i % 7);
  return s;
}

std::string piece_input(const PieceCase& c) {
  switch (c.shape) {
    case Shape::TEXT:
      return compressible(c.size);
    case Shape::RANDOM:
      return incompressible(c.size, 11);
    case Shape::RUNS:
      return runs(c.size);
  }
  return {};
}

// Inflates a member's stored bytes with zlib, which must find the stream's
// end exactly at their end.
std::string zlib_inflate(std::string_view in, std::size_t expected) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, -MAX_WBITS), Z_OK);
  std::string out(expected + 1, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(zs.avail_in, 0u);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return out;
}

std::string raw_deflate(const std::string& in) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, in.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

TEST_P(ZipPiecesTest, SameArchiveForAnyThreadCount) {
  const PieceCase& c = GetParam();
  const std::string data = piece_input(c);
  // `uneven` writes in odd slices, so pieces are cut across write calls.
  auto build = [&](unsigned threads, bool uneven) {
    std::string out;
    io::StringSink sink(out);
    ZipWriter zip(sink, {.threads = threads, .piece_size = c.piece});
    zip.add("before.xml", "<a/>");
    zip.begin("xl/worksheets/sheet1.xml");
    if (uneven) {
      for (std::size_t i = 0, step = 1; i < data.size(); i += step, step = step * 5 % 9001 + 1)
        zip.write(std::string_view(data).substr(i, step));
    } else {
      zip.write(data);
    }
    zip.end();
    zip.add("after.xml", "<b/>");
    zip.close();
    return out;
  };
  const std::string one = build(1, false);
  EXPECT_TRUE(build(1, true) == one);
  EXPECT_TRUE(build(2, true) == one);
  EXPECT_TRUE(build(8, false) == one);
  EXPECT_TRUE(build(8, true) == one);

  auto src = std::make_shared<io::MemorySource>(one);
  ZipReader reader(src);
  ASSERT_EQ(reader.entries().size(), 3u);
  const ZipInfo& info = reader.entries()[1];
  EXPECT_EQ(info.file_size, data.size());
  EXPECT_EQ(info.crc, static_cast<std::uint32_t>(
                          crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size())));
  EXPECT_TRUE(reader.open(info)->read_all() == data);
  EXPECT_EQ(reader.open(reader.entries()[2])->read_all(), "<b/>");
  const std::size_t at = info.header_offset + 30 + info.filename.size() + 20;
  const std::string stored = one.substr(at, info.compress_size);
  EXPECT_TRUE(zlib_inflate(stored, data.size()) == data);
  // Up to one piece the member is plain single-stream deflate.
  if (c.size <= c.piece) {
    EXPECT_TRUE(stored == raw_deflate(data));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, ZipPiecesTest,
    ::testing::Values(PieceCase{"empty", 4096, 0, Shape::TEXT},
                      PieceCase{"one_byte", 4096, 1, Shape::TEXT},
                      PieceCase{"smaller_than_a_piece", 1 << 16, 1000, Shape::TEXT},
                      PieceCase{"exactly_one_piece", 1 << 16, 1 << 16, Shape::RANDOM},
                      PieceCase{"one_piece_and_a_byte", 1 << 16, (1 << 16) + 1, Shape::TEXT},
                      PieceCase{"pieces_below_the_window", 1000, 200'000, Shape::TEXT},
                      PieceCase{"pieces_below_the_window_random", 1000, 50'000, Shape::RANDOM},
                      PieceCase{"exact_multiple", 40'000, 400'000, Shape::RANDOM},
                      PieceCase{"exact_multiple_runs", 1 << 16, 16 << 16, Shape::RUNS},
                      PieceCase{"many_pieces_text", 1 << 16, 3'000'000, Shape::TEXT},
                      PieceCase{"many_pieces_random", 1 << 16, 1'500'000, Shape::RANDOM},
                      PieceCase{"many_pieces_runs", 1 << 16, 3'000'001, Shape::RUNS},
                      PieceCase{"default_pieces", 0, 5'000'000, Shape::TEXT}),
    [](const auto& info) { return std::string(info.param.name); });

// A failure surfaces on the writer's thread, and a writer with pieces in
// flight can still be dropped cleanly: its threads are joined and the sink
// abandoned.
TEST(ZipWriter, ThreadedMemberFailsOrIsDroppedCleanly) {
  const std::string data = incompressible(1 << 20, 5);
  Probe left;
  {
    ZipWriter zip(left, {.threads = 4, .piece_size = 4096});
    zip.begin("big.bin");
    zip.write(data);  // pieces still in flight when the writer goes
  }
  EXPECT_EQ(left.commits, 0);
  EXPECT_EQ(left.abandons, 1);

  Probe failing;
  {
    ZipWriter zip(failing, {.threads = 4, .piece_size = 4096});
    zip.begin("big.bin");
    zip.write(std::string_view(data).substr(0, 100'000));
    failing.fail_writes = true;
    EXPECT_MORVA_ERROR(zip.write(data), ErrorCode::WRITE_FAILED, "probe");
  }
  EXPECT_EQ(failing.commits, 0);
  EXPECT_EQ(failing.abandons, 1);

  // A level zlib refuses fails in the compressor, on a worker when there are
  // workers; the writer's thread gets it, and again for the rest of the member.
  for (unsigned threads : {1u, 4u}) {
    Probe refused;
    {
      ZipWriter zip(refused, {.threads = threads, .piece_size = 4096});
      zip.begin("big.bin", ZipMethod::DEFLATED, 42);
      EXPECT_MORVA_ERROR(zip.write(data), ErrorCode::INTERNAL, "zip_misuse");
      EXPECT_MORVA_ERROR(zip.write("more"), ErrorCode::INTERNAL, "zip_misuse");
      EXPECT_MORVA_ERROR(zip.end(), ErrorCode::INTERNAL, "zip_misuse");
    }
    EXPECT_EQ(refused.commits, 0);
    EXPECT_EQ(refused.abandons, 1);
  }
}

// A sink and a source for archives past 4 GiB whose member data are zeros:
// only the bytes that are not zeros are kept.
class SparseZip final : public io::SeekableSink, public io::RandomSource {
 public:
  void write(std::string_view text) override {
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    static const std::uint8_t zeros[4096] = {};
    for (std::size_t block = 0; block < bytes.size(); block += sizeof zeros) {
      std::size_t n = std::min(sizeof zeros, bytes.size() - block);
      if (std::memcmp(bytes.data() + block, zeros, n) == 0) continue;
      for (std::size_t i = block; i < block + n; ++i) {
        if (bytes[i] != 0) kept_[size_ + i] = bytes[i];
      }
    }
    size_ += bytes.size();
  }
  void write_at(std::uint64_t offset, std::string_view text) override {
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] != 0) {
        kept_[offset + i] = bytes[i];
      } else {
        kept_.erase(offset + i);
      }
    }
  }
  void commit() override {}
  void abandon() override {}
  std::uint64_t size() const override { return size_; }
  std::size_t read_at(std::uint64_t offset, char* out, std::size_t n) const override {
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - std::min(offset, size_)));
    std::memset(out, 0, n);
    for (auto it = kept_.lower_bound(offset); it != kept_.end() && it->first < offset + n; ++it) {
      out[it->first - offset] = static_cast<char>(it->second);
    }
    return n;
  }

 private:
  std::map<std::uint64_t, std::uint8_t> kept_;
  std::uint64_t size_ = 0;
};

TEST(ZipWriter, MemberPastFourGibibytes) {
  auto sparse = std::make_shared<SparseZip>();
  const std::uint64_t big = (std::uint64_t{1} << 32) + 12345;
  {
    ZipWriter zip(*sparse);
    zip.begin("big.bin", ZipMethod::STORED);
    std::string zeros(1 << 22, '\0');
    for (std::uint64_t left = big; left > 0;) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
      zip.write(std::string_view(zeros).substr(0, n));
      left -= n;
    }
    zip.end();
    zip.add("after.xml", "<after/>");
    zip.close();
  }
  ZipReader reader(sparse);
  ASSERT_EQ(reader.entries().size(), 2u);
  EXPECT_EQ(reader.entries()[0].file_size, big);
  EXPECT_EQ(reader.entries()[0].compress_size, big);
  EXPECT_GT(reader.entries()[1].header_offset, big);
  EXPECT_EQ(reader.open(reader.entries()[1])->read_all(), "<after/>");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::container

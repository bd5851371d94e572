// The ZIP directory reader refuses members that overlap: archives built so
// inflate one stream once per member. Valid layouts (adjacent members, empty
// members, data descriptors, prepended data, ZIP64 fields, any directory
// order) and every committed archive fixture still open. A deflated member
// reads the same bytes whatever the size of the reads, and every way its
// stream can disagree with the directory is "bad_part".
#include "morva/core/formats/container/zipread.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "morva/core/errors.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::container {
namespace MORVA_TEST_FILE {

using ::morva::testing::NO_PART;

void put16(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 2; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put32(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// One member as it lies in the archive's body: stored, or deflated when
// `packed` holds its compressed bytes. The CRC and the declared size are
// always those of `data`.
struct Local {
  std::string name;
  std::string data;
  bool descriptor = false;  // CRC and sizes follow the data (flag bit 3)
  std::string packed{};
};

// A directory entry: the local member it points at and what it declares.
struct Entry {
  Entry(std::size_t local_, std::optional<std::uint64_t> compress_size_ = std::nullopt)
      : local(local_), compress_size(compress_size_) {}
  std::size_t local;
  std::optional<std::uint64_t> compress_size;  // the data's own size by default
};

struct Layout {
  std::vector<Local> locals{};
  std::vector<Entry> entries{};  // none: one per local, in order
  std::string prefix{};          // bytes before the archive (a stub)
  bool zip64 = false;            // sizes and offsets in ZIP64 fields and records
};

std::uint32_t crc_of(const std::string& data) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::uint16_t method_of(const Local& l) {
  return l.packed.empty() ? 0 : 8;
}
const std::string& bytes_of(const Local& l) {
  return l.packed.empty() ? l.data : l.packed;
}

std::string build(const Layout& layout) {
  std::string body;
  std::vector<std::uint64_t> offsets;
  for (const Local& l : layout.locals) {
    offsets.push_back(body.size());
    const std::uint32_t crc = crc_of(l.data);
    put32(body, 0x04034b50);
    put16(body, layout.zip64 ? 45 : 20);
    put16(body, l.descriptor ? 0x0008 : 0);
    put16(body, method_of(l));
    put16(body, 0);
    put16(body, 0x21);
    put32(body, l.descriptor ? 0 : crc);
    put32(body, l.descriptor ? 0 : bytes_of(l).size());
    put32(body, l.descriptor ? 0 : l.data.size());
    put16(body, l.name.size());
    put16(body, 0);
    body += l.name + bytes_of(l);
    if (l.descriptor) {
      put32(body, 0x08074b50);
      put32(body, crc);
      put32(body, bytes_of(l).size());
      put32(body, l.data.size());
    }
  }
  std::vector<Entry> entries = layout.entries;
  if (entries.empty()) {
    for (std::size_t i = 0; i < layout.locals.size(); ++i) entries.emplace_back(i);
  }
  std::string central;
  for (const Entry& e : entries) {
    const Local& l = layout.locals[e.local];
    const std::uint64_t size = l.data.size();
    const std::uint64_t compressed = e.compress_size.value_or(bytes_of(l).size());
    std::string extra;
    if (layout.zip64) {
      put16(extra, 0x0001);
      put16(extra, 24);
      put64(extra, size);
      put64(extra, compressed);
      put64(extra, offsets[e.local]);
    }
    const auto fixed = [&](std::uint64_t v) { return layout.zip64 ? 0xFFFFFFFFu : v; };
    put32(central, 0x02014b50);
    put16(central, 0x031E);
    put16(central, layout.zip64 ? 45 : 20);
    put16(central, l.descriptor ? 0x0008 : 0);
    put16(central, method_of(l));
    put16(central, 0);
    put16(central, 0x21);
    put32(central, crc_of(l.data));
    put32(central, fixed(compressed));
    put32(central, fixed(size));
    put16(central, l.name.size());
    put16(central, extra.size());
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, fixed(offsets[e.local]));
    central += l.name + extra;
  }
  std::string out = layout.prefix + body + central;
  const std::uint64_t cd_offset = body.size();
  if (layout.zip64) {
    const std::uint64_t record = body.size() + central.size();
    put32(out, 0x06064b50);
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, entries.size());
    put64(out, entries.size());
    put64(out, central.size());
    put64(out, cd_offset);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, record);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, layout.zip64 ? 0xFFFF : entries.size());
  put16(out, layout.zip64 ? 0xFFFF : entries.size());
  put32(out, layout.zip64 ? 0xFFFFFFFFu : central.size());
  put32(out, layout.zip64 ? 0xFFFFFFFFu : cd_offset);
  put16(out, 0);
  return out;
}

std::shared_ptr<io::MemorySource> source_of(const std::string& bytes) {
  return std::make_shared<io::MemorySource>(std::string(bytes));
}

const std::vector<Local> kTwo = {{"xl/a.xml", "<a>first</a>"}, {"xl/b.xml", "<b/>"}};

// A named row of a table of cases; a failure shows the name.
template <typename T>
struct Case {
  const char* name;
  T item;
};

template <typename T>
void PrintTo(const Case<T>& c, std::ostream* os) {
  *os << c.name;
}

using LayoutCase = Case<Layout>;

// ---- valid layouts -----------------------------------------------------------

class ValidLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ValidLayouts, OpenAndReadBack) {
  const Layout& layout = GetParam().item;
  ZipReader reader(source_of(build(layout)));
  const std::size_t expected =
      layout.entries.empty() ? layout.locals.size() : layout.entries.size();
  ASSERT_EQ(reader.entries().size(), expected);
  for (std::size_t i = 0; i < expected; ++i) {
    const std::size_t local = layout.entries.empty() ? i : layout.entries[i].local;
    const ZipInfo& info = reader.entries()[i];
    EXPECT_EQ(info.filename, layout.locals[local].name);
    EXPECT_EQ(reader.open(info)->read_all(), layout.locals[local].data);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ValidLayouts,
    ::testing::Values(
        // Each member's data ends where the next local header starts.
        LayoutCase{"adjacent", {.locals = kTwo}},
        LayoutCase{"empty_members", {.locals = {{"a", ""}, {"b", ""}, {"c", ""}}}},
        LayoutCase{"data_descriptors",
                   {.locals = {{"xl/a.xml", "<a>described</a>", true},
                               {"xl/b.xml", "", true},
                               {"xl/c.xml", "<c/>", true}}}},
        LayoutCase{"prefixed", {.locals = kTwo, .prefix = std::string(70, 'S')}},
        LayoutCase{"zip64", {.locals = kTwo, .zip64 = true}},
        LayoutCase{"zip64_prefixed", {.locals = kTwo, .prefix = "MZ-stub", .zip64 = true}},
        LayoutCase{"directory_in_other_order", {.locals = kTwo, .entries = {{1}, {0}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- deflated members ---------------------------------------------------------

// A raw deflate stream of `text`; without `finish` it stops after a sync
// flush, with no final block.
std::string deflated(std::string_view text, int level = 6, bool finish = true) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, finish ? Z_FINISH : Z_SYNC_FLUSH), finish ? Z_STREAM_END : Z_OK);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Worksheet-like rows with numbers that vary enough that the stream spans
// several reads of input and many window lengths.
std::string rows_of(int count) {
  std::string text;
  std::uint32_t x = 12345;
  for (int r = 1; r <= count; ++r) {
    x = x * 1103515245u + 12345u;
    text += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" +
            std::to_string(x % 100000) + "</v></c><c t=\"s\"><v>" + std::to_string(x >> 20) +
            "</v></c></row>";
  }
  return text;
}

std::string member_bytes(const Local& local, std::size_t piece) {
  ZipReader reader(source_of(build({.locals = {local}})));
  const std::unique_ptr<MemberStream> stream = reader.open(reader.entries().at(0));
  std::string out;
  std::string buf(piece, '\0');
  while (const std::size_t got = stream->read(buf.data(), piece)) out.append(buf, 0, got);
  return out;
}

TEST(DeflatedMembers, ReadTheSameBytesInReadsOfAnySize) {
  const std::string text = rows_of(6000);
  for (const int level : {0, 1, 6, 9}) {
    const Local local{"xl/s.xml", text, false, deflated(text, level)};
    ASSERT_GT(local.packed.size(), std::size_t{64 * 1024});  // several input reads
    for (const std::size_t piece : {1, 7, 4096, 65537, 1 << 20}) {
      SCOPED_TRACE(::testing::Message() << "level " << level << ", reads of " << piece);
      const std::string got = member_bytes(local, piece);
      EXPECT_EQ(got.size(), text.size());
      EXPECT_TRUE(got == text);  // not printed: 300 KB
    }
  }
}

// read_into writes each read over the buffer it is given, in place when it
// is long enough, and gives the same bytes as reads of the same size.
TEST(DeflatedMembers, ReadIntoWritesOverTheBufferItIsGiven) {
  const std::string text = rows_of(6000);
  const Local local{"xl/s.xml", text, false, deflated(text, 6)};
  for (const std::size_t piece : {7, 4096, 1 << 20}) {
    SCOPED_TRACE(::testing::Message() << "reads of " << piece);
    ZipReader reader(source_of(build({.locals = {local}})));
    const std::unique_ptr<MemberStream> stream = reader.open(reader.entries().at(0));
    std::string out;
    std::string buf(piece, '\0');
    const char* at = buf.data();
    while (const std::size_t got = stream->read_into(buf, piece)) {
      EXPECT_EQ(buf.size(), got);
      out += buf;
      buf.resize(piece);
      EXPECT_EQ(buf.data(), at);
    }
    EXPECT_TRUE(buf.empty());
    EXPECT_TRUE(out == text);  // not printed: 300 KB
  }
}

// A stream that stops without its last block is read to its declared size.
TEST(DeflatedMembers, AStreamWithoutItsFinalBlockIsAccepted) {
  const std::string text = rows_of(500);
  const Local local{"xl/s.xml", text, false, deflated(text, 6, false)};
  for (const std::size_t piece : {1, 4096}) EXPECT_TRUE(member_bytes(local, piece) == text);
}

using DamagedCase = Case<Local>;

class DamagedDeflate : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedDeflate, IsBadPart) {
  for (const std::size_t piece : {1, 4096, 1 << 20}) {
    SCOPED_TRACE(piece);
    EXPECT_MORVA_ERROR(member_bytes(GetParam().item, piece), ErrorCode::FILE_CORRUPT, "bad_part",
                       "xl");
  }
}

const std::string kRows = rows_of(3000);

INSTANTIATE_TEST_SUITE_P(
    Streams, DamagedDeflate,
    ::testing::Values(
        DamagedCase{"ends_before_the_declared_size",
                    {"xl/s.xml", kRows, false, deflated(kRows.substr(0, kRows.size() - 1))}},
        DamagedCase{"inflates_past_the_declared_size",
                    {"xl/s.xml", kRows, false, deflated(kRows + "<row/>")}},
        DamagedCase{"cut_short",
                    {"xl/s.xml", kRows, false, deflated(kRows).substr(0, kRows.size() / 8)}},
        // A final block of the reserved type.
        DamagedCase{"not_deflate", {"xl/s.xml", kRows, false, std::string(200, '\xff')}},
        DamagedCase{
            "other_bytes_of_the_same_size",
            {"xl/s.xml", kRows, false,
             deflated(rows_of(2999) + std::string(kRows.size() - rows_of(2999).size(), ' '))}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- overlapping members --------------------------------------------------------

class OverlappingLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(OverlappingLayouts, AreBadZipWhenTheDirectoryIsRead) {
  EXPECT_MORVA_ERROR(ZipReader reader(source_of(build(GetParam().item))), ErrorCode::FILE_CORRUPT,
                     "bad_zip", NO_PART);
}

// The first member's data reaches one byte into the second's local header.
constexpr std::uint64_t kIntoNext = 12 + 1;

INSTANTIATE_TEST_SUITE_P(
    Layouts, OverlappingLayouts,
    ::testing::Values(
        // Two entries that share one local header and its data.
        LayoutCase{"shared_data", {.locals = kTwo, .entries = {{0}, {0}}}},
        LayoutCase{"shared_empty_member", {.locals = {{"a", ""}}, .entries = {{0}, {0}}}},
        LayoutCase{"data_over_the_next_header", {.locals = kTwo, .entries = {{0, kIntoNext}, {1}}}},
        LayoutCase{"listed_after_the_member_it_covers",
                   {.locals = kTwo, .entries = {{1}, {0, kIntoNext}}}},
        LayoutCase{"prefixed", {.locals = kTwo, .entries = {{0}, {0}}, .prefix = "MZ-stub"}},
        LayoutCase{"zip64", {.locals = kTwo, .entries = {{0, kIntoNext}, {1}}, .zip64 = true}},
        LayoutCase{"zip64_past_4gib",
                   {.locals = kTwo, .entries = {{0, std::uint64_t{1} << 33}, {1}}, .zip64 = true}}),
    [](const auto& info) { return std::string(info.param.name); });

// 63 worksheets over one 64 MiB stream in a 206 KB file: refused before any
// member is inflated.
TEST(ZipReaderOverlap, RefusesTheSharedStreamArchive) {
  const std::string bytes = morva::testing::read_file(
      morva::testing::fixture("core/formats/container", "overlapping_members.xlsx"));
  EXPECT_MORVA_ERROR(ZipReader reader(source_of(bytes)), ErrorCode::FILE_CORRUPT, "bad_zip",
                     NO_PART);
}

// Every committed archive fixture, from other programs or made by hand with
// odd declared sizes, still has a readable directory.
TEST(ZipReaderOverlap, CommittedArchivesStillOpen) {
  const char* const sheets = "core/formats/sheets";
  const char* const xlsx = "core/formats/sheets/xlsx";
  const std::pair<const char*, const char*> fixtures[] = {
      {"core/formats/office", "plain.xlsx"},
      {sheets, "open/book.xlsx"},
      {sheets, "open/macro.xlsm"},
      {sheets, "open/macro_ct.xlsx"},
      {sheets, "open/no_types.xlsx"},
      {sheets, "open/strict.xlsx"},
      {sheets, "open/upper.zip"},
      {sheets, "open/word.docx"},
      {sheets, "other_programs/libreoffice.xlsx"},
      {sheets, "other_programs/xlsxwriter.xlsx"},
      {xlsx, "structure.xlsx"},
      {xlsx, "limits/compressed_zero.zip"},
      {xlsx, "limits/ratio_1000_at_64mib.zip"},
      {xlsx, "limits/ratio_250_1gib.zip"},
      {xlsx, "limits/ratio_251.zip"},
      {xlsx, "limits/read_exact.zip"},
      {xlsx, "limits/read_plus_1.zip"},
      {xlsx, "limits/total_4gib.zip"},
      {xlsx, "limits/total_4gib_plus_1.zip"},
      {xlsx, "rels/targets.zip"},
      {xlsx, "xml/billion_laughs.zip"},
      {xlsx, "xml/doctype_at_2039.zip"},
      {xlsx, "xml/doctype_at_2040.zip"},
      {xlsx, "zip/damaged.zip"},
      {xlsx, "zip/duplicates.zip"},
      {xlsx, "zip/names.zip"},
      {xlsx, "zip/prefixed.zip"},
      {xlsx, "zip/zip64.zip"},
  };
  for (const auto& [folder, name] : fixtures) {
    SCOPED_TRACE(name);
    const std::string bytes = morva::testing::read_file(morva::testing::fixture(folder, name));
    std::optional<ZipReader> reader;
    EXPECT_NO_THROW(reader.emplace(source_of(bytes)));
    if (reader) {
      EXPECT_FALSE(reader->entries().empty());
    }
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::container

/*
 * Pins how a spreadsheet's kind is told from its bytes, both for files on disk and for in-memory
 * sources. The first tests run the whole of detect() and expect either a kind, UNKNOWN for input
 * that fits none, or an error for a damaged legacy workbook. The later ones take its parts alone:
 * the walk over legacy records, the text heuristic, the comparison of a file name with a kind, and
 * the text form of the kinds. Two small builders make record streams, so the limits of the walk
 * can be hit exactly.
 */
#include "morva/core/formats/sheets/detect.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morva/base/bytes.hpp"
#include "tests/core/formats/sheets/open_fixtures.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets {
namespace MORVA_TEST_FILE {

using ::morva::testing::office_fixture;
using ::morva::testing::open_fixture;

// Builds a record as a little-endian type, a little-endian body length and a zeroed body:
// record(0x0809, 2) gives the six bytes 09 08 02 00 00 00. The sum 4 + length is computed as int,
// so even a length of 65535 does not wrap.
std::vector<std::uint8_t> record(std::uint16_t type, std::uint16_t length) {
  std::vector<std::uint8_t> out;
  base::append_le16(out, type);
  base::append_le16(out, length);
  out.resize(4 + length, 0);
  return out;
}

// Each record takes six bytes here, so 65 of them fill only 390 bytes.
std::vector<std::uint8_t> stream_of(const std::vector<std::uint16_t>& types) {
  std::vector<std::uint8_t> out;
  for (std::uint16_t t : types) {
    auto r = record(t, 2);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

TEST(DetectTest, KindsOfFixtures) {
  struct Case {
    std::string path;
    SheetKind kind;
  };
  // Content decides, not the name: macro_ct.xlsx is expected as XLSM, and word.docx, though an
  // Office file, is UNKNOWN because it is not a sheet.
  const Case cases[] = {
      {open_fixture("book.xlsx"), SheetKind::XLSX},
      {open_fixture("macro.xlsm"), SheetKind::XLSM},
      {open_fixture("macro_ct.xlsx"), SheetKind::XLSM},
      {open_fixture("strict.xlsx"), SheetKind::STRICT_OOXML},
      {open_fixture("no_types.xlsx"), SheetKind::XLSX},
      {open_fixture("upper.zip"), SheetKind::UNKNOWN},
      {open_fixture("word.docx"), SheetKind::UNKNOWN},
      {open_fixture("truncated.xlsx"), SheetKind::UNKNOWN},
      {open_fixture("picture.png"), SheetKind::UNKNOWN},
      {open_fixture("ole_garbage.bin"), SheetKind::UNKNOWN},
      {open_fixture("no_workbook.cfb"), SheetKind::UNKNOWN},
      {open_fixture("clients.csv"), SheetKind::CSV},
      {open_fixture("enc_macro.xlsx"), SheetKind::ENCRYPTED_OOXML},
      {office_fixture("plain.xls"), SheetKind::XLS},
      {office_fixture("rc4.xls"), SheetKind::ENCRYPTED_XLS},
      {office_fixture("rc4_cryptoapi.xls"), SheetKind::ENCRYPTED_XLS},
      {office_fixture("rc4.decrypted.xls"), SheetKind::XLS},
      {office_fixture("standard_aes128.xlsx"), SheetKind::ENCRYPTED_OOXML},
  };
  // The explicit path picks the overload for files on disk; the tests below hand over open sources
  // instead.
  for (const Case& c : cases) EXPECT_EQ(detect(std::filesystem::path(c.path)), c.kind) << c.path;
}

TEST(DetectTest, MemorySourcesReadTheSame) {
  auto empty = std::make_shared<io::MemorySource>(std::string());
  EXPECT_EQ(detect(empty), SheetKind::UNKNOWN);
  auto text = std::make_shared<io::MemorySource>(std::string("a,b\n1,2\n"));
  EXPECT_EQ(detect(text), SheetKind::CSV);
  // A compound-file signature is judged only as a compound file.
  auto ole = std::make_shared<io::MemorySource>(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) +
                                                std::string(600, 'a'));
  // Only two of the 608 bytes are control characters, so the text heuristic alone could accept
  // this input; the expected UNKNOWN shows that a failed compound file does not fall back to CSV.
  EXPECT_EQ(detect(ole), SheetKind::UNKNOWN);
}

// A compound file with a loop in the "Workbook" sector chain is a damaged
// legacy workbook: its error passes through detection, from disk and from
// memory alike, instead of reading as an unknown kind.
TEST(DetectTest, BrokenWorkbookChainIsADamagedFile) {
  const std::string path = open_fixture("damaged_workbook_chain.xls");
  EXPECT_MORVA_ERROR(detect(std::filesystem::path(path)), ErrorCode::FILE_CORRUPT, "bad_cfb");
  EXPECT_MORVA_ERROR(detect(io::FileSource::open(path)), ErrorCode::FILE_CORRUPT, "bad_cfb");
}

TEST(DetectTest, FilePassWalk) {
  // 63 fillers put the 0x002F record in 64th place, the last one the walk looks at. One more
  // filler in front makes it the 65th, and it is no longer found.
  std::vector<std::uint16_t> types(63, 0x0809);
  types.push_back(0x002F);  // 64th record
  EXPECT_TRUE(detail::has_filepass(stream_of(types)));
  types.insert(types.begin(), 0x0809);  // now the 65th
  EXPECT_FALSE(detail::has_filepass(stream_of(types)));
  // A 0x0085 record ends the search: 0x002F counts before it but not after it.
  EXPECT_FALSE(detail::has_filepass(stream_of({0x0809, 0x0085, 0x002F})));
  EXPECT_TRUE(detail::has_filepass(stream_of({0x0809, 0x002F, 0x0085})));
  // Three bytes cannot hold the four-byte header, so the matching type in the first two is not
  // enough.
  EXPECT_FALSE(detail::has_filepass(std::vector<std::uint8_t>{0x2F, 0x00, 0x00}));
  // A header that would reach past the bytes read ends the walk.
  auto big = record(0x0809, 5000);
  // The full record has 5004 bytes, so the cut leaves a header that announces 908 bytes more than
  // are present.
  big.resize(4096);
  EXPECT_FALSE(detail::has_filepass(big));
}

TEST(DetectTest, LooksLikeText) {
  // Puts a single control byte among n bytes; n must be at least 1. The share of text must exceed
  // 0.95: 19 of 20 is exactly 0.95 and fails, while 20 of 21 is about 0.952 and passes.
  auto with_control = [](std::size_t n) {
    std::string s(n, 'a');
    s[n / 2] = '\x01';
    return s;
  };
  EXPECT_FALSE(detail::looks_like_text(""));
  EXPECT_FALSE(detail::looks_like_text(with_control(20)));  // exactly 0.95
  EXPECT_TRUE(detail::looks_like_text(with_control(21)));
  EXPECT_TRUE(detail::looks_like_text("\xEF\xBB\xBF\x00\x00"));
  // The literal is split because \xFE followed directly by "a" would be read as one longer hex
  // escape. The explicit length 6 keeps the zero bytes.
  EXPECT_TRUE(
      detail::looks_like_text(std::string("\xFF\xFE"
                                          "a\0b\0",
                                          6)));
  EXPECT_TRUE(detail::looks_like_text(std::string("\xFE\xFF\0a\0b", 6)));
  EXPECT_FALSE(detail::looks_like_text(std::string("a\0b\0", 4)));  // UTF-16 without a mark
  // A lone \xE9 is not valid UTF-8, yet it passes beside a valid UTF-8 pair: high bytes count as
  // text, as do CR, LF and tab.
  EXPECT_TRUE(detail::looks_like_text("caf\xE9;cr\xC3\xA8me\r\n\t"));
  // A zero byte beyond the sample does not count.
  std::string long_text(SNIFF_BYTES, 'a');
  long_text.push_back('\0');
  EXPECT_TRUE(detail::looks_like_text(long_text));
  // 409 control bytes in a full sample pass; 410 do not.
  std::string sample(SNIFF_BYTES, 'a');
  // With the 0.95 rule, passing at 409 and failing at 410 holds only for a sample of 8181 to 8200
  // bytes, so a change of SNIFF_BYTES beyond that needs new counts here.
  for (std::size_t i = 0; i < 409; ++i) sample[i] = '\x02';
  EXPECT_TRUE(detail::looks_like_text(sample));
  sample[409] = '\x02';
  EXPECT_FALSE(detail::looks_like_text(sample));
}

TEST(DetectTest, ExtensionMatches) {
  struct Case {
    SheetKind kind;
    const char* name;
    bool fits;
  };
  // Case is ignored and only the part after the last dot counts, so "archive.tar.xlsx" fits XLSX
  // and "data." fits nothing. A kind may take several extensions, as CSV does.
  const Case cases[] = {
      {SheetKind::XLSX, "REPORT.XLSX", true},
      {SheetKind::XLSX, "report", false},
      {SheetKind::XLSX, "archive.tar.xlsx", true},
      {SheetKind::XLSX, "data.", false},
      {SheetKind::XLSX, ".xlsx", true},
      {SheetKind::XLSX, "Book.xls", false},
      {SheetKind::XLSM, "a.xlsm", true},
      {SheetKind::XLS, "a.XLS", true},
      {SheetKind::CSV, "a.txt", true},
      {SheetKind::CSV, "a.tsv", true},
      {SheetKind::CSV, "a.csv", true},
      {SheetKind::CSV, "a.xlsx", false},
      {SheetKind::ENCRYPTED_OOXML, "a.xlsx", true},
      {SheetKind::ENCRYPTED_OOXML, "a.xlsm", true},
      {SheetKind::ENCRYPTED_OOXML, "a.xls", false},
      {SheetKind::ENCRYPTED_XLS, "a.xls", true},
      {SheetKind::STRICT_OOXML, "a.xlsx", false},
      {SheetKind::UNKNOWN, "a.csv", false},
  };
  for (const Case& c : cases) EXPECT_EQ(extension_matches(c.kind, c.name), c.fits) << c.name;
}

TEST(DetectTest, KindText) {
  // The list is written out by hand, so a new kind is covered only once it is added here.
  for (SheetKind k : {SheetKind::XLSX, SheetKind::XLSM, SheetKind::XLS, SheetKind::CSV,
                      SheetKind::ENCRYPTED_OOXML, SheetKind::ENCRYPTED_XLS, SheetKind::STRICT_OOXML,
                      SheetKind::UNKNOWN}) {
    EXPECT_EQ(sheet_kind_from_string(to_string(k)), k);
  }
  EXPECT_EQ(to_string(SheetKind::ENCRYPTED_OOXML), "encrypted_ooxml");
  // Parsing is case-sensitive, and unknown text is an error rather than SheetKind::UNKNOWN.
  EXPECT_MORVA_ERROR(sheet_kind_from_string("XLSX"), ErrorCode::INTERNAL, "bad_enum_text");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets

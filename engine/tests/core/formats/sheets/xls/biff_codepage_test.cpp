// Byte strings of Excel 95 workbooks decoded by the page their CODEPAGE record
// names: engine tables, ICU's converters for every other page, and a clear
// refusal where nothing decodes the bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "morva/core/formats/sheets/xls/biff_records.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets::xls {
namespace MORVA_TEST_FILE {

std::string decode(std::uint16_t codepage, const std::vector<std::uint8_t>& bytes) {
  std::string out;
  BiffCodepage(codepage).append(bytes, out);
  return out;
}

TEST(BiffCodepage, DecodesThePageTheWorkbookNames) {
  struct Case {
    std::uint16_t codepage;
    std::vector<std::uint8_t> bytes;
    const char* text;
  };
  const Case cases[] = {
      {.codepage = 932, .bytes = {0x8A, 0xBF, 0x8E, 0x9A, 0x41}, .text = "漢字A"},
      {.codepage = 932, .bytes = {0xB6, 0xC0}, .text = "ｶﾀ"},  // half-width katakana
      {.codepage = 936, .bytes = {0xD6, 0xD0, 0xCE, 0xC4}, .text = "中文"},
      {.codepage = 949, .bytes = {0xC7, 0xD1, 0xB1, 0xDB}, .text = "한글"},
      {.codepage = 950, .bytes = {0xA4, 0xA4, 0xA4, 0xE5}, .text = "中文"},
      // Single-byte pages without an engine table used to read as cp1252.
      {.codepage = 1253, .bytes = {0xE1, 0xE2}, .text = "αβ"},
      {.codepage = 866, .bytes = {0x8F, 0xE0}, .text = "Пр"},
      // Pages with an engine table, and Excel's own names for them.
      {.codepage = 1252, .bytes = {0xE9, 0x80}, .text = "é€"},
      {.codepage = 32769, .bytes = {0xE9}, .text = "é"},
      {.codepage = 1251, .bytes = {0xC0}, .text = "А"},
      {.codepage = 32768, .bytes = {0x8E}, .text = "é"},
      {.codepage = 1252, .bytes = {0x81}, .text = "\xEF\xBF\xBD"},  // undefined in the table
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codepage);
    EXPECT_EQ(decode(c.codepage, c.bytes), c.text);
  }
}

TEST(BiffCodepage, RefusesWhatNothingDecodes) {
  struct Case {
    std::uint16_t codepage;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {.codepage = 1361, .bytes = {0x41}},       // Johab: no converter here
      {.codepage = 10001, .bytes = {0x41}},      // Mac Japanese: no converter here
      {.codepage = 932, .bytes = {0x41, 0x81}},  // a lead byte without its trail byte
      {.codepage = 936, .bytes = {0x81, 0x20}},  // a lead byte with a bad trail byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codepage);
    EXPECT_MORVA_ERROR(decode(c.codepage, c.bytes), ErrorCode::FILE_CORRUPT, "bad_xls");
  }
  // A BIFF8 workbook names UTF-16; the page is only refused when a byte
  // string must be read.
  EXPECT_NO_THROW(BiffCodepage(1200));
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xls

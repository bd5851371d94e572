#include "morva/core/formats/sheets/csv/reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#include "csv_test_util.hpp"
#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "tests/support/files.hpp"

namespace morva::core::formats::sheets::csv {
namespace {

using morva::testing::ScratchDir;
using Rows = std::vector<std::vector<std::string>>;

Rows read_rows(const std::filesystem::path& p, const std::string& encoding, bool bom, char delim,
               std::size_t chunk) {
  CsvScanner scanner(p, encoding, bom, delim, '"', true, chunk);
  Rows rows;
  while (scanner.next()) rows.push_back(scanner.fields());
  return rows;
}

struct RowCase {
  const char* name;
  std::string bytes;
  const char* encoding;
  bool bom;
  char delimiter;
  Rows expected;
};

// The reading rules, each checked at several read sizes so that line ends,
// quotes and multi-byte characters cut by a read boundary are covered.
TEST(CsvRows, ReadingRulesAtEveryChunkSize) {
  const RowCase cases[] = {
      {"empty file", "", "utf-8", false, ',', {}},
      {"only a mark", "\xEF\xBB\xBF", "utf-8", true, ',', {}},
      {"two lines", "a;b\n1;2\n", "utf-8", false, ';', {{"a", "b"}, {"1", "2"}}},
      {"no final line end", "a;b\n1;2", "utf-8", false, ';', {{"a", "b"}, {"1", "2"}}},
      {"empty line", "a\n\nb\n", "utf-8", false, ',', {{"a"}, {}, {"b"}}},
      {"CR CR LF", "a\r\r\nb", "utf-8", false, ',', {{"a"}, {}, {"b"}}},
      {"spaces only", "a\n   \nb", "utf-8", false, ',', {{"a"}, {"   "}, {"b"}}},
      {"trailing delimiter", "a,\n", "utf-8", false, ',', {{"a", ""}}},
      {"quoted line breaks kept",
       "\"x\r\ny\rz\ny\",2\r\n",
       "utf-8",
       false,
       ',',
       {{"x\r\ny\rz\ny", "2"}}},
      {"doubled quote", "\"a\"\"b\",c", "utf-8", false, ',', {{"a\"b", "c"}}},
      {"text after closing quote", "\"ab\"cd,e", "utf-8", false, ',', {{"abcd", "e"}}},
      {"space then quote is unquoted", " \"a\",b", "utf-8", false, ',', {{" \"a\"", "b"}}},
      {"quote inside unquoted field", "a\"b\"c,d", "utf-8", false, ',', {{"a\"b\"c", "d"}}},
      {"two quotes alone", "\"\"\n", "utf-8", false, ',', {{""}}},
      {"open quote takes the rest", "a,\"b\nc\nd", "utf-8", false, ',', {{"a", "b\nc\nd"}}},
      {"open quote at the very end", "a,\"", "utf-8", false, ',', {{"a", ""}}},
      {"lone CR line ends", "a,b\rc,d\r", "utf-8", false, ',', {{"a", "b"}, {"c", "d"}}},
      {"mark is not text",
       "\xEF\xBB\xBF"
       "a,b",
       "utf-8",
       true,
       ',',
       {{"a", "b"}}},
      {"inner U+FEFF stays",
       "a,\xEF\xBB\xBF"
       "b",
       "utf-8",
       true,
       ',',
       {{"a",
         "\xEF\xBB\xBF"
         "b"}}},
      {"mark read without the flag stays",
       "\xEF\xBB\xBF"
       "a",
       "utf-8",
       false,
       ',',
       {{"\xEF\xBB\xBF"
         "a"}}},
      {"utf-16 big-endian",
       std::string("\xFE\xFF\0a\0;\0b\0\n", 10),
       "utf-16",
       true,
       ';',
       {{"a", "b"}}},
      {"utf-16 without a mark",
       std::string("a\0,\0\xE9\0", 6),
       "utf_16",
       false,
       ',',
       {{"a", "\xC3\xA9"}}},
      {"latin_1 accepts 0x81", "a\x81", "latin_1", false, ',', {{"a\xC2\x81"}}},
      {"multi-byte text",
       "\xC3\xA9t\xC3\xA9,\xE2\x82\xAC\xF0\x9F\x98\x80\n",
       "utf-8",
       false,
       ',',
       {{"\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC\xF0\x9F\x98\x80"}}},
      {"tab delimiter", "a\tb,c\n", "cp1252", false, '\t', {{"a", "b,c"}}},
      {"NUL is text",
       std::string("a\0b,c", 5),
       "utf-8",
       false,
       ',',
       {{std::string("a\0b", 3), "c"}}},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    auto p = dir.write("rows.csv", c.bytes);
    for (std::size_t chunk : {std::size_t(1), std::size_t(2), std::size_t(7), std::size_t(64),
                              std::size_t(4096), READ_CHUNK}) {
      EXPECT_EQ(read_rows(p, c.encoding, c.bom, c.delimiter, chunk), c.expected)
          << c.name << " chunk " << chunk;
    }
  }
}

TEST(CsvRows, RawTextOfRecordsConcatenatesToTheDecodedFile) {
  ScratchDir dir;
  const std::string text = "h1,h2\r\n\"multi\r\nline\",x\n\n\"open \"\"q\"\"\" ,\rlast";
  auto p = dir.write("raw.csv", text);
  for (std::size_t chunk : {std::size_t(1), std::size_t(3), std::size_t(4096)}) {
    CsvScanner scanner(p, "utf-8", false, ',', '"', true, chunk);
    std::string joined;
    std::vector<std::string> raws;
    while (scanner.next()) {
      raws.emplace_back(scanner.raw());
      joined += scanner.raw();
    }
    EXPECT_EQ(joined, text);
    ASSERT_EQ(raws.size(), 5u);
    EXPECT_EQ(raws[1], "\"multi\r\nline\",x\n");
    EXPECT_EQ(raws[2], "\n");
    EXPECT_EQ(raws[4], "last");
  }
}

struct FailureCase {
  const char* name;
  std::string bytes;
  const char* encoding;
  const char* reason;
};

TEST(CsvRows, FailuresCarryTheirReason) {
  const FailureCase cases[] = {
      {"cp1252 undefined byte", "a,b\nc,\x81\n", "cp1252", "bad_encoding"},
      {"cp1250 undefined byte", "\x98", "cp1250", "bad_encoding"},
      {"cp1251 undefined byte", "x\x98", "cp1251", "bad_encoding"},
      {"invalid utf-8", "a,\xC0\xAF", "utf-8", "bad_encoding"},
      {"utf-8 cut at the end", "a,\xE2\x82", "utf-8", "bad_encoding"},
      {"odd utf-16 byte",
       std::string("\xFF\xFE"
                   "a\0b",
                   5),
       "utf-16", "bad_encoding"},
      {"field over the limit", std::string(FIELD_SIZE_LIMIT + 1, 'x'), "utf-8", "bad_csv"},
      {"open quote over the limit", "\"" + std::string(FIELD_SIZE_LIMIT + 1, '\n'), "utf-8",
       "bad_csv"},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    auto p = dir.write("bad.csv", c.bytes);
    try {
      read_rows(p, c.encoding, false, ',', 4096);
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const MorvaError& e) {
      EXPECT_EQ(e.code(), ErrorCode::FILE_CORRUPT) << c.name;
      EXPECT_EQ(testing::reason_of(e), c.reason) << c.name;
    }
  }
}

TEST(CsvRows, FieldLimitCountsCharactersAndDoubledQuotesOnce) {
  ScratchDir dir;
  // Exactly at the limit: accepted, also when made of two-byte characters or
  // doubled quotes.
  std::string wide;
  for (std::size_t i = 0; i < FIELD_SIZE_LIMIT; ++i) wide += "\xC3\xA9";
  std::string quotes = "\"";
  for (std::size_t i = 0; i < FIELD_SIZE_LIMIT; ++i) quotes += "\"\"";
  quotes += "\"";
  for (const std::string& bytes : {std::string(FIELD_SIZE_LIMIT, 'x'), wide, quotes}) {
    auto rows = read_rows(dir.write("limit.csv", bytes), "utf-8", false, ',', READ_CHUNK);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(base::cp_length(rows[0][0]), FIELD_SIZE_LIMIT);
  }
}

TEST(CsvRows, MissingFileIsASystemErrorOnFirstRead) {
  CsvRowReader rows = iter_rows("/nonexistent/dir/file.csv", "utf-8", false, ',');
  EXPECT_THROW(rows.next(), std::system_error);
}

TEST(CsvRows, HugeRecordIsRefused) {
  ScratchDir dir;
  // Many short fields: no field breaks the limit, the record does.
  std::string line(RECORD_FIELD_LIMIT + 1, ',');
  auto p = dir.write("wide.csv", line);
  try {
    read_rows(p, "utf-8", false, ',', READ_CHUNK);
    ADD_FAILURE() << "no failure";
  } catch (const MorvaError& e) {
    EXPECT_EQ(testing::reason_of(e), "bad_csv");
  }
}

}  // namespace
}  // namespace morva::core::formats::sheets::csv

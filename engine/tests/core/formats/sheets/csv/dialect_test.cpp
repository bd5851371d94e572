/*
 * Checks how the dialect of a delimited text is found, from whole files down to the single
 * helpers. detect_dialect picks encoding, delimiter, decimal mark and date order from a sample at
 * the start, then reads on through the whole text for the shape and for errors further down. The
 * large tables compare every field of the result, once through a path and once from memory. Later
 * tests fix the edges of the sample, where a character or a line may be cut, and the patterns that
 * decide how values vote.
 */
#include "morva/core/formats/sheets/csv/dialect.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/csv/reader.hpp"
#include "tests/support/files.hpp"
#include "tests/support/io_faults.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets::csv {
namespace MORVA_TEST_FILE {

using morva::testing::ScratchDir;

// Input bytes and the full dialect expected for them. The tables fill it by position, so a new
// field must go into each row at the same place. Where the input is a stored fixture, name is its
// file name and bytes stays empty.
struct DialectCase {
  const char* name;
  std::string bytes;
  const char* encoding;
  bool bom;
  char delimiter;
  const char* terminator;
  const char* decimal;
  std::optional<std::string> date_order;
  std::vector<std::int64_t> ambiguous;
  std::int64_t rows, cols, ragged;
};

// Compares field by field, so a failure shows the case name and the one field that differs. The
// quote character has no field in the table because it is expected to be a double quote in each
// case.
void expect_dialect(const CsvDialect& d, const DialectCase& c) {
  EXPECT_EQ(d.encoding, c.encoding) << c.name;
  EXPECT_EQ(d.bom, c.bom) << c.name;
  EXPECT_EQ(d.delimiter, c.delimiter) << c.name;
  EXPECT_EQ(d.quotechar, '"') << c.name;
  EXPECT_EQ(d.line_terminator, c.terminator) << c.name;
  EXPECT_EQ(d.decimal, c.decimal) << c.name;
  EXPECT_EQ(d.date_order, c.date_order) << c.name;
  EXPECT_EQ(d.ambiguous_date_columns, c.ambiguous) << c.name;
  EXPECT_EQ(d.rows, c.rows) << c.name;
  EXPECT_EQ(d.cols, c.cols) << c.name;
  EXPECT_EQ(d.ragged_rows, c.ragged) << c.name;
}

const std::optional<std::string> kNone;
const std::optional<std::string> kDMY = "DMY";
const std::optional<std::string> kMDY = "MDY";

TEST(CsvDialect, DetectionTable) {
  // Delimiters are ranked by the share of lines that agree on a field count, then by the number of
  // fields, and ";" beats "," in a full tie. Without votes from numbers, ";" implies a decimal
  // comma and the others a point. The first record counts as a header and casts no votes. Date
  // columns are numbered from 1: 13/05 votes for DMY and 05/13 for MDY, while 05/06 or a column
  // with both votes is ambiguous. In the ragged case cols is the widest row, 4, yet only the rows
  // with 2 and 4 fields are ragged.
  const DialectCase cases[] = {
      {"only a utf-8 mark", "\xEF\xBB\xBF", "utf-8", true, ',', "\n", ".", kNone, {}, 0, 0, 0},
      {"equal shares, more fields wins",
       "a;1,5;b\nc;2,5;d\n",
       "utf-8",
       false,
       ';',
       "\n",
       ",",
       kNone,
       {},
       2,
       3,
       0},
      {"scattered commas lose on share",
       "a;1,5;b\nc;2,5,5;d\ne;1;f\n",
       "utf-8",
       false,
       ';',
       "\n",
       ",",
       kNone,
       {},
       3,
       3,
       0},
      {"single column", "a\nb\nc\n", "utf-8", false, ',', "\n", ".", kNone, {}, 3, 1, 0},
      {"3 under ; vs 4 under , gives ,",
       "a;b;c,d,e,f\ng;h;i,j,k,l\n",
       "utf-8",
       false,
       ',',
       "\n",
       ".",
       kNone,
       {},
       2,
       4,
       0},
      {"full tie gives ;", "a;b,c\nd;e,f\n", "utf-8", false, ';', "\n", ",", kNone, {}, 2, 2, 0},
      {"tab", "a\tb\n1.5\t2\n", "utf-8", false, '\t', "\n", ".", kNone, {}, 2, 2, 0},
      {"empty line at the end is a ragged record",
       "a,b\n1,2\n\n",
       "utf-8",
       false,
       ',',
       "\n",
       ".",
       kNone,
       {},
       3,
       2,
       1},
      {"decimal comma values",
       "x;y\n1,234;1.234,56\n",
       "utf-8",
       false,
       ';',
       "\n",
       ",",
       kNone,
       {},
       2,
       2,
       0},
      {"decimal point values",
       "x,y\n1.234,\"1,234.56\"\n",
       "utf-8",
       false,
       ',',
       "\n",
       ".",
       kNone,
       {},
       2,
       2,
       0},
      {"values that count for neither",
       "x|y|z|w\n+1,5|1 234,5|1,5 \xE2\x82\xAC|12.05.2020\n",
       "utf-8",
       false,
       '|',
       "\n",
       ".",
       kNone,
       {4},
       2,
       4,
       0},
      {"no numbers under ; gives ,",
       "x;y\na;b\n",
       "utf-8",
       false,
       ';',
       "\n",
       ",",
       kNone,
       {},
       2,
       2,
       0},
      {"DMY and MDY votes",
       "a,b,c,d\n13/05/2020,05/13/20,05/06/2020,31/13/2020\n",
       "utf-8",
       false,
       ',',
       "\n",
       ".",
       kDMY,
       {3, 4},
       2,
       4,
       0},
      {"date shapes",
       "a,b,c,d\n1-2-2020,01.02/20,1/2/202,2020-01-02\n",
       "utf-8",
       false,
       ',',
       "\n",
       ".",
       kNone,
       {1, 2},
       2,
       4,
       0},
      {"conflicting votes make a column ambiguous",
       "a,b\n13/01/2020,13/01/2020\n01/13/2020,14/01/2020\n",
       "utf-8",
       false,
       ',',
       "\n",
       ".",
       kDMY,
       {1},
       3,
       2,
       0},
      {"two DMY columns beat one MDY",
       "a,b,c\n01/13/2020,13/01/2020,14/02/2020\n",
       "utf-8",
       false,
       ',',
       "\n",
       ".",
       kDMY,
       {},
       2,
       3,
       0},
      {"one each: first vote wins",
       "a,b\n01/02/2020,13/01/2020\n01/13/2020,01/01/2020\n",
       "utf-8",
       false,
       ',',
       "\n",
       ".",
       kDMY,
       {},
       3,
       2,
       0},
      {"header is never analysed",
       "1,5;13/01/2020\n",
       "utf-8",
       false,
       ';',
       "\n",
       ",",
       kNone,
       {},
       1,
       2,
       0},
      // The zero byte after the last LF starts a record of its own.
      {"utf-16 without mark, ascii only",
       std::string("a\0,\0b\0\n\0", 8),
       "utf-8",
       false,
       ',',
       "\n",
       ".",
       kNone,
       {},
       2,
       2,
       1},
      {"lone CR terminator", "a,b\r1,2\r", "utf-8", false, ',', "\r", ".", kNone, {}, 2, 2, 0},
      {"one CR LF decides",
       "a,b\n1,2\r\n3,4\n",
       "utf-8",
       false,
       ',',
       "\r\n",
       ".",
       kNone,
       {},
       3,
       2,
       0},
      {"utf-16 mark",
       std::string("\xFF\xFE"
                   "a\0;\0b\0\r\0\n\0",
                   12),
       "utf-16",
       true,
       ';',
       "\r\n",
       ",",
       kNone,
       {},
       1,
       2,
       0},
      {"ragged rows",
       "a,b,c\n1,2\n1,2,3\n1,2,3,4\n",
       "utf-8",
       false,
       ',',
       "\n",
       ".",
       kNone,
       {},
       4,
       4,
       2},
      {"strip before matching",
       "a;b\n 1,5 ;\xC2\xA0"
       "13/01/2020\xE3\x80\x80\n",
       "utf-8",
       false,
       ';',
       "\n",
       ",",
       kDMY,
       {},
       2,
       2,
       0},
      {"any-script digits",
       "a,b\n\xD9\xA1\xD9\xA3/01/2020,1\n",
       "utf-8",
       false,
       ',',
       "\n",
       ".",
       kDMY,
       {},
       2,
       2,
       0},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    auto p = dir.write("d.csv", c.bytes);
    expect_dialect(detect_dialect(p), c);
    // The same bytes from memory must give the same dialect as the file, so no result may depend
    // on the kind of source.
    expect_dialect(detect_dialect(io::MemorySource(c.bytes)), c);
  }
}

// Files in the forms other programs write them (see fixtures/make_csv_fixtures.py).
TEST(CsvDialect, FilesFromOtherPrograms) {
  // Only the expected fields matter here, as the bytes come from the fixture named in the first
  // column.
  const DialectCase cases[] = {
      {"python_excel.csv", "", "utf-8", false, ',', "\r\n", ".", kMDY, {}, 4, 5, 0},
      {"python_semicolon_de.csv", "", "utf-8", true, ';', "\r\n", ",", kDMY, {}, 4, 4, 0},
      {"excel_fr_cp1252.csv", "", "latin_1", false, ';', "\r\n", ",", kDMY, {}, 4, 4, 0},
      {"excel_unicode_text.txt", "", "utf-16", true, '\t', "\r\n", ".", kNone, {}, 3, 3, 0},
      {"libreoffice_pipe.csv", "", "utf-8", false, '|', "\n", ".", kNone, {}, 4, 3, 0},
  };
  for (const auto& c : cases) {
    auto p = morva::testing::fixture("core/formats/sheets", c.name);
    expect_dialect(detect_dialect(p), c);
  }
}

TEST(CsvDialect, Failures) {
  ScratchDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  // The text before the bad byte is plain ASCII and longer than the sample, so UTF-8 is already
  // chosen when the byte turns up. It must then be an error: the encoding is not picked again at
  // that point.
  std::string late_bad;
  while (late_bad.size() < SAMPLE_BYTES + 10) late_bad += "abc,def\n";
  late_bad += "\xFF\n";
  // The last case opens a quote that never closes, so the whole rest of the text is one field, and
  // that field passes the limit by at least five characters.
  const Case cases[] = {
      {"empty", "", "empty_file"},
      {"invalid utf-8 after the first MiB", late_bad, "bad_encoding"},
      // A field over the limit inside the sample is refused like anywhere else.
      {"field over the limit in the sample", "a,b\n\"" + std::string(FIELD_SIZE_LIMIT + 5, 'x'),
       "bad_csv"},
  };
  for (const auto& c : cases) {
    EXPECT_MORVA_ERROR(detect_dialect(dir.write("f.csv", c.bytes)), ErrorCode::FILE_CORRUPT,
                       c.reason)
        << c.name;
  }
  // A missing file has an error code of its own and carries no reason, unlike the corrupt ones
  // above.
  EXPECT_MORVA_ERROR(detect_dialect(dir.path("missing.csv")), ErrorCode::FILE_NOT_FOUND, "");
}

TEST(CsvDialect, ReadFailureIsAnErrorInTheHeadAndInTheShapePass) {
  // At bytes 0 and 10 the head's read fails; from SAMPLE_BYTES on the head
  // is read whole and the shape pass, which reads on, fails.
  std::string text;
  while (text.size() < SAMPLE_BYTES + 100) text += "abc;def\n";
  // Offset SAMPLE_BYTES is the first byte that the head does not contain, so it separates the two
  // passes exactly.
  for (std::uint64_t fail_at : {std::uint64_t(0), std::uint64_t(10), std::uint64_t(SAMPLE_BYTES),
                                std::uint64_t(SAMPLE_BYTES + 50)}) {
    EXPECT_MORVA_ERROR(detect_dialect(morva::testing::FailAtByteRandomSource(text, fail_at)),
                       ErrorCode::FILE_CORRUPT, "read_failed")
        << fail_at;
  }
  // With the fault placed at the very end each byte can be read, which shows that the errors above
  // come from the fault and not from the text.
  EXPECT_EQ(detect_dialect(morva::testing::FailAtByteRandomSource(text, text.size())).delimiter,
            ';');
}

TEST(CsvDialect, CodecOfAnEncodingName) {
  // The mark changes the codec only for UTF-8, where the -sig form skips it; for cp1252 the flag
  // has no effect. An unknown name is an INTERNAL error, since these names come from the program
  // and not from the file.
  EXPECT_EQ(codec_for("utf-8", true).name(), "utf-8-sig");
  EXPECT_EQ(codec_for("utf-8", false).name(), "utf-8");
  EXPECT_EQ(codec_for("cp1252", true).name(), "cp1252");
  EXPECT_MORVA_ERROR(codec_for("ebcdic", false), ErrorCode::INTERNAL, "csv_encoding");
}

TEST(CsvDialect, EncodingOfTheHead) {
  struct Case {
    std::string head;
    const char* encoding;
    bool bom;
  };
  // Together with the next byte this makes a head of exactly SAMPLE_BYTES, ending in the first
  // half of a two-byte character.
  std::string split_at_limit(SAMPLE_BYTES - 1, 'a');
  split_at_limit += "\xC3";  // an é cut by the limit, no LF after the first byte
  // Marks are looked for first, and either byte order gives "utf-16". Without one, the head is
  // tested as UTF-8 up to its last LF, and cp1252 is the fallback. An LF at position 0 leaves
  // nothing before it to test, so it does not count as a cut point.
  const Case cases[] = {
      {"\xEF\xBB\xBF"
       "a",
       "utf-8", true},
      {"\xFF\xFE"
       "a",
       "utf-16", true},
      {"\xFE\xFF"
       "a",
       "utf-16", true},
      {"plain", "utf-8", false},
      // The part after the last LF is not tested: a cut character there is fine.
      {"caf\xC3\xA9\nab\xC3", "utf-8", false},
      // An LF only at the very start: the whole head is tested.
      {"\nab\xC3", "cp1252", false},
      {split_at_limit, "cp1252", false},
  };
  for (const auto& c : cases) {
    auto [encoding, bom] = detect_encoding(c.head);
    // The printed head is shortened, as one case is as long as the whole sample.
    EXPECT_EQ(encoding, c.encoding) << c.head.substr(0, 20);
    EXPECT_EQ(bom, c.bom);
  }
}

TEST(CsvDialect, SampleLinesDropAnUnfinishedLastLine) {
  // The flag says that the head may have been cut, so a last line without a line end is dropped,
  // unless it is the only line there is.
  EXPECT_EQ(sample_lines("a\nb", true), (std::vector<std::string_view>{"a"}));
  EXPECT_EQ(sample_lines("a\nb", false), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(sample_lines("a\nb\n", true), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(sample_lines("ab", true), (std::vector<std::string_view>{"ab"}));
  // Besides LF and CR LF, the separators that Python's splitlines knows also end a line here, such
  // as \x1c and U+2028. The literal is split after \x1c because a "b" right behind it would be
  // read as a third hex digit.
  EXPECT_EQ(sample_lines("a\x1c"
                         "b\xE2\x80\xA8"
                         "c\r\nd",
                         false),
            (std::vector<std::string_view>{"a", "b", "c", "d"}));
  std::string many;
  for (int i = 0; i < 300; ++i) many += "x\n";
  EXPECT_EQ(sample_lines(many, false).size(), SAMPLE_LINES);
}

TEST(CsvDialect, FileOfExactlySampleBytesLosesItsLastSampleLine) {
  // 199 lines tie between ";" and "," (two fields each); the last line, which
  // has no line end, would tip the choice to ",". It is dropped from the
  // scoring when the file is exactly SAMPLE_BYTES long, so ";" wins the tie.
  std::string euros;
  // Each line is 1 + 5100 + 5 = 5106 bytes long, so 199 of them make 1016094 bytes and leave room
  // for one long last line.
  for (int i = 0; i < 1700; ++i) euros += "\xE2\x82\xAC";
  std::string head;
  for (int i = 0; i < 199; ++i) head += "a" + euros + ";b,c\n";
  // This line has three fields under ";" but two under ",". Counted in, it makes all 200 lines
  // agree under "," and only 199 under ";".
  std::string last = "p,q;r;s";
  while (head.size() + last.size() + 3 <= SAMPLE_BYTES) last += "\xE2\x82\xAC";
  // The loop above stops with at most two bytes to go, which a three-byte character cannot fill,
  // so single-byte letters bring the file to the exact size.
  last += std::string(SAMPLE_BYTES - head.size() - last.size(), 'y');
  ScratchDir dir;
  EXPECT_EQ(detect_dialect(dir.write("exact.csv", head + last)).delimiter, ';');
  EXPECT_EQ(detect_dialect(dir.write("longer.csv", head + last + "y")).delimiter, ';')
      << "a longer head is also cut, so the same line is dropped";
  // One byte less and the file is known to be complete, so the last line counts. Without its "p"
  // it still has two fields under ",", the first one empty, and "," wins on share.
  EXPECT_EQ(detect_dialect(dir.write("shorter.csv", head + last.substr(1))).delimiter, ',');
}

TEST(CsvDialect, ValuePatterns) {
  struct Case {
    const char* value;
    bool comma, dot;
  };
  // A point or comma used for grouping needs groups of exactly three digits after a lead of one to
  // three, so 1.234,56 fits but 1234.567,8 and 1.23.456,7 do not. A lone separator is always the
  // decimal mark: "1,234" counts as comma and "1.234" as point. Digits are needed on both sides,
  // and a plus sign, a blank or a currency sign rules a value out.
  const Case numbers[] = {
      {"1,234", true, false},       {"1.234,56", true, false},
      {"-0,5", true, false},        {"1.234", false, true},
      {"1,234.56", false, true},    {"-12.5", false, true},
      {"12.05.2020", false, false}, {"+1,5", false, false},
      {"1 234,5", false, false},    {"1,5 \xE2\x82\xAC", false, false},
      {"1234.567,8", false, false}, {"1,", false, false},
      {",5", false, false},         {"12345.678,9", false, false},
      {"1.23.456,7", false, false}, {"\xD9\xA1,\xD9\xA5", true, false},
  };
  for (const auto& c : numbers) {
    EXPECT_EQ(matches_decimal_comma(c.value), c.comma) << c.value;
    EXPECT_EQ(matches_decimal_dot(c.value), c.dot) << c.value;
  }
  struct DateCase {
    const char* value;
    std::optional<std::pair<int, int>> parts;
  };
  // The pair holds the first two numbers as written, with no decision on which is the day. The
  // year must have two or four digits, and the two separators may differ. A trailing blank is
  // refused, so detection has to strip values before it matches them.
  const DateCase dates[] = {
      {"13/05/2020", std::make_pair(13, 5)},
      {"05/13/20", std::make_pair(5, 13)},
      {"1-2-2020", std::make_pair(1, 2)},
      {"01.02/20", std::make_pair(1, 2)},
      {"1/2/202", std::nullopt},
      {"2020-01-02", std::nullopt},
      {"123/1/2020", std::nullopt},
      {"1/2/20201", std::nullopt},
      {"1//2020", std::nullopt},
      {"1/2/2020 ", std::nullopt},
  };
  for (const auto& c : dates) EXPECT_EQ(match_date(c.value), c.parts) << c.value;
}

TEST(CsvDialect, PrintedFormHasTheFields) {
  // The line end is printed in escaped form, which keeps the whole text on one line, and the date
  // order stands without quotes.
  CsvDialect d{"utf-8", true, ';', '"', "\r\n", ",", "DMY", {2, 5}, 10, 4, 1};
  EXPECT_EQ(to_string(d),
            "CsvDialect(encoding=utf-8, bom=true, delimiter=';', quotechar='\"', "
            "line_terminator='\\r\\n', decimal=',', date_order=DMY, ambiguous_date_columns=[2, 5], "
            "rows=10, cols=4, ragged_rows=1)");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::csv

#include "morva/core/formats/sheets/csv/writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "csv_test_util.hpp"
#include "morva/core/errors.hpp"
#include "tests/support/files.hpp"

namespace morva::core::formats::sheets::csv {
namespace {

using morva::testing::read_file;
using morva::testing::ScratchDir;

CsvDialect dialect_of(const std::string& encoding, bool bom, char delimiter) {
  return CsvDialect{encoding, bom, delimiter, '"', "\n", ".", "DMY", {}, 0, 0, 0};
}

CsvSheet sheet_without_zones() {
  return CsvSheet{"s1", std::nullopt, 0, {}};
}

// A zone over one whole column, below the header row.
CsvSheet column_zone(std::int64_t col, std::int64_t header_row = 1) {
  CsvZones zones;
  zones.empty = false;
  zones.lookup = [col, header_row](std::int64_t r,
                                   std::int64_t c) -> std::optional<std::string_view> {
    if (c == col && r > header_row) return std::string_view("z1");
    return std::nullopt;
  };
  return CsvSheet{"s1", zones, header_row, {{col, "Name"}}};
}

CsvReplacementFn no_replacement() {
  return [](const LocatedValue&) { return std::optional<Value>(); };
}

struct IdentityCase {
  const char* name;
  std::string bytes;
  const char* encoding;
  bool bom;
  char delimiter;
};

TEST(CsvWriter, WithoutZonesTheCopyIsByteIdentical) {
  const IdentityCase cases[] = {
      {"utf-8 CR LF", "a,b\r\nc,d\r\n", "utf-8", false, ','},
      {"utf-8 mark LF",
       "\xEF\xBB\xBF"
       "a;b\n\xC3\xA9;d\n",
       "utf-8", true, ';'},
      {"mixed line ends, no final", "a,b\r\nc\nd\re,\"f\r\ng\"\nlast", "utf-8", false, ','},
      {"quoted multi-line and stray quotes", "\"x\ny\"z,a\"b\n\n\"open", "utf-8", false, ','},
      {"cp1252", "Fran\xE7ois;\x80 5\r\n\"S\xF8ren\";x\r\n", "cp1252", false, ';'},
      {"mac_roman CR", "Ren\x8E,Gen\x8Fve\r\x8D,x\r", "mac_roman", false, ','},
      {"cp1251", "\xCF\xF0\xE8;\xE2\xE5\xF2\n", "cp1251", false, ';'},
      {"utf-16 LE mark",
       std::string("\xFF\xFE"
                   "a\0,\0\xE9\0\r\0\n\0b\0",
                   14),
       "utf-16", true, ','},
      {"only a record without fields", "\n", "utf-8", false, ','},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    auto in = dir.write("in.csv", c.bytes);
    auto out = dir.path("out.csv");
    auto d = dialect_of(c.encoding, c.bom, c.delimiter);
    for (const CsvSheet& sheet : {sheet_without_zones(), CsvSheet{"s1", CsvZones{}, 0, {}}}) {
      write_csv(in, d, sheet, no_replacement(), out);
      EXPECT_EQ(read_file(out), c.bytes) << c.name;
    }
    // A zone that matches nothing copies every record too.
    write_csv(in, d, column_zone(99), no_replacement(), out);
    EXPECT_EQ(read_file(out), c.bytes) << c.name;
  }
}

TEST(CsvWriter, Utf16BigEndianIsWrittenLittleEndianWithMark) {
  ScratchDir dir;
  auto in = dir.write("in.csv", std::string("\xFE\xFF\0a\0,\0b\0\n", 10));
  write_csv(in, dialect_of("utf-16", true, ','), sheet_without_zones(), no_replacement(),
            dir.path("out.csv"));
  EXPECT_EQ(read_file(dir.path("out.csv")), std::string("\xFF\xFE"
                                                        "a\0,\0b\0\n\0",
                                                        10));
}

TEST(CsvWriter, ReplacedFieldsAreQuotedOnlyWhereNeeded) {
  struct Case {
    const char* fake;
    const char* written;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"with, comma", "\"with, comma\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {" spaced ", " spaced "},
      {"", ""},
  };
  ScratchDir dir;
  const std::string input = "id,name,x\r\n1,Alice,\"q\"\r\n2,   ,y\n3,Bob,\"a\"\"b\"";
  auto in = dir.write("in.csv", input);
  auto d = dialect_of("utf-8", false, ',');
  for (const auto& c : cases) {
    std::string fake = c.fake;
    auto replace = [&fake](const LocatedValue&) { return std::optional<Value>(Value(fake)); };
    write_csv(in, d, column_zone(2), replace, dir.path("out.csv"));
    std::string expected = "id,name,x\r\n1," + std::string(c.written) + ",q\r\n2,   ,y\n3," +
                           c.written + ",\"a\"\"b\"";
    EXPECT_EQ(read_file(dir.path("out.csv")), expected) << c.fake;
    // Every record keeps its field count.
    CsvRecordReader records(dir.path("out.csv"), d);
    std::vector<std::size_t> counts;
    while (records.next()) counts.push_back(records.field_count());
    EXPECT_EQ(counts, (std::vector<std::size_t>{3, 3, 3, 3})) << c.fake;
  }
}

TEST(CsvWriter, AnswersForAnOnlyField) {
  struct Case {
    const char* name;
    const char* input;
    Value answer;
    const char* written;
  };
  const Case cases[] = {
      {.name = "empty text is two quotes, or the record would vanish",
       .input = "h\r\nx\r\ny",
       .answer = Value(std::string()),
       .written = "h\r\n\"\"\r\n\"\""},
      {.name = "a non-text answer leaves the field",
       .input = "h\nx\n",
       .answer = Value(std::int64_t{5}),
       .written = "h\nx\n"},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    auto in = dir.write("in.csv", c.input);
    auto answer = [&c](const LocatedValue&) { return std::optional<Value>(c.answer); };
    write_csv(in, dialect_of("utf-8", false, ','), column_zone(1), answer, dir.path("out.csv"));
    EXPECT_EQ(read_file(dir.path("out.csv")), c.written) << c.name;
  }
}

TEST(CsvWriter, FakesTheCodePageLacksAreFoldedAndReported) {
  ScratchDir dir;
  // cp1251 holds Cyrillic but not "è" or "û".
  auto in = dir.write("in.csv", "h;v\r\n\xCF\xF0;1\r\n");
  auto replace = [](const LocatedValue&) {
    return std::optional<Value>(
        Value(std::string("Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
                          "e \xE2\x98\x83")));
  };
  auto result =
      write_csv(in, dialect_of("cp1251", false, ';'), column_zone(1), replace, dir.path("out.csv"));
  EXPECT_EQ(read_file(dir.path("out.csv")), "h;v\r\nCreme brulee ;1\r\n");
  ASSERT_EQ(result.folded.size(), 1u);
  EXPECT_EQ(result.folded.begin()->second, "Creme brulee ");
  EXPECT_EQ(csv_encodable("\xD0\x9F", "cp1251"), "\xD0\x9F") << "an encodable text stays";
}

TEST(CsvWriter, PassesAAndBAskForTheSameValuesInTheSameOrder) {
  ScratchDir dir;
  auto in = dir.write("in.csv", "n,d\r\nAnn,13/01/2020\r\n  ,x\r\n\r\nBob,\r\nAnn,y");
  CsvDialect d = dialect_of("utf-8", false, ',');
  d.decimal = ",";
  d.date_order = "MDY";
  d.ambiguous_date_columns = {2};
  CsvZones zones;
  zones.empty = false;
  zones.lookup = [](std::int64_t, std::int64_t) -> std::optional<std::string_view> {
    return std::string_view("z1");
  };
  CsvSheet sheet{"s1", zones, 1, {{1, "Name"}, {2, "Date"}}};

  std::vector<LocatedValue> pass_a;
  CsvValueReader values = iter_csv_values(in, d, sheet);
  while (auto v = values.next()) pass_a.push_back(*v);
  std::vector<LocatedValue> pass_b;
  auto record = [&pass_b](const LocatedValue& lv) {
    pass_b.push_back(lv);
    return std::optional<Value>();
  };
  write_csv(in, d, sheet, record, dir.path("out.csv"));
  EXPECT_EQ(pass_a, pass_b);

  // Header cells (row 1 is covered by this zone) get no label; blanks are skipped.
  ASSERT_EQ(pass_a.size(), 8u);
  EXPECT_EQ(pass_a[0].where(), (Where{"s1", 1, 1}));
  EXPECT_EQ(pass_a[0].label(), "");
  EXPECT_EQ(pass_a[2].where(), (Where{"s1", 2, 1}));
  EXPECT_EQ(pass_a[2].label(), "Name");
  EXPECT_EQ(pass_a[2].group(), "s1:1");
  EXPECT_EQ(*pass_a[2].value().text(), "Ann");
  EXPECT_EQ(pass_a[2].value().kind(), ValueKind::UNKNOWN_TEXT);
  EXPECT_EQ(pass_a[2].decimal(), ",");
  EXPECT_EQ(pass_a[2].date_order(), "MDY");
  EXPECT_EQ(pass_a[3].where(), (Where{"s1", 2, 2}));
  EXPECT_EQ(pass_a[3].date_order(), std::nullopt) << "column 2 is ambiguous";
  EXPECT_EQ(pass_a[4].where(), (Where{"s1", 3, 2})) << "a field of spaces is skipped";
  EXPECT_EQ(pass_a[5].where(), (Where{"s1", 5, 1})) << "the empty line counts as record 4";
  EXPECT_EQ(pass_a[6].where(), (Where{"s1", 6, 1}));
}

TEST(CsvWriter, PassAWithoutZonesOpensNothing) {
  CsvDialect d = dialect_of("utf-8", false, ',');
  CsvSheet none = sheet_without_zones();
  EXPECT_FALSE(iter_csv_values("/nonexistent/x.csv", d, none).next());
  CsvSheet empty{"s1", CsvZones{}, 0, {}};
  EXPECT_FALSE(iter_csv_values("/nonexistent/x.csv", d, empty).next());
}

TEST(CsvWriter, CancelIsSeenAtEveryFiveThousandRecords) {
  ScratchDir dir;
  std::string big;
  for (int i = 0; i < 12000; ++i) big += "v\n";
  std::string small;
  for (int i = 0; i < 4999; ++i) small += "v\n";
  auto big_in = dir.write("big.csv", big);
  auto small_in = dir.write("small.csv", small);
  CsvDialect d = dialect_of("utf-8", false, ',');

  // Cancelled after record 6000 was handed out: seen before record 10000.
  CancelToken token;
  CsvRecordReader records(big_in, d, &token);
  std::int64_t last = 0;
  try {
    while (records.next()) {
      last = records.number();
      if (last == 6000) token.cancel();
    }
    ADD_FAILURE() << "not cancelled";
  } catch (const MorvaError& e) {
    EXPECT_EQ(e.code(), ErrorCode::CANCELLED);
  }
  EXPECT_EQ(last, 9999);
  EXPECT_EQ(token.items(), 2 * CHECK_EVERY);

  CancelToken cancelled;
  cancelled.cancel();
  CsvRecordReader few(small_in, d, &cancelled);
  std::int64_t n = 0;
  while (few.next()) ++n;
  EXPECT_EQ(n, 4999);

  // Pass B stops too, and E_CANCELLED passes through.
  try {
    write_csv(big_in, d, sheet_without_zones(), no_replacement(), dir.path("out.csv"), &cancelled);
    ADD_FAILURE() << "not cancelled";
  } catch (const MorvaError& e) {
    EXPECT_EQ(e.code(), ErrorCode::CANCELLED);
  }
}

TEST(CsvWriter, MissingInputIsWriteFailedAndLeavesAnEmptyOutput) {
  ScratchDir dir;
  auto out = dir.path("out.csv");
  try {
    write_csv(dir.path("gone.csv"), dialect_of("utf-8", false, ','), sheet_without_zones(),
              no_replacement(), out);
    ADD_FAILURE() << "no failure";
  } catch (const MorvaError& e) {
    EXPECT_EQ(e.code(), ErrorCode::WRITE_FAILED);
    EXPECT_EQ(testing::reason_of(e), "csv_write");
  }
  ASSERT_TRUE(std::filesystem::exists(out));
  EXPECT_EQ(std::filesystem::file_size(out), 0u);

  // An output that cannot be created.
  auto in = dir.write("in.csv", "a\n");
  try {
    write_csv(in, dialect_of("utf-8", false, ','), sheet_without_zones(), no_replacement(),
              dir.path("no/such/dir/out.csv"));
    ADD_FAILURE() << "no failure";
  } catch (const MorvaError& e) {
    EXPECT_EQ(e.code(), ErrorCode::WRITE_FAILED);
  }
}

TEST(CsvWriter, CorruptInputPassesThroughAndKeepsWhatWasWritten) {
  ScratchDir dir;
  auto in = dir.write("in.csv", "ok\r\n\x81\r\n");
  try {
    write_csv(in, dialect_of("cp1252", false, ','), sheet_without_zones(), no_replacement(),
              dir.path("out.csv"));
    ADD_FAILURE() << "no failure";
  } catch (const MorvaError& e) {
    EXPECT_EQ(e.code(), ErrorCode::FILE_CORRUPT);
    EXPECT_EQ(testing::reason_of(e), "bad_encoding");
  }
  EXPECT_TRUE(std::filesystem::exists(dir.path("out.csv")));
}

TEST(CsvWriter, HelpersAndPrintedForm) {
  EXPECT_EQ(csv_terminator("a\r\n"), "\r\n");
  EXPECT_EQ(csv_terminator("a\n"), "\n");
  EXPECT_EQ(csv_terminator("a\r"), "\r");
  EXPECT_EQ(csv_terminator("a"), "");
  EXPECT_EQ(csv_codec(dialect_of("utf-8", true, ',')), "utf-8-sig");
  EXPECT_EQ(csv_codec(dialect_of("utf-8", false, ',')), "utf-8");
  EXPECT_EQ(csv_codec(dialect_of("utf-16", true, ',')), "utf-16");
  EXPECT_EQ(csv_codec(dialect_of("cp1252", false, ',')), "cp1252");
  CsvSheet sheet = column_zone(2);
  sheet.labels[2] = "Secret Header";
  EXPECT_EQ(to_string(sheet),
            "CsvSheet(sheet_id=s1, zones=<lookup>, header_row=1, labels=<redacted>)");
}

}  // namespace
}  // namespace morva::core::formats::sheets::csv

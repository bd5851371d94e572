// The delimited-text restore: fields restored whole, as numbers in the
// field's own decimal mark and inside; records copied or serialised again;
// encodings kept; the issues of its columns.
#include "morva/core/formats/sheets/restore/csv.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "morva/core/errors.hpp"
#include "tests/core/formats/sheets/restore/restore_support.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets::restore {
namespace MORVA_TEST_FILE {

using core::restore::RestoreCounts;
using core::restore::RestoreIssue;
using testing::counted;
using testing::sample_map;

csv::CsvDialect dialect(const std::string& encoding, bool bom = false, char delimiter = ',') {
  return csv::CsvDialect{encoding, bom, delimiter, '"', "\n", ".", std::nullopt, {}, 0, 0, 0};
}

struct CsvRun {
  std::string bytes;
  RestoreCounts counts;
};

CsvRun restore_bytes(const std::string& input, const csv::CsvDialect& d,
                     const core::restore::ReverseMap& map) {
  ::morva::testing::ScratchDir dir;
  const auto in = dir.write("in.csv", input);
  CsvRun out;
  restore_csv(in, d, map, dir.path("out.csv"), out.counts);
  out.bytes = ::morva::testing::read_file(dir.path("out.csv"));
  return out;
}

struct FieldCase {
  const char* label;
  const char* field;
  std::optional<std::string> expected;
  RestoreCounts counts;
};

class RestoreFieldTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(RestoreFieldTest, Field) {
  const auto map = sample_map();
  RestoreCounts counts;
  EXPECT_EQ(restore_field(GetParam().field, map, counts), GetParam().expected);
  EXPECT_EQ(counts, GetParam().counts);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreFieldTest,
    ::testing::Values(
        FieldCase{"comma_decimal", "12,50", "1234,5", counted(1)},
        FieldCase{"point_decimal", "12.50", "1234.5", counted(1)},
        FieldCase{"spaces_around_number", " 12.50 ", "1234.5", counted(1)},
        FieldCase{"negative", "-7", "99", counted(1)},
        FieldCase{"grouped_is_no_number", "1.234,5", std::nullopt, {}},
        // A comma in the field never turns a text original's points into commas.
        FieldCase{"text_original_keeps_points", "8,0", "J.P. Rossi", counted(1)},
        FieldCase{"ambiguous_number", "2,25", std::nullopt, counted(0, 0, 1)},
        FieldCase{"whole_text", "Lena Vogt", "Anna Rossi", counted(1)},
        FieldCase{"text_with_spaces_inside", " Lena Vogt ", " Anna Rossi ", counted(0, 1)},
        FieldCase{"ambiguous_text", "Max", std::nullopt, counted(0, 0, 1)},
        // A workbook's date fakes that a tool wrote as ISO text.
        FieldCase{"iso_date", "2024-01-01", "1999-05-17", counted(1)},
        FieldCase{"iso_date_time_spaced", " 2028-01-02 00:00:00", "2001-02-03 04:05:06",
                  counted(1)},
        FieldCase{"iso_date_time", "2028-01-02T00:00", "2001-02-03T04:05:06", counted(1)},
        // Dates written with digits, when the digits tell one order only.
        FieldCase{"either_order_is_no_date", "05/03/2024", std::nullopt, {}},
        FieldCase{"one_reading_date", "01/01/2024", "17/05/1999", counted(1)},
        FieldCase{"compact_is_no_date", "20240101", std::nullopt, {}},
        FieldCase{"number_inside", "Lena Vogt: 12,50 EUR", "Anna Rossi: 1234,50 EUR",
                  counted(0, 2)},
        FieldCase{"blank", " \xC2\xA0 ", std::nullopt, {}},
        FieldCase{"no_fake", "hello", std::nullopt, {}}),
    [](const auto& info) { return std::string(info.param.label); });

// A tool that reads every field it can as a number wrote long text fakes
// back without their plus sign, leading zeros or decimal comma: each field
// still finds its one original, and two originals behind one reading leave
// it. Short codes are not read so, decimals are.
TEST(RestoreCsvTest, TextFakesAToolReadAsNumbersComeBack) {
  core::restore::ReverseMap map;
  map.add(Raw(std::string("+393331234567")), Raw(std::string("+393263167409")));
  map.add(Raw(std::string("0012345678")), Raw(std::string("0047110815")));
  map.add(Raw(std::string("1234,5678")), Raw(std::string("8765,4321")));
  map.add(Raw(std::string("+39 06 1234567")), Raw(std::string("+390677712345")));
  map.add(Raw(std::string("0612345678")), Raw(std::string("0390677712345")));
  map.add(Raw(std::string("0012")), Raw(std::string("0047")));
  map.add(Raw(std::string("Anna")), Raw(std::string("Lena")));
  map.add(Raw(std::string("16891.38")), Raw(std::string("36811.70")));
  map.add(Raw(std::string("7,5")), Raw(std::string("3,0")));
  struct Case {
    const char* field;
    std::optional<std::string> expected;
    RestoreCounts counts;
  };
  const std::vector<Case> cases = {
      {"393263167409", "+393331234567", counted(1)},
      {"47110815", "0012345678", counted(1)},
      {"47110815.0", "0012345678", counted(1)},
      {"8765.4321", "1234,5678", counted(1)},
      {"390677712345", std::nullopt, counted(0, 0, 1)},
      // Decimals written without their trailing zeros; a whole number is
      // no such decimal.
      {"36811.7", "16891.38", counted(1)},
      {"3.0", "7,5", counted(1)},
      {"3", std::nullopt, {}},
      // A short code read as a number would meet any count of the file.
      {"47", std::nullopt, {}},
      {"48", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    RestoreCounts counts;
    EXPECT_EQ(restore_field(c.field, map, counts), c.expected);
    EXPECT_EQ(counts, c.counts);
  }
}

// A field and what restore_field gives for it: the original as written, or
// nothing when the field is no fake's (then no cell is counted).
struct FieldFound {
  const char* field;
  std::optional<std::string> expected;
};

void expect_fields(const core::restore::ReverseMap& map, const std::vector<FieldFound>& cases) {
  for (const FieldFound& c : cases) {
    SCOPED_TRACE(c.field);
    RestoreCounts counts;
    EXPECT_EQ(restore_field(c.field, map, counts), c.expected);
    EXPECT_EQ(counts.cells, c.expected ? 1 : 0);
  }
}

// A tool that wrote phone numbers and IBANs grouped its own way: each comes
// back as its original, in the grouping the tool chose, an extension with
// the original's marker; a phone without its country code or its extension
// is no fake's digits.
TEST(RestoreCsvTest, GroupedFakesComeBackInTheirGrouping) {
  core::restore::ReverseMap map;
  map.add(Raw(std::string("+39 337 2472982")), Raw(std::string("+39 331 1261287")));
  map.add(Raw(std::string("IT60X0542811101000000123456")),
          Raw(std::string("IT21Q0300203280716395912874")));
  map.add(Raw(std::string("(496)978-3969x58947")), Raw(std::string("(422)761-2512y07060")));
  const std::vector<FieldFound> cases = {
      {"+393311261287", "+393372472982"},
      {"422-761-2512 y07060", "496-978-3969 x58947"},
      {"422-761-2512", std::nullopt},
      {" +39-331-126-1287 ", "+39-337-247-2982"},
      {"IT21 Q030 0203 2807 1639 5912 874", "IT60 X054 2811 1010 0000 0123 456"},
      {"331 1261287", std::nullopt},
  };
  expect_fields(map, cases);
}

// Dates and numbers of a column outside the zones hold the digits of amount
// fakes, or an amount fake followed by more of a number: they stay as they
// are. The fakes themselves, whole, inside a sentence and regrouped, still
// come back.
TEST(RestoreCsvTest, DatesAndNumbersThatHoldAFakesDigitsStay) {
  core::restore::ReverseMap map;
  map.add(Raw(std::string("60947.85")), Raw(std::string("110220.15")));
  map.add(Raw(std::string("8.33")), Raw(std::string("15.06")));
  map.add(Raw(std::string("+39 337 2472982")), Raw(std::string("+39 331 1261287")));
  const std::vector<FieldFound> cases = {
      {"11.02.2015", std::nullopt},       {"2015-02-11", std::nullopt},
      {"11/02/2015", std::nullopt},       {"15.06.2023", std::nullopt},
      {"1.15.06", std::nullopt},          {"15.06,5", std::nullopt},
      {"110220.15", "60947.85"},          {"15.06", "8.33"},
      {"+393311261287", "+393372472982"},
  };
  expect_fields(map, cases);
  RestoreCounts counts;
  EXPECT_EQ(restore_field("Paid 15.06. Due 15.06.2023", map, counts), "Paid 8.33. Due 15.06.2023");
  EXPECT_EQ(counts.inside, 1);
}

// A tool that read the copy's amounts and dates wrote them back its own way:
// amounts grouped, dates as ISO dates. Each comes back in the tool's writing;
// a date whose pair tells the other order of day and month, and numbers and
// dates that are no fake's, stay.
TEST(RestoreCsvTest, AmountsAndDatesAToolRewroteComeBackInItsWriting) {
  core::restore::ReverseMap map;
  map.add(Raw(std::string("7313.78")), Raw(std::string("14282.65")));
  map.add(Raw(1234.5), Raw(2471.73));
  map.add(Raw(std::string("01/28/1988")), Raw(std::string("12/01/1988")));
  map.add(Raw(std::string("08/04/1961")), Raw(std::string("06/08/1962")));
  map.add(Raw(std::string("13.05.1970")), Raw(std::string("02.03.1971")));
  map.add(Raw(std::string("2023-01-28")), Raw(std::string("2022-07-14")));
  // Fakes whose day and month are alike, read in their originals' order; a
  // pair that tells none under "/" is no date's.
  map.add(Raw(std::string("19.08.1983")), Raw(std::string("08.08.1982")));
  map.add(Raw(std::string("03/04/1999")), Raw(std::string("05/05/2000")));
  const std::vector<FieldFound> cases = {
      {"1982-08-08", "1983-08-19"},
      {"2000-05-05", std::nullopt},
      // Dates held as ISO texts, which a tool wrote in its own layout.
      {"14.07.2022", "28.01.2023"},
      {"7/14/2022", "1/28/2023"},
      {"14,282.65", "7,313.78"},
      {"14.282,65", "7.313,78"},
      {"2,471.73", "1,234.50"},
      {"1988-12-01", "1988-01-28"},
      {"1962-06-08", "1961-08-04"},
      {"1971-03-02", "1970-05-13"},
      {"1988-01-12", std::nullopt},
      {"14,282.66", std::nullopt},
      {"-14,282.65", std::nullopt},
      {"2023-02-04", std::nullopt},
  };
  expect_fields(map, cases);
  // Day first and month first each find a fake that either order reads, of
  // two originals: which one the tool meant is not known.
  map.add(Raw(std::string("09/10/1950")), Raw(std::string("03/05/1970")));
  map.add(Raw(std::string("11/12/1951")), Raw(std::string("05/03/1970")));
  RestoreCounts counts;
  EXPECT_EQ(restore_field("1970-03-05", map, counts), std::nullopt);
  EXPECT_EQ(counts.ambiguous, 1);
}

// A tool that turned a workbook copy into text wrote its number and date
// cells in their formats: amounts with their currency, percentages, dates
// with digits. Each comes back in the field's writing, a date read day
// first where a full stop joins it and in the one order that makes a date
// otherwise; a date that either order reads, and values that are no fake's,
// stay.
TEST(RestoreCsvTest, NumberAndDateCellsAToolWroteInTheirFormatsComeBack) {
  core::restore::ReverseMap map;
  map.add(Raw(base::Date{1988, 1, 28}), Raw(base::Date{1988, 6, 9}));
  map.add(Raw(base::Date{1961, 8, 4}), Raw(base::Date{1962, 6, 19}));
  map.add(Raw(7313.78), Raw(15205.86));
  map.add(Raw(0.125), Raw(0.14));
  map.add(Raw(-7313.78), Raw(-15205.86));
  map.add(Raw(0.0567), Raw(0.1234));
  const std::string euro = "\xe2\x82\xac";
  // An amount the copy held as text.
  map.add(Raw("20.905,50 " + euro), Raw("41.978,08 " + euro));
  const std::vector<FieldFound> cases = {
      {"09.06.1988", "28.01.1988"},       {"9.6.88", "28.1.88"},      {"19/06/1962", "04/08/1961"},
      {"6-19-1962", "8-04-1961"},         {"6/9/1988", std::nullopt}, {"10.06.1988", std::nullopt},
      {"09.06.1988 14:00", std::nullopt},
  };
  expect_fields(map, cases);
  for (const auto& [field, expected] : std::vector<std::pair<std::string, std::string>>{
           {"15,205.86 " + euro, "7,313.78 " + euro},
           {euro + "15,205.86", euro + "7,313.78"},
           {"15.205,86 EUR", "7.313,78 EUR"},
           {"14%", "12.5%"},
           {"(15,205.86)", "(7,313.78)"},
           {"12%", "5.67%"},
           {"41,978.08 " + euro, "20,905.50 " + euro}}) {
    SCOPED_TRACE(field);
    RestoreCounts counts;
    EXPECT_EQ(restore_field(field, map, counts), expected);
    EXPECT_EQ(counts.cells, 1);
  }
  RestoreCounts counts;
  EXPECT_EQ(restore_field("15,205.87 " + euro, map, counts), std::nullopt);
  EXPECT_EQ(counts, RestoreCounts{});
}

// A tool that changed a column's case: each fake comes back as its original
// in that case, a multi-part name capitalised word by word; a text in mixed
// case, or a part of a fake, is no fake's.
TEST(RestoreCsvTest, FakesInAnotherCaseComeBackInThatCase) {
  core::restore::ReverseMap map;
  map.add(Raw(std::string("Linda Ortega")), Raw(std::string("Evie Farrell")));
  map.add(Raw(std::string("Rossi-Neri")), Raw(std::string("Hart-Cole")));
  map.add(Raw(std::string("acme spa")), Raw(std::string("beta srl")));
  const std::vector<FieldFound> cases = {
      {"EVIE FARRELL", "LINDA ORTEGA"}, {"evie farrell", "linda ortega"},
      {"HART-COLE", "ROSSI-NERI"},      {"BETA SRL", "ACME SPA"},
      {"Evie FARRELL", std::nullopt},   {"EVIE", std::nullopt},
  };
  expect_fields(map, cases);
}

// A tool that took a column of codes for numbers dropped their leading
// zeros ("0047" written 47): the whole column tells a code from a count, so
// the fields of a zone's column come back as the codes, while the same
// numbers in a column of other numbers, or under another header, stay.
TEST(RestoreCsvTest, ACodeColumnAToolReadAsNumbersComesBack) {
  core::restore::ReverseMap map;
  map.add(Raw(std::string("code")), Raw(std::string("code")));
  map.add(Raw(std::string("0012")), Raw(std::string("0047")));
  map.add(Raw(std::string("0345")), Raw(std::string("0081")));
  map.add(Raw(std::string("0678")), Raw(std::string("5120")));
  map.add(Raw(std::string("0999")), Raw(std::string("0007")));
  struct Case {
    const char* label;
    std::string input;
    std::string expected;
    std::int64_t cells;
  };
  const std::vector<Case> cases = {
      {"every_code_read", "code,n\n47,3\n81,4\n", "code,n\n0012,3\n0345,4\n", 2},
      // Codes without a leading zero kept their text.
      {"some_codes_whole", "code\n47\n5120\n7\n", "code\n0012\n0678\n0999\n", 3},
      {"counts_are_no_codes", "code\n47\n3\n12\n81\n", "code\n47\n3\n12\n81\n", 0},
      {"another_header", "n\n47\n81\n", "n\n47\n81\n", 0},
      {"one_code_is_no_column", "code\n47\n", "code\n47\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const CsvRun out = restore_bytes(c.input, dialect("utf-8"), map);
    EXPECT_EQ(out.bytes, c.expected);
    EXPECT_EQ(out.counts.cells, c.cells);
    EXPECT_TRUE(out.counts.issues.empty());
  }
}

struct FileCase {
  const char* label;
  std::string input;
  csv::CsvDialect d;
  std::string expected;
};

class RestoreCsvTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(RestoreCsvTest, Bytes) {
  EXPECT_EQ(restore_bytes(GetParam().input, GetParam().d, sample_map()).bytes, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreCsvTest,
    ::testing::Values(
        // Without fakes the copy is the input, quoting and line ends included.
        FileCase{"untouched_utf8", "a,\"b\"\r\n\"x\ny\",2\n\n3,4", dialect("utf-8"),
                 "a,\"b\"\r\n\"x\ny\",2\n\n3,4"},
        FileCase{"untouched_bom", "\xEF\xBB\xBFname;sum\r\nx;1\r\n", dialect("utf-8", true, ';'),
                 "\xEF\xBB\xBFname;sum\r\nx;1\r\n"},
        FileCase{"utf16_big_endian_becomes_little",
                 std::string("\xFE\xFF\x00"
                             "a\x00\n",
                             6),
                 dialect("utf-16", true),
                 std::string("\xFF\xFE"
                             "a\x00\n\x00",
                             6)},
        FileCase{"utf16_restored",
                 std::string("\xFF\xFE"
                             "1\x00"
                             "2\x00.\x00"
                             "5\x00",
                             10),
                 dialect("utf-16", true),
                 std::string("\xFF\xFE"
                             "1\x00"
                             "2\x00"
                             "3\x00"
                             "4\x00.\x00"
                             "5\x00",
                             14)},
        // A changed record is serialised again: the input's quotes stay, needed ones come.
        FileCase{"changed_record_requoted", "\"Lena Vogt\",\"b\",c\r\nkeep,\"q\"\r\n",
                 dialect("utf-8"), "\"Anna Rossi\",\"b\",c\r\nkeep,\"q\"\r\n"},
        FileCase{"restored_with_delimiter_quoted", "Ben Kurz;x\n", dialect("utf-8", false, ';'),
                 "\"Jo \"\"JJ\"\" Ma\";x\n"},
        FileCase{"last_record_without_line_end", "h\n12,5", dialect("utf-8", false, ';'),
                 "h\n1234,5"},
        FileCase{"record_ending_in_cr", "12.5\rx\r", dialect("utf-8"), "1234.5\rx\r"},
        FileCase{"cp1252", "caf\xE9,Lena Vogt\n", dialect("cp1252"), "caf\xE9,Anna Rossi\n"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(RestoreCsvTest, UnencodableOriginalIsAnIssueNotASilentSuccess) {
  core::restore::ReverseMap map = sample_map();
  map.add(testing::text("\xCE\x86\xCE\xBD\xCE\xBD\xCE\xB1 \xC3\xA9"), testing::text("Kim Berg"));
  const CsvRun out = restore_bytes("Name\nKim Berg\nLena Vogt\nKim Berg\n", dialect("cp1252"), map);
  // Greek letters have no ASCII base and go; the accented e keeps its base.
  EXPECT_EQ(out.bytes, "Name\n e\nAnna Rossi\n e\n");
  // Only the one written whole counts as restored; the restore is not ok.
  EXPECT_EQ(out.counts.cells, 1);
  EXPECT_EQ(out.counts.not_restored, 2);
  EXPECT_EQ(out.counts.unencodable, 2);
  EXPECT_FALSE(core::restore::restored_all(out.counts));
  EXPECT_EQ(out.counts.issues,
            (std::vector<RestoreIssue>{{"", 1, "unencodable", 2, {"A2", "A4"}}}));
}

TEST(RestoreCsvTest, AnUnencodableWordInsideATextIsNotCountedRestored) {
  core::restore::ReverseMap map = sample_map();
  map.add(testing::text("\xCE\x86\xCE\xBD\xCE\xBD\xCE\xB1"), testing::text("Kimberly"));
  const CsvRun out = restore_bytes("h\nto Kimberly and Lena Vogt\n", dialect("latin_1"), map);
  EXPECT_EQ(out.counts.inside, 0);
  EXPECT_EQ(out.counts.not_restored, 1);
  EXPECT_FALSE(core::restore::restored_all(out.counts));
  EXPECT_EQ(out.counts.issues, (std::vector<RestoreIssue>{{"", 1, "unencodable", 1, {"A2"}}}));
}

// Whether a restore may say it gave everything back.
struct AccountCase {
  const char* label;
  std::string input;
  bool ok;
  std::int64_t ambiguous;
};

class RestoreAccountTest : public ::testing::TestWithParam<AccountCase> {};

TEST_P(RestoreAccountTest, OkOnlyWhenEveryFakeMetWasTurnedBack) {
  const CsvRun out = restore_bytes(GetParam().input, dialect("utf-8"), sample_map());
  EXPECT_EQ(core::restore::restored_all(out.counts), GetParam().ok);
  EXPECT_EQ(out.counts.ambiguous, GetParam().ambiguous);
  const auto dict = core::restore::to_dict(out.counts);
  EXPECT_EQ(dict["ok"], GetParam().ok);
  EXPECT_EQ(dict["restored"], out.counts.cells + out.counts.inside);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreAccountTest,
    ::testing::Values(AccountCase{"all_restored", "name,n\nLena Vogt,12.5\n", true, 0},
                      AccountCase{"nothing_to_restore", "name\nhello\n", true, 0},
                      AccountCase{"ambiguous_text", "name\nLena Vogt\nMax\n", false, 1},
                      AccountCase{"ambiguous_number", "n\n12.5\n2.25\n", false, 1}),
    [](const auto& info) { return std::string(info.param.label); });

// The dialect a restore reads a copy with, against its original's.
struct DialectCase {
  const char* label;
  const char* made;  // the encoding detected on the copy
  bool made_bom;
  const char* original;
  std::string bytes;
  const char* expected;
};

class RestoreDialectTest : public ::testing::TestWithParam<DialectCase> {};

TEST_P(RestoreDialectTest, TakesTheOriginalsCodePageWhereTheCopyCannotTellIt) {
  const DialectCase& c = GetParam();
  io::MemorySource src(c.bytes);
  csv::CsvDialect made = dialect(c.made, c.made_bom, ';');
  const csv::CsvDialect got = restore_dialect(made, dialect(c.original, false, ','), src);
  made.encoding = c.expected;
  EXPECT_EQ(got, made) << "only the encoding may change";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreDialectTest,
    ::testing::Values(
        DialectCase{"ascii_copy_of_cp1252", "utf-8", false, "cp1252", "a;b\r\n", "cp1252"},
        DialectCase{"ascii_copy_of_cp1251", "utf-8", false, "cp1251", "a;b\n", "cp1251"},
        DialectCase{"other_guess_of_cp1251", "mac_roman", false, "cp1251", "\xCC\xE5\xEB\xEE;b\n",
                    "cp1251"},
        DialectCase{"utf8_beyond_ascii_keeps_its_own", "utf-8", false, "cp1252",
                    "J\xC3\xB8rgen;b\n", "utf-8"},
        DialectCase{"marked_copy_keeps_its_own", "utf-8", true, "cp1252",
                    "\xEF\xBB\xBF"
                    "a;b\n",
                    "utf-8"},
        DialectCase{"utf8_original_keeps_the_copys", "cp1252", false, "utf-8", "caf\xE9;b\n",
                    "cp1252"},
        DialectCase{"undecodable_in_the_original_keeps_the_copys", "latin_1", false, "cp1252",
                    "a\x81;b\n", "latin_1"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(RestoreCsvTest, IssuesNameFieldAndRecord) {
  std::string input = "id,name,total\n";
  for (int i = 2; i <= 13; ++i) input += "r" + std::to_string(i) + ",Lena Vogt,12.5\n";
  input += "r14,Max,999.5\nr15,Lena Vogt,12.5\n";
  const CsvRun out = restore_bytes(input, dialect("utf-8"), sample_map());
  EXPECT_EQ(out.counts.cells, 26);
  EXPECT_EQ(out.counts.issues, (std::vector<RestoreIssue>{{"", 2, "ambiguous", 1, {"B14"}},
                                                          {"", 3, "partial", 1, {"C14"}}}));
}

// Values the export left as they were (zero under a scale, a text that is
// its own fake) lost nothing: only the rewritten number is a partial cell.
TEST(RestoreCsvTest, ValuesTheExportKeptAreNoPartialCells) {
  core::restore::ReverseMap map = sample_map();
  map.add(Raw(std::int64_t{0}), Raw(std::int64_t{0}));
  map.add(Raw(std::string("n/a")), Raw(std::string("n/a")));
  std::string input = "id;total\n";
  for (int i = 2; i <= 6; ++i) input += "r" + std::to_string(i) + ";12,5\n";
  input += "r7;0\nr8;0,00\nr9;n/a\nr10;999.5\nr11;12.5\n";
  const CsvRun out = restore_bytes(input, dialect("utf-8", false, ';'), map);
  EXPECT_EQ(out.counts.cells, 6);
  EXPECT_EQ(out.counts.issues, (std::vector<RestoreIssue>{{"", 2, "partial", 1, {"B10"}}}));
}

TEST(RestoreCsvTest, Failures) {
  ::morva::testing::ScratchDir dir;
  const auto map = sample_map();
  RestoreCounts counts;
  const auto in = dir.write("in.csv", "a\xff\n");
  EXPECT_MORVA_ERROR(restore_csv(in, dialect("utf-8"), map, dir.path("o1.csv"), counts),
                     ErrorCode::FILE_CORRUPT, "bad_encoding");
  EXPECT_FALSE(std::filesystem::exists(dir.path("o1.csv")));
  EXPECT_MORVA_ERROR(
      restore_csv(dir.path("gone.csv"), dialect("utf-8"), map, dir.path("o2.csv"), counts),
      ErrorCode::WRITE_FAILED, "csv_write");
  const auto ok = dir.write("ok.csv", "a\n");
  EXPECT_MORVA_ERROR(restore_csv(ok, dialect("utf-8"), map, dir.path("missing") / "o3.csv", counts),
                     ErrorCode::WRITE_FAILED, "csv_write");
  EXPECT_TRUE(counts.issues.empty());
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::restore

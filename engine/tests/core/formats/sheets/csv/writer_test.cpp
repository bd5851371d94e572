/*
 * Runs write_csv over small inputs and compares the output byte for byte, to show that nothing
 * changes except the fields a replacement function answers for. Records are decoded by the reader,
 * fields inside a zone are offered to that function as LocatedValue objects, and the result is
 * encoded again into a file or a sink. The collect pass of the reader must offer the same values
 * in the same order, which one test checks directly. The remaining tests cover fakes the encoding
 * can't hold, error codes, and the removal of unfinished output.
 */
#include "morva/core/formats/sheets/csv/writer.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "morva/core/errors.hpp"
#include "morva/core/io/sink.hpp"
#include "morva/core/io/source.hpp"
#include "tests/support/files.hpp"
#include "tests/support/io_faults.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets::csv {
namespace MORVA_TEST_FILE {

using morva::testing::read_file;

// A scratch folder that gives every output a new name: outputs are created
// exclusively.
class ScratchOutputs {
 public:
  std::filesystem::path write(std::string_view name, std::string_view bytes) const {
    return dir_.write(name, bytes);
  }
  std::filesystem::path path(std::string_view name) const { return dir_.path(name); }
  // Gives back a name without creating the file, since write_csv must create it itself. The
  // counter is shared by all stems, so names don't repeat within one object.
  std::filesystem::path fresh(const std::string& stem) {
    return dir_.path(stem + "-" + std::to_string(++made_));
  }

 private:
  morva::testing::ScratchDir dir_;
  int made_ = 0;
};

// The "\n" here does not decide what is written: the tests use it with CR and CR LF inputs too,
// and expect each record to keep its own line end.
CsvDialect dialect_of(const std::string& encoding, bool bom, char delimiter) {
  return CsvDialect{encoding, bom, delimiter, '"', "\n", ".", "DMY", {}, 0, 0, 0};
}

CsvSheet sheet_without_zones() {
  return CsvSheet{"s1", std::nullopt, 0, {}};
}

// A zone over one whole column, below the header row.
CsvSheet column_zone(std::int64_t col, std::int64_t header_row = 1) {
  CsvZones zones;
  // Must be cleared along with setting the lookup. A default CsvZones counts as empty, and the
  // sheet would be treated as having no zones.
  zones.empty = false;
  // Captured by value because the lookup is called long after this function has returned. The view
  // it returns points at a string literal, which lives for the whole program.
  zones.lookup = [col, header_row](std::int64_t r,
                                   std::int64_t c) -> std::optional<std::string_view> {
    if (c == col && r > header_row) return std::string_view("z1");
    return std::nullopt;
  };
  return CsvSheet{"s1", zones, header_row, {{col, "Name"}}};
}

// An empty optional means "leave this field alone". That differs from an optional holding empty
// text, which blanks the field.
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
  // Damaged or uneven input has to survive as well: mixed line ends, text after a closing quote, a
  // quote that is never closed, and an absent final line end. A writer that rebuilt records from
  // their fields would tidy these up and fail.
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
  ScratchOutputs dir;
  for (const auto& c : cases) {
    auto in = dir.write("in.csv", c.bytes);
    auto d = dialect_of(c.encoding, c.bom, c.delimiter);
    // Two ways to say "no zones": no value, and a default CsvZones. Both must give the same copy.
    for (const CsvSheet& sheet : {sheet_without_zones(), CsvSheet{"s1", CsvZones{}, 0, {}}}) {
      auto out = dir.fresh("out");
      write_csv(in, d, sheet, no_replacement(), out);
      EXPECT_EQ(read_file(out), c.bytes) << c.name;
    }
    // A zone that matches nothing copies every record too.
    auto out = dir.fresh("out");
    // Column 99 exists in none of the inputs, but the sheet does have a zone, so this takes the
    // route where fields are looked up.
    write_csv(in, d, column_zone(99), no_replacement(), out);
    EXPECT_EQ(read_file(out), c.bytes) << c.name;
    // From memory into memory, the same bytes.
    std::string copied;
    io::StringSink sink(copied);
    write_csv(std::make_unique<io::StringSource>(c.bytes), d, column_zone(99), no_replacement(),
              sink);
    EXPECT_EQ(copied, c.bytes) << c.name;
  }
}

TEST(CsvWriter, Utf16BigEndianIsWrittenLittleEndianWithMark) {
  ScratchOutputs dir;
  auto in = dir.write("in.csv", std::string("\xFE\xFF\0a\0,\0b\0\n", 10));
  auto out = dir.fresh("out");
  // Even without zones the input is decoded and encoded again, not copied as bytes. That is why FE
  // FF with big-endian text turns into FF FE with little-endian text, ten bytes both times.
  write_csv(in, dialect_of("utf-16", true, ','), sheet_without_zones(), no_replacement(), out);
  EXPECT_EQ(read_file(out), std::string("\xFF\xFE"
                                        "a\0,\0b\0\n\0",
                                        10));
}

TEST(CsvWriter, ReplacedFieldsAreQuotedOnlyWhereNeeded) {
  struct Case {
    const char* fake;
    const char* written;
  };
  // A delimiter, a quote or a line break forces quotes; surrounding spaces do not. Empty text
  // needs none here because the record has other fields to hold it open.
  const Case cases[] = {
      {"plain", "plain"},
      {"with, comma", "\"with, comma\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {" spaced ", " spaced "},
      {"", ""},
  };
  ScratchOutputs dir;
  // The header row lies outside the zone, and the name in row 2 is blank, so neither is offered
  // for replacement. Alice and Bob are, and the last record has no line end to keep.
  const std::string input = "id,name,x\r\n1,Alice,\"q\"\r\n2,   ,y\n3,Bob,\"a\"\"b\"";
  auto in = dir.write("in.csv", input);
  auto d = dialect_of("utf-8", false, ',');
  for (const auto& c : cases) {
    std::string fake = c.fake;
    auto replace = [&fake](const LocatedValue&) { return std::optional<Value>(Value(fake)); };
    auto out = dir.fresh("out");
    write_csv(in, d, column_zone(2), replace, out);
    // The other fields keep the input's quotes, needed or not.
    std::string expected = "id,name,x\r\n1," + std::string(c.written) + ",\"q\"\r\n2,   ,y\n3," +
                           c.written + ",\"a\"\"b\"";
    EXPECT_EQ(read_file(out), expected) << c.fake;
    // Every record keeps its field count.
    std::vector<std::size_t> counts;
    // Reading the output back shows that the quoting works: an unquoted "two\nlines" would split
    // its record in two, and "with, comma" would add a fourth field.
    for (const CsvRecord& r : iter_records(out, d)) counts.push_back(r.field_count);
    EXPECT_EQ(counts, (std::vector<std::size_t>{3, 3, 3, 3})) << c.fake;
  }
}

TEST(CsvWriter, QuotedFieldsAreFoundAsTheReaderSplitsTheRecord) {
  struct Case {
    const char* raw;
    std::vector<bool> quoted;
  };
  // One flag per field, so the comma inside the quotes of the third case must not count as a
  // split. A bare line end gives one `false`, although the reader reports no fields for such a
  // record.
  const Case cases[] = {
      {"a,b\r\n", {false, false}},
      {"\"a\",b,\"c\"\n", {true, false, true}},
      {"\"x,\"\"y\"\"\",z", {true, false}},
      {"\"two\nlines\",\"\"\r\n", {true, true}},
      {"a;\"b\"\n", {false}},  // one field: ";" is no delimiter here
      {"\n", {false}},
  };
  for (const Case& c : cases) EXPECT_EQ(quoted_fields(c.raw, ',', '"'), c.quoted) << c.raw;
}

TEST(CsvWriter, AnswersForAnOnlyField) {
  struct Case {
    const char* name;
    const char* input;
    Value answer;
    const char* written;
  };
  // An only field left blank would be an empty line, which the reader takes as a record with no
  // fields; two quotes keep it at one field. The last record is changed too and still gets no line
  // end. An integer answer is no error: the field stays as it was.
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
  ScratchOutputs dir;
  for (const Case& c : cases) {
    auto in = dir.write("in.csv", c.input);
    // Called for the records below the header, since the zone starts after row 1; "h" is therefore
    // unchanged in both cases.
    auto answer = [&c](const LocatedValue&) { return std::optional<Value>(c.answer); };
    auto out = dir.fresh("out");
    write_csv(in, dialect_of("utf-8", false, ','), column_zone(1), answer, out);
    EXPECT_EQ(read_file(out), c.written) << c.name;
  }
}

TEST(CsvWriter, FakesTheCodePageLacksAreFoldedAndReported) {
  ScratchOutputs dir;
  // cp1251 holds Cyrillic but not "è" or "û".
  auto in = dir.write("in.csv", "h;v\r\n\xCF\xF0;1\r\n");
  auto replace = [](const LocatedValue&) {
    return std::optional<Value>(
        Value(std::string("Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
                          "e \xE2\x98\x83")));
  };
  auto out = dir.fresh("out");
  // Accented letters fall back to their base letters. The snowman has none and is dropped, but the
  // space before it stays, so the result ends in a space.
  auto result = write_csv(in, dialect_of("cp1251", false, ';'), column_zone(1), replace, out);
  EXPECT_EQ(read_file(out), "h;v\r\nCreme brulee ;1\r\n");
  // The caller learns about the change from this map, whose value is the text that was really
  // written.
  ASSERT_EQ(result.folded.size(), 1u);
  EXPECT_EQ(result.folded.begin()->second, "Creme brulee ");
  // The Cyrillic letter exists in cp1251, so it comes back unchanged, and still as UTF-8: the call
  // does not encode.
  EXPECT_EQ(csv_encodable("\xD0\x9F", "cp1251"), "\xD0\x9F") << "an encodable text stays";
}

TEST(CsvWriter, PassesAAndBAskForTheSameValuesInTheSameOrder) {
  ScratchOutputs dir;
  // Six records with eight fields that are not blank: n, d, Ann, the date, x, Bob, Ann and y. The
  // fourth record is an empty line, and "Ann" appears twice so that a repeated value is seen to be
  // offered again.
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

  std::vector<LocatedValue> collect_pass = iter_csv_values(in, d, sheet).collect();
  std::vector<LocatedValue> rewrite_pass;
  // Notes what it is asked and returns nothing, so the rewrite runs in full without changing a
  // field.
  auto record = [&rewrite_pass](const LocatedValue& lv) {
    rewrite_pass.push_back(lv);
    return std::optional<Value>();
  };
  write_csv(in, d, sheet, record, dir.fresh("out"));
  // Order matters as much as content here. If one pass skipped a blank or numbered a record
  // differently, an answer prepared from the first pass would land on another cell in the second.
  EXPECT_EQ(collect_pass, rewrite_pass);

  // Header cells (row 1 is covered by this zone) get no label; blanks are skipped.
  ASSERT_EQ(collect_pass.size(), 8u);
  EXPECT_EQ(collect_pass[0].where(), (Where{"s1", 1, 1}));
  EXPECT_EQ(collect_pass[0].label(), "");
  EXPECT_EQ(collect_pass[2].where(), (Where{"s1", 2, 1}));
  EXPECT_EQ(collect_pass[2].label(), "Name");
  // The group is the sheet id and the column number, so values of one column share it across rows.
  EXPECT_EQ(collect_pass[2].group(), "s1:1");
  EXPECT_EQ(*collect_pass[2].value().text(), "Ann");
  EXPECT_EQ(collect_pass[2].value().kind(), ValueKind::UNKNOWN_TEXT);
  EXPECT_EQ(collect_pass[2].decimal(), ",");
  EXPECT_EQ(collect_pass[2].date_order(), "MDY");
  EXPECT_EQ(collect_pass[3].where(), (Where{"s1", 2, 2}));
  // For a column listed as ambiguous the order is withheld, so the "MDY" of the dialect is not
  // passed on as if it were known.
  EXPECT_EQ(collect_pass[3].date_order(), std::nullopt) << "column 2 is ambiguous";
  EXPECT_EQ(collect_pass[4].where(), (Where{"s1", 3, 2})) << "a field of spaces is skipped";
  EXPECT_EQ(collect_pass[5].where(), (Where{"s1", 5, 1})) << "the empty line counts as record 4";
  EXPECT_EQ(collect_pass[6].where(), (Where{"s1", 6, 1}));
}

TEST(CsvWriter, CancelPassesThroughAndTheOutputIsRemoved) {
  ScratchOutputs dir;
  std::string big;
  for (int i = 0; i < 12000; ++i) big += "v\n";
  auto big_in = dir.write("big.csv", big);
  CancelToken cancelled;
  // Cancelled before the start, but seen at a record check. The 12000 records run past the
  // reader's check at 5000, so the output already exists by then and has to be removed.
  cancelled.cancel();
  auto out = dir.fresh("out");
  EXPECT_MORVA_ERROR(write_csv(big_in, dialect_of("utf-8", false, ','), sheet_without_zones(),
                               no_replacement(), out, &cancelled),
                     ErrorCode::CANCELLED, "");
  EXPECT_FALSE(std::filesystem::exists(out));
}

// The output is written under the one output-file policy: private to its
// owner, and never left behind unfinished.
TEST(CsvWriter, FailuresAreWriteFailedAndLeaveNoOutput) {
  ScratchOutputs dir;
  const CsvDialect d = dialect_of("utf-8", false, ',');
  // Reading a file that doesn't exist gives FILE_NOT_FOUND in the reader. Through write_csv the
  // same fault comes out as WRITE_FAILED.
  auto out = dir.fresh("out");
  EXPECT_MORVA_ERROR(
      write_csv(dir.path("gone.csv"), d, sheet_without_zones(), no_replacement(), out),
      ErrorCode::WRITE_FAILED, "csv_write");
  EXPECT_FALSE(std::filesystem::exists(out));

  // An output that cannot be created.
  auto in = dir.write("in.csv", "a\n");
  EXPECT_MORVA_ERROR(
      write_csv(in, d, sheet_without_zones(), no_replacement(), dir.path("no/such/dir/out.csv")),
      ErrorCode::WRITE_FAILED, "csv_write");

  // A finished copy is its owner's only.
  auto done = dir.fresh("out");
  write_csv(in, d, sheet_without_zones(), no_replacement(), done);
  EXPECT_EQ(std::filesystem::status(done).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // An input read that fails part-way, and a sink that fails: the sink is
  // abandoned either way.
  const std::string text = "a,b\nc,d\n";
  // The fault comes before the first record, inside the second (which starts at byte 4), and after
  // the last byte. In the third case both records have been read, yet the sink must still be
  // abandoned, because the end of the input was not confirmed.
  for (std::size_t fail_at : {std::size_t(0), std::size_t(5), text.size()}) {
    morva::testing::RecordingSink sink;
    EXPECT_MORVA_ERROR(
        write_csv(std::make_unique<morva::testing::FailAtByteSource>(text, fail_at, 2), d,
                  column_zone(1), no_replacement(), sink),
        ErrorCode::WRITE_FAILED, "csv_write")
        << fail_at;
    EXPECT_TRUE(sink.abandoned) << fail_at;
  }
  morva::testing::RecordingSink failing(1);
  EXPECT_MORVA_ERROR(write_csv(std::make_unique<io::StringSource>(text), d, sheet_without_zones(),
                               no_replacement(), failing),
                     ErrorCode::WRITE_FAILED, "csv_write");
  // A sink that fails by itself still gets the abandon call, so its clean-up can't depend on the
  // fault being on the input side.
  EXPECT_TRUE(failing.abandoned);
}

TEST(CsvWriter, CorruptInputPassesThroughAndTheOutputIsRemoved) {
  ScratchOutputs dir;
  // Byte 0x81 is undefined in cp1252 and sits in the second record, after "ok" has been read.
  // Unlike a failed read, bad content keeps the reader's FILE_CORRUPT code, which lets a caller
  // tell a bad file from a failed write.
  auto in = dir.write("in.csv", "ok\r\n\x81\r\n");
  auto out = dir.fresh("out");
  EXPECT_MORVA_ERROR(
      write_csv(in, dialect_of("cp1252", false, ','), sheet_without_zones(), no_replacement(), out),
      ErrorCode::FILE_CORRUPT, "bad_encoding");
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(CsvWriter, Helpers) {
  EXPECT_EQ(csv_terminator("a\r\n"), "\r\n");
  EXPECT_EQ(csv_terminator("a\n"), "\n");
  EXPECT_EQ(csv_terminator("a\r"), "\r");
  // A last record without a line end yields an empty terminator, so none is added to the output.
  EXPECT_EQ(csv_terminator("a"), "");
  // The flag changes the codec name for UTF-8. UTF-16 keeps its plain name with the flag set, as
  // that codec writes a mark itself.
  EXPECT_EQ(csv_codec(dialect_of("utf-8", true, ',')), "utf-8-sig");
  EXPECT_EQ(csv_codec(dialect_of("utf-8", false, ',')), "utf-8");
  EXPECT_EQ(csv_codec(dialect_of("utf-16", true, ',')), "utf-16");
  EXPECT_EQ(csv_codec(dialect_of("cp1252", false, ',')), "cp1252");
  // latin_1 has "è", so the text is returned as it came, while cp1251 above folds the same letter
  // to "e".
  EXPECT_EQ(csv_encodable("Cr\xC3\xA8me", "latin_1"), "Cr\xC3\xA8me");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::csv

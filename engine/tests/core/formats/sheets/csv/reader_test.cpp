/*
 * Feeds byte strings, scratch files and deliberately failing sources to the CSV reader and
 * compares what comes out with literal results. The input goes in as a ByteSource or a path, and
 * rows, records, record views, field counts or located values are pulled from it one at a time
 * with next() or drained with collect(). Most tests repeat the same input at several read sizes,
 * because the result must not depend on where a read ends. Sequences are lazy, so a file error
 * shows up at next() and not when the sequence is made, while an unknown encoding is refused at
 * once. The later tests check who holds the source and for how long, and when a cancel is noticed.
 */
#include "morva/core/formats/sheets/csv/reader.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "tests/support/files.hpp"
#include "tests/support/io_faults.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets::csv {
namespace MORVA_TEST_FILE {

using morva::testing::ScratchDir;
using Rows = std::vector<std::vector<std::string>>;

// Largest reads the sources below give: read boundaries then fall inside line
// ends, quotes and multi-byte characters. READ_CHUNK is the reader's own size.
constexpr std::size_t CHUNKS[] = {1, 2, 7, 64, 4096, READ_CHUNK};

// Bytes in memory, handed out in reads of at most `chunk` bytes.
std::unique_ptr<io::ByteSource> memory(std::string bytes, std::size_t chunk = READ_CHUNK) {
  return std::make_unique<morva::testing::CutSource>(std::move(bytes), chunk);
}

// Drains the whole sequence, so a failure anywhere in the input leaves this call as an exception
// and the rows before it are lost. Tests that care about those rows must pull with next()
// themselves.
Rows read_rows(std::string bytes, const std::string& encoding, bool bom, char delim,
               std::size_t chunk = READ_CHUNK) {
  return iter_rows(memory(std::move(bytes), chunk), encoding, bom, delim).collect();
}

// The fields are filled by position, so their order must match the struct. The "\n" given here
// stays the same for inputs with CR and CR LF ends; the tests expect records to split at all three
// whatever this value says.
CsvDialect dialect_of(const std::string& encoding, bool bom, char delimiter) {
  return CsvDialect{encoding, bom, delimiter, '"', "\n", ".", "DMY", {}, 0, 0, 0};
}

// The bytes are a std::string and not a char pointer because some cases contain NUL, which would
// end a C string early. The flag `bom` is passed to the reader as given, so a case can also state
// it wrongly on purpose.
struct RowCase {
  const char* name;
  std::string bytes;
  const char* encoding;
  bool bom;
  char delimiter;
  Rows expected;
};

// The reading rules, each checked at several read sizes so that line ends,
// quotes and multi-byte characters cut by a read boundary are covered, and
// once from a file on disk.
TEST(CsvRows, ReadingRulesAtEveryChunkSize) {
  // An empty line is a record with no fields, {}, while two quotes alone are one empty field,
  // {""}. In "a\r\r\nb" the first CR ends "a", and the following CR LF is one line end that closes
  // an empty record. Literals holding NUL need their length spelled out, and some are split after
  // a hex escape because "\xBFa" would take the "a" as another hex digit.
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
  // One file name serves all cases. The sequence opens its file lazily, so collect() has to finish
  // before the next case writes new bytes under that name.
  ScratchDir dir;
  for (const auto& c : cases) {
    // A read of 7 bytes ends the multi-byte case after E2, the first of the euro sign's three
    // bytes, so the decoder must carry it over. A read of 1 byte separates CR from LF, and the
    // reader can't settle the line end until it sees what follows.
    for (std::size_t chunk : CHUNKS) {
      EXPECT_EQ(read_rows(c.bytes, c.encoding, c.bom, c.delimiter, chunk), c.expected)
          << c.name << " chunk " << chunk;
    }
    auto p = dir.write("rows.csv", c.bytes);
    EXPECT_EQ(iter_rows(p, c.encoding, c.bom, c.delimiter).collect(), c.expected)
        << c.name << " from a file";
  }
}

// Records carry their number and exact raw text; reading in any read size
// gives the same records, and their raw texts joined are the decoded input.
TEST(CsvRecords, SameRecordsAtEveryChunkSizeAndRawTextsJoinToTheText) {
  // The field `text` is UTF-8 whatever the source encoding, and leaves out the mark, since raw
  // texts are kept after decoding.
  struct Case {
    const char* name;
    std::string bytes;
    const char* encoding;
    bool bom;
    std::string text;  // the decoded input
  };
  // Five records with four different endings: CR LF, LF, LF on an empty line, a lone CR, and none.
  // The fourth is a quoted field with doubled quotes and a space after its closing quote, then an
  // empty field, which makes two fields.
  const std::string text = "h1,h2\r\n\"multi\r\nline\",x\n\n\"open \"\"q\"\"\" ,\rlast";
  const Case cases[] = {
      {"utf-8", text, "utf-8", false, text},
      {"utf-8 with a mark and accents",
       "\xEF\xBB\xBF"
       "\xC3\xA9,\"\xE2\x82\xAC\r\n\"\r\nx\r",
       "utf-8", true, "\xC3\xA9,\"\xE2\x82\xAC\r\n\"\r\nx\r"},
      {"utf-16 big-endian", std::string("\xFE\xFF\0a\0,\0\"\0\r\0\n\0\"\0\r\0\n\0b\0", 20),
       "utf-16", true, "a,\"\r\n\"\r\nb"},
      {"cp1252", "\x80,\"\xE9\r\"\r\n\x8C", "cp1252", false,
       "\xE2\x82\xAC,\"\xC3\xA9\r\"\r\n\xC5\x92"},
  };
  for (const auto& c : cases) {
    const CsvDialect d = dialect_of(c.encoding, c.bom, ',');
    // This pass at the default read size is the yardstick for the smaller sizes below. It is
    // checked by numbering and by joining the raw texts here, and against literal records further
    // down.
    const std::vector<CsvRecord> whole = iter_records(memory(c.bytes), d).collect();
    std::string joined;
    for (std::size_t i = 0; i < whole.size(); ++i) {
      // Numbers start at 1 and have no gaps, so a record without fields uses one up too.
      EXPECT_EQ(whole[i].number, static_cast<std::int64_t>(i + 1)) << c.name;
      EXPECT_EQ(whole[i].field_count, whole[i].fields.size()) << c.name;
      joined += whole[i].raw;
    }
    // Delimiters, quotes and line ends must survive in `raw`, or the joined text falls short. For
    // cp1252 the byte 0x80 comes back as the three UTF-8 bytes of the euro sign, so raw lengths
    // are not source byte offsets in general.
    EXPECT_EQ(joined, c.text) << c.name;
    for (std::size_t chunk : CHUNKS) {
      const std::vector<CsvRecord> got = iter_records(memory(c.bytes, chunk), d).collect();
      // Has to be an ASSERT: the loop below indexes `whole` by positions in `got` and would run
      // past its end if there were more records.
      ASSERT_EQ(got.size(), whole.size()) << c.name << " chunk " << chunk;
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].number, whole[i].number) << c.name << " chunk " << chunk;
        EXPECT_EQ(got[i].fields, whole[i].fields) << c.name << " chunk " << chunk;
        EXPECT_EQ(got[i].raw, whole[i].raw) << c.name << " chunk " << chunk;
      }
      // The views of the rewrite pass read the same records while each is current.
      auto views = iter_record_views(memory(c.bytes, chunk), d);
      std::size_t i = 0;
      // The fields are reached through a pointer and belong to the current record, so they are
      // compared before next() is called again. The bound check on `i` stops the test before it
      // indexes past `whole` if too many views come.
      while (std::optional<CsvRecordView> v = views.next()) {
        ASSERT_LT(i, whole.size()) << c.name << " chunk " << chunk;
        EXPECT_EQ(v->number, whole[i].number) << c.name << " chunk " << chunk;
        EXPECT_EQ(*v->fields, whole[i].fields) << c.name << " chunk " << chunk;
        EXPECT_EQ(v->field_count, whole[i].field_count) << c.name << " chunk " << chunk;
        EXPECT_EQ(v->raw, whole[i].raw) << c.name << " chunk " << chunk;
        ++i;
      }
      // The loop can't notice views that stop too soon; this count does.
      EXPECT_EQ(i, whole.size()) << c.name << " chunk " << chunk;
    }
  }

  for (std::size_t chunk : CHUNKS) {
    const std::vector<CsvRecord> records =
        iter_records(memory(text, chunk), dialect_of("utf-8", false, ',')).collect();
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[1].raw, "\"multi\r\nline\",x\n");
    EXPECT_EQ(records[1].fields, (std::vector<std::string>{"multi\r\nline", "x"}));
    EXPECT_EQ(records[2].raw, "\n");
    // The record still has its line end in `raw` although it has no fields, which lets the writer
    // reproduce empty lines.
    EXPECT_TRUE(records[2].fields.empty());
    EXPECT_EQ(records[4].raw, "last");
  }

  // Without texts: the same boundaries and counts, no fields.
  const std::vector<CsvRecord> bare =
      iter_records(memory(text), dialect_of("utf-8", false, ','), nullptr, false).collect();
  // The `false` switches the field texts off. Records are still split with full quote handling, so
  // the line break inside the quoted field does not make a sixth record.
  ASSERT_EQ(bare.size(), 5u);
  EXPECT_EQ(bare[1].raw, "\"multi\r\nline\",x\n");
  // Without texts `fields` is empty, so code that wants the width must use field_count and not
  // fields.size().
  EXPECT_EQ(bare[1].field_count, 2u);
  EXPECT_TRUE(bare[1].fields.empty());
  EXPECT_EQ(iter_field_counts(memory(text), "utf-8", false, ',').collect(),
            (std::vector<std::size_t>{2, 2, 0, 2, 1}));
}

struct FailureCase {
  const char* name;
  std::string bytes;
  const char* encoding;
  const char* reason;
};

TEST(CsvRows, FailuresCarryTheirReason) {
  // "\xE2\x82" is two thirds of a euro sign, and nothing but the end of the input shows that the
  // rest won't come. In the UTF-16 case the final "b" lacks its second byte. In the last case the
  // quote is never closed, so the line breaks count as field text; without the limit such a field
  // would grow to the end of the file.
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
  for (const auto& c : cases) {
    EXPECT_MORVA_ERROR(read_rows(c.bytes, c.encoding, false, ',', 4096), ErrorCode::FILE_CORRUPT,
                       c.reason)
        << c.name;
  }
}

TEST(CsvRows, FieldLimitCountsCharactersAndDoubledQuotesOnce) {
  // Exactly at the limit: accepted, also when made of two-byte characters or
  // doubled quotes.
  std::string wide;
  // This makes twice the limit in bytes but exactly the limit in characters, so a limit counted in
  // bytes would refuse it.
  for (std::size_t i = 0; i < FIELD_SIZE_LIMIT; ++i) wide += "\xC3\xA9";
  std::string quotes = "\"";
  // Two quotes in the input stand for one in the field. With the outer pair, the raw text has 2 *
  // FIELD_SIZE_LIMIT + 2 characters and the field has FIELD_SIZE_LIMIT, so the count must be taken
  // after unquoting.
  for (std::size_t i = 0; i < FIELD_SIZE_LIMIT; ++i) quotes += "\"\"";
  quotes += "\"";
  for (const std::string& bytes : {std::string(FIELD_SIZE_LIMIT, 'x'), wide, quotes}) {
    auto rows = read_rows(bytes, "utf-8", false, ',');
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(base::cp_length(rows[0][0]), FIELD_SIZE_LIMIT);
  }
}

TEST(CsvRows, MissingFileFailsOnTheFirstRead) {
  // Nothing is opened until a row is asked for.
  base::Pull<std::vector<std::string>> rows =
      iter_rows("/nonexistent/dir/file.csv", "utf-8", false, ',');
  // Making the sequence above did not throw; the failure waits for this call. Afterwards the
  // sequence is closed, so a caller can't retry on the same object.
  EXPECT_MORVA_ERROR(rows.next(), ErrorCode::FILE_NOT_FOUND, "");
  EXPECT_FALSE(rows.is_open());
  base::Pull<CsvRecord> records =
      iter_records("/nonexistent/dir/file.csv", dialect_of("utf-8", false, ','));
  EXPECT_MORVA_ERROR(records.next(), ErrorCode::FILE_NOT_FOUND, "");
}

// RECORD_FIELD_LIMIT + 1 commas separate RECORD_FIELD_LIMIT + 2 empty fields. The field limit
// can't stop this input because its fields have no characters, so the record needs a limit of its
// own.
TEST(CsvRows, HugeRecordIsRefused) {
  // Many short fields: no field breaks the limit, the record does.
  EXPECT_MORVA_ERROR(read_rows(std::string(RECORD_FIELD_LIMIT + 1, ','), "utf-8", false, ','),
                     ErrorCode::FILE_CORRUPT, "bad_csv");
}

// The name is checked when the sequence is made, with no next() needed. The error is INTERNAL and
// not FILE_CORRUPT because the encoding comes from the caller and says nothing about the file.
TEST(CsvRows, UnknownEncodingIsAnEngineFault) {
  EXPECT_MORVA_ERROR(iter_rows(memory("a"), "ebcdic", false, ','), ErrorCode::INTERNAL,
                     "csv_encoding");
}

// A read that fails part-way is an error, never the end of the file: the
// records completed before the failing byte come out, then the failure; a
// record cut by it (even the last one, which needs only the end of the file
// to be complete) never does.
TEST(CsvRecords, ReadFailureAtByteNIsAnErrorNotTheEnd) {
  // The records end at bytes 4, 12, 16 and 20, and the last has no line end.
  const std::string text = "a,b\nc,\"d\ne\"\nf,g\nlast";
  const std::vector<CsvRecord> clean =
      iter_records(memory(text), dialect_of("utf-8", false, ',')).collect();
  ASSERT_EQ(clean.size(), 4u);
  // A fault at 0 or 3 lets no record out, 4 and 8 let one out, 12 lets out two, and 17 and 20 let
  // out three. Byte 8 is the line break inside the quoted field, which must not pass for a record
  // end. At 20 all the text has arrived, but "last" stays unconfirmed because the end of the file
  // was not reached.
  for (std::size_t fail_at : {std::size_t(0), std::size_t(3), std::size_t(4), std::size_t(8),
                              std::size_t(12), std::size_t(17), text.size()}) {
    for (std::size_t chunk : CHUNKS) {
      SCOPED_TRACE("fault at byte " + std::to_string(fail_at) + ", chunk " + std::to_string(chunk));
      base::Pull<CsvRecord> records =
          iter_records(std::make_unique<morva::testing::FailAtByteSource>(text, fail_at, chunk),
                       dialect_of("utf-8", false, ','));
      std::vector<CsvRecord> got;
      // `got` is declared outside the checked statement, so the records delivered before the
      // exception are still there to compare.
      EXPECT_MORVA_ERROR(while (auto r = records.next()) got.push_back(std::move(*r)),
                         ErrorCode::FILE_CORRUPT, "read_failed");
      EXPECT_FALSE(records.is_open()) << "the failure released the source";
      // Exactly the records whose raw text ends at or before the failing byte.
      std::size_t end = 0;
      std::size_t complete = 0;
      for (const CsvRecord& r : clean) {
        // Raw sizes can be added up as byte offsets here because the text is plain ASCII in UTF-8.
        end += r.raw.size();
        // The line end test excludes "last", whose end equals fail_at when the fault is at 20. A
        // record that ends exactly at the fault does count: for 12, the ends 4 and 12 pass and 16
        // does not.
        if (r.raw.back() == '\n' && end <= fail_at) ++complete;
      }
      ASSERT_EQ(got.size(), complete);
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].raw, clean[i].raw);
        EXPECT_EQ(got[i].fields, clean[i].fields);
      }
    }
  }
  // The collect pass reads through the same records and fails the same way.
  CsvZones zones{[](std::int64_t, std::int64_t) { return std::optional<std::string_view>("z"); },
                 false};
  // The zone answers for all cells and header row 0 means there is no header. A sheet without
  // zones would drop its source unread, and the fault would go unseen.
  const CsvSheet sheet{"s1", zones, 0, {}};
  EXPECT_MORVA_ERROR(
      iter_csv_values(std::make_unique<morva::testing::FailAtByteSource>(text, text.size()),
                      dialect_of("utf-8", false, ','), sheet)
          .collect(),
      ErrorCode::FILE_CORRUPT, "read_failed");
}

// A stream that records when it is destroyed and how often it was read.
class TrackedSource final : public io::ByteSource {
 public:
  // The flag and counter are references to the test's own variables. They must outlive the source,
  // because its destructor still writes to one of them.
  TrackedSource(std::string data, bool& released, int& reads)
      : inner_(std::move(data)), released_(released), reads_(reads) {}
  ~TrackedSource() override { released_ = true; }
  std::string read(std::size_t n) override {
    ++reads_;
    // Four bytes at most per read, so the first record of the 16-byte text arrives while most of
    // the input is still unread and the source is still needed.
    return inner_.read(std::min<std::size_t>(n, 4));
  }

 private:
  io::StringSource inner_;
  bool& released_;
  int& reads_;
};

TEST(CsvRecords, SequencesReleaseTheirSourceHoweverTheyEnd) {
  const std::string text = "a,b\nc,d\ne,f\ng,h\n";
  const CsvDialect d = dialect_of("utf-8", false, ',');
  bool released = false;
  int reads = 0;
  // One flag serves all sources in turn, so it is cleared for each new one, and an earlier source
  // must be gone by then or its destructor would set the flag for the wrong one. An empty argument
  // selects the standard text.
  auto tracked = [&](std::string bytes = "") {
    released = false;
    reads = 0;
    return std::make_unique<TrackedSource>(bytes.empty() ? text : bytes, released, reads);
  };

  {  // abandoned after one record: released when dropped
    auto records = iter_records(tracked(), d);
    ASSERT_TRUE(records.next());
    EXPECT_FALSE(released);
  }
  EXPECT_TRUE(released);

  auto rows = iter_rows(tracked(), "utf-8", false, ',');
  ASSERT_TRUE(rows.next());
  rows.close();
  EXPECT_TRUE(released) << "closed early";
  // After close() the sequence is simply at its end: next() gives nothing and does not throw.
  EXPECT_FALSE(rows.next());

  auto counts = iter_field_counts(tracked(), "utf-8", false, ',');
  EXPECT_EQ(counts.collect().size(), 4u);
  // The sequence object is still alive here, so reaching the end must itself release the source.
  EXPECT_TRUE(released) << "ran dry";

  auto bad = iter_rows(tracked("a\nb\xFF\n"), "utf-8", false, ',');
  EXPECT_MORVA_ERROR(bad.collect(), ErrorCode::FILE_CORRUPT, "bad_encoding");
  EXPECT_TRUE(released) << "failed";

  CsvZones zones{[](std::int64_t, std::int64_t) { return std::optional<std::string_view>("z"); },
                 false};
  auto values = iter_csv_values(tracked(), d, CsvSheet{"s1", zones, 0, {}});
  ASSERT_TRUE(values.next());
  EXPECT_FALSE(released);
  // Assigning an empty sequence destroys the old one, and its source with it.
  values = {};
  EXPECT_TRUE(released) << "the collect pass dropped";

  auto none = iter_csv_values(tracked(), d, CsvSheet{"s1", std::nullopt, 0, {}});
  // Released before next() is ever called: with no zones the decision is made when the sequence is
  // created.
  EXPECT_TRUE(released) << "a sheet without zones drops its source unread";
  EXPECT_EQ(reads, 0);
  EXPECT_FALSE(none.next());
}

TEST(CsvValues, CollectPassWithoutZonesOpensNothing) {
  CsvDialect d = dialect_of("utf-8", false, ',');
  CsvSheet none{"s1", std::nullopt, 0, {}};
  // The path doesn't exist, so opening it would throw FILE_NOT_FOUND. An empty result shows it was
  // not tried.
  EXPECT_FALSE(iter_csv_values("/nonexistent/x.csv", d, none).next());
  // A default CsvZones counts as empty and must behave like no zones at all.
  CsvSheet empty{"s1", CsvZones{}, 0, {}};
  EXPECT_FALSE(iter_csv_values("/nonexistent/x.csv", d, empty).next());
}

TEST(CsvValues, SequenceKeepsItsOwnDialectAndSheet) {
  std::optional<CsvDialect> d = dialect_of("utf-8", false, ',');
  CsvZones zones{[](std::int64_t, std::int64_t) { return std::optional<std::string_view>("z"); },
                 false};
  std::optional<CsvSheet> sheet = CsvSheet{"s1", zones, 1, {{1, "Name"}}};
  auto values = iter_csv_values(memory("h\nAnn\n"), *d, *sheet);
  // The originals are destroyed before the first read. A sequence that had kept references to them
  // would now read dead objects.
  d.reset();
  sheet.reset();
  const std::vector<LocatedValue> got = values.collect();
  // The zone has no header exception, so got[0] is the header cell "h" and got[1] is "Ann" in row
  // 2, which takes its label from column 1.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].where(), (Where{"s1", 2, 1}));
  EXPECT_EQ(got[1].label(), "Name");
  EXPECT_EQ(got[1].date_order(), "DMY");
}

TEST(CsvRecords, CancelIsSeenAtEveryFiveThousandRecords) {
  std::string big;
  for (int i = 0; i < 12000; ++i) big += "v\n";
  std::string small;
  for (int i = 0; i < 4999; ++i) small += "v\n";
  CsvDialect d = dialect_of("utf-8", false, ',');

  // Cancelled after record 6000 was handed out: seen before record 10000.
  CancelToken token;
  auto records = iter_records(memory(big), d, &token);
  std::int64_t last = 0;
  EXPECT_MORVA_ERROR(
      while (auto r = records.next()) {
        last = r->number;
        if (last == 6000) token.cancel();
      },
      ErrorCode::CANCELLED, "");
  // The cancel at 6000 goes unnoticed until the check at record 10000, which throws before that
  // record is handed out. The last one received is therefore 9999.
  EXPECT_EQ(last, 9999);
  EXPECT_EQ(token.items(), 2 * CHECK_EVERY);

  CancelToken cancelled;
  cancelled.cancel();
  // The token is cancelled from the start, yet 4999 records end one short of the first check, so
  // the read completes. Callers can't count on a cancel stopping a short file.
  EXPECT_EQ(iter_records(memory(small), d, &cancelled).collect().size(), 4999u);
}

TEST(CsvSheet, PrintedFormHidesTheLabels) {
  CsvZones zones{[](std::int64_t, std::int64_t) { return std::optional<std::string_view>(); },
                 false};
  CsvSheet sheet{"s1", zones, 1, {{2, "Secret Header"}}};
  // Labels hold header text from the sheet, so the printed form hides them. It prints the same
  // marker when there are none, as the second case shows.
  EXPECT_EQ(to_string(sheet),
            "CsvSheet(sheet_id=s1, zones=<lookup>, header_row=1, labels=<redacted>)");
  EXPECT_EQ(to_string(CsvSheet{"s1", std::nullopt, 0, {}}),
            "CsvSheet(sheet_id=s1, zones=None, header_row=0, labels=<redacted>)");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::csv

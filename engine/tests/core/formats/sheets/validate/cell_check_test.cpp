/*
 * Tests the cell check one layer at a time, without a pool. First come the helpers it rests on:
 * keyed digests, the text and shared-string index of a cell, and the choice of workers and chunk
 * size by part size. The fixture then writes small one-sheet packages and runs check_cells over
 * them to pin down what counts as a leak, what enters the digest and which indexes are collected.
 * The sharding test splits one job several ways and merges the results, which must equal a single
 * pass. The last tests cover the sorted digest list and what the printed forms may show.
 */
#include "morva/core/formats/sheets/validate/cell_check.hpp"

#include <gtest/gtest.h>

#include "morva/core/formats/sheets/validate/sheet_checks.hpp"
#include "morva/core/formats/sheets/xlsx/cells/scanner.hpp"
#include "morva/core/replace/keyed_secret.hpp"
#include "tests/core/formats/sheets/xlsx/writer/workbook_support.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets {
namespace MORVA_TEST_FILE {

using morva::testing::NO_PART;
using xlsx::CellToken;

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // The bytes are taken as unsigned: a negative char would give a negative index into kDigits. For
  // example 0xec gives 14 and 12, hence "ec".
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// The bytes 0 to 15, the same key as in the Python call below. It is built byte by byte because it
// starts with a NUL, at which a string made from a plain literal would end.
std::string key16() {
  std::string key;
  for (char c = 0; c < 16; ++c) key += c;
  return key;
}

// Expected digests from python3's hashlib.blake2b(text, key=bytes(range(16)), digest_size=16).
TEST(Keyed, KeyedBlake2bOf16Bytes) {
  EXPECT_EQ(hex(keyed("alice smith", key16())), "10a3ecfcac3102acf4d21499025a5dcd");
  EXPECT_EQ(hex(keyed("", key16())), "083aac7ba77bc664005d821eb8bfa4d9");
  // The literal is split because a hex escape takes in every hex digit that follows: unsplit, the
  // final "e" would become part of "\x9f".
  EXPECT_EQ(hex(keyed("stra\xc3\x9f"
                      "e",
                      key16())),
            "23ec94b4827e42e1825cb8b7127cc856");
}

// The first cell of `xml`, a worksheet row's content.
CellToken token(const std::string& cell) {
  const std::string segment = "<row r=\"1\">" + cell + "</row>";
  xlsx::Cursor cur;
  auto cells = xlsx::cells(segment, cur);
  auto item = cells.next();
  EXPECT_TRUE(item.has_value());
  return item->token;
}

TEST(CellText, TextCellsAsTheCheckReadsThem) {
  struct Case {
    const char* cell;
    std::optional<std::string> text;
  };
  // Runs are joined, phonetic text is kept, element prefixes are ignored and references are
  // decoded, so "a&amp;b&#x41;" reads "a&bA". An empty <is> is an empty text, whereas a cell
  // without one, or a "str" cell with a bare <v/>, has no text at all. Shared strings give none
  // either, since their value is only an index.
  const std::vector<Case> cases = {
      {"<c t=\"inlineStr\"><is><t>Bob</t></is></c>", "Bob"},
      {"<c t=\"inlineStr\"><is><r><t>Bo</t></r><r><t xml:space=\"preserve\">b J</t></r></is></c>",
       "Bob J"},
      {"<c t=\"inlineStr\"><is><t>Bob</t><rPh sb=\"0\" eb=\"1\"><t>ボブ</t></rPh></is></c>",
       "Bobボブ"},
      {"<c t=\"inlineStr\"><x:is><x:t>a&amp;b&#x41;</x:t><x:t/></x:is></c>", "a&bA"},
      {"<c t=\"inlineStr\"><is></is></c>", ""},
      {"<c t=\"inlineStr\"/>", std::nullopt},
      {"<c t=\"str\"><f>A1</f><v>x&lt;y</v></c>", "x<y"},
      {"<c t=\"str\"><v/></c>", std::nullopt},
      {"<c t=\"d\"><v>2024-01-02</v></c>", "2024-01-02"},
      {"<c t=\"s\"><v>3</v></c>", std::nullopt},
      {"<c><v>12</v></c>", std::nullopt},
      {"<c t=\"b\"><v>1</v></c>", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(cell_text(token(c.cell)), c.text) << c.cell;
}

// The byte 0xff never occurs in UTF-8, and D800 is half of a surrogate pair, not a character. Both
// raise an error instead of giving a replaced or shortened text.
TEST(CellText, UndecodableTextsAreDamage) {
  EXPECT_MORVA_ERROR(cell_text(token("<c t=\"inlineStr\"><is><t>\xff</t></is></c>")),
                     ErrorCode::FILE_CORRUPT, "bad_utf8", NO_PART);
  EXPECT_MORVA_ERROR(cell_text(token("<c t=\"str\"><v>&#xD800;</v></c>")), ErrorCode::FILE_CORRUPT,
                     "bad_char_ref", NO_PART);
}

TEST(SharedIndex, DigitsOnlyWithBlanksAround) {
  struct Case {
    const char* cell;
    std::optional<std::int64_t> index;
  };
  // Blanks and leading zeros are accepted, so " 12\n" is 12 and "007" is 7. A sign, a point or an
  // exponent makes the value no index, and so does an empty one. The last case has the right
  // digits but lacks t="s", so it is an ordinary number.
  const std::vector<Case> cases = {
      {"<c t=\"s\"><v>12</v></c>", 12},
      {"<c t=\"s\"><v> 12\n</v></c>", 12},
      {"<c t=\"s\"><v>007</v></c>", 7},
      {"<c t=\"s\"><v>1.0</v></c>", std::nullopt},
      {"<c t=\"s\"><v>-1</v></c>", std::nullopt},
      {"<c t=\"s\"><v>1e2</v></c>", std::nullopt},
      {"<c t=\"s\"><v></v></c>", std::nullopt},
      {"<c t=\"s\"><v/></c>", std::nullopt},
      {"<c t=\"s\"/>", std::nullopt},
      {"<c><v>12</v></c>", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(shared_index(token(c.cell)), c.index) << c.cell;
}

TEST(WorkersFor, ProcessesByPartSize) {
  struct Case {
    std::uint64_t size;
    unsigned cpus;
    bool test_switch;
    int workers;
  };
  // From 33,554,432 bytes (32 MiB) on, a part gets one worker per processor, at least 1 and at
  // most 4: 2 processors give 2, 16 give 4, 0 give 1. One byte less means a single worker. The
  // test switch lifts the size limit, but an empty part or a single processor still gets one
  // worker.
  const std::vector<Case> cases = {
      {33'554'431, 16, false, 1},
      {33'554'432, 2, false, 2},
      {33'554'432, 16, false, 4},
      {33'554'432, 0, false, 1},
      {1, 8, true, 4},
      {0, 8, true, 1},
      {1, 1, true, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(workers_for(c.size, c.cpus, c.test_switch), c.workers)
        << c.size << " bytes, " << c.cpus << " processors";
  }
}

TEST(RoadFor, AMediumPartIsSharedAmongThreads) {
  if (test_parallel()) GTEST_SKIP() << "the test switch sends every part to a pool";
  struct Case {
    std::uint64_t size;
    std::size_t processors;
    CellCheckRoad road;
  };
  // The thread chunks fit eight per worker with a floor of 65,536 bytes. For 4,718,592 bytes and 4
  // workers, 4,718,592 / 32 = 147,456; for 1,048,576 bytes the quotient 32,768 is raised to the
  // floor. One processor leaves a part unshared, and from 32 MiB on processes take over from
  // threads, with chunk 0.
  const std::vector<Case> cases = {
      {THREADED_CHECK_BYTES - 1, 16, {1, 0, false}},
      {4'718'592, 1, {1, 0, false}},
      {4'718'592, 2, {2, 294'912, true}},
      {4'718'592, 16, {4, 147'456, true}},
      {1'048'576, 16, {4, 65'536, true}},
      {33'554'431, 16, {4, 1'048'575, true}},
      {33'554'432, 16, {4, 0, false}},
  };
  for (const Case& c : cases) {
    const CellCheckRoad road = road_for(c.size, c.processors);
    EXPECT_EQ(road.workers, c.road.workers) << c.size << " bytes, " << c.processors;
    EXPECT_EQ(road.chunk, c.road.chunk) << c.size << " bytes, " << c.processors;
    EXPECT_EQ(road.threads, c.road.threads) << c.size << " bytes, " << c.processors;
  }
}

// A one-sheet package at a scratch path, and a job over it with zone column A.
class CheckCellsTest : public ::testing::Test {
 protected:
  CellCheckJob job(const std::string& cells, std::vector<std::string> originals,
                   bool with_zone = true) {
    // The counter gives every job its own file, so a test can build several jobs without one
    // overwriting another's package.
    const auto path = dir_.path("p" + std::to_string(++n_) + ".xlsx");
    xlsx::testing::write_package(path, xlsx::testing::workbook({xlsx::testing::worksheet(cells)}));
    CellCheckJob j;
    j.path = path.string();
    j.part = "xl/worksheets/sheet1.xml";
    // Column 1 over rows 1 to 1048576, the last row an xlsx sheet can have. Without the zone the
    // job's zones stay unset, and no cell counts as replaced.
    if (with_zone) j.zones = xlsx::testing::zone("s1", 1, 1, 1048576, 1);
    j.key = base::SecretString(key16());
    std::vector<std::string> digests;
    // Originals are normalized before they are keyed. A cell's text can match only if it goes
    // through the same two steps with the same key.
    for (const std::string& o : originals) digests.push_back(keyed(replace::normalize(o), key16()));
    j.secrets = std::make_shared<const KeyedDigests>(
        std::vector<std::string_view>(digests.begin(), digests.end()));
    return j;
  }

  morva::testing::ScratchDir dir_;
  int n_ = 0;
};

TEST_F(CheckCellsTest, FormulaCachesAreFoundAndNeverDigested) {
  struct Case {
    const char* cell;
    bool cache_left;
  };
  // Any <v> with a start and an end tag counts as a cached value, even an empty one; <v/> and a
  // missing <v> do not. The last case holds an original inside the zone, yet it is reported as a
  // cache and not as a leak.
  for (const Case c :
       {Case{"<c r=\"B1\"><f>1+1</f><v>0</v></c>", true},
        Case{"<c r=\"B1\"><f>1+1</f><v></v></c>", true},
        Case{"<c r=\"B1\"><f>1+1</f><v/></c>", false}, Case{"<c r=\"B1\"><f>1+1</f></c>", false},
        Case{"<c r=\"A1\" t=\"str\"><f>A2</f><v>Bob Jones</v></c>", true}}) {
    const CellCheckResult r =
        check_cells(job(std::string("<row r=\"1\">") + c.cell + "</row>", {"Bob Jones"}));
    EXPECT_EQ(r.formula_cache_left, c.cache_left) << c.cell;
    EXPECT_FALSE(r.leak) << c.cell;
    // The row holds nothing but the formula cell, so a digest of 0 means that the cell was left
    // out.
    EXPECT_EQ(r.digest, 0U) << c.cell;
  }
}

TEST_F(CheckCellsTest, OriginalsInZoneTextCells) {
  struct Case {
    const char* cell;
    bool leak;
  };
  // A leak is a text cell in the zone whose whole normalized text equals an original. Case, extra
  // blanks and a split into runs do not hide it, while "Bob Jones Jr" is a different text. Numbers
  // and error cells are not read as text, and B1 lies outside the zone.
  const std::vector<Case> cases = {
      {"<c r=\"A1\" t=\"inlineStr\"><is><t>Bob Jones</t></is></c>", true},
      {"<c r=\"A1\" t=\"inlineStr\"><is><r><t>Bob </t></r><r><t>Jones</t></r></is></c>", true},
      {"<c r=\"A1\" t=\"inlineStr\"><is><t>  bob   JONES </t></is></c>", true},
      {"<c r=\"A1\" t=\"inlineStr\"><is><t>Bob Jones Jr</t></is></c>", false},
      // The visible text is the original; the reading after it does not hide it.
      {"<c r=\"A1\" t=\"inlineStr\"><is><t>Bob Jones</t><rPh sb=\"0\" eb=\"3\"><t>ボブ</t></rPh>"
       "</is></c>",
       true},
      {"<c r=\"A1\" t=\"str\"><v>Bob Jones</v></c>", true},
      {"<c r=\"A1\"><v>Bob Jones</v></c>", false},
      {"<c r=\"A1\" t=\"e\"><v>Bob Jones</v></c>", false},
      {"<c r=\"B1\" t=\"inlineStr\"><is><t>Bob Jones</t></is></c>", false},  // untouched
  };
  for (const Case& c : cases) {
    const CellCheckResult r =
        check_cells(job(std::string("<row r=\"1\">") + c.cell + "</row>", {"Bob Jones"}));
    EXPECT_EQ(r.leak, c.leak) << c.cell;
  }
}

TEST_F(CheckCellsTest, UntouchedOriginalsAreCollectedOnlyWhenAsked) {
  const std::string cells =
      "<row r=\"1\"><c r=\"B1\" t=\"inlineStr\"><is><t>Bob Jones</t></is></c>"
      "<c r=\"C1\" t=\"inlineStr\"><is><t>nobody</t></is></c></row>";
  CellCheckJob j = job(cells, {"Bob Jones"});
  const CellCheckResult collected = check_cells(j);
  EXPECT_FALSE(collected.leak);
  // What is collected is the keyed digest, not the text. "nobody" is outside the zone too but
  // matches no original, so the set has one entry.
  EXPECT_EQ(collected.allowed,
            std::set<std::string>{keyed(replace::normalize("Bob Jones"), key16())});
  j.collect_allowed = false;
  const CellCheckResult plain = check_cells(j);
  EXPECT_TRUE(plain.allowed.empty());
  // Collecting must be a side product: switching it off may not change the digest.
  EXPECT_EQ(plain.digest, collected.digest);
}

TEST_F(CheckCellsTest, AnUntouchedTextThatCannotBeReadIsSkippedNotRaised) {
  const std::string cells =
      "<row r=\"1\"><c r=\"B1\" t=\"inlineStr\"><is><t>\xff</t></is></c>"
      "<c r=\"C1\" t=\"str\"><v>&#xDC00;</v></c></row>";
  const CellCheckResult r = check_cells(job(cells, {"Bob Jones"}));
  // The unreadable cells are skipped only in the search for originals. Their content still goes
  // into the digest, so a change to them would not go unnoticed.
  EXPECT_NE(r.digest, 0U);
  EXPECT_TRUE(r.allowed.empty());
  // In a zone the same bytes are damage.
  EXPECT_MORVA_ERROR(
      check_cells(job("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>\xff</t></is></c></row>",
                      {"Bob Jones"})),
      ErrorCode::FILE_CORRUPT, "bad_utf8", NO_PART);
}

TEST_F(CheckCellsTest, SharedStringIndexesByZone) {
  // Column A gives 1 and 3 for the zone, B1 and C1 give 2 and 1 for the rest. Index 1 is in both
  // sets because a shared string may be used on both sides. The value 1.5 is no index and is
  // passed over without an error.
  const CellCheckResult r = check_cells(
      job("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c><c r=\"B1\" t=\"s\"><v> 2 </v></c>"
          "<c r=\"C1\" t=\"s\"><v>1</v></c><c r=\"D1\" t=\"s\"><v>1.5</v></c></row>"
          "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>3</v></c></row>",
          {}));
  EXPECT_EQ(r.in_zones, (xlsx::IndexSet{1, 3}));
  EXPECT_EQ(r.outside, (xlsx::IndexSet{1, 2}));
}

TEST_F(CheckCellsTest, WithoutZonesEveryCellButFormulasIsDigested) {
  const std::string cells =
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Bob Jones</t></is></c>"
      "<c r=\"B1\" t=\"s\"><v>0</v></c><c r=\"C1\"><v>4</v></c><c r=\"D1\"><f>C1</f></c></row>";
  const CellCheckResult r = check_cells(job(cells, {"Bob Jones"}, false));
  // Without zones A1 is an untouched cell, so an original standing there is no leak.
  EXPECT_FALSE(r.leak);
  EXPECT_EQ(r.outside, (xlsx::IndexSet{0}));
  // The expected total is built straight from the cell reader, leaving out D1 with its formula, so
  // it does not lean on check_cells.
  xlsx::CellDigest expected;
  xlsx::Cursor cur;
  const std::string segment = cells;
  for (auto item : xlsx::cells(segment, cur)) {
    if (!item.token.has_formula()) expected.add(item.token);
  }
  EXPECT_EQ(r.digest, expected.total());
}

// Outside a zone an unknown type is damage. On a formula cell the same type raises nothing, in
// keeping with formula cells being left out of the digest.
TEST_F(CheckCellsTest, AnUnknownTypeStopsTheCheckButNotInAFormula) {
  EXPECT_MORVA_ERROR(check_cells(job("<row r=\"1\"><c r=\"B1\" t=\"zz\"><v>1</v></c></row>", {})),
                     ErrorCode::FILE_CORRUPT, "bad_cell_type", NO_PART);
  EXPECT_NO_THROW(check_cells(job("<row r=\"1\"><c r=\"B1\" t=\"zz\"><f>1</f></c></row>", {})));
}

// Rows and cells without references, cut into many small chunks: every
// shard finds the same rows and owners, and the shards add up to one pass.
TEST_F(CheckCellsTest, ShardsAddUpToTheSinglePass) {
  std::string cells;
  for (int r = 1; r <= 60; ++r) {
    cells += "<row>";
    // The first cell of each row falls into the zone by its place alone. It is an original in
    // every seventh row and shared string r in the others; the second cell uses index 100 + r, so
    // the indexes of zone and rest never meet.
    cells += r % 7 == 0 ? "<c t=\"inlineStr\"><is><t>Bob Jones</t></is></c>"
                        : "<c t=\"s\"><v>" + std::to_string(r) + "</v></c>";
    cells += "<c t=\"s\"><v>" + std::to_string(100 + r) + "</v></c><c><v>" + std::to_string(r) +
             "</v></c>";
    // Only one row has a cached formula, so only the shard that owns it can set the flag, and
    // merging must keep it.
    if (r == 33) cells += "<c><f>1</f><v>1</v></c>";
    cells += "</row>";
  }
  CellCheckJob single = job(cells, {"Bob Jones"});
  // Chunks of 64 bytes are about as long as a row or shorter, so many rows are cut by a chunk
  // border.
  single.chunk_size = 64;
  std::size_t single_bytes = 0;
  const CellCheckResult whole = check_cells(single, [&](std::size_t n) { single_bytes += n; });
  EXPECT_TRUE(whole.leak);
  EXPECT_TRUE(whole.formula_cache_left);
  // Rows 7, 14, ... 56 are the 8 with inline text, which leaves 52 different shared indexes in the
  // zone.
  EXPECT_EQ(whole.in_zones.size(), 60U - 8U);

  for (int shards : {2, 3, 4}) {
    // Starting from a default result also shows that merging into an empty one adds nothing of its
    // own.
    CellCheckResult merged;
    std::size_t bytes = 0;
    for (int shard = 0; shard < shards; ++shard) {
      CellCheckJob j = single;
      j.shard = shard;
      j.shards = shards;
      merged.merge(check_cells(j, [&](std::size_t n) { bytes += n; }));
    }
    EXPECT_EQ(merged.digest, whole.digest) << shards;
    EXPECT_EQ(merged.leak, whole.leak) << shards;
    EXPECT_EQ(merged.formula_cache_left, whole.formula_cache_left) << shards;
    EXPECT_EQ(merged.in_zones, whole.in_zones) << shards;
    EXPECT_EQ(merged.outside, whole.outside) << shards;
    // The shards' byte counts must add up to the single pass's, or progress over a pool would end
    // short of the whole or overshoot it.
    EXPECT_EQ(bytes, single_bytes) << shards;
  }
}

// The sheet is too small to give the last of four shards any work. B1 is outside the zone and
// would make the digest nonzero if this shard had read it, so 0 shows that it did not.
TEST_F(CheckCellsTest, AShardWithoutChunksHasAnEmptyResult) {
  CellCheckJob j = job("<row r=\"1\"><c r=\"B1\"><v>1</v></c></row>", {});
  j.shard = 3;
  j.shards = 4;
  const CellCheckResult r = check_cells(j);
  EXPECT_EQ(r.digest, 0U);
  EXPECT_FALSE(r.leak);
  EXPECT_FALSE(r.formula_cache_left);
  EXPECT_TRUE(r.in_zones.empty() && r.outside.empty() && r.allowed.empty());
}

TEST(KeyedDigestsTest, FindsExactlyItsDigestsInByteOrder) {
  // Bytes above 0x7f sort after the others, as in a string's order.
  const std::vector<std::string_view> given = {
      "bbbbbbbbbbbbbbbb", "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff",
      "aaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbb", std::string_view("\0aaaaaaaaaaaaaa\0", 16)};
  const KeyedDigests digests(given);
  // Five digests are given, but one is there twice, which leaves four. This must hold before the
  // loop below indexes by position.
  ASSERT_EQ(digests.size(), 4u);
  const std::set<std::string> expected(given.begin(), given.end());
  std::size_t i = 0;
  for (const std::string& d : expected) EXPECT_EQ(digests[i++], d);
  for (std::string_view d : given) EXPECT_TRUE(digests.contains(d));
  // A lookup of the wrong length, shorter or longer than 16 bytes, is answered with false.
  // Building the list from such an entry raises an error instead, as the last line of the test
  // shows.
  for (std::string_view absent :
       {"bbbbbbbbbbbbbbbc", "aaaaaaaaaaaaaaa", "", "cccccccccccccccc", "aaaaaaaaaaaaaaaaa"}) {
    EXPECT_FALSE(digests.contains(absent)) << absent;
  }
  // As a check's processes receive them: in order already, here with a repeat.
  std::vector<std::string_view> in_order(expected.begin(), expected.end());
  // The repeat goes right beside its twin, so the list stays in order with five entries. The
  // result must equal the four-entry list built from unsorted input.
  in_order.insert(in_order.begin() + 1, in_order[1]);
  EXPECT_TRUE(KeyedDigests(in_order) == digests);
  EXPECT_FALSE(KeyedDigests().contains("aaaaaaaaaaaaaaaa"));
  EXPECT_MORVA_ERROR(KeyedDigests({"short"}), ErrorCode::INTERNAL, "bad_message");
}

// The printed forms are limited to flags, numbers and counts: in_zones=2 is how many indexes there
// are, not their values. The key and the digests are set here so that they would appear if a
// printed form included them. A new field that holds either has to stay out as well.
TEST(CellCheckJob, PrintsNoKeyNorDigests) {
  CellCheckJob job;
  job.key = base::SecretString("0123456789abcdef");
  job.secrets =
      std::make_shared<const KeyedDigests>(std::vector<std::string_view>{"secret-digest-16"});
  EXPECT_EQ(to_string(job), "CellCheckJob(shard=0, shards=1, chunk_size=0, collect_allowed=True)");
  CellCheckResult result;
  result.allowed = {"secret-digest-16"};
  result.in_zones = {1, 2};
  EXPECT_EQ(to_string(result),
            "CellCheckResult(formula_cache_left=False, leak=False, in_zones=2, outside=0)");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets

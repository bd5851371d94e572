/*
 * Sends sheet zones, cell values, tasks, decision rows, answers and chunk headers through their
 * encoders and back, and compares the fields. Small builders supply keys, entries and zones with
 * fixed numbers, so the tests share no state. The encoders accept impossible numbers, and it is
 * the decoders that must refuse them, along with messages cut short or too long, as INTERNAL
 * "bad_message". Failures travel as answers too: encode_failure packs an exception and
 * decode_answer throws it again as an engine error.
 */
#include "morva/core/formats/sheets/xlsx/writer/shard_codec.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <limits>
#include <system_error>

#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/xlsx/writer/wire.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

// The numbers 3 and 7 are the same in every key, so keys differ just in id, body and type. A
// missing body stays missing and does not become an empty one.
CacheKey key(std::string tid, std::optional<std::string> body,
             CellType type = CellType::INLINE_STRING) {
  CacheKey k{std::move(tid), 3, type, 7, std::nullopt};
  if (body) k.body.emplace(body->data(), body->size());
  return k;
}

// Row 12 and column 3 agree with the r="C12" in the attributes.
Entry entry(std::int64_t chunk, std::int64_t offset, std::optional<std::string> body) {
  Entry e{chunk, offset, 12, 3, "x:", " r=\"C12\" t=\"s\"", std::nullopt};
  if (body) e.body.emplace(body->data(), body->size());
  return e;
}

bool same_key(const CacheKey& a, const CacheKey& b) {
  return CacheKeyRef(a) == CacheKeyRef(b);
}

// Compares field by field, so a field added to Entry has to be added here too, or its loss on the
// way would go unseen.
bool same_entry(const Entry& a, const Entry& b) {
  return a.chunk == b.chunk && a.offset == b.offset && a.row == b.row && a.col == b.col &&
         a.prefix == b.prefix && a.attrs == b.attrs && a.body == b.body;
}

// The first zone is one column, rows 2 to 90. The second spans rows 5 and 6 over all 16384 columns
// of the format. Together they fill both by_col and wide, the two forms the decoder has to bring
// back.
SheetZones zones() {
  SheetZones z("s2");
  z.add(0, "z1", 2, 1, 90, 1);
  z.add(1, "wide", 5, 1, 6, 16384);
  z.finish();
  return z;
}

class ValueRoundTrip : public ::testing::TestWithParam<Value> {};

TEST_P(ValueRoundTrip, EveryKindComesBackEqual) {
  const Value& v = GetParam();
  EXPECT_EQ(decode_value(encode_value(v)), v);
}

// Picks values that a careless encoding would bend. The text holds a NUL byte, so its length is
// given. The integer is -(2^53 + 1), which a double cannot hold exactly. The others include the
// smallest positive double, a last microsecond of a day and an empty text beside an empty value.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ValueRoundTrip,
    ::testing::Values(Value(std::string("Ünïcode \0 text", 15), ValueKind::PERSON_NAME),
                      Value(std::int64_t{-9007199254740993}, ValueKind::NUMBER),
                      Value(-0.0, ValueKind::NUMBER),
                      Value(std::numeric_limits<double>::denorm_min(), ValueKind::CURRENCY),
                      Value(true, ValueKind::BOOLEAN), Value(false, ValueKind::BOOLEAN),
                      Value(base::Date{1900, 2, 28}, ValueKind::DATE, "yyyy-mm-dd"),
                      Value(base::DateTime{{9999, 12, 31}, {23, 59, 59, 999999}},
                            ValueKind::DATETIME),
                      Value(base::Time{1, 2, 3, 4}, ValueKind::TIME), Value(),
                      Value(std::string(), ValueKind::EMPTY, std::string())));

TEST(ShardCodecTest, ZonesComeBackAndLookUpAsBefore) {
  const SheetZones z = zones();
  const SheetZones back = decode_zones(encode_zones(z));
  EXPECT_EQ(back.sheet_id, z.sheet_id);
  EXPECT_EQ(back.by_col, z.by_col);
  EXPECT_EQ(back.wide, z.wide);
  // Row 5, column 200 lies in the wide zone alone. Row 1 in the check below is above both zones
  // and must find nothing.
  ASSERT_NE(back.lookup(5, 200), nullptr);
  EXPECT_EQ(*back.lookup(5, 200), "wide");
  EXPECT_EQ(back.lookup(1, 1), nullptr);
}

// Runs once without text notes and once with them, since an absent optional has to come back
// absent.
TEST(ShardCodecTest, CollectTaskKeepsItsSampleTextNotesAndPrescan) {
  for (const std::optional<TextNotes>& notes :
       {std::optional<TextNotes>(), std::optional<TextNotes>(TextNotes{90, 16384, 3'000'000})}) {
    // Tied to the missing notes, so that the two passes also carry both values of the flag.
    const bool prescan = !notes;
    const ShardTask back = decode_task(encode_task(
        CollectTask{ShardJob{"xl/worksheets/sheet2.xml", zones(), 1, 4, 0}, 50, notes, prescan}));
    const auto& c = std::get<CollectTask>(back);
    EXPECT_EQ(c.job.shard, 1);
    EXPECT_EQ(c.sample, 50);
    EXPECT_EQ(c.prescan, prescan);
    ASSERT_EQ(c.texts.has_value(), notes.has_value());
    if (notes) {
      EXPECT_EQ(c.texts->rows, 90);
      EXPECT_EQ(c.texts->cols, 16384);
      EXPECT_EQ(c.texts->shared_count, 3'000'000);
    }
  }
  // A round's chunks.
  const ShardTask round = decode_task(
      encode_task(CollectTask{ShardJob{"p", zones(), 0, 1, 0}, 50, std::nullopt, false, 16, 24}));
  // A task may cover just some of the chunks, here from 16 to 24. Such a task must not report
  // itself as the last round.
  EXPECT_EQ(std::get<CollectTask>(round).from_chunk, 16);
  EXPECT_EQ(std::get<CollectTask>(round).to_chunk, 24);
  EXPECT_FALSE(std::get<CollectTask>(round).last_round());
  // A start below zero, an end before its start, and an end of -2. The encoder writes them as they
  // are and decoding has to fail.
  for (const std::pair<std::int64_t, std::int64_t>& chunks :
       {std::pair<std::int64_t, std::int64_t>{-1, 4}, {5, 4}, {0, -2}}) {
    const CollectTask broken{
        ShardJob{"p", zones(), 0, 1, 0}, 50, std::nullopt, false, chunks.first, chunks.second};
    EXPECT_MORVA_ERROR(decode_task(encode_task(broken)), ErrorCode::INTERNAL, "bad_message")
        << chunks.first << " " << chunks.second;
  }
  // A table of fewer than no strings names nothing.
  EXPECT_MORVA_ERROR(decode_task(encode_task(
                         CollectTask{ShardJob{"p", zones(), 0, 1, 0}, 50, TextNotes{1, 1, -1}})),
                     ErrorCode::INTERNAL, "bad_message");
}

// Gives the fields values other than their defaults, so that one left out by either side would
// show.
TEST(ShardCodecTest, RewriteTaskKeepsEveryField) {
  RewriteTask t;
  t.job = ShardJob{"xl/worksheets/sheet2.xml", zones(), 2, 3, 2048};
  t.strings_present = true;
  // Two entries, one with a key outside ASCII, so that the count of pairs and lengths in bytes are
  // both put to use.
  t.renames = std::map<std::string, std::string>{{"Old", "New"}, {"Ä", "b"}};
  t.date1904 = true;
  t.file = "morva-shard-0123456789ab-2";
  const ShardTask back = decode_task(encode_task(t));
  const auto& r = std::get<RewriteTask>(back);
  EXPECT_EQ(r.job.part, t.job.part);
  EXPECT_EQ(r.job.zones.by_col, t.job.zones.by_col);
  EXPECT_EQ(r.job.shard, 2);
  EXPECT_EQ(r.job.shards, 3);
  EXPECT_EQ(r.job.chunk_size, 2048u);
  EXPECT_TRUE(r.strings_present);
  EXPECT_EQ(r.renames, t.renames);
  EXPECT_TRUE(r.date1904);
  EXPECT_EQ(r.file, t.file);
}

TEST(ShardCodecTest, DecisionRowsAreReadWhereTheyLie) {
  // The keys share their id and differ in the body alone, and the second has none. Comparing ids
  // would not tell the rows apart.
  const CacheKey keys[] = {key("z1", "<v>1</v>"), key("z1", std::nullopt), key("z1", "<v>7</v>")};
  // Covers a decision without a fake, one with a date, and one with text and shared-string index
  // 41.
  const WireDecision decisions[] = {
      {WireDecision::Code::KEEP, {}},
      {WireDecision::Code::FAKE, Raw(base::Date{2020, 1, 2})},
      {WireDecision::Code::FAKE, Raw(std::string("Fake text")), 41},
  };
  DecisionTable table;
  for (int i = 0; i < 3; ++i) table.add(keys[i], decisions[i]);
  const std::string bytes = encode_decision_rows(table);
  // Gives the offset at which each row starts, without copying the rows.
  const std::vector<std::size_t> starts = index_decision_rows(bytes);
  ASSERT_EQ(starts.size(), 3u);
  ASSERT_EQ(table.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // Runs from the row's start to the end of the whole buffer, not to the end of the row, so the
    // readers have to find the row's end from its own bytes.
    const std::string_view row = std::string_view(bytes).substr(starts[i]);
    EXPECT_TRUE(decision_row_key(row) == CacheKeyRef(keys[i])) << i;
    EXPECT_TRUE(table.key(i) == CacheKeyRef(keys[i])) << i;
    // The same decision is read from the encoded bytes and from the table, and the two must agree
    // with what was added.
    for (const WireDecision& d : {decision_row(row), table.decision(i)}) {
      EXPECT_EQ(d.code, decisions[i].code) << i;
      EXPECT_EQ(d.fake, decisions[i].fake) << i;
      EXPECT_EQ(d.shared, decisions[i].shared) << i;
    }
  }
  // A key without a body must come back without one: an empty body would be a different key.
  EXPECT_FALSE(decision_row_key(std::string_view(bytes).substr(starts[1])).body.has_value());
  EXPECT_TRUE(index_decision_rows(encode_decision_rows(DecisionTable())).empty());

  table.clear();
  EXPECT_EQ(table.size(), 0u);
  EXPECT_TRUE(table.encoded().empty());

  // Cut short, lengthened, or with a shared-string index below "none".
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    // Starts at n = 0, so no bytes at all is an error as well, while the encoding of an empty
    // table, read above, is accepted and gives no rows. A cut exactly between two rows has to be
    // noticed too.
    EXPECT_MORVA_ERROR(index_decision_rows(bytes.substr(0, n)), ErrorCode::INTERNAL, "bad_message")
        << n;
  }
  EXPECT_MORVA_ERROR(index_decision_rows(bytes + "x"), ErrorCode::INTERNAL, "bad_message");
  DecisionTable below;
  below.add(keys[0], {WireDecision::Code::FAKE, Raw(std::string("f")), -2});
  EXPECT_MORVA_ERROR(index_decision_rows(encode_decision_rows(below)), ErrorCode::INTERNAL,
                     "bad_message");
}

// Takes the three kinds of answer in turn. std::get throws if decode_answer yields another kind
// than the one encoded.
TEST(ShardCodecTest, AnswersKeepEveryField) {
  Collected c;
  c.firsts.emplace_back(key("z1", "<is><t>a</t></is>"), entry(4, 100, "<is><t>a</t></is>"));
  c.samples[{"z1", 3}].emplace_back(entry(4, 100, std::nullopt), key("z1", std::nullopt));
  c.prescan.formulas = 12;
  c.prescan.hidden = 3;
  // The first literal has an empty string among its texts, which must not be dropped. The second
  // has no strings and no reference.
  c.prescan.literals.emplace_back(4, SheetPrescan::Literal{{"Ann", ""}, "B7"});
  c.prescan.literals.emplace_back(9, SheetPrescan::Literal{{}, std::nullopt});
  c.prescan.tail = "<headerFooter/></worksheet>";
  const auto cb = std::get<Collected>(decode_answer(encode_answer(c)));
  EXPECT_EQ(cb.prescan.formulas, 12);
  EXPECT_EQ(cb.prescan.hidden, 3);
  ASSERT_EQ(cb.prescan.literals.size(), 2u);
  EXPECT_EQ(cb.prescan.literals[0].first, 4);
  EXPECT_EQ(cb.prescan.literals[0].second.strings, (std::vector<std::string>{"Ann", ""}));
  EXPECT_EQ(cb.prescan.literals[0].second.ref, "B7");
  EXPECT_EQ(cb.prescan.literals[1].first, 9);
  EXPECT_FALSE(cb.prescan.literals[1].second.ref.has_value());
  EXPECT_EQ(cb.prescan.tail, c.prescan.tail);
  ASSERT_EQ(cb.firsts.size(), 1u);
  EXPECT_TRUE(same_key(cb.firsts[0].first, c.firsts[0].first));
  EXPECT_TRUE(same_entry(cb.firsts[0].second, c.firsts[0].second));
  ASSERT_EQ(cb.samples.size(), 1u);
  EXPECT_TRUE(same_entry(cb.samples.at({"z1", 3})[0].first, c.samples.at({"z1", 3})[0].first));
  EXPECT_FALSE(cb.texts.has_value());
  // The same answer again, now with its optional texts. The index 63 is the last of the first 64
  // and 130 lies in the third group of 64, so the set is tested across those borders.
  c.texts = CellTexts{{0, 63, 130}, {entry(2, 9, "<is><t>b</t></is>")}, false};
  const auto ct = std::get<Collected>(decode_answer(encode_answer(c)));
  ASSERT_TRUE(ct.texts.has_value());
  EXPECT_EQ(ct.texts->shared, c.texts->shared);
  ASSERT_EQ(ct.texts->others.size(), 1u);
  EXPECT_TRUE(same_entry(ct.texts->others[0], c.texts->others[0]));
  EXPECT_FALSE(ct.texts->complete);

  Firsts f;
  // Uses a type other than the helper's default, so that a type lost on the way would not pass by
  // chance.
  f.found.push_back({entry(0, 7, "<v>2</v>"), key("z9", "<v>2</v>", CellType::NUMBER)});
  const auto fb = std::get<Firsts>(decode_answer(encode_answer(f)));
  ASSERT_EQ(fb.found.size(), 1u);
  EXPECT_TRUE(same_entry(fb.found[0].entry, f.found[0].entry));
  EXPECT_TRUE(same_key(fb.found[0].key, f.found[0].key));

  Rewritten r;
  r.file = "morva-shard-0123456789ab-0";
  // The second chunk starts at offset 10, where the ten of the first end, and has a zero of its
  // own. A chunk that adds nothing is still listed.
  r.chunks = {{0, 0, 10}, {3, 10, 0}};
  // Puts different patterns in the upper and lower 64 bits, so a half that is lost or swapped
  // changes the result.
  r.digest = (static_cast<CellDigest::Total>(0xfedcba9876543210ULL) << 64) | 0x0123456789abcdefULL;
  r.refs = 17;
  // Mixes small indexes with a negative one and with 2^40, which is far too large to be kept as a
  // bit in a set.
  r.referenced = {0, 5, 99, -3, std::int64_t{1} << 40};
  r.occurrences.emplace_back(7, 4);
  r.cells = 1234;
  const auto rb = std::get<Rewritten>(decode_answer(encode_answer(r)));
  EXPECT_EQ(rb.file, r.file);
  ASSERT_EQ(rb.chunks.size(), 2u);
  EXPECT_EQ(rb.chunks[1].chunk, 3);
  EXPECT_EQ(rb.chunks[1].offset, 10);
  EXPECT_TRUE(rb.digest == r.digest);
  EXPECT_EQ(rb.refs, 17);
  EXPECT_EQ(rb.referenced, r.referenced);
  ASSERT_EQ(rb.occurrences.size(), 1u);
  EXPECT_EQ(rb.occurrences[0], (std::pair<std::int64_t, std::int64_t>{7, 4}));
  EXPECT_EQ(rb.cells, 1234);

  // A key's place or count below zero names nothing.
  for (const auto& bad : {std::pair<std::int64_t, std::int64_t>{-1, 4}, {7, -4}}) {
    // Replaces the list on each pass, so each message has exactly one pair out of range, first the
    // place and then the count.
    r.occurrences = {bad};
    EXPECT_MORVA_ERROR(decode_answer(encode_answer(r)), ErrorCode::INTERNAL, "bad_message");
  }
}

// The header has a fixed size and decoding wants exactly that many bytes: one fewer and one more
// are both refused. A chunk number or length below zero is refused as well, though it encodes
// without complaint.
TEST(ShardCodecTest, AChunkHeaderNamesItsChunkAndLength) {
  const std::string header = encode_chunk_header(7, 4'194'304);
  ASSERT_EQ(header.size(), CHUNK_HEADER_BYTES);
  EXPECT_EQ(decode_chunk_header(header), (std::pair<std::int64_t, std::int64_t>(7, 4'194'304)));
  EXPECT_MORVA_ERROR(decode_chunk_header(header.substr(1)), ErrorCode::INTERNAL, "bad_message");
  EXPECT_MORVA_ERROR(decode_chunk_header(header + "x"), ErrorCode::INTERNAL, "bad_message");
  EXPECT_MORVA_ERROR(decode_chunk_header(encode_chunk_header(-1, 3)), ErrorCode::INTERNAL,
                     "bad_message");
  EXPECT_MORVA_ERROR(decode_chunk_header(encode_chunk_header(1, -3)), ErrorCode::INTERNAL,
                     "bad_message");
}

// decode_answer does not return a failure but throws it, with the code, reason and part that the
// error had on the sending side.
TEST(ShardCodecTest, AnEngineErrorCrossesWithItsCodeAndParams) {
  const std::string failure = encode_failure(std::make_exception_ptr(
      MorvaError(ErrorCode::FILE_CORRUPT, {{"reason", "bad_cell_type"}, {"part", "worksheet"}})));
  EXPECT_MORVA_ERROR(decode_answer(failure), ErrorCode::FILE_CORRUPT, "bad_cell_type", "worksheet");
}

// A std::system_error is no engine error, so it is turned into WRITE_FAILED with reason
// "zip_write". The number goes along as a parameter, so the receiver can still tell a full disk
// from other causes.
TEST(ShardCodecTest, AnOsErrorCrossesWithItsNumberAsAWriteFailure) {
  const std::string failure = encode_failure(
      std::make_exception_ptr(std::system_error(ENOSPC, std::generic_category(), "write")));
  const std::optional<MorvaError> error =
      ::morva::testing::thrown_error([&] { decode_answer(failure); });
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(::morva::testing::morva_error_matches(*error, ErrorCode::WRITE_FAILED, "zip_write",
                                                    false, nullptr));
  // Checked first because the next line reads through the pointer.
  ASSERT_NE(error->param("errno"), nullptr);
  EXPECT_EQ(*error->param("errno"), ParamValue(ENOSPC));
  // An exception of neither kind becomes a general INTERNAL error, "worker_failed".
  const std::string other = encode_failure(std::make_exception_ptr(std::runtime_error("x")));
  EXPECT_MORVA_ERROR(decode_answer(other), ErrorCode::INTERNAL, "worker_failed");
}

// Tries every proper prefix, from no bytes up to one byte short. The task has zones, a rename map
// and a file name, so the cuts fall inside counts, lengths and texts as well as between fields.
// One byte too many is an error too: a decoder must use up its message.
TEST(ShardCodecTest, EveryCutShortMessageIsRefused) {
  RewriteTask t;
  t.job = ShardJob{"p", zones(), 0, 1, 0};
  t.renames = std::map<std::string, std::string>{{"Old", "New"}};
  t.file = "morva-shard-0123456789ab-0";
  const std::string bytes = encode_task(t);
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_MORVA_ERROR(decode_task(bytes.substr(0, n)), ErrorCode::INTERNAL, "bad_message") << n;
  }
  EXPECT_MORVA_ERROR(decode_task(bytes + "x"), ErrorCode::INTERNAL, "bad_message");
}

TEST(ShardCodecTest, ImpossibleFieldsAreRefused) {
  // A huge count must not be believed (no allocation beyond the message).
  std::string huge("\x02", 1);
  // Eight bytes of 0xff after the tag read as an enormous count, with no data behind it.
  huge += std::string(8, '\xff');
  EXPECT_MORVA_ERROR(decode_answer(huge), ErrorCode::INTERNAL, "bad_message");
  // A shard outside its shard count.
  const std::string bad_shard = encode_task(FirstsTask{ShardJob{"p", zones(), 0, 1, 0}});
  std::string broken = bad_shard;
  // The shard number sits 24 bytes before the end (shard, shards, chunk size).
  broken[broken.size() - 24] = 5;
  // The count of shards is still 1, so a shard number of 5 lies outside it.
  EXPECT_MORVA_ERROR(decode_task(broken), ErrorCode::INTERNAL, "bad_message");
  // An unknown tag.
  EXPECT_MORVA_ERROR(decode_task(std::string("\x09", 1)), ErrorCode::INTERNAL, "bad_message");
  // An index set with more bits than any set keeps: its high indexes would
  // be listed twice, in the bits and beyond them.
  wire::Out wide;
  // One word of 64 bits more than BIT_LIMIT fills. The bits are all zero and the list of further
  // indexes is empty, so the size of the set is the one thing wrong with it.
  const std::size_t words = IndexSet::BIT_LIMIT / 64 + 1;
  wide.u64(words);
  wide.bytes.append(words * 8, '\0');
  wide.ints({});
  wire::In in(wide.bytes);
  EXPECT_MORVA_ERROR(in.indexes(), ErrorCode::INTERNAL, "bad_message");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx

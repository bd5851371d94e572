/*
 * Checks that the pairs of originals and fakes recorded during a replay survive their byte form.
 * Pairs are added in order, `finish` adds container names, counts and order, `bytes` and `parse`
 * carry the record across, and `fill` rebuilds a ReverseMap from it. The tests compare the result
 * with what went in, with a record joined from two parts, and with a map filled directly. They
 * also cover malformed bytes, printing, moving and wiping.
 */
#include "morva/core/restore/mapping/kept_pairs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "morva/core/errors.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::restore {
namespace MORVA_TEST_FILE {

using base::Date;
using base::DateTime;
using base::Time;

// One pair of every kind a replay can meet, the odd ones included: values
// with bytes that are not UTF-8, an empty text, a negative zero, the widest
// integers, a date before the year 1000, a time with microseconds.
std::vector<std::pair<Raw, Raw>> every_kind() {
  // The smallest integer is written as a subtraction because its digits without the sign do not
  // fit a 64-bit signed literal. The last fake is the empty value, which also has to survive.
  return {
      {Raw(std::string("Anna Rossi")), Raw(std::string("Lea Bruni"))},
      {Raw(std::string("Citt\xC3\xA0 \xFF")), Raw(std::string(""))},
      {Raw(std::int64_t{-9223372036854775807 - 1}), Raw(std::int64_t{9223372036854775807})},
      {Raw(-0.0), Raw(12.5)},
      {Raw(std::numeric_limits<double>::infinity()), Raw(1e-300)},
      {Raw(true), Raw(false)},
      {Raw(Date{999, 2, 28}), Raw(Date{2024, 12, 31})},
      {Raw(DateTime{{2023, 1, 9}, {23, 59, 58, 999999}}), Raw(DateTime{{1900, 3, 1}, {}})},
      {Raw(Time{7, 5, 3, 120}), Raw(std::monostate{})},
  };
}

// Copies the pairs out in the order `for_each` visits them, so order can be compared as well as
// content.
std::vector<std::pair<Raw, Raw>> walked(const KeptPairs& kept) {
  std::vector<std::pair<Raw, Raw>> out;
  kept.for_each([&out](const Raw& original, const Raw& fake) { out.emplace_back(original, fake); });
  return out;
}

bool same_raw(const Raw& a, const Raw& b) {
  // Bit for bit for floats: -0.0 must stay -0.0.
  if (std::holds_alternative<double>(a) && std::holds_alternative<double>(b)) {
    // The == operator takes -0.0 and 0.0 as equal, so the sign is compared separately. A NaN would
    // never match, and `every_kind` has none.
    return std::signbit(std::get<double>(a)) == std::signbit(std::get<double>(b)) &&
           (std::get<double>(a) == std::get<double>(b));
  }
  // Variants holding different types are unequal, so an integer that came back as a float would be
  // noticed.
  return a == b;
}

TEST(KeptPairsTest, EveryKindComesBackInOrderThroughTheByteForm) {
  KeptPairs kept;
  for (const auto& [original, fake] : every_kind()) kept.add(original, fake);
  ReverseMap reverse;
  reverse.containers.emplace(base::SecretString("Foglio9"), base::SecretString("Clienti"));
  // The container names are taken from the map passed in; its pairs play no part here, as they
  // were added one by one above.
  kept.finish(reverse, ReplayStats{.verified = 7, .unverified = 2}, {1, 0});

  const KeptPairs back = KeptPairs::parse(kept.bytes());
  const auto expected = every_kind();
  const auto seen = walked(back);
  // Fatal on mismatch, because the loop indexes both vectors.
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_TRUE(same_raw(seen[i].first, expected[i].first)) << i;
    EXPECT_TRUE(same_raw(seen[i].second, expected[i].second)) << i;
  }
  EXPECT_EQ(back.size(), expected.size());
  EXPECT_EQ(back.stats(), (ReplayStats{.verified = 7, .unverified = 2}));
  EXPECT_EQ(back.order(), (std::vector<std::uint32_t>{1, 0}));

  // `fill` hands over the container names along with the pairs, so a single call restores the map.
  ReverseMap filled;
  back.fill(filled);
  ASSERT_EQ(filled.containers.size(), 1u);
  EXPECT_EQ(filled.containers.begin()->second, "Clienti");
}

TEST(KeptPairsTest, ARecordHandedOverInPartsIsTheRecordMadeAtOnce) {
  // A replay hands its pairs over as it goes; the last part holds the
  // names, counts and order. Parts of every size, an empty one among them.
  const auto pairs = every_kind();
  ReverseMap reverse;
  reverse.containers.emplace(base::SecretString("Foglio9"), base::SecretString("Clienti"));
  const ReplayStats stats{.verified = 7, .unverified = 2};
  KeptPairs whole;
  for (const auto& [original, fake] : pairs) whole.add(original, fake);
  whole.finish(reverse, stats, {1, 0});

  // With nine pairs, a cut of 0 leaves the first part empty, and a cut of 9 leaves the last part
  // with names, counts and order but no pairs.
  for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{4}, pairs.size()}) {
    KeptPairs first;
    KeptPairs last;
    for (std::size_t i = 0; i < pairs.size(); ++i)
      (i < cut ? first : last).add(pairs[i].first, pairs[i].second);
    // Only the last part is finished. The first is serialized as it stands, so `parse` must also
    // accept a record without names, counts or order.
    last.finish(reverse, stats, {1, 0});
    KeptPairs joined;
    // One part arrives through its byte form and the other directly; both ways of joining must
    // work.
    joined.append(KeptPairs::parse(first.bytes()));
    joined.append(std::move(last));
    // Equality of bytes is stricter than equality of pairs: the seam between the parts must leave
    // no trace.
    EXPECT_EQ(joined.bytes(), whole.bytes()) << cut;
    // Appending takes the pairs out of the part that was moved in.
    EXPECT_EQ(last.size(), 0u);
  }
}

TEST(KeptPairsTest, AMapFilledFromThePairsAnswersAsOneFilledByTheReplay) {
  // The first form filed wins, and a fake claimed by two originals stays
  // ambiguous: the pairs must come back in the order they were met.
  const std::vector<std::pair<Raw, Raw>> met = {
      {Raw(std::string("Anna Rossi")), Raw(std::string("Lea Bruni"))},
      {Raw(std::string("ANNA ROSSI")), Raw(std::string("Lea Bruni"))},
      {Raw(std::string("Mario Bianchi")), Raw(std::string("Ugo Neri"))},
      {Raw(std::string("Marco Verdi")), Raw(std::string("Ugo Neri"))},
      {Raw(std::int64_t{12}), Raw(45.0)},
      {Raw(std::string("AB-12 - Fattura")), Raw(std::string("XY-98 - Ricevuta"))},
  };
  // One map is fed as a replay would do it, the other only from the serialized pairs; from here on
  // both must give the same answers.
  ReverseMap direct;
  KeptPairs kept;
  for (const auto& [original, fake] : met) {
    direct.add(original, fake);
    kept.add(original, fake);
  }
  ReverseMap filled;
  KeptPairs::parse(kept.bytes()).fill(filled);
  // Besides two whole fakes, this asks for the two halves of "XY-98 - Ricevuta" and for a text
  // that was never filed.
  for (const char* fake : {"Lea Bruni", "Ugo Neri", "XY-98", "Ricevuta", "nothing"}) {
    const Restored a = direct.text(fake);
    const Restored b = filled.text(fake);
    EXPECT_EQ(a.found, b.found) << fake;
    EXPECT_EQ(a.ambiguous(), b.ambiguous()) << fake;
    // `original` may be null, as for a text that was not found, so it is tested before being
    // dereferenced.
    if (a.original && b.original) {
      EXPECT_EQ(*a.original, *b.original) << fake;
    }
  }
  EXPECT_TRUE(filled.text("Ugo Neri").ambiguous());
  // The fake was filed as the float 45.0 and is looked up as an integer: numbers match by value,
  // not by stored type.
  EXPECT_TRUE(filled.number(std::int64_t{45}).found);
  EXPECT_EQ(filled.text_count(), direct.text_count());
  RestoreCounts a, b;
  // Replacing inside a longer text also fills the counters, so both the texts and the counts are
  // compared.
  EXPECT_EQ(direct.replace_inside("Da Lea Bruni e Ugo Neri", a),
            filled.replace_inside("Da Lea Bruni e Ugo Neri", b));
  EXPECT_EQ(a, b);
}

TEST(KeptPairsTest, BytesThatAreNoRecordAreRefused) {
  KeptPairs kept;
  kept.add(Raw(std::string("Anna Rossi")), Raw(std::string("Lea Bruni")));
  kept.add(Raw(std::int64_t{3}), Raw(std::int64_t{4}));
  kept.finish(ReverseMap{}, ReplayStats{}, {0});
  const base::SecretBytes good = kept.bytes();
  // Copied into a plain vector so that each case can alter its own copy of a sound record.
  const std::vector<std::uint8_t> bytes(good.begin(), good.end());

  std::vector<std::pair<const char*, std::vector<std::uint8_t>>> cases;
  cases.emplace_back("empty", std::vector<std::uint8_t>{});
  cases.emplace_back("cut short", std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 3));
  auto longer = bytes;
  // The input has to be used up exactly; bytes after the last pair are refused just like missing
  // ones.
  longer.push_back(0);
  cases.emplace_back("a byte too many", longer);
  auto magic = bytes;
  magic[0] = 'X';
  cases.emplace_back("another layout", magic);
  auto kind = bytes;
  // The first pair's first kind byte: the pairs close the record.
  kind[kind.size() - kept.bytes_size()] = 42;
  cases.emplace_back("an unknown kind", kind);
  auto counted = bytes;
  // Offset 4 holds the lowest byte of the pair count, so this turns 2 into 3.
  counted[4] = 3;  // three pairs announced, two held
  cases.emplace_back("a count the pairs do not fill", counted);
  // A date no reader makes: the 13th month.
  KeptPairs dated;
  // Needs no `finish`: the bytes of an unfinished record have the same layout.
  dated.add(Raw(Date{2024, 1, 9}), Raw(Date{2024, 1, 10}));
  const base::SecretBytes dated_bytes = dated.bytes();
  std::vector<std::uint8_t> month(dated_bytes.begin(), dated_bytes.end());
  // The month lies five bytes into the pair, whose first byte is the kind.
  month[month.size() - dated.bytes_size() + 5] = 13;
  cases.emplace_back("a date that is none", month);
  for (const auto& each : cases) {
    SCOPED_TRACE(each.first);
    const auto& input = each.second;
    // Each malformed input gives the same code and reason, so the message does not tell which
    // check refused it.
    EXPECT_MORVA_ERROR(KeptPairs::parse(input), ErrorCode::INTERNAL, "bad_pairs");
  }
}

TEST(KeptPairsTest, PrintsACountAndWipesToNothing) {
  KeptPairs kept;
  kept.add(Raw(std::string("Anna Rossi")), Raw(std::string("Lea Bruni")));
  std::ostringstream printed;
  printed << kept;
  // Printing shows how many pairs there are and nothing of their values; the next line makes sure
  // an original does not slip in.
  EXPECT_EQ(printed.str(), "KeptPairs(pairs=1)");
  EXPECT_EQ(printed.str().find("Anna"), std::string::npos);

  KeptPairs moved = std::move(kept);
  EXPECT_EQ(moved.size(), 1u);
  EXPECT_EQ(kept.size(), 0u);  // NOLINT(bugprone-use-after-move): a moved-from record is empty
  // Wiping drops the pairs and their bytes, and the record can still be queried and walked
  // afterwards.
  moved.wipe();
  EXPECT_EQ(moved.size(), 0u);
  EXPECT_EQ(moved.bytes_size(), 0u);
  EXPECT_TRUE(walked(moved).empty());
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::restore

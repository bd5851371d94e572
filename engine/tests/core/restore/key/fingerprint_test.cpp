/*
 * Checks a fingerprint that boils a set of located values down to one SHA-256 digest. A value is
 * normalised, given a canonical form and hashed together with its target id; the digest then
 * covers a label and the sorted item hashes, so order and repeats have no effect. Fingerprints
 * built apart can be combined with digest_with, and add_all must give the same result as adding
 * values singly. Values without a canonical form leave no trace, and printing shows a count but no
 * content.
 */
#include "morva/core/restore/key/fingerprint.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <type_traits>

namespace morva::core::restore {
namespace MORVA_TEST_FILE {

// Move-only: a copy would be a second set of items that wiping the first leaves in place.
static_assert(!std::is_copy_constructible_v<ZoneFingerprint>);
static_assert(!std::is_copy_assignable_v<ZoneFingerprint>);
static_assert(std::is_move_constructible_v<ZoneFingerprint>);
// No JSON value can be built from a fingerprint, with either JSON type, so passing one to a
// serialiser does not compile.
static_assert(!std::is_constructible_v<nlohmann::json, const ZoneFingerprint&>);
static_assert(!std::is_constructible_v<nlohmann::ordered_json, const ZoneFingerprint&>);

// The buffer holds two digits and the terminator. The zero padding keeps bytes below 16 at two
// digits, so 32 bytes give 64 characters.
std::string hex(const Digest32& d) {
  std::string out;
  char buf[3];
  for (std::uint8_t b : d) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

// The position is fixed because an item is made of the target id and the value alone.
LocatedValue lv(const std::string& target_id, Raw raw) {
  return LocatedValue(target_id, Where{"s1", 1, 1}, Value(std::move(raw)));
}

// Called with a date alone it gives midnight, which is still a date-time and not a plain date.
base::DateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int us = 0) {
  return base::DateTime{base::Date{y, mo, d}, base::Time{h, mi, s, us}};
}

// SHA-256 of the domain label alone (python3 hashlib).
constexpr const char* EMPTY_DIGEST =
    "434127b7dfc8eef4fbbafb7459699075a1c45b7dae0c394ee33898f998e9e5e1";

TEST(CanonicalTest, FormsOfEveryKind) {
  struct Case {
    const char* name;
    Raw raw;
    std::optional<std::string> form;
  };
  // The first letter marks the kind: s for text, n for numbers, d for dates. Numbers keep 15
  // significant digits, so 0.1 + 0.2 becomes n0.3, and integers follow the same path:
  // 12345678901234567 becomes n1.23456789012346e+16. Exponents start at 1e15 and below 1e-4.
  // Microseconds appear when they are not zero. Text is left untouched at this stage; folding and
  // trimming belong to add().
  const Case cases[] = {
      {"nothing", Raw(std::monostate{}), std::nullopt},
      {"true", Raw(true), std::nullopt},
      {"false", Raw(false), std::nullopt},
      {"empty text", Raw(std::string()), std::nullopt},
      {"text kept as it is", Raw(std::string("  Ab  c ")), "s  Ab  c "},
      {"integer", Raw(std::int64_t{12}), "n12"},
      {"whole float", Raw(12.0), "n12"},
      {"sum that is not exact", Raw(0.1 + 0.2), "n0.3"},
      {"a third", Raw(1.0 / 3.0), "n0.333333333333333"},
      {"ten to the 14", Raw(1e14), "n100000000000000"},
      {"ten to the 15", Raw(1e15), "n1e+15"},
      {"small", Raw(2.5e-7), "n2.5e-07"},
      {"ten to the -4", Raw(0.0001), "n0.0001"},
      {"ten to the -5", Raw(0.00001), "n1e-05"},
      {"negative zero", Raw(-0.0), "n-0"},
      {"infinity", Raw(std::numeric_limits<double>::infinity()), "ninf"},
      {"minus infinity", Raw(-std::numeric_limits<double>::infinity()), "n-inf"},
      {"not a number", Raw(std::nan("")), "nnan"},
      {"17-digit integer", Raw(std::int64_t{12345678901234567}), "n1.23456789012346e+16"},
      {"two to the 53 plus one", Raw(std::int64_t{9007199254740993}), "n9.00719925474099e+15"},
      {"date", Raw(base::Date{2024, 3, 1}), "d2024-03-01"},
      {"year padded", Raw(base::Date{999, 3, 1}), "d0999-03-01"},
      {"midnight", Raw(at(2024, 3, 1)), "d2024-03-01T00:00:00"},
      {"with seconds", Raw(at(2024, 3, 1, 13, 5, 9)), "d2024-03-01T13:05:09"},
      {"with microseconds", Raw(at(2024, 3, 1, 13, 5, 9, 120)), "d2024-03-01T13:05:09.000120"},
      {"time of day", Raw(base::Time{13, 5, 9, 0}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(canonical(c.raw), c.form);
  }
}

TEST(ZoneFingerprintTest, EmptyAndWipedDigestIsTheLabelsAlone) {
  ZoneFingerprint fp;
  EXPECT_EQ(hex(fp.digest()), EMPTY_DIGEST);
  fp.add(lv("t1", std::string("Foo")));
  EXPECT_NE(hex(fp.digest()), EMPTY_DIGEST);
  // Wiping must lead back to the state of a new object, with both the count and the digest reset.
  fp.wipe();
  EXPECT_EQ(fp.size(), 0u);
  EXPECT_EQ(hex(fp.digest()), EMPTY_DIGEST);
}

TEST(ZoneFingerprintTest, DigestOfKnownItems) {
  // SHA-256(label, sorted SHA-256("t1\0sfoo"), SHA-256("t1\0n12")), by python3 hashlib.
  ZoneFingerprint fp;
  // Trimmed and case-folded to "foo" before hashing, so the item is the target id, a zero byte and
  // "sfoo". The zero byte keeps the end of the id apart from the start of the form.
  fp.add(lv("t1", std::string("  FOO ")));
  fp.add(lv("t1", 12.0));
  EXPECT_EQ(hex(fp.digest()), "53e8248748cd52017eafa4d4db25eb6b10384780731060b46f6ee91e7c6ee4b5");
}

TEST(ZoneFingerprintTest, OrderAndRepetitionDoNotMatter) {
  const std::vector<std::pair<std::string, Raw>> values = {
      {"t1", std::string("alpha")}, {"t1", std::int64_t{7}},         {"t2", base::Date{2020, 1, 2}},
      {"t2", std::string("Beta")},  {"t3", at(2021, 5, 6, 7, 8, 9)}, {"t1", 2.5},
  };
  ZoneFingerprint forward;
  for (const auto& [t, raw] : values) forward.add(lv(t, raw));
  // Takes the six values in reverse and twice over, so twelve adds must still leave six items and
  // the same digest.
  ZoneFingerprint backward_twice;
  for (int round = 0; round < 2; ++round) {
    for (auto it = values.rbegin(); it != values.rend(); ++it)
      backward_twice.add(lv(it->first, it->second));
  }
  EXPECT_EQ(forward.size(), values.size());
  EXPECT_EQ(backward_twice.size(), values.size());
  EXPECT_EQ(forward.digest(), backward_twice.digest());
}

TEST(ZoneFingerprintTest, WhichValuesAreOneItem) {
  struct Case {
    const char* name;
    std::pair<std::string, Raw> a;
    std::pair<std::string, Raw> b;
    bool one_item;
  };
  // Case folding turns the sharp s into "ss", and a run of white space inside a text counts as one
  // space. The two 17-digit integers share their first 15 significant digits after rounding. The
  // pairs that stay apart differ in the form (n0 and n-0), in the kind letter (s12 and n12) or in
  // the target id.
  const Case cases[] = {
      {"sharp s and ss", {"t1", std::string("Stra\u00dfe")}, {"t1", std::string("STRASSE")}, true},
      {"white space and case",
       {"t1", std::string("  Foo \t  bar\n")},
       {"t1", std::string("foo bar")},
       true},
      {"integer and whole float", {"t1", std::int64_t{12}}, {"t1", 12.0}, true},
      {"inexact sum", {"t1", 0.1 + 0.2}, {"t1", 0.3}, true},
      {"17-digit integers equal in 15 digits",
       {"t1", std::int64_t{12345678901234567}},
       {"t1", std::int64_t{12345678901234568}},
       true},
      {"zero and negative zero differ in form", {"t1", 0.0}, {"t1", -0.0}, false},
      {"date and its midnight", {"t1", base::Date{2024, 3, 1}}, {"t1", at(2024, 3, 1)}, false},
      {"same value in two targets", {"t1", std::string("x")}, {"t2", std::string("x")}, false},
      {"text that reads as a number", {"t1", std::string("12")}, {"t1", std::int64_t{12}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZoneFingerprint fp;
    fp.add(lv(c.a.first, c.a.second));
    fp.add(lv(c.b.first, c.b.second));
    // The size tells directly whether the second add was merged into the first: one item or two.
    EXPECT_EQ(fp.size(), c.one_item ? 1u : 2u);
  }
}

TEST(ZoneFingerprintTest, ValuesWithoutFormAddNothing) {
  ZoneFingerprint fp;
  // Text of white space alone is reduced to empty text first, and so is dropped like the empty
  // string.
  for (const Raw& raw : {Raw(std::string()), Raw(std::string(" \t ")), Raw(true), Raw(false),
                         Raw(std::monostate{}), Raw(base::Time{8, 30, 0, 0})}) {
    fp.add(lv("t1", raw));
  }
  EXPECT_EQ(fp.size(), 0u);
  EXPECT_EQ(hex(fp.digest()), EMPTY_DIGEST);
}

TEST(ZoneFingerprintTest, SplitFingerprintsCombineToTheWhole) {
  ZoneFingerprint a;
  ZoneFingerprint b;
  ZoneFingerprint whole;
  a.add(lv("t1", std::string("one")));
  a.add(lv("t1", std::string("shared")));
  b.add(lv("f2_t1", std::string("two")));
  b.add(lv("t1", std::string("shared")));
  // The first letter of the id selects the text: "t1" gets "one" and "f2_t1" gets "two", as in a
  // and b.
  for (const char* t : {"t1", "f2_t1"}) whole.add(lv(t, std::string(t[0] == 't' ? "one" : "two")));
  whole.add(lv("t1", std::string("shared")));

  const Digest32 expected = whole.digest();
  // "shared" sits in both operands and must count once: {one, shared} and {two, shared} make three
  // items. The result may not depend on which fingerprint receives the call, nor on the order of
  // the others, even when the receiver is empty.
  EXPECT_EQ(a.digest_with({&b}), expected);
  EXPECT_EQ(b.digest_with({&a}), expected);
  ZoneFingerprint empty;
  EXPECT_EQ(empty.digest_with({&b, &a}), expected);
  // Combining changes no operand.
  EXPECT_EQ(a.size(), 2u);
  EXPECT_EQ(b.size(), 2u);
  EXPECT_NE(a.digest(), expected);
}

TEST(ZoneFingerprintTest, PrintsOnlyItsCount) {
  ZoneFingerprint fp;
  for (const char* s : {"Alice", "Bob", "Carol"}) fp.add(lv("t1", std::string(s)));
  std::ostringstream os;
  os << fp;
  // Compares the full text, so none of the three names can appear in it.
  EXPECT_EQ(os.str(), "ZoneFingerprint(<3 redacted>)");
  EXPECT_EQ(to_string(fp), os.str());
}

TEST(ZoneFingerprintTest, MovedFingerprintKeepsItsItems) {
  ZoneFingerprint a;
  a.add(lv("t1", std::string("x")));
  const Digest32 before = a.digest();
  ZoneFingerprint b(std::move(a));
  EXPECT_EQ(b.digest(), before);
  ZoneFingerprint c;
  c.add(lv("t9", std::string("y")));
  // The assignment replaces what c held: its item for "t9" must be gone, or the digest would
  // differ.
  c = std::move(b);
  EXPECT_EQ(c.digest(), before);
}

TEST(ZoneFingerprintTest, AddingAllAtOnceRecordsWhatAddingEachDoes) {
  // Enough values for several slices on several threads, repeats and values
  // without a form among them.
  std::vector<std::pair<std::string, Raw>> values;
  for (int i = 0; i < 2000; ++i) {
    values.emplace_back(i % 3 == 0 ? "t2" : "t1", std::string("value ") + std::to_string(i % 700));
    // Quarters are exact in binary, so the 300 distinct numbers stay distinct, and repeats of i %
    // 300 give equal forms.
    values.emplace_back("t1", static_cast<double>(i % 300) / 4);
  }
  values.emplace_back("t1", std::string());
  values.emplace_back("t1", std::string(" \t "));
  values.emplace_back("t1", base::Time{13, 5, 9, 0});
  ZoneFingerprint each;
  std::vector<ZoneFingerprint::Pair> pairs;
  for (const auto& [t, raw] : values) {
    each.add(lv(t, raw));
    // Stores the address of the element inside values, so that vector must not grow or go away
    // while the pairs are in use.
    pairs.push_back({t, &raw});
  }
  // Splitting the work over four threads must not change the outcome compared with one.
  for (const std::size_t threads : {1, 4}) {
    SCOPED_TRACE(threads);
    ZoneFingerprint all;
    all.add(lv("t1", std::string("value 1")));  // already held: still one item
    // "value 1" for t1 is among the pairs as well (from i = 1), so the batch has to be merged with
    // the items already held and not just freed of its own repeats.
    all.add_all(pairs, threads);
    EXPECT_EQ(all.size(), each.size());
    EXPECT_EQ(all.digest(), each.digest());
  }
}

// More adds than wait unsorted at a time, most of them repeats: one item per
// distinct value, whatever the order.
TEST(ZoneFingerprintTest, ManyAddsKeepOneItemPerDistinctValue) {
  ZoneFingerprint repeated;
  // 100000 adds over i % 30000 bring up each of the 30000 values at least three times.
  for (std::int64_t i = 0; i < 100000; ++i) repeated.add(lv("t1", i % 30000));
  ZoneFingerprint distinct;
  for (std::int64_t i = 29999; i >= 0; --i) distinct.add(lv("t1", i));
  EXPECT_EQ(repeated.size(), 30000u);
  EXPECT_EQ(repeated.digest(), distinct.digest());
  // Reading the size and digest does not close the fingerprint: one new value afterwards still
  // adds exactly one item.
  repeated.add(lv("t1", std::int64_t{30000}));
  EXPECT_EQ(repeated.size(), 30001u);
  EXPECT_NE(repeated.digest(), distinct.digest());
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::restore

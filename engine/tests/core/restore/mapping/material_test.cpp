// Key material and pair tags: what the material keeps and forgets, how a
// pair's tag is made, and the Tagger's answers and tags over a real anonymiser.
#include "morva/core/restore/mapping/material.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "morva/core/errors.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::restore {
namespace MORVA_TEST_FILE {

// The anonymiser is handed its values directly in these tests, so the locator names no position;
// its family matches the one given to Target below.
struct Zone final : Locator {
  std::string_view family() const override { return "sheets"; }
  std::string_view kind() const override { return "test"; }
};

Target target(std::string id, std::string strategy = "auto") {
  return Target(std::move(id), "sheets", {std::make_shared<Zone>()}, "", std::move(strategy));
}

// The secret is 32 copies of one letter, so a test gets a different secret just by passing another
// letter: 'k' for the session, 'o' for a foreign one.
std::vector<std::uint8_t> secret(char fill) {
  return std::vector<std::uint8_t>(32, static_cast<std::uint8_t>(fill));
}

// The row sets only the location, so several calls with one text give separate occurrences of the
// same original.
LocatedValue lv(const std::string& target_id, Raw raw, ValueKind kind = ValueKind::PERSON_NAME,
                int row = 1) {
  return LocatedValue(target_id, Where{"s1", row, 1}, Value(std::move(raw), kind), "A");
}

// The digest of a fingerprint to which nothing was added is the baseline that tells an empty
// material from one holding values.
Digest32 empty_digest() {
  return ZoneFingerprint().digest();
}

// ---- KeyMaterial ------------------------------------------------------------

TEST(KeyMaterialTest, StartsEmptyWithBothFlagsSet) {
  KeyMaterial m;
  EXPECT_EQ(m.fingerprint.size(), 0u);
  EXPECT_TRUE(m.tags.empty());
  EXPECT_TRUE(m.renames.empty());
  EXPECT_TRUE(m.auto_names);
  EXPECT_TRUE(m.shared_text);
  EXPECT_FALSE(m.sealed_digest.has_value());
  EXPECT_EQ(m.digest(), empty_digest());
}

// digest() has two sources: the fingerprint collected so far, or sealed_digest when that is set,
// which then takes precedence.
TEST(KeyMaterialTest, DigestIsTheFingerprintsUnlessOneWasSealedElsewhere) {
  KeyMaterial m;
  m.fingerprint.add(lv("z1", std::string("Mario Rossi")));
  ZoneFingerprint same;
  // Case, the doubled space and the trailing space all differ from the text added above, yet the
  // digests must agree, because the fingerprint compares normalised text.
  same.add(lv("z1", std::string("mario  ROSSI ")));
  EXPECT_EQ(m.digest(), same.digest());
  EXPECT_NE(m.digest(), empty_digest());

  Digest32 recorded{};
  recorded.fill(0x5a);
  // The fingerprint still holds Mario Rossi at this point, so the equality below can come only
  // from the sealed digest taking over.
  m.sealed_digest = recorded;
  EXPECT_EQ(m.digest(), recorded) << "the recorded digest stands in for the fingerprint";
}

TEST(KeyMaterialTest, WipeForgetsEverythingButTheFlags) {
  KeyMaterial m;
  m.fingerprint.add(lv("z1", std::string("Mario Rossi")));
  m.tags.insert(PairTag{1, 2, 3, 4, 5, 6, 7, 8});
  m.renames.emplace_back("f2_s1", "Clienti");
  // Once this optional has a value, digest() returns it instead of the fingerprint's; wipe has to
  // reset the optional itself, not merely its bytes.
  m.sealed_digest = Digest32{};
  // Both flags are turned away from their starting value of true, so a wipe that rebuilt the whole
  // object from its defaults would be noticed.
  m.auto_names = false;
  m.shared_text = false;
  // A Tagger is given its TagSet by reference, as the tests below do, so the set has to stay the
  // same usable object while wipe empties it.
  const TagSet& held_by_a_tagger = m.tags;

  m.wipe();

  EXPECT_FALSE(m.sealed_digest.has_value());
  EXPECT_EQ(m.digest(), empty_digest());
  EXPECT_TRUE(held_by_a_tagger.empty()) << "emptied in place";
  EXPECT_TRUE(m.renames.empty());
  EXPECT_FALSE(m.auto_names);
  EXPECT_FALSE(m.shared_text);
}

TEST(KeyMaterialTest, PrintsCountsAndFlagsOnly) {
  KeyMaterial m;
  m.fingerprint.add(lv("z1", std::string("Mario Rossi")));
  m.fingerprint.add(lv("z1", std::int64_t{7}, ValueKind::NUMBER));
  // The bytes are printable letters, so a tag that leaked into the output would show up as text.
  // The expected string mentions neither tags nor renames, not even how many there are.
  m.tags.insert(PairTag{'T', 'A', 'G', 'T', 'A', 'G', 'T', 'A'});
  m.renames.emplace_back("s1", "Segreto");
  m.auto_names = false;
  std::ostringstream os;
  os << m;
  EXPECT_EQ(os.str(),
            "KeyMaterial(fingerprint=ZoneFingerprint(<2 redacted>), auto_names=false, "
            "shared_text=true)");
}

// ---- pair tags --------------------------------------------------------------

TEST(PairTagTest, IsTheSessionsTagOfTheCanonicalFakeThenOriginal) {
  replace::KeyedSecret s(secret('k'));
  // The two functions take their arguments in opposite order: the free pair_tag takes original
  // then fake, the session's takes the fake's canonical text first. The leading letter gives the
  // type: s for text, n for numbers, d for dates.
  EXPECT_EQ(pair_tag(s, std::string("Rossi"), std::string("Bianchi")),
            s.pair_tag("sBianchi", "sRossi"));
  // Numbers meet in their canonical form: an integer and its float agree.
  EXPECT_EQ(pair_tag(s, std::int64_t{12}, 3.5), s.pair_tag("n3.5", "n12"));
  EXPECT_EQ(pair_tag(s, 12.0, 3.5), pair_tag(s, std::int64_t{12}, 3.5));
  // The original, 1 March 2024, ends up as the second canonical text, with month and day padded to
  // two digits.
  EXPECT_EQ(pair_tag(s, base::Date{2024, 3, 1}, base::Date{2023, 1, 9}),
            s.pair_tag("d2023-01-09", "d2024-03-01"));
}

TEST(PairTagTest, DependsOnBothSidesTheirOrderTheirCaseAndTheSecret) {
  replace::KeyedSecret s(secret('k'));
  replace::KeyedSecret other(secret('o'));
  const Raw original = std::string("Mario Rossi");
  const Raw fake = std::string("Luca Bianchi");
  const std::optional<PairTag> tag = pair_tag(s, original, fake);
  ASSERT_TRUE(tag.has_value());
  EXPECT_EQ(pair_tag(s, original, fake), tag) << "same pair, same secret, same tag";
  EXPECT_NE(pair_tag(other, original, fake), tag);
  // Swapping the sides changes the tag, so code that confuses original and fake finds no match
  // instead of a false one.
  EXPECT_NE(pair_tag(s, fake, original), tag);
  EXPECT_NE(pair_tag(s, std::string("MARIO ROSSI"), fake), tag) << "the tag keeps case";
  EXPECT_NE(pair_tag(s, std::string("Anna Verdi"), fake), tag);
  EXPECT_NE(pair_tag(s, original, std::string("Paolo Neri")), tag);
  // A text never meets the number it spells.
  EXPECT_NE(pair_tag(s, std::string("12"), fake), pair_tag(s, std::int64_t{12}, fake));
}

TEST(PairTagTest, APairWithoutCanonicalFormGetsNoTag) {
  replace::KeyedSecret s(secret('k'));
  const Raw text = std::string("Rossi");
  // Empty text, both booleans, a time and no value at all lack a canonical form. Each is tried on
  // either side of a normal text, since one such side is enough to leave the pair without a tag.
  const std::vector<Raw> no_value = {std::string(), true, false, base::Time{9, 30, 0, 0},
                                     std::monostate{}};
  for (const Raw& raw : no_value) {
    // The index shown on failure tells only which alternative of Raw was held, so true and false
    // look alike there.
    EXPECT_FALSE(pair_tag(s, raw, text).has_value()) << raw.index();
    EXPECT_FALSE(pair_tag(s, text, raw).has_value()) << raw.index();
  }
}

// ---- Tagger -----------------------------------------------------------------

// An anonymiser over one person-name zone that has observed `values`.
struct Job {
  // Every value is observed before prepare(), and only then may fakes be asked for; an unprepared
  // anonymiser answers with an error, as a later test shows.
  explicit Job(const std::vector<LocatedValue>& values,
               std::vector<Target> targets = {target("z1")})
      : session(secret('k')), anon(session, targets) {
    for (const LocatedValue& v : values) anon.observe(v);
    anon.prepare();
  }
  // Members are initialised in the order they are declared, and anon is built from the session, so
  // the session has to come first.
  replace::KeyedSecret session;
  replace::Anonymizer anon;
};

// Two jobs share the same secret and values, one asked through a Tagger and one directly, so their
// answers and counts can be compared. The 1001 values hold two distinct originals and must leave
// exactly two tags.
TEST(TaggerTest, AnswersAsTheAnonymiserAndTagsEachDistinctPairOnce) {
  std::vector<LocatedValue> values;
  for (int row = 1; row <= 1000; ++row) {
    values.push_back(lv("z1", std::string("Mario Rossi"), ValueKind::PERSON_NAME, row));
  }
  values.push_back(lv("z1", std::string("Anna Verdi"), ValueKind::PERSON_NAME, 1001));
  Job tagged(values);
  Job plain(values);
  TagSet tags;
  Tagger tagger(tagged.anon, tagged.session, tags);

  for (const LocatedValue& v : values) {
    const std::optional<Value> got = tagger.replacement_for(v);
    EXPECT_EQ(got, plain.anon.replacement_for(v)) << "the copy is the same with a Key";
  }
  // fake_for does not count an occurrence. If it did, these two calls would put the plain job
  // ahead of the tagged one in the comparison of counts at the end.
  const std::optional<Value> rossi = plain.anon.fake_for(values.front());
  const std::optional<Value> verdi = plain.anon.fake_for(values.back());
  ASSERT_TRUE(rossi && verdi);
  EXPECT_EQ(tags, (TagSet{*pair_tag(tagged.session, std::string("Mario Rossi"), rossi->raw()),
                          *pair_tag(tagged.session, std::string("Anna Verdi"), verdi->raw())}));
  EXPECT_EQ(tagged.anon.counts(), plain.anon.counts()) << "counted as the anonymiser counts";
}

TEST(TaggerTest, OneFakeForTwoSpellingsLeavesTwoTags) {
  const LocatedValue title = lv("z1", std::string("Mario Rossi"));
  const LocatedValue caps = lv("z1", std::string("MARIO ROSSI"), ValueKind::PERSON_NAME, 2);
  Job job({title, caps});
  TagSet tags;
  Tagger tagger(job.anon, job.session, tags);
  // One spelling goes through replacement_for and the other through fake_for, which shows that
  // both ways of asking leave a tag.
  const std::optional<Value> a = tagger.replacement_for(title);
  const std::optional<Value> b = tagger.fake_for(caps);
  ASSERT_TRUE(a && b && a->text() && b->text());
  // Equal originals up to case share one fake (written in each one's case).
  ASSERT_EQ(replace::normalize(*a->text()), replace::normalize(*b->text()));
  EXPECT_EQ(tags, (TagSet{*pair_tag(job.session, title.value().raw(), a->raw()),
                          *pair_tag(job.session, caps.value().raw(), b->raw())}));
  // Tags keep case, so the two spellings give two pairs although the fake is the same name apart
  // from its case.
  EXPECT_EQ(tags.size(), 2u);
}

TEST(TaggerTest, KeptValuesRepeatsAndFailuresTagNothing) {
  const LocatedValue flag = lv("z1", true, ValueKind::BOOLEAN);
  Job job({flag});
  TagSet tags;
  Tagger tagger(job.anon, job.session, tags);

  EXPECT_FALSE(tagger.replacement_for(flag).has_value());
  EXPECT_FALSE(tagger.fake_for(flag).has_value());
  // repeat adds one more occurrence to a target's counts without naming a value, so there is no
  // pair to tag; true counts as replaced, false as kept.
  tagger.repeat("z1", true);
  tagger.repeat("z1", false);
  EXPECT_TRUE(tags.empty());
  ASSERT_EQ(job.anon.counts().size(), 1u);
  EXPECT_EQ(job.anon.counts()[0].replaced, 1) << "repeat reaches the anonymiser";
  // One kept comes from replacement_for on the flag and one from repeat with false; fake_for adds
  // none.
  EXPECT_EQ(job.anon.counts()[0].kept, 2);

  // An anonymiser that is not prepared refuses; its error passes unchanged.
  replace::KeyedSecret session(secret('k'));
  // prepare() is deliberately not called on this one, so the first question for a fake fails.
  replace::Anonymizer unprepared(session, {target("z1")});
  Tagger early(unprepared, session, tags);
  EXPECT_MORVA_ERROR(early.fake_for(lv("z1", std::string("Mario Rossi"))), ErrorCode::INTERNAL,
                     "not_prepared");
  EXPECT_TRUE(tags.empty());
}

TEST(TaggerTest, PrintsRedacted) {
  Job job({});
  TagSet tags;
  std::ostringstream os;
  os << Tagger(job.anon, job.session, tags);
  EXPECT_EQ(os.str(), "Tagger(<redacted>)");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::restore

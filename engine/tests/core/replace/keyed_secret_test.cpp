#include "morva/core/replace/keyed_secret.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "morva/core/replace/outside_texts.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::replace {
namespace MORVA_TEST_FILE {

// Sessions built from the same fill share a secret, which makes their derived values comparable
// across instances.
std::vector<std::uint8_t> secret_of(char fill, std::size_t n = 32) {
  return std::vector<std::uint8_t>(n, static_cast<std::uint8_t>(fill));
}

// The maker ignores both generator and attempt, so every retry repeats the same text and a refused
// candidate can only end in numbering. The text is captured by value, so the maker may outlive the
// argument.
FakeMaker constant(std::string text) {
  return [text](fake::Drbg&, int) { return text; };
}

// A maker drawing six letters: distinct keys practically never collide.
std::string letters(fake::Drbg& r, int) {
  std::string out;
  for (int i = 0; i < 6; ++i) out += r.letter(false);
  return out;
}

TEST(KeyedSecretTest, SecretLength) {
  EXPECT_MORVA_ERROR(KeyedSecret(secret_of('a', 15)), ErrorCode::INTERNAL, "short_secret");
  // An explicitly empty secret is refused; only the constructor without arguments supplies one of
  // its own.
  EXPECT_MORVA_ERROR(KeyedSecret(std::vector<std::uint8_t>{}), ErrorCode::INTERNAL, "short_secret");
  EXPECT_NO_THROW(KeyedSecret(secret_of('a', 16)));
  EXPECT_EQ(KeyedSecret().secret().size(), SECRET_BYTES);
}

TEST(KeyedSecretTest, SameSecretSameFakesOtherSecretOtherFakes) {
  KeyedSecret a(secret_of('s')), b(secret_of('s'));
  KeyedSecret c, d;
  EXPECT_EQ(a.unique_fake("person", "mario", letters), b.unique_fake("person", "mario", letters));
  EXPECT_NE(c.unique_fake("person", "mario", letters), d.unique_fake("person", "mario", letters));
}

TEST(KeyedSecretTest, RngLabelsKeepScopeKeyAndAttemptApart) {
  KeyedSecret s(secret_of('s'));
  const double base = s.rng("ab", "c").random();
  EXPECT_EQ(s.rng("ab", "c").random(), base);
  // Both pairs join to "abc", so this fails if scope and key are merely concatenated into the
  // label.
  EXPECT_NE(s.rng("a", "bc").random(), base);
  EXPECT_NE(s.rng("ab", "c", 1).random(), base);
  EXPECT_NE(s.rng("ab", "d").random(), base);
}

TEST(KeyedSecretTest, MemoAnswersWithoutCallingMake) {
  KeyedSecret s(secret_of('s'));
  int calls = 0;
  FakeMaker counting = [&calls](fake::Drbg& r, int a) {
    ++calls;
    return letters(r, a);
  };
  const std::string first = s.unique_fake("place", "roma", counting);
  EXPECT_EQ(s.unique_fake("place", "roma", counting), first);
  EXPECT_EQ(calls, 1);
  s.unique_fake("person", "roma", counting);  // another namespace is independent
  EXPECT_EQ(calls, 2);
}

TEST(KeyedSecretTest, NumberedFallbackAndFewAttempts) {
  KeyedSecret s(secret_of('s'));
  int calls = 0;
  FakeMaker same = [&calls](fake::Drbg&, int) {
    ++calls;
    return std::string("Tee");
  };
  EXPECT_EQ(s.unique_fake("ns", "k0", same), "Tee");
  EXPECT_EQ(calls, 1);
  // "Tee" belongs to k0, so all MAX_ATTEMPTS candidates for k1 are refused before the number 2 is
  // appended.
  EXPECT_EQ(s.unique_fake("ns", "k1", same), "Tee 2");
  EXPECT_EQ(calls, 1 + MAX_ATTEMPTS);
  EXPECT_EQ(s.unique_fake("ns", "k2", same), "Tee 3");
  // k3 to k16 take "Tee 4" to "Tee 17". Together with k1 and k2 that makes 16 fallbacks, while k0
  // got its first candidate and does not count.
  for (int k = 3; k <= 16; ++k) s.unique_fake("ns", "k" + std::to_string(k), same);
  // 16 keys have fallen back now: the next key tries only a few candidates.
  calls = 0;
  EXPECT_EQ(s.unique_fake("ns", "k17", same), "Tee 18");
  EXPECT_EQ(calls, FEW_ATTEMPTS);
}

TEST(KeyedSecretTest, UnkeyedMakerFollowsTheSameRulesAndTables) {
  SecretValueSet forbidden{"tee 2"};
  KeyedSecret keyed(secret_of('s'));
  KeyedSecret unkeyed(secret_of('s'));
  std::vector<int> keyed_attempts;
  std::vector<int> unkeyed_attempts;
  FakeMaker with_rng = [&keyed_attempts](fake::Drbg&, int attempt) {
    keyed_attempts.push_back(attempt);
    return std::string("Tee");
  };
  UnkeyedMaker without_rng = [&unkeyed_attempts](int attempt) {
    unkeyed_attempts.push_back(attempt);
    return std::string("Tee");
  };
  // Twenty keys carry both sessions past the 16 fallbacks after which fewer attempts are made, so
  // the comparison covers that switch too. With "tee 2" forbidden, k0 gets "Tee", k1 "Tee 3" and
  // k19 "Tee 21".
  for (int k = 0; k < 20; ++k) {
    const std::string key = "k" + std::to_string(k);
    EXPECT_EQ(unkeyed.unique_fake_unkeyed("ns", key, without_rng, &forbidden),
              keyed.unique_fake("ns", key, with_rng, &forbidden))
        << k;
  }
  EXPECT_EQ(unkeyed_attempts, keyed_attempts);
  // One memo and one issued set per namespace, whichever maker filled them.
  unkeyed_attempts.clear();
  // k3 was filled by the unkeyed maker and must be answered from the memo as "Tee 5"; asking the
  // keyed maker anew would issue another number.
  EXPECT_EQ(unkeyed.unique_fake("ns", "k3", with_rng), keyed.unique_fake("ns", "k3", with_rng));
  EXPECT_EQ(unkeyed.unique_fake_unkeyed("other", "k", without_rng), "Tee");
  // The keyed call must see the "Tee" that the unkeyed call issued in this namespace. No forbidden
  // set is passed here, so "Tee 2" is allowed.
  EXPECT_EQ(unkeyed.unique_fake("other", "k2", constant("Tee")), "Tee 2");
}

TEST(KeyedSecretTest, ForbiddenOriginalsAndTheirWords) {
  SecretValueSet forbidden{"lemon", "old mill", "tee 2"};
  KeyedSecret s(secret_of('s'));
  // The one-word original "lemon" inside the candidate is enough to refuse it. The numbered form
  // is accepted although it still holds that word.
  EXPECT_EQ(s.unique_fake("a", "k", constant("Lemon Street 4"), &forbidden), "Lemon Street 4 2");
  // An original of several words does not block a longer text that contains it.
  EXPECT_EQ(s.unique_fake("b", "k", constant("Old Mill Road"), &forbidden), "Old Mill Road");
  // The comparison uses normalized text, so the double space does not hide "old mill"; the number
  // is added to the maker's own spelling.
  EXPECT_EQ(s.unique_fake("c", "k", constant("Old  Mill"), &forbidden), "Old  Mill 2");
  // A numbered candidate equal to a forbidden original is skipped.
  EXPECT_EQ(s.unique_fake("d", "k", constant("Tee"), &forbidden), "Tee");
  EXPECT_EQ(s.unique_fake("d", "k2", constant("Tee"), &forbidden), "Tee 3");
}

// A candidate standing outside the zones (any spelling, or a run of words
// of a longer text) is taken: the next attempt is drawn, as for a placeholder
// numbered in turn; a maker with no other candidate falls back to numbering.
// Without the texts set, or once the session is wiped, the old fakes come.
TEST(KeyedSecretTest, TextsOutsideTheZonesAreTaken) {
  OutsideTexts outside;
  outside.observe("ITEM_0001");
  outside.observe("see Item_0002, thanks");
  outside.observe("Tee");
  outside.observe("Tee 2");
  outside.seal();
  const UnkeyedMaker numbered = [](int attempt) {
    return "Item_000" + std::to_string(attempt + 1);
  };
  KeyedSecret s(secret_of('o'));
  s.avoid(&outside);
  // Attempts 0 and 1 give Item_0001 and Item_0002, both seen outside, so attempt 2 wins.
  EXPECT_EQ(s.unique_fake_unkeyed("ph", "a", numbered), "Item_0003");
  EXPECT_EQ(s.unique_fake("ns", "k", constant("Tee")), "Tee 3");
  s.avoid(nullptr);
  // Key "b" is new, so the memo cannot answer. Item_0001 was only refused for "a", never issued,
  // and is therefore still free.
  EXPECT_EQ(s.unique_fake_unkeyed("ph", "b", numbered), "Item_0001");
  // The texts are set again so that the wipe has something to drop.
  s.avoid(&outside);
  s.wipe();
  EXPECT_EQ(s.unique_fake("ns", "k", constant("Tee")), "Tee");
}

// A maker that settles many other keys of its own namespace first moves the
// memo's entries as the table grows; the key asked still gets its own fake,
// and later asks of every key are answered from the memo alone.
TEST(KeyedSecretTest, MakerSettlingOtherKeysOfItsNamespace) {
  KeyedSecret s(secret_of('s'));
  int calls = 0;
  const FakeMaker counting = [&calls](fake::Drbg& r, int a) {
    ++calls;
    return letters(r, a);
  };
  const FakeMaker settling = [&](fake::Drbg& r, int a) {
    for (int i = 0; i < 2000; ++i) s.unique_fake("ns", "inner" + std::to_string(i), counting);
    return "Outer-" + letters(r, a);
  };
  const std::string outer = s.unique_fake("ns", "outer", settling);
  EXPECT_TRUE(outer.starts_with("Outer-"));
  const int made = calls;
  EXPECT_EQ(s.unique_fake("ns", "outer", settling), outer);
  for (int i = 0; i < 2000; ++i) {
    const std::string fake = s.unique_fake("ns", "inner" + std::to_string(i), counting);
    EXPECT_EQ(fake.size(), 6u);
  }
  EXPECT_EQ(calls, made);
}

TEST(KeyedSecretTest, MakeFailureRecordsNothing) {
  KeyedSecret s(secret_of('s'));
  FakeMaker failing = [](fake::Drbg&, int) -> std::string { throw std::runtime_error("boom"); };
  EXPECT_THROW(s.unique_fake("ns", "k", failing), std::runtime_error);
  EXPECT_EQ(s.unique_fake("ns", "k", constant("ok")), "ok");
  // A failure after a candidate was turned away leaves nothing either.
  EXPECT_EQ(s.unique_fake("ns", "first", constant("Tee")), "Tee");
  // Attempt 0 collides with the "Tee" issued to "first", which forces attempt 1 and its exception.
  FakeMaker late = [](fake::Drbg&, int attempt) -> std::string {
    if (attempt == 0) return "Tee";
    throw std::runtime_error("boom");
  };
  EXPECT_THROW(s.unique_fake("ns", "late", late), std::runtime_error);
  EXPECT_EQ(s.unique_fake("ns", "late", constant("Cup")), "Cup");
  // The successful retry did record "Cup", so another key must be numbered.
  EXPECT_EQ(s.unique_fake("ns", "again", constant("Cup")), "Cup 2");
}

TEST(KeyedSecretTest, CountersOffsetsAndWipe) {
  KeyedSecret s(secret_of('s'));
  EXPECT_EQ(s.next_number("ph:NAME"), 1);
  EXPECT_EQ(s.next_number("ph:NAME"), 2);
  EXPECT_EQ(s.next_number("ph:CODE"), 1);
  const auto plain = s.date_offset();
  EXPECT_EQ(s.date_offset(), plain);
  const auto weekly = s.date_offset(true);
  EXPECT_EQ(weekly % 7, 0);
  // Rounding to the nearest multiple of 7 moves a value by at most 3: 24 becomes 21 and 25 becomes
  // 28.
  EXPECT_LE(std::llabs(weekly - plain), 3);  // the same draws, rounded to weeks
  const auto tag = s.pair_tag("fake", "real");
  EXPECT_EQ(s.pair_tag("fake", "real"), tag);
  // The tag depends on the order of its two arguments.
  EXPECT_NE(s.pair_tag("real", "fake"), tag);
  const auto old_secret = s.secret();
  s.wipe();
  EXPECT_NE(s.secret(), old_secret);
  EXPECT_EQ(s.next_number("ph:NAME"), 1);
  EXPECT_NE(s.pair_tag("fake", "real"), tag);
}

TEST(KeyedSecretTest, PrintsNoSecret) {
  KeyedSecret s;
  std::ostringstream os;
  os << s;
  EXPECT_EQ(os.str(), "KeyedSecret(<secret>)");
}

TEST(KeyedSecretTest, ChildRebuiltFromTheSecretDerivesTheSameFakes) {
  KeyedSecret parent;
  // Nothing was issued before this call, so the child, starting with empty tables, meets no
  // collision that the parent did not.
  const std::string fake = parent.unique_fake("person", "mario rossi", letters);
  const PairTag tag = parent.pair_tag(fake, "mario rossi");
  // In a fresh address space the session is rebuilt from the secret alone.
  const auto child = morva::testing::output_of_child([&] {
    KeyedSecret rebuilt(parent.secret());
    const std::string again = rebuilt.unique_fake("person", "mario rossi", letters);
    const PairTag tag_again = rebuilt.pair_tag(again, "mario rossi");
    // The tags are compared inside the child because only a string comes back.
    return again + (tag_again == tag ? "|same tag" : "|other tag");
  });
  EXPECT_EQ(child, fake + "|same tag");
}

TEST(NormalizeTest, CollapsesSpaceAndFoldsCase) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Some literals are split because a hex escape swallows every hex digit after it: "\x9f"
  // followed directly by "e" would read as one escape.
  const Case cases[] = {
      {"  Mario\xc2\xa0\tROSSI  ", "mario rossi"},
      {"Stra\xc3\x9f"
       "e",
       "strasse"},
      {"\xce\xa3\xcf\x83\xcf\x82", "\xcf\x83\xcf\x83\xcf\x83"},
      {" \t ", ""},
      {"\x1c\x1f", ""},
      {"A\x1f"
       "B\x0b"
       "C  d\r\n",
       "a b c d"},
      {"MiXeD  \xc2\x85"
       "Case",
       "mixed case"},
      {"a\xe2\x80\x8b"
       "b",
       "a\xe2\x80\x8b"
       "b"},  // zero-width space stays
  };
  for (const auto& c : cases) EXPECT_EQ(normalize(c.in), c.out) << c.in;
  // With false as second argument the text comes back untouched, outer space, tab and capitals
  // included.
  EXPECT_EQ(normalize(" Keep\tAs Is ", false), " Keep\tAs Is ");
}

TEST(KeyedSecretTest, WipeForgetsMemoAndIssuedFakes) {
  KeyedSecret s(secret_of('s'));
  EXPECT_EQ(s.unique_fake("ns", "k1", constant("Same")), "Same");
  EXPECT_EQ(s.unique_fake("ns", "k2", constant("Same")), "Same 2");
  s.wipe();
  // Nothing issued before the wipe is taken any more, and every key is asked
  // anew under the fresh secret.
  EXPECT_EQ(s.unique_fake("ns", "k2", constant("Same")), "Same");
  // The four-character "Same" already issued in s cannot collide with six drawn letters, so both
  // sessions accept their first candidate.
  KeyedSecret fresh(s.secret());
  EXPECT_EQ(s.unique_fake("ns", "k1", letters), fresh.unique_fake("ns", "k1", letters));
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::replace

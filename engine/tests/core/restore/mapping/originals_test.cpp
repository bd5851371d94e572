/*
 * Checks how the files a user picks are put in the order of a Key's members, and when the Key then
 * yields its secret. A small in-memory document type and its adapter take the place of a real
 * format; Keys are sealed with the digest of the values their originals hold. Matching runs in
 * stages: the number of files, then which file has the parts each member selects, and only if
 * several orders remain, the values themselves. The adapter counts the values it hands out, which
 * lets a test tell whether that last stage was reached.
 */
#include "morva/core/restore/mapping/originals.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "morva/core/errors.hpp"
#include "morva/core/replace/names.hpp"
#include "morva/core/restore/key/fingerprint.hpp"
#include "tests/support/inert_adapter.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::restore {
namespace MORVA_TEST_FILE {

using Json = nlohmann::ordered_json;
using formats::OpenFile;
using morva::testing::NO_PART;

// A document of named parts holding values; a target selects one part.
class PartsFile final : public OpenFile {
 public:
  // The paths lead nowhere because the values come from the map alone. In the initialiser the
  // outer name is the member, the inner one the parameter.
  explicit PartsFile(std::map<std::string, std::vector<Raw>> parts)
      : OpenFile("f", "docs", "/nonexistent", "/nonexistent"), parts(std::move(parts)) {}
  std::map<std::string, std::vector<Raw>> parts;
};

struct PartLocator final : Locator {
  explicit PartLocator(std::string part) : part(std::move(part)) {}
  std::string_view family() const override { return "docs"; }
  std::string_view kind() const override { return "part"; }
  bool equals(const Locator& o) const override { return same_fields<PartLocator>(o); }
  bool operator==(const PartLocator& o) const { return part == o.part; }
  std::string part;
};

// The adapter operations the matching uses, over PartsFile: a Key target is
// {"id", "part"}; a part the file lacks is E_INVALID_PLAN; a target whose
// part is "cancel" is a cancellation. Counts the values it hands out.
class PartsAdapter final : public morva::testing::InertAdapter {
 public:
  std::string_view family() const override { return "docs"; }
  // The values are collected in full before the Pull is returned, so a missing part or a
  // cancellation is raised by this call itself and not by the first pull.
  base::Pull<LocatedValue> iter_values(OpenFile& f,
                                       const std::vector<Target>& targets) const override {
    std::vector<LocatedValue> out;
    for (const Target& t : targets) {
      // The cast relies on decode_targets, which gives each target exactly one PartLocator; a
      // target built in another way must keep to that.
      const auto& part = static_cast<const PartLocator&>(*t.locators().front()).part;
      // This comes before the lookup, so the part cancels whether or not the file has it and
      // whatever it holds.
      if (part == "cancel") raise_error(ErrorCode::CANCELLED);
      std::int64_t row = 0;
      // at() throws for a part the file lacks; targets that went through decode_targets for the
      // same file have already been checked for that. Rows start at 1 again for each target.
      for (const Raw& raw : static_cast<PartsFile&>(f).parts.at(part)) {
        out.emplace_back(t.id(), Where{part, ++row, 1}, Value(raw));
      }
    }
    // The count has to be taken before the next statement moves the vector away. It covers values
    // handed out, even if the caller never pulls them.
    values_read += static_cast<int>(out.size());
    // The lambda owns the vector and its position, so the Pull stays valid after this call
    // returns; it gives nullopt once i reaches the end.
    return base::Pull<LocatedValue>([out = std::move(out), i = std::size_t{0}]() mutable {
      return i < out.size() ? std::optional<LocatedValue>(out[i++]) : std::nullopt;
    });
  }
  std::vector<Target> decode_targets(OpenFile& f, const Json& data) const override {
    // A null, an object or an empty list is refused here, before any entry is looked at.
    if (!data.is_array() || data.empty()) raise_error(ErrorCode::INVALID_PLAN, "no_targets");
    std::vector<Target> out;
    for (const Json& t : data) {
      const std::string part = t.at("part").get<std::string>();
      // The part named cancel is let through even if the file lacks it, so the cancellation arises
      // when values are read and not while targets are decoded.
      if (part != "cancel" && !static_cast<PartsFile&>(f).parts.contains(part))
        raise_error(ErrorCode::INVALID_PLAN, "unknown_sheet");
      out.emplace_back(t.at("id").get<std::string>(), "docs",
                       std::vector<LocatorPtr>{std::make_shared<PartLocator>(part)});
    }
    return out;
  }

  // Mutable because iter_values is const in the adapter interface yet has to count.
  mutable int values_read = 0;
};

// This is sealed into each Key made here, so getting the same bytes back from key_secret shows
// that the Key really opened.
const std::vector<std::uint8_t> SECRET(32, 0x5C);

// One member per entry: the part its target selects, under the member's prefix.
Json plan_of(const std::vector<std::string>& parts) {
  Json members = Json::array();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Each target id carries the prefix of its member's position: for parts a and b the ids are
    // "t" and "f2_t".
    members.push_back(Json{{"targets", Json::array({Json{{"id", replace::member_prefix(i) + "t"},
                                                         {"part", parts[i]}}})},
                           {"cleanups", Json::array()}});
  }
  return Json{{"members", members}};
}

// A Key sealed with the values the members' parts hold in `originals`, given
// in export order.
Bytes key_for(const std::vector<std::string>& parts,
              const std::vector<const PartsFile*>& originals) {
  ZoneFingerprint fp;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::int64_t row = 0;
    for (const Raw& raw : originals[i]->parts.at(parts[i])) {
      // The id has to be spelled as in plan_of, because the fingerprint depends on it: the same
      // values under another member give another digest, which is what tells one order of files
      // from another.
      fp.add(LocatedValue(replace::member_prefix(i) + "t", Where{parts[i], ++row, 1}, Value(raw)));
    }
  }
  // The digest goes into the sealing, so the Key opens only for files whose values lead to the
  // same digest.
  return seal(KeyContent(KeyPublic("docs", plan_of(parts), {}, "it", "1"), SECRET, {}),
              fp.digest());
}

PartsFile file_with(const std::string& part, std::vector<Raw> values) {
  return PartsFile({{part, std::move(values)}});
}

std::vector<OpenFile*> given(std::initializer_list<PartsFile*> files) {
  // The range constructor turns each pointer into one to the base class. The files stay owned by
  // the test and have to outlive the list.
  return std::vector<OpenFile*>(files.begin(), files.end());
}

// key_members gives one uniform list of members. A non-empty members array is used as it stands,
// leaving out entries that are not objects; in the other cases the plan's own targets become a
// single member.
TEST(KeyMembersTest, OneFileAndSeveralFiles) {
  const Json targets = Json::array({Json{{"id", "t"}, {"part", "a"}}});
  struct Case {
    const char* name;
    Json plan;
    std::vector<Json> members;
  };
  // The cleanups of a single member do not come from the plan but from the list given to KeyPublic
  // below, here "comments".
  const Json one = Json{{"targets", targets}, {"cleanups", Json::array({"comments"})}};
  const Case cases[] = {
      {"one file", Json{{"targets", targets}}, {one}},
      {"empty members", Json{{"members", Json::array()}, {"targets", targets}}, {one}},
      {"members not a list", Json{{"members", 3}, {"targets", targets}}, {one}},
      {"no targets",
       Json::object(),
       {Json{{"targets", nullptr}, {"cleanups", Json::array({"comments"})}}}},
      {"members, odd entries dropped",
       Json{{"members", Json::array({Json{{"targets", targets}}, 7, Json::array(),
                                     Json{{"cleanups", Json::array()}}})}},
       {Json{{"targets", targets}}, Json{{"cleanups", Json::array()}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(key_members(KeyPublic("docs", c.plan, {"comments"}, "it", "1")), c.members);
  }
}

// Two kinds of failure are kept apart. A plan the adapter cannot apply to this file means a wrong
// original, while an id without its member's prefix means the Key itself is invalid.
TEST(DecodeMemberTest, ErrorsOfTheAdapterAndOfThePrefix) {
  PartsAdapter adapter;
  PartsFile f = file_with("a", {std::string("x")});
  auto member = [](const char* id, const char* part) {
    return Json{{"targets", Json::array({Json{{"id", id}, {"part", part}}})}};
  };
  // Position 1 expects the prefix "f2_", and the id comes back with it; position 0 expects none,
  // so a plain "t" passes there.
  EXPECT_EQ(decode_member(adapter, f, member("f2_t", "a"), 1).at(0).id(), "f2_t");
  EXPECT_EQ(decode_member(adapter, f, member("t", "a"), 0).size(), 1u);
  // The file has only part a. The adapter's own "unknown_sheet" is replaced by the reason "zones".
  EXPECT_MORVA_ERROR(decode_member(adapter, f, member("t", "b"), 0), ErrorCode::KEY_WRONG_ORIGINAL,
                     "zones", NO_PART);
  EXPECT_MORVA_ERROR(decode_member(adapter, f, Json::object(), 0), ErrorCode::KEY_WRONG_ORIGINAL,
                     "zones", NO_PART);
  EXPECT_MORVA_ERROR(decode_member(adapter, f, member("t", "a"), 1), ErrorCode::KEY_INVALID, "plan",
                     NO_PART);
  // "f3_" is the prefix for position 2, so a prefix of the right shape at the wrong position is
  // refused too.
  EXPECT_MORVA_ERROR(decode_member(adapter, f, member("f3_t", "a"), 1), ErrorCode::KEY_INVALID,
                     "plan", NO_PART);
  // A target id that is not a valid id is the adapter's own INVALID_PLAN.
  EXPECT_MORVA_ERROR(decode_member(adapter, f, member("Bad Id", "a"), 0),
                     ErrorCode::KEY_WRONG_ORIGINAL, "zones", NO_PART);
}

// GoogleTest builds a new fixture for each test, so values_read starts from zero without a reset.
class MatchOriginalsTest : public ::testing::Test {
 protected:
  PartsAdapter adapter_;
};

TEST_F(MatchOriginalsTest, StructureAloneDecidesWithoutReadingOrOpening) {
  PartsFile a = file_with("a", {std::string("alpha")});
  PartsFile b = file_with("b", {std::string("beta")});
  // Sealed with other values: a Key that would not open proves it is not opened.
  PartsFile other = file_with("a", {std::string("gamma")});
  // Each file has only one of the two parts, which leaves a single possible order. The Key is
  // sealed with "gamma" where file a holds "alpha", so an attempt to open it would fail.
  const Bytes key = key_for({"a", "b"}, {&other, &b});
  EXPECT_EQ(match_originals(adapter_, given({&b, &a}), key), given({&a, &b}));
  EXPECT_EQ(adapter_.values_read, 0);
}

TEST_F(MatchOriginalsTest, OneFileComesBackUnchecked) {
  PartsFile unrelated = file_with("z", {std::string("zeta")});
  PartsFile a = file_with("a", {std::string("alpha")});
  const Bytes key = key_for({"a"}, {&a});
  // The Key selects part a and this file has only z, yet it is returned: with one file and one
  // member there is no order to choose. Whether the file fits shows when the secret is asked for.
  EXPECT_EQ(match_originals(adapter_, given({&unrelated}), key), given({&unrelated}));
  EXPECT_EQ(adapter_.values_read, 0);
}

TEST_F(MatchOriginalsTest, FingerprintsDecideBetweenFilesOfOneStructure) {
  PartsFile first = file_with("a", {std::string("one"), std::int64_t{1}});
  PartsFile second = file_with("a", {std::string("two"), std::int64_t{2}});
  // Both members select part a, so the structure allows both orders and only the values can
  // decide.
  const Bytes key = key_for({"a", "a"}, {&first, &second});
  EXPECT_EQ(match_originals(adapter_, given({&second, &first}), key), given({&first, &second}));
  EXPECT_EQ(match_originals(adapter_, given({&first, &second}), key), given({&first, &second}));
  // key_secret does its own matching, so its caller need not put the files in order first.
  EXPECT_EQ(key_secret(adapter_, given({&second, &first}), key), SECRET);
  EXPECT_EQ(key_secret(adapter_, given({&first, &second}), key), SECRET);
}

TEST_F(MatchOriginalsTest, EqualFilesKeepTheGivenOrder) {
  PartsFile x = file_with("a", {std::string("same")});
  PartsFile y = file_with("a", {std::string("same")});
  const Bytes key = key_for({"a", "a"}, {&x, &y});
  // Both orders give the same digest and would open the Key. The first one tried wins, and that is
  // the order given, even though the Key was sealed with x first.
  EXPECT_EQ(match_originals(adapter_, given({&y, &x}), key), given({&y, &x}));
}

TEST_F(MatchOriginalsTest, LateOrdersAreReachedAmongOneHundredAndTwenty) {
  // Five files that fit every member: 120 orders. Four are alike, so the
  // orders fall into five digests; the Key wants the odd file last, while it
  // is given first, so the first 24 orders (odd file first) do not open it.
  PartsFile odd = file_with("a", {std::string("odd")});
  PartsFile s1 = file_with("a", {std::string("same")});
  PartsFile s2 = file_with("a", {std::string("same")});
  PartsFile s3 = file_with("a", {std::string("same")});
  PartsFile s4 = file_with("a", {std::string("same")});
  const Bytes key = key_for({"a", "a", "a", "a", "a"}, {&s1, &s2, &s3, &s4, &odd});
  // The four like files must also come back in the order they were given, since the first order
  // that opens the Key is taken.
  EXPECT_EQ(match_originals(adapter_, given({&odd, &s1, &s2, &s3, &s4}), key),
            given({&s1, &s2, &s3, &s4, &odd}));
  EXPECT_EQ(key_secret(adapter_, given({&odd, &s1, &s2, &s3, &s4}), key), SECRET);
}

TEST_F(MatchOriginalsTest, WrongOriginals) {
  PartsFile a = file_with("a", {std::string("alpha")});
  PartsFile b = file_with("b", {std::string("beta")});
  PartsFile a2 = file_with("a", {std::string("alpha 2")});
  PartsFile stranger = file_with("a", {std::string("stranger")});
  PartsFile c = file_with("c", {std::string("c")});
  const Bytes two_parts = key_for({"a", "b"}, {&a, &b});
  const Bytes same_parts = key_for({"a", "a"}, {&a, &a2});

  struct Case {
    const char* name;
    const Bytes* key;
    std::vector<OpenFile*> files;
    const char* reason;
    // True only where matching gets as far as the fingerprints. Count and structure are checked
    // first and must fail without a single value being read.
    bool reads_values;
  };
  const Case cases[] = {
      {"three files for two members", &two_parts, given({&a, &b, &c}), "count", false},
      {"one file for two members", &two_parts, given({&a}), "count", false},
      {"a member fits no file", &two_parts, given({&a, &c}), "zones", false},
      {"both members fit only one file", &two_parts, given({&a, &a2}), "zones", false},
      {"a file that is no original", &same_parts, given({&a, &stranger}), "zones", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases of this loop share one adapter, so the count of the case before has to be cleared.
    adapter_.values_read = 0;
    EXPECT_MORVA_ERROR(match_originals(adapter_, c.files, *c.key), ErrorCode::KEY_WRONG_ORIGINAL,
                       c.reason, NO_PART);
    EXPECT_EQ(adapter_.values_read > 0, c.reads_values);
  }
}

// Every file fits every member here, so n files have n! orders: 720 for six and 3,628,800 for ten.
// The 120 orders of five files are still tried, as the test above shows. The refusal has to come
// from the structure, before any value is read.
TEST_F(MatchOriginalsTest, TooManyFittingOrdersAreAmbiguousBeforeAnyRead) {
  for (std::size_t n : {std::size_t{6}, std::size_t{10}}) {
    SCOPED_TRACE(n);
    // The files are held by pointer so that their addresses survive the growth of this vector;
    // originals and picked keep plain pointers to them.
    std::vector<std::unique_ptr<PartsFile>> files;
    std::vector<const PartsFile*> originals;
    std::vector<OpenFile*> picked;
    for (std::size_t i = 0; i < n; ++i) {
      files.push_back(std::make_unique<PartsFile>(
          std::map<std::string, std::vector<Raw>>{{"a", {Raw(std::int64_t(i))}}}));
      originals.push_back(files.back().get());
      picked.push_back(files.back().get());
    }
    const Bytes key = key_for(std::vector<std::string>(n, "a"), originals);
    adapter_.values_read = 0;
    EXPECT_MORVA_ERROR(match_originals(adapter_, picked, key), ErrorCode::KEY_WRONG_ORIGINAL,
                       "ambiguous", NO_PART);
    EXPECT_EQ(adapter_.values_read, 0);
  }
}

TEST_F(MatchOriginalsTest, ErrorsOfTheKeyAndOfTheAdapterPassThrough) {
  PartsFile a = file_with("a", {std::string("alpha")});
  PartsFile a2 = file_with("a", {std::string("alpha 2")});
  Bytes key = key_for({"a", "a"}, {&a, &a2});
  Bytes broken = key;
  // The two files do fit the unaltered Key, so the error can only come from this one changed byte.
  broken[8] = 2;
  EXPECT_MORVA_ERROR(match_originals(adapter_, given({&a, &a2}), broken), ErrorCode::KEY_INVALID,
                     "version", NO_PART);
  // Reading values is only done by the fingerprints; a cancellation there
  // reaches the caller unchanged.
  PartsFile cancelling({{"a", {}}, {"cancel", {}}});
  PartsFile cancelling2({{"a", {}}, {"cancel", {}}});
  // It takes two members and two files that fit both to get as far as reading; a single file would
  // be returned without it. The digest sealed here plays no part, as the reading fails first.
  const Bytes cancel_key =
      seal(KeyContent(KeyPublic("docs", plan_of({"cancel", "cancel"}), {}, "it", "1"), SECRET, {}),
           ZoneFingerprint().digest());
  EXPECT_MORVA_ERROR(match_originals(adapter_, given({&cancelling, &cancelling2}), cancel_key),
                     ErrorCode::CANCELLED, "", NO_PART);
}

TEST_F(MatchOriginalsTest, KeySecretOfAChangedOriginal) {
  PartsFile a = file_with("a", {std::string("alpha"), 2.5});
  const Bytes key = key_for({"a"}, {&a});
  EXPECT_EQ(key_secret(adapter_, given({&a}), key), SECRET);
  // One number moves from 2.5 to 2.25, which is enough to change the digest, so the Key does not
  // open.
  PartsFile changed = file_with("a", {std::string("alpha"), 2.25});
  EXPECT_MORVA_ERROR(key_secret(adapter_, given({&changed}), key), ErrorCode::KEY_WRONG_ORIGINAL,
                     "", NO_PART);
  // The order is changed, "alpha" is there twice, and one copy differs in case and spaces. The
  // digest stays the same because the fingerprint ignores position, repetition and such
  // differences in spelling.
  PartsFile resaved = file_with("a", {2.5, std::string("  ALPHA "), std::string("alpha")});
  EXPECT_EQ(key_secret(adapter_, given({&resaved}), key), SECRET);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::restore

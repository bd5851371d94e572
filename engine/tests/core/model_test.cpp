/*
 * Checks the rules that targets, locators, located values and positions keep: which arguments a
 * Target accepts, which error a bad one raises, what counts as equal, and what text each prints.
 * Two small locator types stand for two families, and range() supplies fresh sheet locators to
 * most of the tests. Bad input is built inside the error macro and again inside thrown_error,
 * which gives access to the full error parameters. The printing tests pin the exact text, so that
 * names, labels and raw values stay out of it.
 */
#include "morva/core/model.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "morva/core/errors.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core {
namespace MORVA_TEST_FILE {

using ::morva::testing::NO_PART;
using ::morva::testing::thrown_error;

// A spreadsheet-like locator type, as a family would define one.
struct TestRange final : Locator {
  TestRange(int a, int b) : first(a), last(b) {}
  std::string_view family() const override { return "sheets"; }
  std::string_view kind() const override { return "cell_range"; }
  // Has to answer false, not fail, for a locator of another type: LocatorTest compares a TestRange
  // with a bare Locator.
  bool equals(const Locator& o) const override { return same_fields<TestRange>(o); }
  // Order matters: (1, 2) gives 33 and (2, 1) gives 64. It uses the same two fields as operator==,
  // so equal ranges hash alike, as the unordered containers require.
  std::size_t hash() const override { return std::hash<int>{}(first * 31 + last); }
  std::string repr() const override {
    return "TestRange(" + std::to_string(first) + ", " + std::to_string(last) + ")";
  }
  bool operator==(const TestRange& o) const {
    return std::tie(first, last) == std::tie(o.first, o.last);
  }
  int first;
  int last;
};

// Has no fields, so two of them are equal whichever objects they are. It keeps the inherited hash
// and repr, and its "docs" family serves to provoke a mismatch with "sheets".
struct DocsSpot final : Locator {
  std::string_view family() const override { return "docs"; }
  std::string_view kind() const override { return "paragraph"; }
  bool equals(const Locator& o) const override { return same_fields<DocsSpot>(o); }
  bool operator==(const DocsSpot&) const { return true; }
};

// Makes a new object on each call, so two calls with the same numbers give different pointers and
// the equality tests really compare values.
LocatorPtr range(int a = 1, int b = 2) {
  return std::make_shared<TestRange>(a, b);
}

TEST(TargetTest, IdCheck) {
  struct Case {
    std::string id;
    bool ok;
  };
  // Accepted ids start with a lower-case letter, go on with lower-case letters, digits or
  // underscores, and have at most 16 characters.
  const Case cases[] = {
      {"z1", true},
      {"a", true},
      {"a_23456789abcdef", true},  // 16 characters
      {"", false},
      {"Z1", false},
      {"1z", false},
      {"z-1", false},
      {"z 1", false},
      {"z\xc3\xa9", false},
      {"a_23456789abcdefg", false},  // 17
      {"abc\n", false},              // a final newline is not a full match
      {"_a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    if (c.ok) {
      EXPECT_NO_THROW(Target(c.id, "sheets", {range()}));
    } else {
      EXPECT_MORVA_ERROR(Target(c.id, "sheets", {range()}), ErrorCode::INVALID_PLAN,
                         "bad_target_id", NO_PART);
      // The parameters hold the reason alone; a rejected id is not repeated in the error.
      EXPECT_EQ(thrown_error([&] { Target(c.id, "sheets", {range()}); }).value().params(),
                (Params{{"reason", "bad_target_id"}}));
    }
  }
}

// Some rows break several rules at once to fix the order: id, then family, then an empty locator
// list, then the family of the locators. A null locator is reported as a family mismatch too.
TEST(TargetTest, ChecksRunInOrder) {
  struct Case {
    const char* what;
    std::string id;
    std::string family;
    std::vector<LocatorPtr> locators;
    Params expected;
  };
  const Case cases[] = {
      {"bad id wins over everything", "Z", "xlsx", {}, {{"reason", "bad_target_id"}}},
      {"capital family", "z1", "Sheets", {range()}, {{"reason", "bad_family"}}},
      {"format for family", "z1", "xlsx", {}, {{"reason", "bad_family"}}},
      {"no locators", "z1", "sheets", {}, {{"reason", "no_locators"}, {"target", "z1"}}},
      {"second locator of another family",
       "z2",
       "sheets",
       {range(), std::make_shared<DocsSpot>()},
       {{"reason", "family_mismatch"}, {"target", "z2"}}},
      {"bare base locator",
       "z3",
       "sheets",
       {range(), std::make_shared<Locator>()},
       {{"reason", "family_mismatch"}, {"target", "z3"}}},
      {"missing locator",
       "z4",
       "sheets",
       {nullptr},
       {{"reason", "family_mismatch"}, {"target", "z4"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Takes the reason from the first parameter, so each row must list "reason" first and as a
    // string.
    EXPECT_MORVA_ERROR(Target(c.id, c.family, c.locators), ErrorCode::INVALID_PLAN,
                       std::get<std::string>(c.expected.front().second.get()), NO_PART);
    // Compares all parameters: the target id appears only in rows where both id and family have
    // passed.
    EXPECT_EQ(thrown_error([&] { Target(c.id, c.family, c.locators); }).value().params(),
              c.expected);
  }
  EXPECT_NO_THROW(Target("d1", "docs", {std::make_shared<DocsSpot>()}));
}

TEST(TargetTest, DefaultsAndEquality) {
  Target a("z1", "sheets", {range(1, 2)});
  Target b("z1", "sheets", {range(1, 2)});
  EXPECT_EQ(a.name(), "");
  EXPECT_EQ(a.strategy(), "auto");
  EXPECT_TRUE(a.options().is_object());
  EXPECT_TRUE(a.options().empty());
  // Different addresses show that the default options are not one object shared between targets.
  EXPECT_NE(&a.options(), &b.options());
  EXPECT_EQ(a, b);  // locators compare by value, not by pointer
  // From here each target differs from a in one field, so a field dropped from the comparison
  // makes its own line fail.
  EXPECT_NE(a, Target("z1", "sheets", {range(1, 3)}));
  EXPECT_NE(a, Target("z1", "sheets", {range(1, 2)}, "Name"));
  EXPECT_NE(a, Target("z1", "sheets", {range(1, 2)}, "", "placeholder"));
  EXPECT_NE(a, Target("z1", "sheets", {range(1, 2)}, "", "auto", {{"locale", "it"}}));
}

TEST(TargetTest, PrintedFormNeverShowsName) {
  Target t("z1", "sheets", {range(1, 2), range(3, 4)}, "Mario Rossi salaries", "auto",
           {{"locale", "it"}, {"noise_pct", 5}, {"note", "Mario Rossi"}});
  const std::string printed = to_string(t);
  // The name is left out altogether, while a redacted option still shows its key.
  EXPECT_EQ(printed,
            "Target(id=z1, family=sheets, locators=[TestRange(1, 2), TestRange(3, 4)], "
            "strategy=auto, options={locale=it, noise_pct=5, note=<redacted>})");
  EXPECT_EQ(printed.find("Mario"), std::string::npos);
  std::ostringstream os;
  os << t;
  EXPECT_EQ(os.str(), printed);
}

TEST(LocatorTest, ValueEqualityAndHashAsMapKeys) {
  // Hash and equality look at the locators behind the pointers; the default ones for shared_ptr
  // would keep both (1, 2) ranges and give a size of 4.
  std::unordered_set<LocatorPtr, LocatorHash, LocatorEqual> set;
  set.insert(range(1, 2));
  set.insert(range(1, 2));
  set.insert(range(2, 1));
  set.insert(std::make_shared<DocsSpot>());
  EXPECT_EQ(set.size(), 3u);
  EXPECT_TRUE(set.count(range(2, 1)));
  Locator bare;
  EXPECT_EQ(bare.family(), "");
  EXPECT_EQ(bare.kind(), "");
  EXPECT_TRUE(bare.equals(Locator()));
  // Asked in both directions, since equality must not depend on which side is the bare locator.
  EXPECT_FALSE(bare.equals(*range()));
  EXPECT_FALSE(range()->equals(bare));
}

TEST(LocatedValueTest, PrintedFormAndEquality) {
  LocatedValue lv("z1", Where{"s1", 3, 4}, Value(std::string("Anna Verdi"), ValueKind::PERSON_NAME),
                  "s1:4", "Customer name", ",", "DMY");
  const std::string printed = to_string(lv);
  EXPECT_EQ(printed,
            "LocatedValue(z1, Where(s1, 3, 4), Value(kind=person_name, raw=<redacted>), "
            "label=<redacted>)");
  // Group and date order are absent from the text, not just redacted. The decimal comma is not
  // searched for, because the format has commas of its own.
  for (const char* hidden : {"Anna", "Customer", "s1:4", "DMY"})
    EXPECT_EQ(printed.find(hidden), std::string::npos) << hidden;
  std::ostringstream os;
  os << lv;
  EXPECT_EQ(os.str(), printed);

  LocatedValue bare("z1", Where{"s1", 1, 1}, Value(std::int64_t{7}, ValueKind::NUMBER));
  EXPECT_EQ(bare.group(), "");
  EXPECT_EQ(bare.label(), "");
  EXPECT_FALSE(bare.decimal().has_value());
  EXPECT_FALSE(bare.date_order().has_value());
  // An empty label prints as redacted as well, so the text does not tell whether there is one.
  EXPECT_TRUE(to_string(bare).ends_with(", label=<redacted>)"));

  const LocatedValue same("z1", Where{"s1", 3, 4},
                          Value(std::string("Anna Verdi"), ValueKind::PERSON_NAME), "s1:4",
                          "Customer name", ",", "DMY");
  EXPECT_EQ(lv, same);
  // Differs only in the date order, which is not printed: two values with the same text can still
  // be unequal.
  const LocatedValue other_order("z1", Where{"s1", 3, 4},
                                 Value(std::string("Anna Verdi"), ValueKind::PERSON_NAME), "s1:4",
                                 "Customer name", ",", "MDY");
  EXPECT_NE(lv, other_order);
}

TEST(WhereTest, HashableKeyAndRedactedPart) {
  std::unordered_map<Where, int> seen;
  seen[Where{"s1", 1, 2}] = 1;
  seen[Where{"s1", 2, 1}] = 2;
  // Finds the key of the first line again and overwrites 1 with 3, which leaves two entries.
  seen[Where{"s1", 1, 2}] = 3;
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen.at(Where{"s1", 1, 2}), 3);
  EXPECT_EQ(to_string(Where{"Secret sheet", 1, 2}), "Where(<redacted>, 1, 2)");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core

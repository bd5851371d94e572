#include "morva/core/formats/sheets/validate/sheet_checks.hpp"

#include <gtest/gtest.h>

#include "morva/core/formats/sheets/validate/cell_check.hpp"
#include "morva/core/replace/keyed_secret.hpp"
#include "tests/core/formats/sheets/xlsx/writer/workbook_support.hpp"
#include "tests/support/files.hpp"

namespace morva::core::formats::sheets {
namespace MORVA_TEST_FILE {

using xlsx::testing::Members;

SecretValueSet originals_of(std::initializer_list<std::string_view> texts) {
  SecretValueSet set;
  for (std::string_view t : texts) set.add(replace::normalize(t));
  return set;
}

TEST(ValidationKeys, DigestsOfOriginalsOfThreeCharactersOrMore) {
  const SecretValueSet originals = originals_of({"bob jones", "ab", "abc", "été"});
  ValidationKeys keys = ValidationKeys::build(originals);
  EXPECT_EQ(keys.key().size(), 16U);
  EXPECT_EQ(keys.size(), 3U);  // "ab" is too short to look for
  const auto* bob = keys.original(keyed("bob jones", keys.key()));
  ASSERT_NE(bob, nullptr);
  EXPECT_EQ(std::string_view(*bob), "bob jones");
  EXPECT_EQ(keys.original(keyed("ab", keys.key())), nullptr);
  for (std::string_view text : {"abc", "été"}) {
    const auto* found = keys.original(keyed(text, keys.key()));
    ASSERT_NE(found, nullptr) << text;
    EXPECT_EQ(std::string_view(*found), text);
  }
  EXPECT_EQ(keys.original(keyed("abc", keys.key()).substr(1)), nullptr);
  EXPECT_EQ(keys.secrets()->size(), 3U);
  // Every run draws its own key.
  EXPECT_NE(ValidationKeys::build(originals).key(), keys.key());
  keys.wipe();
  EXPECT_EQ(keys.size(), 0U);
  EXPECT_TRUE(keys.key().empty());
}

// More originals than one thread digests at a time: the digests of every
// slice are found, in whichever run of the sort they landed.
TEST(ValidationKeys, ManyOriginalsAreAllFoundBack) {
  SecretValueSet originals;
  constexpr int kCount = 150'000;
  for (int i = 0; i < kCount; ++i) originals.add("client " + std::to_string(i));
  for (int i = 0; i < 50; ++i) originals.add(std::to_string(i));  // too short to look for
  const ValidationKeys keys = ValidationKeys::build(originals);
  EXPECT_EQ(keys.size(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; i += 997) {
    const std::string text = "client " + std::to_string(i);
    const auto* found = keys.original(keyed(text, keys.key()));
    ASSERT_NE(found, nullptr) << i;
    EXPECT_EQ(std::string_view(*found), text);
  }
  EXPECT_EQ(keys.original(keyed("7", keys.key())), nullptr);
  EXPECT_EQ(keys.original(keyed("client 150000", keys.key())), nullptr);
  EXPECT_EQ(keys.secrets()->size(), static_cast<std::size_t>(kCount));
}

// A package with one worksheet and the shared-string table given as XML.
class SharedStringsTest : public ::testing::Test {
 protected:
  void check(const std::string& sst_xml, bool whole_cells = false) {
    Members members =
        xlsx::testing::workbook({xlsx::testing::worksheet("")}, std::vector<std::string>{});
    for (auto& [name, data] : members) {
      if (name == "xl/sharedStrings.xml") data = sst_xml;
    }
    const auto path = dir_.path("p" + std::to_string(++n_) + ".xlsx");
    xlsx::testing::write_package(path, members);
    auto src = io::FileSource::open(path);
    xlsx::OoxmlPackage pkg(src);
    report_ = ValidationReport();
    shares_.clear();
    check_shared_strings(
        pkg, "xl/sharedStrings.xml", matcher_, strings_, report_,
        [&](double s) { shares_.push_back(s); }, whole_cells);
  }

  morva::testing::ScratchDir dir_;
  int n_ = 0;
  SecretValueSet originals_ = originals_of({"Bob Jones", "Ann Lee"});
  replace::LeakMatcher matcher_{originals_};
  SheetStrings strings_;
  ValidationReport report_;
  std::vector<double> shares_;
};

TEST_F(SharedStringsTest, EntriesByWhoUsesThem) {
  strings_.in_zones = {0, 1, 4};
  strings_.outside = {1, 2};
  // 0: a fake in a zone; 1: an original used inside and outside (kept as
  // allowed); 2: an untouched cell's original; 3: unused and blank; 4: a
  // zone original; 5: unused white space.
  check(xlsx::testing::shared_strings({"Fake", "Bob Jones", "ann  LEE", "", "Bob Jones", " \t "}));
  EXPECT_EQ(report_.failures(), std::vector<std::string>{"leak_in_zone"});
  base::SecretSet expected;
  expected.insert(base::SecretString("Bob Jones"));
  expected.insert(base::SecretString("ann  LEE"));
  EXPECT_EQ(strings_.allowed, expected);
  EXPECT_EQ(shares_, (std::vector<double>{0.3, 0.3}));
}

TEST_F(SharedStringsTest, AnUnusedTextIsAnOrphan) {
  check(xlsx::testing::shared_strings({"", "  ", "left over"}));
  EXPECT_EQ(report_.failures(), std::vector<std::string>{"orphan_shared_string"});
}

TEST_F(SharedStringsTest, UntouchedTextsHoldingAnOriginalAmongTheirWordsOnlyForWholeCells) {
  strings_.outside = {0};
  check(xlsx::testing::shared_strings({"Dear Bob Jones,"}));
  EXPECT_TRUE(strings_.allowed.empty());
  check(xlsx::testing::shared_strings({"Dear Bob Jones,"}), true);
  EXPECT_EQ(strings_.allowed.size(), 1U);
}

TEST_F(SharedStringsTest, ATableThatIsNotWellFormedIsOnlyThat) {
  strings_.in_zones = {0};
  check("<sst xmlns=\"x\"><si><t>Bob Jones</t></si><si><t>orphan</t>");
  EXPECT_EQ(report_.failures(), std::vector<std::string>{"xml_not_well_formed"});
  EXPECT_TRUE(shares_.empty());
}

// What the fast reader of the table leaves (here from a comment on) is read
// by the general one, and judged as if one reader had read it all; a table
// that is not well-formed past that point is refused all the same.
TEST_F(SharedStringsTest, ATableHandedOverPartWayIsJudgedWhole) {
  struct Case {
    const char* name;
    std::string xml;
    std::vector<std::string> failures;
  };
  const std::string head =
      "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  const std::vector<Case> cases = {
      {"well-formed",
       head + "<si><t>Fake</t></si><!-- a note --><si><t>Bob Jones</t></si></sst>",
       {"leak_in_zone"}},
      {"ill-formed after the hand-over",
       head + "<si><t>Fake</t></si><!-- a note --><si><t>Bob Jones</t></si></sst><x>",
       {"xml_not_well_formed"}},
  };
  for (const Case& c : cases) {
    strings_.in_zones = {0, 1};
    check(c.xml);
    EXPECT_EQ(report_.failures(), c.failures) << c.name;
  }
}

TEST_F(SharedStringsTest, ProgressEveryTwentyThousandStrings) {
  // The share is counted against the table's entries.
  std::vector<std::string> entries(45'000, "");
  strings_.outside = {44'999};
  check(xlsx::testing::shared_strings(entries));
  const std::vector<double> want = {0.3, 0.3, 0.3 + 0.7 * 20000 / 45000, 0.3 + 0.7 * 40000 / 45000};
  ASSERT_EQ(shares_.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_DOUBLE_EQ(shares_[i], want[i]) << i;
}

// A big table is judged in slices side by side: every slice is judged, up to
// the last entry, and what the entries tell is recorded in the table's order.
TEST_F(SharedStringsTest, ABigTableTellsWhatOnePassWould) {
  std::vector<std::string> entries(170'000, "");
  entries[60'000] = "left over";  // the second slice: recorded first
  entries[120'000] = "Ann Lee";   // the third
  entries[100'001] = "Bob Jones";
  entries[169'999] = "ANN LEE";  // the table's last entry
  strings_.in_zones = {120'000};
  strings_.outside = {100'001, 169'999};
  check(xlsx::testing::shared_strings(entries));
  EXPECT_EQ(report_.failures(), (std::vector<std::string>{"orphan_shared_string", "leak_in_zone"}));
  base::SecretSet expected;
  expected.insert(base::SecretString("Bob Jones"));
  expected.insert(base::SecretString("ANN LEE"));
  EXPECT_EQ(strings_.allowed, expected);
}

TEST(AllowedMentions, OnlyWhatUntouchedCellsHold) {
  const SecretValueSet originals = originals_of({"Bob Jones", "Ann Lee"});
  const replace::LeakMatcher matcher(originals);
  base::SecretSet allowed;
  EXPECT_TRUE(allowed_mentions(matcher, allowed, {}));
  EXPECT_TRUE(allowed_mentions(matcher, allowed, {"nothing to see"}));
  EXPECT_FALSE(allowed_mentions(matcher, allowed, {"Bob Jones paid"}));
  allowed.insert(base::SecretString("Bob  JONES"));
  EXPECT_TRUE(allowed_mentions(matcher, allowed, {"bob jones", "Bob Jones paid", "hello"}));
  EXPECT_FALSE(allowed_mentions(matcher, allowed, {"Bob Jones and Ann Lee"}));
  allowed.insert(base::SecretString("Paid by Ann Lee"));
  EXPECT_TRUE(allowed_mentions(matcher, allowed, {"paid   by ann lee"}));
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets

/*
 * Passes cells through an Anonymizer and a NameFakes side by side and checks that sheet names
 * holding a cell's original get the same fake as the cell. Both objects observe every cell first,
 * then the anonymizer prepares, and only then are the names faked. A sheet whose name needs no
 * change is absent from the result, so the expected maps list renamed sheets only. The last two
 * tests build the objects by hand to reach the empty, unprepared and wiped states.
 */
#include "morva/core/replace/names.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "morva/core/errors.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::replace {
namespace MORVA_TEST_FILE {

using Json = nlohmann::ordered_json;

struct Zone final : Locator {
  std::string_view family() const override { return "sheets"; }
  std::string_view kind() const override { return "test"; }
};

Target target(std::string id, std::string strategy = "placeholder") {
  return Target(std::move(id), "sheets", {std::make_shared<Zone>()}, "", std::move(strategy));
}

// The label becomes the stem of the placeholder: "Cliente" leads to "Cliente_0001".
LocatedValue cell(const std::string& target_id, const std::string& text,
                  const std::string& label = "Cliente") {
  return LocatedValue(target_id, Where{"s1", 2, 1}, Value(text), "A", label);
}

// A constant key, so that two runs, even in two processes, can be compared for equal output.
std::vector<std::uint8_t> secret() {
  return std::vector<std::uint8_t>(32, 7);
}

// One export's collect phase: the collect pass into both objects, prepare, then names.
NameMap run(const NameMap& sheets, const std::vector<LocatedValue>& cells,
            std::vector<std::string>* cell_fakes = nullptr) {
  KeyedSecret session(secret());
  Anonymizer anon(session, {target("z1"), target("z2")});
  NameFakes names(sheets);
  for (const auto& c : cells) {
    anon.observe(c);
    names.observe(c);
  }
  anon.prepare();
  NameMap renamed = names.fake(anon, anon.originals());
  names.wipe();
  // Cells are asked after the names because a placeholder gets its number on first request; asking
  // here first would number the values in cell order.
  if (cell_fakes)
    for (const auto& c : cells) cell_fakes->push_back(*anon.fake_for(c)->text());
  return renamed;
}

TEST(NameFakesTest, MemberPrefix) {
  // The index counts from zero and the prefix from one, so index 1 gives "f2_" and index 0 gives
  // no prefix.
  EXPECT_EQ(member_prefix(0), "");
  EXPECT_EQ(member_prefix(1), "f2_");
  EXPECT_EQ(member_prefix(9), "f10_");
}

TEST(NameFakesTest, ZoneValuesInNamesGetTheCellsFakes) {
  // Case and the number of spaces do not matter, so s1, s2 and s4 match. The hyphen in s3 does not
  // stand for the space, and s5 holds no value.
  const NameMap sheets = {{"s1", "ACME Corp\t2024"},
                          {"s2", "Q1 acme  corp, report"},
                          {"s3", "acme-corp"},
                          {"s4", "Acme Corp"},
                          {"s5", "Summary"}};
  std::vector<std::string> fakes;
  const NameMap renamed = run(sheets, {cell("z1", "Acme Corp")}, &fakes);
  ASSERT_EQ(fakes.size(), 1u);
  const std::string& f = fakes[0];
  EXPECT_EQ(f, "Cliente_0001");
  // Each name's spelling of the value keeps its casing: "acme  corp" is in
  // lower case, "ACME Corp" mixed (the fake as it stands).
  EXPECT_EQ(renamed, (NameMap{{"s1", f + "\t2024"}, {"s2", "Q1 cliente_0001, report"}, {"s4", f}}));
}

TEST(NameFakesTest, LongestValueWinsAndEveryPlaceIsReplaced) {
  // In s1 the longer value is taken whole and the second "Rossi" is replaced by itself. In s2 the
  // hyphen makes "Rossi" part of a longer word, so the sheet is left out.
  const NameMap sheets = {{"s1", "Rossi Mario / Rossi"}, {"s2", "Bianchi-Rossi x"}};
  const NameMap renamed =
      run(sheets, {cell("z1", "Rossi"), cell("z2", "Rossi Mario", "Fornitore")});
  // "rossi mario" starts first, so it is asked first and numbered first.
  EXPECT_EQ(renamed, (NameMap{{"s1", "Fornitore_0001 / Cliente_0001"}}));
}

TEST(NameFakesTest, OrderOfAskingIsPositionThenTextInEveryProcess) {
  const NameMap sheets = {{"s1", "Zeta and Alfa and Beta"}};
  // The cells arrive in neither name order nor alphabetical order, so numbering by arrival or by
  // text alone would fail the expectation.
  const std::vector<LocatedValue> cells = {cell("z1", "Beta"), cell("z1", "Alfa"),
                                           cell("z1", "Zeta")};
  const NameMap here = run(sheets, cells);
  EXPECT_EQ(here, (NameMap{{"s1", "Cliente_0001 and Cliente_0002 and Cliente_0003"}}));

  EXPECT_EQ(morva::testing::output_of_child([&] {
              const NameMap there = run(sheets, cells);
              return there.empty() ? std::string() : there[0].second;
            }),
            here[0].second);
}

TEST(NameFakesTest, IgnoredValuesAndEmptyMaps) {
  // Too short, not an original, or only inside a longer word.
  EXPECT_TRUE(run({{"s1", "AB report"}, {"s2", "Omega-x"}}, {cell("z1", "AB"), cell("z1", "Omega")})
                  .empty());
  // Sharp s: found by the matcher, not matched by the case-insensitive pattern.
  EXPECT_TRUE(run({{"s1", "Straße 1"}}, {cell("z1", "STRASSE")}).empty());

  KeyedSecret session(secret());
  Anonymizer anon(session, {target("z1")});
  NameFakes off(NameMap{});
  off.observe(cell("z1", "Acme"));
  anon.prepare();
  EXPECT_TRUE(off.fake(anon, anon.originals()).empty());

  // This anonymizer never gets a prepare call, so the name lookup must end in an error and not
  // return a name that still shows the original.
  Anonymizer unprepared(session, {target("z1")});
  NameFakes names(NameMap{{"s1", "Acme"}});
  unprepared.observe(cell("z1", "Acme"));
  names.observe(cell("z1", "Acme"));
  unprepared.file_originals();  // the name holds an original, whose fake is not ready
  EXPECT_MORVA_ERROR(names.fake(unprepared, unprepared.originals()), ErrorCode::INTERNAL,
                     "not_prepared");
  std::ostringstream os;
  os << names;
  EXPECT_EQ(os.str(), "NameFakes(<1 redacted>)");
  names.wipe();
  EXPECT_EQ(names.size(), 0u);
}

TEST(NameFakesTest, WipeForgetsTheNamesAndTheValuesMet) {
  KeyedSecret session(secret());
  Anonymizer anon(session, {target("z1")});
  NameFakes names(NameMap{{"s1", "Acme report"}});
  anon.observe(cell("z1", "Acme"));
  names.observe(cell("z1", "Acme"));
  anon.prepare();
  // Shows that the name is renamed before the wipe; without this the empty results below would
  // prove nothing.
  ASSERT_EQ(names.fake(anon, anon.originals()).size(), 1u);
  names.wipe();
  EXPECT_EQ(names.size(), 0u);
  EXPECT_TRUE(names.fake(anon, anon.originals()).empty());
  names.observe(cell("z1", "Acme"));  // no name left to hold it
  EXPECT_TRUE(names.fake(anon, anon.originals()).empty());
  std::ostringstream os;
  os << names;
  EXPECT_EQ(os.str(), "NameFakes(<0 redacted>)");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::replace

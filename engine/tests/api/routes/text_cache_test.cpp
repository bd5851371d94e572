// The text tool's cache: which maps are current after keep, use and pause,
// that replaced maps are wiped (and that a conversion holding them finds
// them gone rather than empty), the key of a saved job's folder, and the
// UTF-16 offsets the interface receives.
#include "morva/api/routes/text_cache.hpp"

#include <gtest/gtest.h>

namespace morva::api {
namespace MORVA_TEST_FILE {

namespace text = core::restore::text;

text::TextMaps maps_of(const std::string& original, const std::string& fake) {
  text::TextMaps maps;
  maps.add(core::Raw{original}, core::Raw{fake});
  return maps;
}

TEST(TextCache, KeptMapsAreCurrentUntilAnotherJobOrAPause) {
  TextCache cache;
  EXPECT_EQ(cache.current(), nullptr);
  EXPECT_FALSE(cache.use("/jobs/a"));  // empty stays empty
  cache.keep("/jobs/a", maps_of("Mario Rossi", "Luca Bianchi"));
  const std::shared_ptr<HeldMaps> first = cache.current();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->maps.from_ai("Luca Bianchi").text, "Mario Rossi");

  EXPECT_FALSE(cache.use("/jobs/b"));
  EXPECT_EQ(cache.current(), nullptr);
  EXPECT_TRUE(cache.use("/jobs/a"));  // kept, not wiped, by a pause
  EXPECT_EQ(cache.current(), first);
  cache.pause();
  EXPECT_EQ(cache.current(), nullptr);
  EXPECT_TRUE(cache.use("/jobs/a"));
  EXPECT_TRUE(first->live);
}

TEST(TextCache, ANewKeepWipesTheMapsBeforeEvenForTheSameJob) {
  TextCache cache;
  cache.keep("/jobs/a", maps_of("Mario Rossi", "Luca Bianchi"));
  const std::shared_ptr<HeldMaps> first = cache.current();
  cache.keep("/jobs/a", maps_of("Paolo Neri", "Gino Verdi"));
  // The handle a conversion still holds sees its maps gone, not emptied
  // under it.
  EXPECT_FALSE(first->live);
  EXPECT_FALSE(static_cast<bool>(first->maps));
  EXPECT_EQ(cache.current()->maps.from_ai("Gino Verdi").text, "Paolo Neri");
}

TEST(TextCache, MapsWithoutASavedJobAreCurrentOnlyUntilTheFirstUse) {
  TextCache cache;
  cache.keep(std::nullopt, maps_of("Mario Rossi", "Luca Bianchi"));
  EXPECT_NE(cache.current(), nullptr);
  EXPECT_FALSE(cache.use("/jobs/a"));
  EXPECT_FALSE(cache.use("."));
  EXPECT_EQ(cache.current(), nullptr);
}

TEST(TextCache, WipeEmptiesTheCache) {
  TextCache cache;
  cache.keep("/jobs/a", maps_of("Mario Rossi", "Luca Bianchi"));
  const std::shared_ptr<HeldMaps> held = cache.current();
  cache.wipe();
  EXPECT_FALSE(held->live);
  EXPECT_FALSE(static_cast<bool>(held->maps));
  EXPECT_FALSE(cache.use("/jobs/a"));
  EXPECT_EQ(cache.current(), nullptr);
}

TEST(TextCache, JobKeysPutAFolderInItsNormalForm) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/home/u/Pavilune/Job", "/home/u/Pavilune/Job"},
      {"/home//u///Pavilune/Job/", "/home/u/Pavilune/Job"},
      {"/home/./u/Pavilune/./Job/.", "/home/u/Pavilune/Job"},
      {"/home/u/../u/Job", "/home/u/../u/Job"},  // ".." is not resolved
      {"//net/Job", "//net/Job"},
      {"///net/Job", "/net/Job"},
      {"Jobs/A/", "Jobs/A"},
      {"/", "/"},
      {"./", "."},
      {"/Home/U/Job", "/Home/U/Job"},  // letter case is kept
  };
  for (const auto& [given, key] : cases) EXPECT_EQ(job_key(given), key) << given;
}

TEST(TextCache, Utf16OffsetsCountSurrogatePairsTwice) {
  const std::vector<std::pair<std::string, std::vector<std::size_t>>> cases = {
      {"", {0}},
      {"abc", {0, 1, 2, 3}},
      {"a\xF0\x9F\x98\x80"
       "b",
       {0, 1, 3, 4}},                       // a, U+1F600, b
      {"\xC3\xA9\xE2\x82\xAC", {0, 1, 2}},  // two- and three-byte letters count one
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", {0, 2, 4}},
  };
  for (const auto& [given, table] : cases) EXPECT_EQ(utf16_offsets(given), table) << given;
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api

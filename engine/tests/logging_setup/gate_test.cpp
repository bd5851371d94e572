/*
 * Checks the gate that decides whether a log record may be written, judging its message, arguments
 * and extra members. The verdict is a static function without state, tested through a table of
 * records. The filter applies that verdict and counts the records it refuses, and the remaining
 * tests cover this counter, including calls from several threads at once.
 */
#include "morva/logging_setup/gate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace morva::logging_setup {
namespace MORVA_TEST_FILE {

using Json = nlohmann::json;

// Level and time stay unset, as these tests check only the message, arguments and extras.
Record record(Json message, Json args = nullptr,
              std::vector<std::pair<std::string, Json>> extra = {}) {
  Record r;
  r.logger = "morva.test";
  r.message = std::move(message);
  r.args = std::move(args);
  r.extra = std::move(extra);
  return r;
}

// One row of the table; the text in what is printed on failure to tell which row broke.
struct GateCase {
  const char* what;
  Record record;
  bool passes;
};

TEST(ScrubbingFilterTest, PassesOnlyWhatCannotCarryUserData) {
  // Neighbouring rows differ in one respect to pin down a limit: 64 characters pass and 65 do not,
  // and a token passes as file_id but not under the name path. Text is refused as an argument even
  // where the same text would pass as an extra.
  const GateCase cases[] = {
      // A ready-built string passes: keeping messages constant is the typed
      // calls' rule, which the gate cannot check.
      {"string message", record("anything at all: C:/Users/x"), true},
      {"number message", record(12), false},
      {"object message", record(Json::object({{"a", 1}})), false},
      {"integer argument", record("%d", Json::array({12})), true},
      {"float and bool arguments", record("%f %s", Json::array({1.5, false})), true},
      {"text argument, even a token", record("%s", Json::array({"abc"})), false},
      {"null argument", record("%s", Json::array({nullptr})), false},
      {"mapping of numbers", record("%(a)d", Json::object({{"a", 1}})), true},
      {"mapping with text", record("%(a)s", Json::object({{"a", "x"}})), false},
      {"file_id token", record("m", nullptr, {{"file_id", "0123456789ab"}}), true},
      {"64-character token", record("m", nullptr, {{"phase", std::string(64, 'a')}}), true},
      {"65 characters", record("m", nullptr, {{"phase", std::string(65, 'a')}}), false},
      {"slash", record("m", nullptr, {{"file_id", "a/b"}}), false},
      {"space", record("m", nullptr, {{"file_id", "a b"}}), false},
      {"letter outside ASCII", record("m", nullptr, {{"file_id", "caf\xC3\xA9"}}), false},
      {"empty text", record("m", nullptr, {{"file_id", ""}}), false},
      {"name outside the set", record("m", nullptr, {{"path", "token"}}), false},
      {"allowed name, null", record("m", nullptr, {{"count", nullptr}}), false},
      {"allowed name, list", record("m", nullptr, {{"count", Json::array({1})}}), false},
      {"numbers and booleans",
       record("m", nullptr, {{"count", 3}, {"duration_ms", 1.5}, {"parts", true}}), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScrubbingFilter::is_safe(c.record), c.passes) << c.what;
  }
}

TEST(ScrubbingFilterTest, CountsWhatItDropsAndNothingElse) {
  ScrubbingFilter gate;
  EXPECT_TRUE(gate.filter(record("%d", Json::array({12}))));
  EXPECT_FALSE(gate.filter(record("%s", Json::array({"abc"}))));
  EXPECT_FALSE(ScrubbingFilter::is_safe(record(1)));  // the verdict alone counts nothing
  // Of the three records above two are refused, but only the one that went through filter() is
  // counted.
  EXPECT_EQ(gate.dropped(), 1u);
}

TEST(ScrubbingFilterTest, NoDropIsLostAcrossThreads) {
  ScrubbingFilter gate;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&gate] {
      // The name path is outside the allowed set, so each call is a drop.
      for (int i = 0; i < 1000; ++i) gate.filter(record("m", nullptr, {{"path", "x"}}));
    });
  }
  // The threads hold a reference to the gate, so they have to finish before the count is read and
  // the gate goes out of scope.
  for (auto& thread : threads) thread.join();
  // 8 threads times 1000 refused records; an increment that was not atomic could lose some and end
  // below 8000.
  EXPECT_EQ(gate.dropped(), 8000u);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::logging_setup

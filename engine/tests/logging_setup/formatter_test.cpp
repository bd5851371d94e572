/*
 * Checks how a log record is turned into one line of JSON, from the message template and its
 * arguments to the extra members and an attached exception. A helper builds records on one fixed
 * instant, so a whole line, timestamp included, can be compared as text. Tests compare raw text
 * where order, separators or escapes matter, and parse the line where only the values count. The
 * timestamp function is also tested on its own.
 */
#include "morva/logging_setup/formatter.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <stdexcept>

#include "morva/core/errors.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::logging_setup {
namespace MORVA_TEST_FILE {

using Json = nlohmann::json;
using namespace std::chrono;

// 2026-01-02T03:04:12.3459 UTC.
system_clock::time_point fixed_time() {
  // The 345900 microseconds tell truncation from rounding: cutting gives .345, while rounding
  // would give .346.
  return system_clock::time_point(seconds(1767323052)) + microseconds(345900);
}

// Null args mean a message without arguments, which the formatter treats differently from an
// array.
Record record(Json message, Json args = nullptr,
              std::vector<std::pair<std::string, Json>> extra = {}) {
  Record r;
  r.logger = "morva.storage.test";
  // Level 20 is what the expected line shows as INFO.
  r.level = 20;
  r.created = fixed_time();
  r.message = std::move(message);
  r.args = std::move(args);
  r.extra = std::move(extra);
  return r;
}

TEST(JsonLinesFormatterTest, WritesTheMembersInOrderWithPythonSeparators) {
  const std::string line = JsonLinesFormatter().format(
      record("took %d ms", Json::array({12}), {{"count", 3}, {"parts", true}, {"job_id", "j-1"}}));
  EXPECT_EQ(line,
            "{\"ts\": \"2026-01-02T03:04:12.345+00:00\", \"level\": \"INFO\", "
            "\"logger\": \"morva.storage.test\", \"msg\": \"took 12 ms\", \"count\": 3, "
            "\"parts\": true, \"job_id\": \"j-1\"}");
}

// With null args the template is not expanded, so a bare percent sign and an unfilled %d are kept
// instead of raising a format error.
TEST(JsonLinesFormatterTest, WritesATemplateWithoutArgumentsAsItIs) {
  const Json line = Json::parse(JsonLinesFormatter().format(record("100% done, %d left")));
  EXPECT_EQ(line["msg"], "100% done, %d left");
}

TEST(JsonLinesFormatterTest, EscapesControlsAndKeepsTextOutsideAsciiAsUtf8) {
  // Searched in the raw line, because parsing would undo the escapes under test. The two bytes of
  // é stay as they are, while the tab, the quotes and the control byte 1 come out escaped.
  const std::string line = JsonLinesFormatter().format(record("caf\xC3\xA9\t\"q\"\x01"));
  EXPECT_NE(line.find("\"msg\": \"caf\xC3\xA9\\t\\\"q\\\"\\u0001\""), std::string::npos) << line;
}

// Python would write NaN and Infinity, which no JSON reader accepts; the
// line keeps Python's text of the number instead.
TEST(JsonLinesFormatterTest, WritesNumbersThatAreNotFiniteAsText) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::string line =
      JsonLinesFormatter().format(record("m", nullptr,
                                         {{"duration_ms", std::numeric_limits<double>::quiet_NaN()},
                                          {"size_bytes", inf},
                                          {"rows", -inf},
                                          {"cells", 2.5}}));
  // Parsing succeeds only if the line is valid JSON, which a bare nan or inf would break. The
  // finite 2.5 stays a number.
  const Json parsed = Json::parse(line);
  EXPECT_EQ(parsed["duration_ms"], "nan");
  EXPECT_EQ(parsed["size_bytes"], "inf");
  EXPECT_EQ(parsed["rows"], "-inf");
  EXPECT_EQ(parsed["cells"], 2.5);
}

TEST(JsonLinesFormatterTest, AnExceptionIsItsTypeAndCodeOnly) {
  // The record carries its own error_code, so the test shows which one wins: the exception's code
  // replaces E_OTHER in the same place, before count, and exc_type comes last.
  Record engine = record("failed", nullptr, {{"error_code", "E_OTHER"}, {"count", 1}});
  engine.exception = ExceptionInfo{"MorvaError", "E_FILE_NOT_FOUND"};
  const std::string text = JsonLinesFormatter().format(engine);
  // Cuts off the members before msg, which another test covers.
  EXPECT_EQ(text.substr(text.find("\"msg\"")),
            "\"msg\": \"failed\", \"error_code\": \"E_FILE_NOT_FOUND\", \"count\": 1, "
            "\"exc_type\": \"MorvaError\"}");

  Record other = record("failed");
  // An exception without a code adds its type but no error_code member.
  other.exception = ExceptionInfo{"runtime_error", std::nullopt};
  Json parsed = Json::parse(JsonLinesFormatter().format(other));
  EXPECT_EQ(parsed["exc_type"], "runtime_error");
  EXPECT_FALSE(parsed.contains("error_code"));

  Record unsafe_code = record("failed");
  // This code holds a colon, a slash and a space; the formatter leaves such a code out altogether
  // rather than writing it.
  unsafe_code.exception = ExceptionInfo{"OSError", "C:/x y"};
  parsed = Json::parse(JsonLinesFormatter().format(unsafe_code));
  EXPECT_FALSE(parsed.contains("error_code"));
}

TEST(JsonLinesFormatterTest, AMessageThatDoesNotFitItsArgumentsThrows) {
  // Two placeholders with one argument: the formatter throws instead of writing a half-filled
  // message.
  EXPECT_MORVA_ERROR(JsonLinesFormatter().format(record("%d %d", Json::array({1}))),
                     core::ErrorCode::INTERNAL, "bad_log_format");
}

TEST(FormatTimestampTest, TruncatesToMilliseconds) {
  EXPECT_EQ(format_timestamp(fixed_time()), "2026-01-02T03:04:12.345+00:00");
  // One millisecond short of a full second, so rounding up or a carry would show in the seconds.
  EXPECT_EQ(format_timestamp(system_clock::time_point(milliseconds(999))),
            "1970-01-01T00:00:00.999+00:00");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::logging_setup

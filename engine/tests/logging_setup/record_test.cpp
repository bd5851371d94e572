/*
 * Pins down which logging calls compile, how percent texts are formatted, and what is kept of an
 * exception or an Extra. The static_asserts work during compilation, so breaking one stops the
 * build before any test runs. percent_format is the run-time side: it takes its arguments as JSON,
 * an array by position or an object by name.
 */
#include "morva/logging_setup/record.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>

#include "morva/core/errors.hpp"
#include "morva/logging_setup/logger.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::logging_setup {
namespace MORVA_TEST_FILE {

using Json = nlohmann::json;

// What a typed call accepts is decided when it is compiled: a message built
// at run time, a text argument or an extra field outside the allowed names
// does not compile.
template <typename T>
concept LoggableWith = requires(Logger& log, T value) {
  // The call is only checked, not run. A rejected type makes the concept false only if info
  // refuses it in its declaration; an error inside the function's body would not be seen here.
  log.info("value %d", value);
};
static_assert(LoggableWith<int>);
static_assert(LoggableWith<double>);
static_assert(LoggableWith<bool>);
static_assert(LoggableWith<std::size_t>);
static_assert(!LoggableWith<std::string>);
static_assert(!LoggableWith<const char*>);
// char is an integral type in C++, so it has to be refused separately; a plain integral test would
// let it in.
static_assert(!LoggableWith<char>);
static_assert(!LoggableWith<std::string_view>);

template <typename E>
concept HasPathField = requires {
  E{.path = 1};
};
static_assert(!HasPathField<Extra>);

static_assert(count_conversions("plain text") == 0);
// %% is a literal percent sign and takes no argument, so it is not counted; -1 below marks a text
// that is refused.
static_assert(count_conversions("%d of %d, 100%%") == 2);
static_assert(count_conversions("%-08.3f %s") == 2);
static_assert(count_conversions("%c") == -1);     // a character is text
static_assert(count_conversions("%*d") == -1);    // a star width reads an argument
static_assert(count_conversions("%(n)d") == -1);  // typed calls pass by position
static_assert(count_conversions("trailing %") == -1);

struct FormatCase {
  const char* text;
  Json args;
  const char* expected;
};

// Expected texts are Python's "text % args".
TEST(PercentFormatTest, FormatsNumbersAsPythonDoes) {
  // 2.25 is exact in binary, so its tie rounds to the even digit: 2.2, padded to 5. -255 in hex is
  // a sign and a magnitude, -ff, not two's complement. %d cuts 2.7 to 2, the sign counts in the
  // width of -0042, and the largest 64-bit value must not pass through a signed type.
  const FormatCase cases[] = {
      {"%5.1f|%s|%x|%#o", Json::array({2.25, true, -255, 8}), "  2.2|True|-ff|0o10"},
      {"%d|%+d|%05d|%-4d|%.3d", Json::array({2.7, 5, -42, 7, 5}), "2|+5|-0042|7   |005"},
      {"%e|%g|%X|%#x", Json::array({12345.678, 0.00001, 255, 255}), "1.234568e+04|1e-05|FF|0xff"},
      {"%r|%.2s", Json::array({1e16, 123}), "1e+16|12"},
      {"%f|%5f|%F",
       Json::array({std::numeric_limits<double>::infinity(),
                    std::numeric_limits<double>::quiet_NaN(),
                    -std::numeric_limits<double>::infinity()}),
       "inf|  nan|-INF"},
      {"%s %s %s", Json::array({1.0, 0.1, 1e22}), "1.0 0.1 1e+22"},
      {"%(rows)d rows, 100%%", Json::object({{"rows", 12}}), "12 rows, 100%"},
      {"%d", Json::array({std::numeric_limits<std::uint64_t>::max()}), "18446744073709551615"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_format(c.text, c.args), c.expected) << c.text;
  }
}

TEST(PercentFormatTest, ConversionsThatDoNotFitTheArgumentsFail) {
  // The expected text is left empty and not read; each case must throw the same error.
  const FormatCase cases[] = {
      {"%d %d", Json::array({1}), ""},  // not enough arguments
      {"%d", Json::array({1, 2}), ""},  // not all converted
      {"%x", Json::array({2.5}), ""},   // %x takes an integer
      {"%d", Json::array({std::numeric_limits<double>::infinity()}), ""},
      {"%d", Json::array({"text"}), ""},  // never formatted, even past a gate
      {"%(missing)d", Json::object({{"rows", 1}}), ""},
      {"%c", Json::array({65}), ""},
  };
  for (const auto& c : cases) {
    EXPECT_MORVA_ERROR(percent_format(c.text, c.args), core::ErrorCode::INTERNAL, "bad_log_format")
        << c.text;
  }
}

TEST(DescribeExceptionTest, KeepsTheTypeNameAndAnEngineErrorsCodeOnly) {
  const auto engine = describe_exception(
      std::make_exception_ptr(core::MorvaError(core::ErrorCode::FILE_NOT_FOUND)));
  ASSERT_TRUE(engine.has_value());
  EXPECT_EQ(engine->type_name, "MorvaError");
  EXPECT_EQ(engine->code, "E_FILE_NOT_FOUND");

  // Only the last part of std::runtime_error is kept as the name, and an exception without an
  // engine code leaves code unset.
  const auto other = describe_exception(std::make_exception_ptr(std::runtime_error("C:/secret")));
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->type_name, "runtime_error");
  EXPECT_FALSE(other->code.has_value());

  EXPECT_FALSE(describe_exception(std::exception_ptr()).has_value());
}

TEST(ExtraTest, GivesThePresentFieldsInTheirOrder) {
  const Extra extra{
      .count = std::size_t{3}, .file_id = "0123456789ab", .rows = -1, .version = true};
  const auto fields = extra.fields();
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[0].first, "count");
  // Checks the JSON type, which an equality test would miss: signed 3 and unsigned 3 compare
  // equal.
  EXPECT_TRUE(fields[0].second.is_number_unsigned());
  EXPECT_EQ(fields[1], (std::pair<std::string, Json>{"file_id", "0123456789ab"}));
  EXPECT_EQ(fields[2], (std::pair<std::string, Json>{"rows", -1}));
  EXPECT_EQ(fields[3], (std::pair<std::string, Json>{"version", true}));
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::logging_setup

/*
 * Checks the value type that pairs a raw content with a kind and an optional format hint: how it
 * prints, when it is empty, what makes two of them equal, and how kinds turn into text and back.
 */
#include "morva/core/values.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/morva_error.hpp"

namespace morva::core {
namespace MORVA_TEST_FILE {

TEST(ValueTest, DefaultsAndPrintedForm) {
  Value v(Raw(std::string("Mario Rossi")));
  EXPECT_EQ(v.kind(), ValueKind::UNKNOWN_TEXT);
  EXPECT_FALSE(v.format_hint().has_value());
  EXPECT_EQ(to_string(v), "Value(kind=unknown_text, raw=<redacted>)");

  Value named(Raw(std::string("Mario Rossi")), ValueKind::PERSON_NAME, "@");
  std::ostringstream os;
  os << named;
  EXPECT_EQ(os.str(), "Value(kind=person_name, raw=<redacted>)");
}

TEST(ValueTest, Emptiness) {
  struct Case {
    Raw raw;
    ValueKind kind;
    bool empty;
  };
  // Emptiness depends on the raw content alone: no value, or a string of length zero. A space, 0,
  // 0.0 and false count as content, and the kind EMPTY does not make "x" empty.
  const Case cases[] = {
      {std::monostate{}, ValueKind::NUMBER, true},
      {std::string(), ValueKind::PERSON_NAME, true},
      {std::string(" "), ValueKind::UNKNOWN_TEXT, false},
      {std::int64_t{0}, ValueKind::NUMBER, false},
      {0.0, ValueKind::NUMBER, false},
      {false, ValueKind::BOOLEAN, false},
      {std::string("x"), ValueKind::EMPTY, false},
  };
  for (const auto& c : cases) EXPECT_EQ(Value(c.raw, c.kind).is_empty(), c.empty);
}

TEST(ValueTest, BooleanIsNotAnInteger) {
  // Raw keeps true and 1 as different types, so they differ even though C++ converts one to the
  // other.
  EXPECT_NE(Value(Raw(true)), Value(Raw(std::int64_t{1})));
  EXPECT_TRUE(std::holds_alternative<bool>(Value(Raw(true)).raw()));
}

TEST(ValueTest, EqualityIncludesTheFormatHint) {
  EXPECT_EQ(Value(Raw(1.5), ValueKind::NUMBER, "0.00"), Value(Raw(1.5), ValueKind::NUMBER, "0.00"));
  EXPECT_NE(Value(Raw(1.5), ValueKind::NUMBER, "0.00"), Value(Raw(1.5), ValueKind::NUMBER));
}

TEST(ValueKindTest, WireForm) {
  EXPECT_EQ(to_string(ValueKind::IBAN), "iban");
  EXPECT_EQ(value_kind_from_string("iban"), ValueKind::IBAN);
  EXPECT_EQ(value_kind_from_string("unknown_text"), ValueKind::UNKNOWN_TEXT);
  // The text is matched by exact case.
  EXPECT_MORVA_ERROR(value_kind_from_string("IBAN"), ErrorCode::INTERNAL, "bad_enum_text");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core

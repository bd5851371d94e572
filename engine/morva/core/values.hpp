// A Value is one piece of user data as the whole engine handles it: what
// detection classifies, what strategies read and produce, what restore and the
// no-leak checks compare. It knows nothing of cells or XML; each format adapter
// converts its native form to and from a Value. Its printed form never shows
// the content, so a Value in a log line or failure trace cannot leak.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "morva/base/datetime_types.hpp"

namespace morva::core {

// The detected kind of a single value; the text form is the wire form.
enum class ValueKind {
  EMPTY,
  NUMBER,
  CURRENCY,
  PERCENT,
  DATE,
  DATETIME,
  TIME,
  BOOLEAN,
  ERROR,
  CODE,
  CATEGORICAL,
  PERSON_NAME,
  PLACE,
  EMAIL,
  PHONE,
  IBAN,
  FREE_TEXT,
  UNKNOWN_TEXT,
};

std::string_view to_string(ValueKind kind);
// A text that is no member's value ("IBAN" too) is an INTERNAL MorvaError
// (reason "bad_enum_text").
ValueKind value_kind_from_string(std::string_view text);
std::ostream& operator<<(std::ostream& os, ValueKind kind);

// The content of a value. A boolean is its own alternative, never an integer.
// Integers are 64-bit: every whole number a format reader produces fits (XLSX
// and BIFF store numbers as doubles; readers turn only exact integers within
// ±2^53 into integers, and delimited text keeps anything else as text).
using Raw = std::variant<std::string, std::int64_t, double, bool, base::Date, base::DateTime,
                         base::Time, std::monostate>;

// Overwrites a text's bytes, its whole capacity, and empties it; a value of
// another kind is left as it is.
void cleanse_text(Raw& raw) noexcept;

class Value {
 public:
  Value() : raw_(std::monostate{}) {}
  explicit Value(Raw raw, ValueKind kind = ValueKind::UNKNOWN_TEXT,
                 std::optional<std::string> format_hint = std::nullopt)
      : raw_(std::move(raw)), kind_(kind), format_hint_(std::move(format_hint)) {}

  const Raw& raw() const { return raw_; }
  ValueKind kind() const { return kind_; }
  // Metadata the adapter needs to write the value back as the source stored it
  // (for a spreadsheet cell, its number format code). Strategies never alter it.
  const std::optional<std::string>& format_hint() const { return format_hint_; }

  // True for no content and for the empty text, whatever the kind.
  bool is_empty() const;

  // The text content, or nullptr when the content is not text.
  const std::string* text() const { return std::get_if<std::string>(&raw_); }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  Raw raw_;
  ValueKind kind_ = ValueKind::UNKNOWN_TEXT;
  std::optional<std::string> format_hint_;
};

// "Value(kind=<kind>, raw=<redacted>)": never the content or the hint.
std::string to_string(const Value& value);
std::ostream& operator<<(std::ostream& os, const Value& value);

}  // namespace morva::core

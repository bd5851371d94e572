/*
 * Serves both directions of the conversion between kinds and wire texts from one table, and builds
 * the printed form of a value from its kind alone, so that the content stays out of it.
 */
#include "morva/core/values.hpp"

#include <ostream>

#include "morva/base/secure.hpp"
#include "morva/core/enum_text.hpp"

namespace morva::core {
namespace {

// Listed in the order of ValueKind's enumerators, UNKNOWN_TEXT last: a new kind needs its text at
// the matching place.
constexpr auto kKindTexts = base::enum_texts<ValueKind::UNKNOWN_TEXT>({
    "empty",
    "number",
    "currency",
    "percent",
    "date",
    "datetime",
    "time",
    "boolean",
    "error",
    "code",
    "categorical",
    "person_name",
    "place",
    "email",
    "phone",
    "iban",
    "free_text",
    "unknown_text",
});

}  // namespace

void cleanse_text(Raw& raw) noexcept {
  if (auto* s = std::get_if<std::string>(&raw)) base::cleanse_capacity(*s);
}

std::string_view to_string(ValueKind kind) {
  return kKindTexts.text(kind);
}

ValueKind value_kind_from_string(std::string_view text) {
  return parse_enum_text(kKindTexts, text);
}

std::ostream& operator<<(std::ostream& os, ValueKind kind) {
  return os << to_string(kind);
}

// Zero, false and a text of one space are not empty: only monostate and a zero-length string are.
bool Value::is_empty() const {
  if (std::holds_alternative<std::monostate>(raw_)) return true;
  const auto* s = text();
  return s != nullptr && s->empty();
}

std::string to_string(const Value& value) {
  return "Value(kind=" + std::string(to_string(value.kind())) + ", raw=<redacted>)";
}

std::ostream& operator<<(std::ostream& os, const Value& value) {
  return os << to_string(value);
}

}  // namespace morva::core

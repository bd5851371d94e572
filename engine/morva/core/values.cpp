#include "morva/core/values.hpp"

#include <array>
#include <ostream>
#include <stdexcept>

namespace morva::core {
namespace {

constexpr std::array<std::string_view, 18> kKindTexts = {
    "empty", "number",  "currency", "percent", "date",        "datetime",
    "time",  "boolean", "error",    "code",    "categorical", "person_name",
    "place", "email",   "phone",    "iban",    "free_text",   "unknown_text",
};

}  // namespace

std::string_view to_string(ValueKind kind) {
  return kKindTexts.at(static_cast<std::size_t>(kind));
}

ValueKind value_kind_from_string(std::string_view text) {
  for (std::size_t i = 0; i < kKindTexts.size(); ++i)
    if (kKindTexts[i] == text) return static_cast<ValueKind>(i);
  throw std::invalid_argument("not a value kind");
}

std::ostream& operator<<(std::ostream& os, ValueKind kind) {
  return os << to_string(kind);
}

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

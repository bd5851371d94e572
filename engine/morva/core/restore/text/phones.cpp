#include "morva/core/restore/text/phones.hpp"

#include "morva/base/text.hpp"

namespace morva::core::restore::text {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_separator(char c) {
  return c == ' ' || c == '\t' || c == '-' || c == '.' || c == '/' || c == '(' || c == ')';
}

}  // namespace

std::optional<std::string> phone_digits(std::string_view text) {
  text = base::strip(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  std::string digits;
  for (const char c : text) {
    if (is_digit(c)) {
      digits += c;
    } else if (!is_separator(c)) {
      return std::nullopt;
    }
  }
  if (digits.size() < PHONE_DIGITS) return std::nullopt;
  return digits;
}

std::optional<std::string_view> national_part(std::string_view text) {
  text = base::strip(text);
  if (!text.starts_with('+')) return std::nullopt;
  std::size_t at = 1;
  while (at < text.size() && at <= 3 && is_digit(text[at])) ++at;
  if (at == 1 || at >= text.size() || !is_separator(text[at])) return std::nullopt;
  const std::string_view rest = base::strip(text.substr(at + 1));
  if (!phone_digits(rest) || rest.starts_with('+')) return std::nullopt;
  return rest;
}

std::optional<std::string> in_grouping(std::string_view seen, std::string_view digits) {
  std::string out(seen);
  std::size_t next = 0;
  for (char& c : out) {
    if (!is_digit(c)) continue;
    if (next == digits.size()) return std::nullopt;
    c = digits[next++];
  }
  if (next != digits.size()) return std::nullopt;
  return out;
}

}  // namespace morva::core::restore::text

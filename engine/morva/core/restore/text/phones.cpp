#include "morva/core/restore/text/phones.hpp"

#include <array>
#include <cstddef>
#include <optional>

#include "morva/base/text.hpp"

namespace morva::core::restore::text {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_upper(char c) {
  return c >= 'A' && c <= 'Z';
}

bool is_lower(char c) {
  return c >= 'a' && c <= 'z';
}

bool is_separator(char c) {
  return c == ' ' || c == '\t' || c == '-' || c == '.' || c == '/' || c == '(' || c == ')';
}

// Where the extension of a phone-like text starts ("x204" of
// "555-0100 x204"): its marker of one to three ASCII letters, perhaps a
// full stop, then one to six digits that end the text, white space allowed
// around the marker. npos without one.
std::size_t extension_at(std::string_view text) {
  std::size_t at = text.size();
  std::size_t digits = 0;
  while (at > 0 && is_digit(text[at - 1])) --at, ++digits;
  if (digits == 0 || digits > MAX_EXTENSION_DIGITS) return std::string_view::npos;
  while (at > 0 && (text[at - 1] == ' ' || text[at - 1] == '\t')) --at;
  if (at > 0 && text[at - 1] == '.') --at;
  std::size_t letters = 0;
  while (at > 0 && (is_upper(text[at - 1]) || is_lower(text[at - 1]))) --at, ++letters;
  if (letters == 0 || letters > 3) return std::string_view::npos;
  return at;
}

// `key` written in the grouping of `seen`: each ASCII letter or digit of
// `seen` replaced by the next character of `key` (in lower case where `seen`
// has a lower-case letter), every other character kept; nothing when their
// counts of letters and digits differ.
std::optional<std::string> in_grouping(std::string_view seen, std::string_view key) {
  std::string out(seen);
  std::size_t next = 0;
  for (char& c : out) {
    if (!is_digit(c) && !is_upper(c) && !is_lower(c)) continue;
    if (next == key.size()) return std::nullopt;
    const char put = key[next++];
    c = is_lower(c) && is_upper(put) ? static_cast<char>(put - 'A' + 'a') : put;
  }
  if (next != key.size()) return std::nullopt;
  return out;
}

bool is_extension_word(std::string_view word) {
  return base::ascii_lower(word) == "x" || base::ascii_lower(word) == "ext";
}

// The phone `counterpart` in the grouping of the phone `seen`: its digits in
// place of those of `seen`, its extension's marker in place of the letters
// of `seen` unless they are "x" or "ext"; nothing when their digits or
// markers do not pair off.
std::optional<std::string> phone_in_grouping(std::string_view seen, std::string_view counterpart) {
  counterpart = base::strip(counterpart);
  std::string digits;
  for (const char c : counterpart)
    if (is_digit(c)) digits += c;
  // The marker's letters start where extension_at says.
  std::string_view marker;
  if (const std::size_t at = extension_at(counterpart); at != std::string_view::npos) {
    std::size_t end = at;
    while (is_upper(counterpart[end]) || is_lower(counterpart[end])) ++end;
    marker = counterpart.substr(at, end - at);
  }
  std::string out;
  std::size_t next = 0;
  bool marked = false;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const char c = seen[i];
    if (is_digit(c)) {
      if (next == digits.size()) return std::nullopt;
      out += digits[next++];
    } else if (is_upper(c) || is_lower(c)) {
      if (marked || marker.empty()) return std::nullopt;
      std::size_t end = i + 1;
      while (end < seen.size() && (is_upper(seen[end]) || is_lower(seen[end]))) ++end;
      // The words people write stay; a fake's marker is a random letter.
      const std::string_view word = seen.substr(i, end - i);
      out += is_extension_word(word) ? word : marker;
      marked = true;
      i = end - 1;
    } else {
      out += c;
    }
  }
  if (next != digits.size() || marked != !marker.empty()) return std::nullopt;
  return out;
}

// The lengths of the runs of digits of `text` between single `separator`s,
// when there are at most three and the text holds nothing else. Asked of
// every text the phone lookups see: nothing is allocated.
struct DigitRuns {
  std::array<std::size_t, 3> length{};
  std::size_t count = 1;
};

std::optional<DigitRuns> digit_runs(std::string_view text, char separator) {
  DigitRuns runs;
  for (const char c : text) {
    std::size_t& last = runs.length[runs.count - 1];
    if (is_digit(c)) {
      ++last;
    } else if (c == separator && last > 0 && runs.count < runs.length.size()) {
      ++runs.count;
    } else {
      return std::nullopt;
    }
  }
  if (runs.length[runs.count - 1] == 0) return std::nullopt;
  return runs;
}

// A decimal number ("110220.15") or a date ("11.02.2015", "2015-02-11",
// "11/02/2015") is written with digits and the separators of phones too, but
// is neither a phone nor an account number: an amount's fake found by its
// digits would restore a date that only has the same ones.
bool number_or_date(std::string_view text) {
  if (const auto runs = digit_runs(text, '.'); runs && runs->count == 2) return true;
  for (const char separator : {'.', '-', '/'}) {
    const auto runs = digit_runs(text, separator);
    if (!runs || runs->count != 3) continue;
    const auto [a, b, c] = runs->length;
    const bool day_first = a <= 2 && b <= 2 && (c == 2 || c == 4);
    const bool year_first = a == 4 && b <= 2 && c <= 2;
    if (day_first || year_first) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> phone_digits(std::string_view text) {
  text = base::strip(text);
  if (number_or_date(text)) return std::nullopt;
  if (text.starts_with('+')) text.remove_prefix(1);
  std::string_view extension;
  if (const std::size_t at = extension_at(text); at != std::string_view::npos) {
    extension = text.substr(at);
    text = text.substr(0, at);
  }
  std::string digits;
  for (const char c : text) {
    if (is_digit(c)) {
      digits += c;
    } else if (!is_separator(c)) {
      return std::nullopt;
    }
  }
  if (digits.size() < PHONE_DIGITS) return std::nullopt;
  if (!extension.empty()) {
    // Whatever its marker, an extension keys as "x" and its digits.
    digits += 'x';
    for (const char c : extension)
      if (is_digit(c)) digits += c;
  }
  return digits;
}

std::optional<std::string_view> phone_main(std::string_view text) {
  text = base::strip(text);
  const std::size_t at = extension_at(text);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view main = base::strip(text.substr(0, at));
  if (!phone_digits(main) || extension_at(main) != std::string_view::npos) return std::nullopt;
  return main;
}

std::optional<std::string> identifier_key(std::string_view text) {
  text = base::strip(text);
  // Told first without building the key: most texts are words.
  std::size_t digits = 0;
  std::size_t letters = 0;
  for (const char c : text) {
    if (is_digit(c)) {
      ++digits;
    } else if (is_upper(c) || is_lower(c)) {
      ++letters;
    } else if (c != ' ' && c != '-' && c != '.') {
      return std::nullopt;
    }
    if (digits + letters > IDENTIFIER_MAX) return std::nullopt;
  }
  if (digits + letters < IDENTIFIER_MIN || digits < IDENTIFIER_DIGITS || letters == 0)
    return std::nullopt;
  std::string key;
  key.reserve(digits + letters);
  for (const char c : text) {
    if (is_digit(c) || is_upper(c)) key += c;
    if (is_lower(c)) key += static_cast<char>(c - 'a' + 'A');
  }
  return key;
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

std::optional<std::string> written_like(std::string_view seen, std::string_view counterpart) {
  if (phone_digits(seen) && phone_digits(counterpart)) {
    if (std::optional<std::string> written = phone_in_grouping(seen, counterpart)) return written;
  }
  const std::optional<std::string> key = identifier_key(counterpart);
  if (!key || !identifier_key(seen)) return std::nullopt;
  return in_grouping(seen, *key);
}

}  // namespace morva::core::restore::text

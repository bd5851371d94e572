// Text classification: what one text value is — an identifier, a number,
// amount or percentage written as text, a date written as text, a code, a
// street address, a person's name, a place, free text, or none of these.
//
// The steps run cheapest first; the word lists are read only by texts that
// reach the name and place steps. Pure functions over patterns built once and
// the shared word lists: safe on any thread. Nothing fails on any text except
// a word list that cannot be loaded (that error reaches the caller).
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "morva/core/detect/identifiers.hpp"
#include "morva/core/values.hpp"

namespace morva::core::detect {

inline constexpr std::size_t FREE_TEXT_MIN_LEN = 40;
inline constexpr std::size_t FREE_TEXT_MIN_WORDS = 6;

// The verdict on one text. `number` is the value of a number, amount or
// percentage written as text (a percentage as a fraction). It is user data:
// the printed form redacts it.
struct TextClass {
  ValueKind kind;
  std::optional<IdType> id_type;
  Confidence confidence = Confidence::LOW;
  std::optional<double> number;
  friend bool operator==(const TextClass&, const TextClass&) = default;
};

// "TextClass(kind=number, id_type=none, confidence=medium, number=<redacted>)".
std::string to_string(const TextClass& text_class);
std::ostream& operator<<(std::ostream& os, const TextClass& text_class);

// `decimal` is the decimal mark the source is known to use ("." or ","), or
// nullopt when unknown.
TextClass classify_text(std::string_view text, std::optional<std::string_view> decimal = {});

// The value and kind (NUMBER, CURRENCY or PERCENT) of a number written as
// text, or nullopt when the text is not one.
std::optional<std::pair<double, ValueKind>> parse_number_text(
    std::string_view text, std::optional<std::string_view> decimal = {});

// Whether the text begins with a street word, or holds a German street ending
// followed by a house number.
bool looks_like_address(std::string_view text);

// (found, tokens): how many of the 1 to 4 name-shaped tokens are in the name
// lists; (0, 0) when the text is not name-shaped (no list is read then).
std::pair<int, int> name_score(std::string_view text);

// Whether a trimmed text is a date written as text (day/month/year either way
// round, or ISO).
bool date_text(std::string_view text);
// Whether it is one with the same mark twice between day, month and year
// ('12.05.1980'): a date, never a number grouped by its marks.
bool day_month_year(std::string_view text);

}  // namespace morva::core::detect

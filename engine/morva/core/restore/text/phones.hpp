// Phone and account numbers in free text, however their digits are grouped.
// A question may write the number a cell holds as "+39 337 2472982" as
// "+393372472982", "+39-337-2472982" or, without its country code, as
// "337 2472982": the text maps key such values by their digits as well, so
// that no grouping lets a real number through to the AI, and an answer that
// writes a fake its own way still finds the original.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace morva::core::restore::text {

// The fewest digits a value needs to be found by its digits alone: a phone
// or an account number, never a count or a year.
inline constexpr std::size_t PHONE_DIGITS = 8;

// The digits of a text made of ASCII digits and the separators of phone
// numbers (white space, "-", ".", "/", "(", ")"), with at most one leading
// "+", holding at least PHONE_DIGITS digits; nothing for any other text.
std::optional<std::string> phone_digits(std::string_view text);

// The part of such a text after its country code: "337 2472982" of
// "+39 337 2472982" (a "+", one to three digits, then a separator). Nothing
// when the text does not start so, or when what follows holds fewer than
// PHONE_DIGITS digits.
std::optional<std::string_view> national_part(std::string_view text);

// `digits` written in the grouping of `seen`: each digit of `seen` replaced by
// the next of `digits`, every other character kept. Nothing when their
// counts of digits differ.
std::optional<std::string> in_grouping(std::string_view seen, std::string_view digits);

}  // namespace morva::core::restore::text

// Phone numbers, account numbers and IBAN-like identifiers in free text,
// however they are grouped. A question may write the number a cell holds as
// "+39 337 2472982" as "+393372472982", "+39-337-2472982" or, without its
// country code, as "337 2472982", a "(496)978-3969x58947" as
// "496-978-3969 ext. 58947" or without its extension, and an IBAN stored as
// one word in groups of four: the text maps key such values by their characters without the
// separators as well, so that no grouping lets a real value through to the
// AI, and an answer that groups a fake its own way still finds the original.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace morva::core::restore::text {

// The fewest digits a value needs to be found by its digits alone: a phone
// or an account number, never a count or a year.
inline constexpr std::size_t PHONE_DIGITS = 8;

// The most digits of a phone number's extension.
inline constexpr std::size_t MAX_EXTENSION_DIGITS = 6;

// The digits of a text made of ASCII digits and the separators of phone
// numbers (white space, "-", ".", "/", "(", ")"), with at most one leading
// "+", holding at least PHONE_DIGITS digits; nothing for any other text. An
// extension may end it ("x204", " ext. 204": one to three letters, perhaps
// a full stop, then up to MAX_EXTENSION_DIGITS digits): it adds "x" and its
// digits, whatever its marker, as a fake's marker is any letter. A decimal
// number ("110220.15") and a date ("11.02.2015", "2015-02-11", "11/02/2015")
// are no phones.
std::optional<std::string> phone_digits(std::string_view text);

// The number of a phone-like text that ends in an extension, without it:
// "555-0100" of "555-0100 x204". Nothing for a text without an extension.
std::optional<std::string_view> phone_main(std::string_view text);

// The shortest and longest identifier found by its characters alone, and
// the fewest digits it holds: an IBAN, a card or a contract number, never a
// word or a name.
inline constexpr std::size_t IDENTIFIER_MIN = 12;
inline constexpr std::size_t IDENTIFIER_MAX = 34;
inline constexpr std::size_t IDENTIFIER_DIGITS = 4;

// The ASCII letters (upper-cased) and digits of a text made of them and of
// spaces, "-" and ".", holding IDENTIFIER_MIN to IDENTIFIER_MAX of them, a
// letter and IDENTIFIER_DIGITS digits at least; nothing for any other text.
std::optional<std::string> identifier_key(std::string_view text);

// The part of a phone-like text after its country code: "337 2472982" of
// "+39 337 2472982" (a "+", one to three digits, then a separator). Nothing
// when the text does not start so, or when what follows holds fewer than
// PHONE_DIGITS digits.
std::optional<std::string_view> national_part(std::string_view text);

// The grouped value `counterpart` written in the grouping of `seen`, which
// holds the same kind of value: a phone's digits in the places of the
// digits of `seen`, its extension's marker in the place of the marker of
// `seen` unless that is "x" or "ext" in any case (a fake's marker is any
// letter, the words people write stay); an identifier's letters and digits
// in the places of those of `seen`, in lower case where `seen` has a
// lower-case letter. Every other character of `seen` is kept.
// Nothing when the two do not fit.
std::optional<std::string> written_like(std::string_view seen, std::string_view counterpart);

}  // namespace morva::core::restore::text

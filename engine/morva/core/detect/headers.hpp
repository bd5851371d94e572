// Header hints: what a column header announces before any value is read
// ('Codice fiscale', 'Geburtsdatum', 'E-mail'), from keyword tables in Italian,
// English, Spanish, French, Portuguese and German.
//
// Matching runs on the folded header with punctuation turned into spaces, on
// whole words only: phrases first, then single words, in table order; a
// reference word ("codice", "id", "nr", ...) turns a weak result into
// RECORD_ID. Constant tables, pure function: safe on any thread.
#pragma once

#include <array>
#include <iosfwd>
#include <optional>
#include <string_view>

namespace morva::core::detect {

enum class Hint {
  PERSON_NAME,
  ORGANIZATION,
  EMAIL,
  PHONE,
  ADDRESS,
  CITY,
  PROVINCE,
  POSTCODE,
  PERSONAL_ID,
  BUSINESS_ID,
  BANK,
  SERIAL,
  RECORD_ID,
  BIRTH_DATE,
  MONEY,
  NOTES,
};

inline constexpr std::size_t kHintCount = 16;

// "person_name", ..., "notes".
std::string_view to_string(Hint hint);
// A text that is no member's value is an INTERNAL MorvaError (reason
// "bad_enum_text").
Hint hint_from_string(std::string_view text);
std::ostream& operator<<(std::ostream& os, Hint hint);

// The hints that name personal data.
inline constexpr std::array<Hint, 7> PERSONAL_HINTS = {
    Hint::PERSON_NAME, Hint::EMAIL, Hint::PHONE,      Hint::ADDRESS,
    Hint::PERSONAL_ID, Hint::BANK,  Hint::BIRTH_DATE,
};
bool is_personal_hint(Hint hint);

// The strongest hint the header gives, or nullopt (also for no header).
std::optional<Hint> header_hint(std::optional<std::string_view> header);

}  // namespace morva::core::detect

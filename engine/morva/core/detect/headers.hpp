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
#include <span>
#include <string_view>
#include <utility>

#include "morva/core/values.hpp"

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

// What one cell of a guessed header row says about that row, judged against
// the values below it in its column:
// - DATA when it reads like those values: it holds digits and has the
//   outline (digits and letters as classes) of most texts below, it is an
//   identifier of the column's identifier type, or it is of the column's own
//   kind when that kind is a shape of data (numbers, dates, times, booleans,
//   names, places, e-mails, phones, IBANs, codes) and it names no header hint;
// - HEADER when it names a header hint;
// - NEUTRAL otherwise, and when nothing stands below it.
enum class TitleLook { HEADER, DATA, NEUTRAL };
TitleLook title_look(std::string_view title, std::span<const Value> below,
                     std::optional<std::string_view> decimal = {});

// Whether a guessed header row is data after all, from the looks of its
// cells that have values below them: more than half read like data, or
// exactly half do and none names a header hint. A real value taken for a title would
// stay real in the copy and name zones and fakes, so a tie without any hint
// goes to the data.
bool header_is_data(std::span<const TitleLook> looks);

}  // namespace morva::core::detect

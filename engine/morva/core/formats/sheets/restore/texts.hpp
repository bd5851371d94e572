// String and formula restore: one text given its real value back, as a whole
// or word by word inside, and the string literals of a cell's formula.
// Stage: restore.
//
// A text is tried in this order: the whole text as a text fake (exactly, case
// and white space included), then with its spreadsheet escapes ("_x000D_")
// read as the characters they stand for; the text read as a number when it has the form
// of one (an optional minus sign, decimal digits of any script, optionally a
// point followed by digits; never a comma, which would be a decimal comma in
// one file and a thousands separator in another); then in the forms a tool
// writes a fake back in (rewritten.hpp); then every text fake that stands as
// a whole word inside it. Counts go to the RestoreCounts given:
// `cells` for a whole value, `ambiguous` for a whole value that stands for
// several originals, `inside` (raised by the reverse map) per word.
//
// Pure functions of their arguments on the caller's thread; no value ever
// reaches an error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "morva/core/formats/sheets/restore/counts.hpp"
#include "morva/core/restore/mapping/reverse_map.hpp"
#include "morva/core/values.hpp"

namespace morva::core::formats::sheets::restore {

// Whether `text` has the form of a number: "-"? digits ([.,] digits)?, with
// one line feed allowed at its end. Digits are Unicode decimal digits.
bool is_number_form(std::string_view text);

// The number a text in number form stands for, a decimal comma read as the
// point; nullopt for any other text.
std::optional<double> number_form_value(std::string_view text);

// A text as a tool that takes every text it can for a number reads it,
// writing it back without its plus sign and its leading zeros
// ("+393263167409", "00712345678"), a decimal comma as the point. Only a
// text of at least TEXT_NUMBER_DIGITS significant digits (a phone or an
// account number) is read: no number of the file meets one by chance, where
// a short code read as 47 would meet any count of 47.
inline constexpr int TEXT_NUMBER_DIGITS = 8;
std::optional<double> text_as_number(std::string_view text);

// Whether a text in number form has a decimal part.
bool has_decimals(std::string_view text);

// The same reading of a text with decimals, however short, that a tool wrote
// back without its trailing zeros ("36811.70" as 36811.7): for a value that
// has decimals itself, which no count has.
std::optional<double> decimals_as_number(std::string_view text);

// The same reading of any text in number form, however short: a code such
// as "0047" that a tool wrote back as 47. Only the number cells of a column
// that mostly read so are read this way (ColumnTally::codes_rewritten): one
// count of 47 among other numbers is no code.
std::optional<double> code_as_number(std::string_view text);

// Makes every index of `reverse` that a restore of worksheet cells reads,
// side by side, before the restore's threads share the map.
void prepare_cell_lookups(const core::restore::ReverseMap& reverse);

// The value of a number original; nothing for any other.
std::optional<double> number_original(const Raw& original);

// `text` with every number fake written inside it (three significant digits
// or more, not a year), whole or rounded to the decimals written, turned back
// into its number original in the number's own style: a cell the AI wrote,
// "owes 2,471.73", comes back as "owes 1,234.56". A text that is one number
// as a whole is left to the whole-text lookups. Adds one to counts.inside per
// number.
std::string restore_numbers_inside(std::string text, const core::restore::ReverseMap& reverse,
                                   core::restore::RestoreCounts& counts);

// `text` with the fakes inside it turned back: whole-word text fakes
// (ReverseMap::replace_inside), then, in a text that named one, numbers
// (restore_numbers_inside).
std::string restored_inside(std::string_view text, const core::restore::ReverseMap& reverse,
                            core::restore::RestoreCounts& counts);

// The original of a whole text, or nullopt when the text is no unambiguous
// fake. A whole text fake gives its original as the map holds it; a
// number-form text without a comma whose number is a fake gives the
// original's display text.
std::optional<Raw> restore_text(std::string_view text, const core::restore::ReverseMap& reverse,
                                core::restore::RestoreCounts& counts);

// The text with its real values: the display text of a whole original (even
// when equal to the input), else the text with the fakes inside it replaced;
// nullopt when nothing changes.
std::optional<std::string> restored_text(std::string_view text,
                                         const core::restore::ReverseMap& reverse,
                                         core::restore::RestoreCounts& counts);

// A cell body (the bytes between the cell's tags) with the string literals of
// its formula element restored; nullopt when nothing changes. A formula whose
// literals all stay is returned as it was, character references included;
// once one changes, the whole formula text is written again with only "&",
// "<" and ">" escaped. FILE_CORRUPT "bad_utf8" / "bad_char_ref" for formula
// bytes that are no text.
std::optional<std::string> restore_formula(std::string_view body,
                                           const core::restore::ReverseMap& reverse,
                                           core::restore::RestoreCounts& counts);

}  // namespace morva::core::formats::sheets::restore

// Month names and abbreviations of the product's six languages, as dates in
// free text write them. Every search visits the languages in one fixed order
// (Italian, English, Spanish, French, Portuguese, German), which decides the
// language of a word that several languages share. Words are stored lower
// case with precomposed accents. Fixed tables, built once; thread-safe.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace morva::core::restore::text {

enum class Lang { IT, EN, ES, FR, PT, DE };
inline constexpr std::array<Lang, 6> LANGS = {Lang::IT, Lang::EN, Lang::ES,
                                              Lang::FR, Lang::PT, Lang::DE};

enum class MonthTable { NAMES, ABBREVIATIONS };

// The word for `month` (1..12) in that table and language.
std::string_view month_word(MonthTable table, Lang lang, int month);

// The month (1..12) of a lower-case word of either table, or nothing.
std::optional<int> month_index(std::string_view lower_word);

// Whether the lower-case word stands in that table for that language.
bool in_table(MonthTable table, Lang lang, std::string_view lower_word);

// Every word of both tables as one alternation, longer words before their
// prefixes (septiembre before sept, mars before mar).
const std::string& month_alternation();

}  // namespace morva::core::restore::text

// Text fakes: person names, places, e-mail addresses, company-like labels,
// placeholders and neutral free text, plus the casing and folding helpers the
// text replacement applies to them.
//
// Every generator is a pure function of its arguments, of the per-language
// data and of the generator stream it is given; the draws happen in the order
// each function documents, because that order decides every fake a session
// issues. Casing is the caller's: generators return names as the data writes
// them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "morva/core/fake/drbg.hpp"
#include "morva/core/fake/locale.hpp"

namespace morva::core::fake {

// RFC 2606's reserved second-level example domains.
inline constexpr std::array<std::string_view, 3> EMAIL_DOMAINS = {"example.com", "example.org",
                                                                  "example.net"};

// The fake in the casing of the whole original: upper-cased when every cased
// character of the original is upper case, lower-cased when every one is lower
// case, unchanged otherwise (title or mixed case, or no cased character).
std::string apply_case(std::string_view original, std::string_view fake);

// The casing of a whole text, read from its cased letters: none cased; all
// upper; all lower; title (in every run of letters, the first cased letter
// upper or title case and the others lower: "Anna-Maria Rossi", "Åsa");
// mixed otherwise ("McDonald", "ROSSI anna").
enum class CasePattern { NONE, UPPER, LOWER, TITLE, MIXED };
CasePattern case_pattern(std::string_view text);

// The fake spelled in the original's case pattern, so that spellings of one
// value that differ only in case get fakes that differ the same way: upper
// and lower case by full case mapping; title case by capitalising every run
// of two or more letters of a fake all in upper case (a lone letter stays),
// else by raising the fake's first letter alone; mixed case
// run by run when the original and the fake have as many runs of letters
// (each fake run taking its original run's pattern, a mixed run letter by
// letter), else the fake as it stands; no cased letter: the fake unchanged.
std::string follow_case(std::string_view original, std::string_view fake);

// The fake laid out with the original's white space: the original's leading
// and trailing white space around the fake's trimmed text; inside, every gap
// between the fake's words one space, except that each gap of the original
// that is not one space (a line break, "\r\n", a tab, two spaces) is put at
// the same relative place among the fake's gaps (gap i of k onto gap
// round((i + 1)(m + 1) / (k + 1)) - 1 of m; the first one wins a place). A
// fake without gaps (a placeholder) puts the original's first such gap in
// place of its last underscore, when it has one; else it keeps the edges
// only.
std::string follow_spacing(std::string_view original, std::string_view fake);

// NFKD, then only ASCII letters and digits, lower-cased ('José-María' →
// 'josemaria'; 'ß' vanishes).
std::string ascii_fold(std::string_view text);

// A name with the original's token count (1–4), order and, when a token is a
// known female first name, gender. One to four draws.
std::string person_name(std::string_view original, Drbg& rng, std::string_view lang);

// A street address when the original looks like one or holds a digit (four
// draws), else a city (one draw).
std::string place(std::string_view original, Drbg& rng, std::string_view lang);

// A street address in the language's layout; always four draws.
std::string street(Drbg& rng, const LocaleData& data);

// An address on a reserved example domain whose user part copies the
// original's separator; three or four draws.
std::string email(std::string_view original, Drbg& rng, std::string_view lang);

// A surname and a legal-form suffix of the language; two draws.
std::string company(Drbg& rng, std::string_view lang);

// A header label made into a placeholder prefix: non-word runs become "_",
// at most 30 code points, `fallback` when nothing is left.
std::string placeholder_prefix(std::string_view label, std::string_view fallback = "Item");

// prefix + "_" + the number zero-padded to at least four digits.
std::string placeholder(std::string_view prefix, std::int64_t number);

// Neutral sentence-cased text within 10 % of the original's trimmed length.
std::string free_text(std::string_view original, Drbg& rng);

}  // namespace morva::core::fake

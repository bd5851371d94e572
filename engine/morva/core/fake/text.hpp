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

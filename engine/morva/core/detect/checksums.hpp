// Check-digit validators: confirm that a text is an identifier of a published
// scheme by its check digit or check character. Detection runs them on shape
// matches, the fake generator on the fakes it makes.
//
// Every validator takes any text (UTF-8) and answers true or false; none of them
// ever throws. Identifiers are plain ASCII: a text holding any byte above 0x7F
// (an accented letter, another script's digit, a superscript, broken UTF-8) is
// refused before any other step. Each validator does a small, fixed clean-up
// (documented per function) so that the usual written forms still pass; any
// other separator makes the answer false.
//
// Pure functions over constant tables: safe on any number of threads.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morva::core::detect {

// The fixed IBAN length of every country of the IBAN registry (ISO 3166-1
// alpha-2), in alphabetical order.
extern const std::array<std::pair<std::string_view, int>, 89> IBAN_LENGTHS;

// Luhn check over a text of at least two ASCII digits; nothing is removed first.
bool luhn(std::string_view digits);
// The Luhn check digit that completes `body` (ASCII digits).
std::string luhn_digit(std::string_view body);

// ISO 7064 MOD 97-10 remainder of ASCII letters (A..Z = 10..35, either case) and
// digits. MorvaError(INTERNAL, reason "not_alphanumeric") on any other
// character (callers check first). "" gives 0.
int mod97_10(std::string_view alnum);

// ISO 7064 MOD 11,10 check digit of ASCII decimal digits. MorvaError(INTERNAL,
// reason "not_digit") on any other character (callers check first). "" gives 1.
int iso7064_mod11_10(std::string_view digits);

// Spaces removed, upper-cased.
bool iban(std::string_view value);
// Where the IBAN's country gives its domestic account number (BBAN) a check
// with a published rule: the places of those check characters in the compact
// IBAN and the characters the rest of the BBAN asks for there, in the order
// of `at`.
struct NationalCheck {
  std::vector<std::size_t> at;
  std::string chars;
};

// True when `country` (two upper-case letters) has a national check rule here.
bool has_iban_national_check(std::string_view country);

// The national check of a compact IBAN (upper case, no spaces). nullopt when
// the country has no rule here, when the text does not have that country's
// length and character kinds at the places the rule reads, or when no
// character satisfies the rule (a Norwegian, Czech or Slovak remainder of 10).
std::optional<NationalCheck> iban_national_check(std::string_view compact);

// Spaces removed, upper-cased. True when the IBAN's country has no national
// rule here or when the BBAN's check characters satisfy it; the ISO 13616
// check is `iban`'s.
bool iban_national(std::string_view value);

// Spaces and hyphens removed; 13 to 19 digits in a known issuer range.
bool payment_card(std::string_view value);

// How many leading digits place a card number (spaces and hyphens removed) in
// its issuer range: 1 for 4; 4 for 2221-2299, 2700-2720, 3528-3589 and 6011;
// 3 for 300-305 and 644-649; 2 for the ranges that two digits fix (23-26,
// 34, 36-39, 51-55, 62, 65); 0 outside every range.
int card_issuer_digits(std::string_view value);
// Upper-cased; 16 alphanumerics (omocodia letters allowed).
bool it_codice_fiscale(std::string_view value);
// Upper-cased, one leading "IT" removed; 11 digits, never all zeros.
bool it_partita_iva(std::string_view value);
// Upper-cased, hyphens removed.
bool es_dni(std::string_view value);
bool es_nie(std::string_view value);
bool es_cif(std::string_view value);
// Upper-cased, one leading "PT" removed; first digits 1-3, 45, 5, 6, 70-79,
// 8 or 90-99.
bool pt_nif(std::string_view value);
// Upper-cased, spaces removed; Corsican "2A"/"2B" departments allowed.
bool fr_nir(std::string_view value);
// Spaces removed.
bool fr_siren(std::string_view value);
bool fr_siret(std::string_view value);
// Upper-cased, spaces removed; the "FR" prefix is required.
bool fr_tva(std::string_view value);
// Spaces removed.
bool de_steuer_id(std::string_view value);
// Upper-cased, spaces removed; the "DE" prefix is required.
bool de_ust_idnr(std::string_view value);

}  // namespace morva::core::detect

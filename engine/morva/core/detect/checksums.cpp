/*
 * Decides whether a string is an IBAN, a payment card number or a national tax, identity or
 * company number by checking its shape and recomputing its check characters. A public validator
 * first rejects non-ASCII input, then hands over to its _body function, which drops the separators
 * it allows, tests length and character classes, and only then does the arithmetic, so indexing
 * and digit conversion rely on those earlier tests. IBANs have a second, separate layer: a table
 * picks a country's rule, the rule computes the expected check characters from the part after the
 * first four characters, and iban_national compares them with the text. The only shared data are
 * constant tables.
 */
#include "morva/core/detect/checksums.hpp"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "morva/core/detect/reasons.hpp"
#include "morva/core/errors.hpp"

namespace morva::core::detect {

// From the IBAN registry: every country that issues IBANs, with its one length.
const std::array<std::pair<std::string_view, int>, 89> IBAN_LENGTHS = {{
    {"AD", 24}, {"AE", 23}, {"AL", 28}, {"AT", 20}, {"AZ", 28}, {"BA", 20}, {"BE", 16}, {"BG", 22},
    {"BH", 22}, {"BI", 27}, {"BR", 29}, {"BY", 28}, {"CH", 21}, {"CR", 22}, {"CY", 28}, {"CZ", 24},
    {"DE", 22}, {"DJ", 27}, {"DK", 18}, {"DO", 28}, {"EE", 20}, {"EG", 29}, {"ES", 24}, {"FI", 18},
    {"FK", 18}, {"FO", 18}, {"FR", 27}, {"GB", 22}, {"GE", 22}, {"GI", 23}, {"GL", 18}, {"GR", 27},
    {"GT", 28}, {"HN", 28}, {"HR", 21}, {"HU", 28}, {"IE", 22}, {"IL", 23}, {"IQ", 23}, {"IS", 26},
    {"IT", 27}, {"JO", 30}, {"KW", 30}, {"KZ", 20}, {"LB", 28}, {"LC", 32}, {"LI", 21}, {"LT", 20},
    {"LU", 20}, {"LV", 21}, {"LY", 25}, {"MC", 27}, {"MD", 24}, {"ME", 22}, {"MK", 19}, {"MN", 20},
    {"MR", 27}, {"MT", 31}, {"MU", 30}, {"NI", 28}, {"NL", 18}, {"NO", 15}, {"OM", 23}, {"PK", 24},
    {"PL", 28}, {"PS", 29}, {"PT", 25}, {"QA", 29}, {"RO", 24}, {"RS", 22}, {"RU", 33}, {"SA", 24},
    {"SC", 31}, {"SD", 18}, {"SE", 24}, {"SI", 19}, {"SK", 24}, {"SM", 27}, {"SO", 23}, {"ST", 25},
    {"SV", 28}, {"TL", 23}, {"TN", 24}, {"TR", 26}, {"UA", 29}, {"VA", 22}, {"VG", 24}, {"XK", 20},
    {"YE", 30},
}};

namespace {

// Odd-position values of the Italian fiscal code for A..Z; a digit d takes the
// value of the d-th letter (0 as A, ..., 9 as J).
constexpr std::array<int, 13> CF_ODD_AM = {1, 0, 5, 7, 9, 13, 15, 17, 19, 21, 2, 4, 18};
// Values for N..Z. Across both halves each number from 0 to 25 occurs once, so changing one letter
// into another in an odd place always changes the sum mod 26.
constexpr std::array<int, 13> CF_ODD_NZ = {20, 11, 3, 6, 8, 12, 14, 16, 10, 22, 25, 24, 23};
// Indexed by a number mod 23, so the 23 letters must keep this order.
constexpr std::string_view DNI_LETTERS = "TRWAGMYFPDXBNJZSQVHLCKE";

// Joins the halves at compile time so that the index is simply c - 'A': N lands at 13 with the
// value 20.
constexpr std::array<int, 26> make_cf_odd_letters() {
  std::array<int, 26> out{};
  for (std::size_t i = 0; i < CF_ODD_AM.size(); ++i) out[i] = CF_ODD_AM[i];
  for (std::size_t i = 0; i < CF_ODD_NZ.size(); ++i) out[CF_ODD_AM.size() + i] = CF_ODD_NZ[i];
  return out;
}
constexpr std::array<int, 26> CF_ODD_LETTERS = make_cf_odd_letters();
// Fewer than 26 values would leave zeros at the end of the joined table without any other sign.
static_assert(CF_ODD_AM.size() + CF_ODD_NZ.size() == 26);

// Compares ranges directly, so the result does not depend on the locale and a negative char is
// simply false.
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_upper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool is_alnum_upper(char c) {
  return is_digit(c) || is_upper(c);
}

// True for an empty view, so callers that need digits to be present test the size as well.
bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), is_digit);
}

// The guard every validator starts with: any byte above 0x7F belongs to a
// character outside ASCII (or to broken UTF-8) and is never part of an identifier.
bool plain(std::string_view s) {
  // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass as
  // less than 0x80.
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Treats removed as a set of characters and drops them wherever they stand, so the grouping of the
// input is not checked.
std::string without(std::string_view s, std::string_view removed) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (removed.find(c) == std::string_view::npos) out.push_back(c);
  return out;
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Removes the prefix at most once. On a string shorter than the prefix, compare reports a
// difference and the string comes back whole.
std::string drop_prefix(std::string s, std::string_view prefix) {
  if (s.compare(0, prefix.size(), prefix) == 0) s.erase(0, prefix.size());
  return s;
}

// Value of a run of ASCII digits; callers bound the length so it fits.
std::int64_t number(std::string_view digits) {
  // The longest run passed in is the 13-digit body in nir_body, too large for 32 bits but well
  // within 64.
  std::int64_t n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  return n;
}

// Even places count a letter from A = 0, so A and the digit 0 weigh the same. Both this and cf_odd
// need A-Z or 0-9; in cf_odd another character would index outside the table.
int cf_even(char c) {
  return is_digit(c) ? c - '0' : c - 'A';
}
int cf_odd(char c) {
  return is_digit(c) ? CF_ODD_LETTERS[c - '0'] : CF_ODD_LETTERS[c - 'A'];
}

// Walks from the right, where the check digit is position 0 and stays undoubled: "18" gives 8 + 2
// = 10 and passes. The minimum of two digits keeps out a lone "0", whose sum is also a multiple of
// 10.
bool luhn_body(std::string_view s) {
  if (s.size() < 2 || !all_digits(s)) return false;
  int total = 0;
  std::size_t pos = 0;
  for (auto it = s.rbegin(); it != s.rend(); ++it, ++pos) {
    int d = *it - '0';
    if (pos % 2 == 1) {
      d *= 2;
      // Subtracting 9 adds the two digits of the product: 7 doubled is 14, and 14 - 9 = 5 = 1 + 4.
      if (d > 9) d -= 9;
    }
    total += d;
  }
  return total % 10 == 0;
}

// Returns 0 for a country not in the table, which iban_body takes as "length unknown" and
// iban_national_check as no match.
int iban_length(std::string_view country) {
  for (const auto& [code, length] : IBAN_LENGTHS)
    if (code == country) return length;
  return 0;
}

bool iban_body(std::string_view value) {
  const std::string s = upper(without(value, " "));
  // 15 is the shortest length in IBAN_LENGTHS (Norway). The test also makes the fixed indexes
  // below valid.
  if (s.size() < 15 || !std::all_of(s.begin(), s.end(), is_alnum_upper)) return false;
  if (!is_upper(s[0]) || !is_upper(s[1]) || !is_digit(s[2]) || !is_digit(s[3])) return false;
  const int length = iban_length(std::string_view(s.data(), 2));
  // A country code missing from the table is not refused here; the checksum alone then decides.
  if (length != 0 && static_cast<std::size_t>(length) != s.size()) return false;
  // ISO 7064 puts the country code and check digits behind the rest before dividing, and a correct
  // IBAN leaves 1.
  return mod97_10(s.substr(4) + s.substr(0, 4)) == 1;
}

// Leading digits that place a card number in an issuer range; 0 outside all.
int issuer_digits(std::string_view s) {
  // A number shorter than n digits gives -1, which lies in none of the ranges below. The caller
  // must pass digits only.
  auto lead = [&](std::size_t n) {
    return s.size() < n ? -1 : static_cast<int>(number(s.substr(0, n)));
  };
  const int two = lead(2), three = lead(3), four = lead(4);
  if (lead(1) == 4) return 1;
  // The result is how many digits were needed to decide. The ranges do not overlap, so the order
  // of the tests does not affect it: the span 2221-2720 is split into 2221-2299 and 2700-2720 here
  // and 23-26 under the two-digit prefixes.
  if ((four >= 2221 && four <= 2299) || (four >= 2700 && four <= 2720) ||
      (four >= 3528 && four <= 3589) || four == 6011)
    return 4;
  if ((three >= 300 && three <= 305) || (three >= 644 && three <= 649)) return 3;
  if ((two >= 23 && two <= 26) || two == 34 || (two >= 36 && two <= 39) ||
      (two >= 51 && two <= 55) || two == 62 || two == 65)
    return 2;
  return 0;
}

bool payment_card_body(std::string_view value) {
  const std::string s = without(value, " -");
  if (s.size() < 13 || s.size() > 19 || !all_digits(s)) return false;
  // Both tests must hold, so a number with a good Luhn sum but no known issuer range is refused.
  return issuer_digits(s) > 0 && luhn(s);
}

bool codice_fiscale_body(std::string_view value) {
  const std::string s = upper(std::string(value));
  if (s.size() != 16 || !std::all_of(s.begin(), s.end(), is_alnum_upper)) return false;
  int total = 0;
  // i counts from 0, so an even i is an odd place in the code's own counting from 1.
  for (std::size_t i = 0; i < 15; ++i) total += (i % 2 == 0) ? cf_odd(s[i]) : cf_even(s[i]);
  return s[15] == static_cast<char>('A' + total % 26);
}

bool partita_iva_body(std::string_view value) {
  const std::string s = drop_prefix(upper(std::string(value)), "IT");
  // Eleven zeros have a Luhn sum of 0 and would pass, hence the explicit exclusion.
  if (s.size() != 11 || !all_digits(s) || s == "00000000000") return false;
  return luhn(s);
}

bool dni_body(std::string_view value) {
  const std::string s = without(upper(std::string(value)), "-");
  if (s.size() != 9 || !all_digits(std::string_view(s).substr(0, 8))) return false;
  // Example: 12345678 mod 23 is 14, and the letter at index 14 is Z.
  return s[8] == DNI_LETTERS[number(std::string_view(s).substr(0, 8)) % 23];
}

bool nie_body(std::string_view value) {
  const std::string s = without(upper(std::string(value)), "-");
  if (s.size() != 9) return false;
  const auto lead = std::string_view("XYZ").find(s[0]);
  if (lead == std::string_view::npos || !all_digits(std::string_view(s).substr(1, 7))) return false;
  // X, Y and Z stand for a leading 0, 1 and 2, after which the DNI rule applies: Y1234567 reads as
  // 11234567, which mod 23 is 10, giving X.
  const std::int64_t n =
      static_cast<std::int64_t>(lead) * 10'000'000 + number(std::string_view(s).substr(1, 7));
  return s[8] == DNI_LETTERS[n % 23];
}

bool cif_body(std::string_view value) {
  const std::string s = without(upper(std::string(value)), "-");
  if (s.size() != 9) return false;
  if (std::string_view("ABCDEFGHJNPQRSUVW").find(s[0]) == std::string_view::npos) return false;
  if (!all_digits(std::string_view(s).substr(1, 7))) return false;
  int a = 0, b = 0;
  for (std::size_t i = 1; i <= 7; ++i) {
    const int d = s[i] - '0';
    if (i % 2 == 0) {
      a += d;  // d2, d4, d6
    } else {
      // Adds the digits of the doubled value: 7 becomes 14 and counts 5.
      b += (2 * d) / 10 + (2 * d) % 10;  // d1, d3, d5, d7
    }
  }
  // The outer % 10 turns 10 into 0 when the sum is a multiple of 10. For the digits 1234567, a = 2
  // + 4 + 6 = 12 and b = 2 + 6 + 1 + 5 = 14, so control = 10 - 6 = 4, written as D or 4.
  const int control = (10 - (a + b) % 10) % 10;
  const char letter = "JABCDEFGHI"[control];
  const char digit = static_cast<char>('0' + control);
  // The first letter decides the form of the control character: a letter for this group, a digit
  // for the next, and either one for the remaining C, D, F, G, J, U and V.
  if (std::string_view("PQRSNW").find(s[0]) != std::string_view::npos) return s[8] == letter;
  if (std::string_view("ABEH").find(s[0]) != std::string_view::npos) return s[8] == digit;
  return s[8] == letter || s[8] == digit;
}

bool pt_nif_body(std::string_view value) {
  const std::string s = drop_prefix(upper(std::string(value)), "PT");
  if (s.size() != 9 || !all_digits(s)) return false;
  // Individuals 1-3 and 45 (non-residents), legal persons 5, public bodies 6,
  // the 70-79 entities, sole traders 8, condominiums and the like 90-99.
  const bool first_ok = std::string_view("12356789").find(s[0]) != std::string_view::npos;
  // A leading 4 counts only as part of 45, and a leading 0 is refused.
  if (!first_ok && !s.starts_with("45")) return false;
  int total = 0;
  // Weights run from 9 down to 2. For 12345678 the sum is 156, and 156 mod 11 = 2 gives the check
  // digit 9.
  for (int i = 0; i < 8; ++i) total += (s[i] - '0') * (9 - i);
  const int r = total % 11;
  // Remainders 0 and 1 would give 11 and 10, which do not fit one digit, so both become 0.
  const int check = r < 2 ? 0 : 11 - r;
  return s[8] - '0' == check;
}

bool nir_body(std::string_view value) {
  const std::string s = upper(without(value, " "));
  if (s.size() != 15 || (s[0] != '1' && s[0] != '2')) return false;
  std::string body = s.substr(0, 13);
  const std::string key = s.substr(13);
  // Corsican department codes hold a letter, so 2A is read as 19 and 2B as 18 before the division.
  // This must come before the digit test, which then refuses letters in any other place.
  if (body.compare(5, 2, "2A") == 0) body.replace(5, 2, "19");
  if (body.compare(5, 2, "2B") == 0) body.replace(5, 2, "18");
  if (!all_digits(body) || !all_digits(key)) return false;
  // The key runs from 1 to 97; a body divisible by 97 has the key 97, not 00.
  return number(key) == 97 - number(body) % 97;
}

bool siren_body(std::string_view value) {
  const std::string s = without(value, " ");
  return s.size() == 9 && all_digits(s) && luhn(s);
}

bool siret_body(std::string_view value) {
  const std::string s = without(value, " ");
  if (s.size() != 14 || !all_digits(s)) return false;
  // Numbers under this SIREN follow their own rule: the plain sum of all 14 digits must be a
  // multiple of 5, and Luhn is not consulted. Example: 35600000000001 sums to 15 and passes.
  if (s.starts_with("356000000")) {
    int sum = 0;
    for (char c : s) sum += c - '0';
    return sum % 5 == 0;
  }
  return luhn(s);
}

bool fr_tva_body(std::string_view value) {
  const std::string s = upper(without(value, " "));
  if (s.size() != 13 || !s.starts_with("FR") || !all_digits(std::string_view(s).substr(2)))
    return false;
  const std::string_view siren = std::string_view(s).substr(4);
  // The SIREN inside must pass its own Luhn check before the two-digit key is compared.
  if (!fr_siren(siren)) return false;
  // Example: a SIREN with remainder 50 needs the key (12 + 150) mod 97 = 65.
  return number(std::string_view(s).substr(2, 2)) == (12 + 3 * (number(siren) % 97)) % 97;
}

bool steuer_id_body(std::string_view value) {
  const std::string s = without(value, " ");
  if (s.size() != 11 || !all_digits(s) || s[0] == '0') return false;
  std::array<int, 10> counts{};
  // Counts the first ten digits only; the eleventh is the check digit and may repeat any of them.
  for (std::size_t i = 0; i < 10; ++i) ++counts[s[i] - '0'];
  int repeated = 0, most = 0;
  for (int c : counts) {
    if (c > 1) ++repeated;
    most = std::max(most, c);
  }
  // Exactly one digit may occur more than once, and then two or three times: 1123456789 fits,
  // while 1122345678 has two repeated digits and does not.
  if (repeated != 1 || most < 2 || most > 3) return false;
  return s[10] - '0' == iso7064_mod11_10(std::string_view(s).substr(0, 10));
}

bool ust_idnr_body(std::string_view value) {
  const std::string s = upper(without(value, " "));
  if (s.size() != 11 || !s.starts_with("DE") || !all_digits(std::string_view(s).substr(2)))
    return false;
  // The check runs over the eight digits after DE and is compared with the ninth.
  return s[10] - '0' == iso7064_mod11_10(std::string_view(s).substr(2, 8));
}

// ---- national checks inside an IBAN's BBAN ------------------------------------

// Each rule reads the BBAN (the compact IBAN from its fifth character) and
// answers the check characters with their places in the BBAN, or nullopt when
// the places it reads hold the wrong kind of character or no character fits.
using NationalRule = std::optional<NationalCheck> (*)(std::string_view bban);

// Builds the result for check characters that stand side by side from place at. The lists at and
// chars run in parallel, and iban_national relies on their equal length.
NationalCheck one_check(std::size_t at, std::string chars) {
  NationalCheck out;
  for (std::size_t i = 0; i < chars.size(); ++i) out.at.push_back(at + i);
  // Must stay after the loop, which still reads the size of chars.
  out.chars = std::move(chars);
  return out;
}

// Keeps the leading zero, so 7 becomes "07". It needs v from 0 to 99, which the remainders passed
// in respect.
std::string two(int v) {
  return std::string{static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
}

// Starts the weights again when they run out, so a short list can cover a long number: seven
// digits with 3,9,7,1 use 3,9,7,1,3,9,7. The list must not be empty.
int weighted(std::string_view digits, std::initializer_list<int> weights) {
  int total = 0;
  auto w = weights.begin();
  for (char c : digits) {
    total += (c - '0') * *w;
    if (++w == weights.end()) w = weights.begin();
  }
  return total;
}

// Belgium: the first ten digits mod 97, 97 for a remainder of 0.
std::optional<NationalCheck> national_be(std::string_view b) {
  // The rules do not test the length themselves: iban_national_check has already matched it
  // against IBAN_LENGTHS, so b has 12 characters here and the fixed offsets are in range. The same
  // holds for the rules below.
  if (!all_digits(b)) return std::nullopt;
  const int r = static_cast<int>(number(b.substr(0, 10)) % 97);
  return one_check(10, two(r == 0 ? 97 : r));
}

// Spain (CCC): one digit over "00", bank and branch, one over the account;
// weights 2^i mod 11, the digit 11 - sum mod 11 with 10 and 11 written 1, 0.
std::optional<NationalCheck> national_es(std::string_view b) {
  if (!all_digits(b)) return std::nullopt;
  auto digit = [](std::string_view d) {
    const int r = weighted(d, {1, 2, 4, 8, 5, 10, 9, 7, 3, 6}) % 11;
    // When 11 - r would be 10 or 11, r is 1 or 0, which is already the digit to write.
    return static_cast<char>('0' + (r < 2 ? r : 11 - r));
  };
  // The "00" stretches the eight digits of bank and branch to ten, so they line up with the same
  // ten weights as the account.
  return one_check(8, std::string{digit("00" + std::string(b.substr(0, 8))), digit(b.substr(10))});
}

// Norway: weights 6,7,8,9,4,5,6,7,8,9 mod 11 is the last digit; 10 fits none.
std::optional<NationalCheck> national_no(std::string_view b) {
  if (!all_digits(b)) return std::nullopt;
  // Each weight is 11 minus the usual one (5,4,3,2,7,6,5,4,3,2), so the remainder is the check
  // digit itself and needs no subtraction.
  const int r = weighted(b.substr(0, 10), {6, 7, 8, 9, 4, 5, 6, 7, 8, 9}) % 11;
  if (r == 10) return std::nullopt;
  return one_check(10, std::string(1, static_cast<char>('0' + r)));
}

// France and Monaco (RIB key): letters of the account read as digits
// (A,J = 1; B,K,S = 2; ...), key = 97 - (89 bank + 15 branch + 3 account) mod 97.
std::optional<NationalCheck> national_fr(std::string_view b) {
  // Indexed by c - 'A'. The third run starts at 2, so S is 2 and Z is 9.
  static constexpr std::string_view kLetterDigit = "12345678912345678923456789";
  if (!all_digits(b.substr(0, 10)) || !all_digits(b.substr(21))) return std::nullopt;
  std::int64_t account = 0;
  for (char c : b.substr(10, 11)) {
    if (!is_alnum_upper(c)) return std::nullopt;
    account = account * 10 + (is_digit(c) ? c - '0' : kLetterDigit[c - 'A'] - '0');
  }
  // 89, 15 and 3 are 10^18, 10^13 and 10^2 mod 97. The sum therefore has the same remainder as
  // bank, branch, account and two zeros written as one 23-digit number, which would not fit in 64
  // bits.
  const std::int64_t total =
      89 * number(b.substr(0, 5)) + 15 * number(b.substr(5, 5)) + 3 * account;
  return one_check(21, two(static_cast<int>(97 - total % 97)));
}

// Italy and San Marino (CIN): the letter of the codice fiscale's rule over
// the 22 characters after it (odd places by the odd table, even by value).
std::optional<NationalCheck> national_it(std::string_view b) {
  if (!is_upper(b[0]) || !std::all_of(b.begin() + 1, b.end(), is_alnum_upper)) return std::nullopt;
  int total = 0;
  // Index 0 holds the check letter, so here an odd i is an odd place, the reverse of the test in
  // codice_fiscale_body.
  for (std::size_t i = 1; i < b.size(); ++i) total += (i % 2 == 1) ? cf_odd(b[i]) : cf_even(b[i]);
  return one_check(0, std::string(1, static_cast<char>('A' + total % 26)));
}

// ISO 7064 MOD 97-10 over the whole BBAN (Portugal's NIB, Montenegro,
// Bosnia, North Macedonia, Serbia, Slovenia, Timor-Leste): 98 - (rest·100) mod 97.
std::optional<NationalCheck> national_mod97(std::string_view b) {
  if (!std::all_of(b.begin(), b.end(), is_alnum_upper) || !all_digits(b.substr(b.size() - 2)))
    return std::nullopt;
  // The "00" holds the place of the check digits. A remainder of 40 gives 58, and the whole BBAN
  // then leaves 98 mod 97 = 1.
  return one_check(b.size() - 2, two(98 - mod97_10(std::string(b.substr(0, b.size() - 2)) + "00")));
}

// Mauritania and Tunisia (RIB key): 97 - (rest·100) mod 97.
std::optional<NationalCheck> national_rib97(std::string_view b) {
  if (!all_digits(b)) return std::nullopt;
  // Differs from national_mod97 by one: a remainder of 40 gives 57, so the whole BBAN leaves 0.
  return one_check(b.size() - 2, two(97 - mod97_10(std::string(b.substr(0, b.size() - 2)) + "00")));
}

// Finland: the Luhn digit over the whole BBAN.
std::optional<NationalCheck> national_fi(std::string_view b) {
  if (!all_digits(b)) return std::nullopt;
  return one_check(b.size() - 1, luhn_digit(b.substr(0, b.size() - 1)));
}

// Croatia: ISO 7064 MOD 11,10 over the bank code and over the account.
std::optional<NationalCheck> national_hr(std::string_view b) {
  if (!all_digits(b)) return std::nullopt;
  NationalCheck out;
  // The bank code is six digits plus a check at 6; the account is nine digits from 7 plus a check
  // at 16.
  out.at = {6, 16};
  out.chars = {static_cast<char>('0' + iso7064_mod11_10(b.substr(0, 6))),
               static_cast<char>('0' + iso7064_mod11_10(b.substr(7, 9)))};
  return out;
}

// The outer % 10 writes 0 when the weighted sum is already a multiple of 10.
char mod10_weighted(std::string_view d, std::initializer_list<int> weights) {
  return static_cast<char>('0' + (10 - weighted(d, weights) % 10) % 10);
}

// Poland: the bank and branch code's eighth digit, weights 3,9,7,1.
std::optional<NationalCheck> national_pl(std::string_view b) {
  if (!all_digits(b)) return std::nullopt;
  return one_check(7, std::string(1, mod10_weighted(b.substr(0, 7), {3, 9, 7, 1})));
}

// Hungary: weights 9,7,3,1 over the bank and branch, and over the account.
std::optional<NationalCheck> national_hu(std::string_view b) {
  if (!all_digits(b)) return std::nullopt;
  NationalCheck out;
  // Place 7 closes the seven digits of bank and branch, and place 23 closes the fifteen that
  // follow. The weights start again at 9 for the second group.
  out.at = {7, 23};
  out.chars = {mod10_weighted(b.substr(0, 7), {9, 7, 3, 1}),
               mod10_weighted(b.substr(8, 15), {9, 7, 3, 1})};
  return out;
}

// Czechia and Slovakia: the account prefix (weights 10,5,8,4,2,1) and the
// account (6,3,7,9,10,5,8,4,2,1) each sum to a multiple of 11; a needed 10
// fits no digit.
std::optional<NationalCheck> national_cz(std::string_view b) {
  if (!all_digits(b)) return std::nullopt;
  // The last digit of each part has weight 1, so it is left out of the sum and solved for: a
  // remainder of 3 needs the digit 8. The outer % 11 turns 11 into 0.
  const int prefix = (11 - weighted(b.substr(4, 5), {10, 5, 8, 4, 2}) % 11) % 11;
  const int account = (11 - weighted(b.substr(10, 9), {6, 3, 7, 9, 10, 5, 8, 4, 2}) % 11) % 11;
  if (prefix == 10 || account == 10) return std::nullopt;
  NationalCheck out;
  out.at = {9, 19};
  out.chars = {static_cast<char>('0' + prefix), static_cast<char>('0' + account)};
  return out;
}

struct National {
  std::string_view country;
  NationalRule rule;
};

// A country listed here also needs its entry in IBAN_LENGTHS, because iban_national_check runs a
// rule only when the length matches, and the offsets in the rules assume that length.
constexpr std::array<National, 22> kNational = {{
    {"BA", national_mod97}, {"BE", national_be},    {"CZ", national_cz},    {"ES", national_es},
    {"FI", national_fi},    {"FR", national_fr},    {"HR", national_hr},    {"HU", national_hu},
    {"IT", national_it},    {"MC", national_fr},    {"ME", national_mod97}, {"MK", national_mod97},
    {"MR", national_rib97}, {"NO", national_no},    {"PL", national_pl},    {"PT", national_mod97},
    {"RS", national_mod97}, {"SI", national_mod97}, {"SK", national_cz},    {"SM", national_it},
    {"TL", national_mod97}, {"TN", national_rib97},
}};

NationalRule national_rule(std::string_view country) {
  for (const auto& n : kNational)
    if (n.country == country) return n.rule;
  return nullptr;
}

}  // namespace

// Works character by character, so the input may be longer than an integer type could hold.
// Letters count as 10 to 35 in either case and shift the remainder by two decimal places: "1A"
// gives 1, then 110 mod 97 = 13. An empty input gives 0.
int mod97_10(std::string_view alnum) {
  int remainder = 0;
  for (char c : alnum) {
    int v;
    if (is_digit(c)) {
      v = c - '0';
    } else if (c >= 'A' && c <= 'Z') {
      v = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'z') {
      v = c - 'a' + 10;
    } else {
      // The callers above test for letters and digits first, so user input does not reach this
      // branch through them.
      raise_error(ErrorCode::INTERNAL, reason::NOT_ALPHANUMERIC);
    }
    remainder = (v > 9 ? remainder * 100 + v : remainder * 10 + v) % 97;
  }
  return remainder;
}

int iso7064_mod11_10(std::string_view digits) {
  int product = 10;
  for (char c : digits) {
    if (!is_digit(c)) raise_error(ErrorCode::INTERNAL, reason::NOT_DIGIT);
    int t = (c - '0' + product) % 10;
    // Replacing 0 by 10 keeps product between 1 and 10; with t = 0 it would become 0 and the
    // earlier digits would be forgotten. Example: "0" gives t = 10, product = 20 mod 11 = 9 and
    // the check digit 2.
    if (t == 0) t = 10;
    product = (2 * t) % 11;
  }
  const int check = 11 - product;
  return check == 10 ? 0 : check;
}

// Takes bare digits: a space or hyphen makes it false, so callers strip separators first.
bool luhn(std::string_view digits) {
  return plain(digits) && luhn_body(digits);
}
// Covers shape, length and the mod 97 check only; the country's own check digits are left to
// iban_national.
bool iban(std::string_view value) {
  return plain(value) && iban_body(value);
}
bool has_iban_national_check(std::string_view country) {
  return national_rule(country) != nullptr;
}

// Expects the IBAN without spaces and in upper case, since the country lookup is exact. It
// computes the expected characters without comparing them, and does not test the mod 97 check.
std::optional<NationalCheck> iban_national_check(std::string_view compact) {
  if (compact.size() < 4 || !plain(compact)) return std::nullopt;
  const NationalRule rule = national_rule(compact.substr(0, 2));
  if (rule == nullptr || static_cast<int>(compact.size()) != iban_length(compact.substr(0, 2)))
    return std::nullopt;
  auto check = rule(compact.substr(4));
  // Rules count places from the start of the BBAN; adding 4 makes them indexes into the compact
  // IBAN.
  if (check)
    for (std::size_t& at : check->at) at += 4;
  return check;
}

bool iban_national(std::string_view value) {
  if (!plain(value)) return false;
  const std::string s = upper(without(value, " "));
  // True here means there is nothing to check, so a result of true alone does not show that the
  // value is an IBAN.
  if (s.size() < 4 || !has_iban_national_check(s.substr(0, 2))) return true;
  const auto check = iban_national_check(s);
  // The country has a rule, but the length or the characters do not suit it, or no digit fits.
  if (!check) return false;
  for (std::size_t i = 0; i < check->at.size(); ++i)
    if (s[check->at[i]] != check->chars[i]) return false;
  return true;
}

// Tests neither the length nor the Luhn sum, so it also answers for the first digits of a number.
// Empty input gives 0.
int card_issuer_digits(std::string_view value) {
  if (!plain(value)) return 0;
  const std::string s = without(value, " -");
  if (!all_digits(s)) return 0;
  return issuer_digits(s);
}

bool payment_card(std::string_view value) {
  return plain(value) && payment_card_body(value);
}
bool it_codice_fiscale(std::string_view value) {
  return plain(value) && codice_fiscale_body(value);
}
bool it_partita_iva(std::string_view value) {
  return plain(value) && partita_iva_body(value);
}
bool es_dni(std::string_view value) {
  return plain(value) && dni_body(value);
}
bool es_nie(std::string_view value) {
  return plain(value) && nie_body(value);
}
bool es_cif(std::string_view value) {
  return plain(value) && cif_body(value);
}
bool pt_nif(std::string_view value) {
  return plain(value) && pt_nif_body(value);
}
bool fr_nir(std::string_view value) {
  return plain(value) && nir_body(value);
}
bool fr_siren(std::string_view value) {
  return plain(value) && siren_body(value);
}
bool fr_siret(std::string_view value) {
  return plain(value) && siret_body(value);
}
bool fr_tva(std::string_view value) {
  return plain(value) && fr_tva_body(value);
}
bool de_steuer_id(std::string_view value) {
  return plain(value) && steuer_id_body(value);
}
bool de_ust_idnr(std::string_view value) {
  return plain(value) && ust_idnr_body(value);
}

// Computes the digit that makes body pass luhn: "1" doubles to 2 and gives "8", and "18" passes.
// Digits are not verified here, so the caller must do it, as national_fi does.
std::string luhn_digit(std::string_view body) {
  int total = 0;
  std::size_t pos = 1;  // the check digit will be number 0 from the right
  for (auto it = body.rbegin(); it != body.rend(); ++it, ++pos) {
    int d = *it - '0';
    if (pos % 2 == 1) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    total += d;
  }
  return std::string(1, static_cast<char>('0' + (10 - total % 10) % 10));
}

}  // namespace morva::core::detect

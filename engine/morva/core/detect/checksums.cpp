#include "morva/core/detect/checksums.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "morva/core/detect/reasons.hpp"
#include "morva/core/errors.hpp"

namespace morva::core::detect {

const std::array<std::pair<std::string_view, int>, 36> IBAN_LENGTHS = {{
    {"AD", 24}, {"AT", 20}, {"BE", 16}, {"BG", 22}, {"CH", 21}, {"CY", 28}, {"CZ", 24}, {"DE", 22},
    {"DK", 18}, {"EE", 20}, {"ES", 24}, {"FI", 18}, {"FR", 27}, {"GB", 22}, {"GR", 27}, {"HR", 21},
    {"HU", 28}, {"IE", 22}, {"IS", 26}, {"IT", 27}, {"LI", 21}, {"LT", 20}, {"LU", 20}, {"LV", 21},
    {"MC", 27}, {"MT", 31}, {"NL", 18}, {"NO", 15}, {"PL", 28}, {"PT", 25}, {"RO", 24}, {"SE", 24},
    {"SI", 19}, {"SK", 24}, {"SM", 27}, {"VA", 22},
}};

namespace {

// Odd-position values of the Italian fiscal code for A..Z; a digit d takes the
// value of the d-th letter (0 as A, ..., 9 as J).
constexpr std::array<int, 13> CF_ODD_AM = {1, 0, 5, 7, 9, 13, 15, 17, 19, 21, 2, 4, 18};
constexpr std::array<int, 13> CF_ODD_NZ = {20, 11, 3, 6, 8, 12, 14, 16, 10, 22, 25, 24, 23};
constexpr std::string_view DNI_LETTERS = "TRWAGMYFPDXBNJZSQVHLCKE";

constexpr std::array<int, 26> make_cf_odd_letters() {
  std::array<int, 26> out{};
  for (std::size_t i = 0; i < CF_ODD_AM.size(); ++i) out[i] = CF_ODD_AM[i];
  for (std::size_t i = 0; i < CF_ODD_NZ.size(); ++i) out[CF_ODD_AM.size() + i] = CF_ODD_NZ[i];
  return out;
}
constexpr std::array<int, 26> CF_ODD_LETTERS = make_cf_odd_letters();
static_assert(CF_ODD_AM.size() + CF_ODD_NZ.size() == 26);

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_upper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool is_alnum_upper(char c) {
  return is_digit(c) || is_upper(c);
}

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), is_digit);
}

// The guard every validator starts with: any byte above 0x7F belongs to a
// character outside ASCII (or to broken UTF-8) and is never part of an identifier.
bool plain(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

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

std::string drop_prefix(std::string s, std::string_view prefix) {
  if (s.compare(0, prefix.size(), prefix) == 0) s.erase(0, prefix.size());
  return s;
}

// Value of a run of ASCII digits; callers bound the length so it fits.
std::int64_t number(std::string_view digits) {
  std::int64_t n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  return n;
}

int cf_even(char c) {
  return is_digit(c) ? c - '0' : c - 'A';
}
int cf_odd(char c) {
  return is_digit(c) ? CF_ODD_LETTERS[c - '0'] : CF_ODD_LETTERS[c - 'A'];
}

bool luhn_body(std::string_view s) {
  if (s.size() < 2 || !all_digits(s)) return false;
  int total = 0;
  std::size_t pos = 0;
  for (auto it = s.rbegin(); it != s.rend(); ++it, ++pos) {
    int d = *it - '0';
    if (pos % 2 == 1) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    total += d;
  }
  return total % 10 == 0;
}

bool iban_body(std::string_view value) {
  const std::string s = upper(without(value, " "));
  if (s.size() < 15 || !std::all_of(s.begin(), s.end(), is_alnum_upper)) return false;
  if (!is_upper(s[0]) || !is_upper(s[1]) || !is_digit(s[2]) || !is_digit(s[3])) return false;
  const std::string_view country(s.data(), 2);
  for (const auto& [code, length] : IBAN_LENGTHS) {
    if (code == country && static_cast<std::size_t>(length) != s.size()) return false;
  }
  return mod97_10(s.substr(4) + s.substr(0, 4)) == 1;
}

bool in_card_range(std::string_view s) {
  auto lead = [&](std::size_t n) { return static_cast<int>(number(s.substr(0, n))); };
  const int one = lead(1), two = lead(2), three = lead(3), four = lead(4);
  return one == 4 || (two >= 51 && two <= 55) || (four >= 2221 && four <= 2720) || two == 34 ||
         two == 37 || s.starts_with("6011") || s.starts_with("65") ||
         (four >= 3528 && four <= 3589) || two == 36 || two == 38 || two == 39 ||
         (three >= 300 && three <= 305);
}

bool payment_card_body(std::string_view value) {
  const std::string s = without(value, " -");
  if (s.size() < 13 || s.size() > 19 || !all_digits(s)) return false;
  return in_card_range(s) && luhn(s);
}

bool codice_fiscale_body(std::string_view value) {
  const std::string s = upper(std::string(value));
  if (s.size() != 16 || !std::all_of(s.begin(), s.end(), is_alnum_upper)) return false;
  int total = 0;
  for (std::size_t i = 0; i < 15; ++i) total += (i % 2 == 0) ? cf_odd(s[i]) : cf_even(s[i]);
  return s[15] == static_cast<char>('A' + total % 26);
}

bool partita_iva_body(std::string_view value) {
  const std::string s = drop_prefix(upper(std::string(value)), "IT");
  if (s.size() != 11 || !all_digits(s) || s == "00000000000") return false;
  return luhn(s);
}

bool dni_body(std::string_view value) {
  const std::string s = without(upper(std::string(value)), "-");
  if (s.size() != 9 || !all_digits(std::string_view(s).substr(0, 8))) return false;
  return s[8] == DNI_LETTERS[number(std::string_view(s).substr(0, 8)) % 23];
}

bool nie_body(std::string_view value) {
  const std::string s = without(upper(std::string(value)), "-");
  if (s.size() != 9) return false;
  const auto lead = std::string_view("XYZ").find(s[0]);
  if (lead == std::string_view::npos || !all_digits(std::string_view(s).substr(1, 7))) return false;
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
      b += (2 * d) / 10 + (2 * d) % 10;  // d1, d3, d5, d7
    }
  }
  const int control = (10 - (a + b) % 10) % 10;
  const char letter = "JABCDEFGHI"[control];
  const char digit = static_cast<char>('0' + control);
  if (std::string_view("PQRSNW").find(s[0]) != std::string_view::npos) return s[8] == letter;
  if (std::string_view("ABEH").find(s[0]) != std::string_view::npos) return s[8] == digit;
  return s[8] == letter || s[8] == digit;
}

bool pt_nif_body(std::string_view value) {
  const std::string s = drop_prefix(upper(std::string(value)), "PT");
  if (s.size() != 9 || !all_digits(s)) return false;
  if (std::string_view("1235689").find(s[0]) == std::string_view::npos) return false;
  int total = 0;
  for (int i = 0; i < 8; ++i) total += (s[i] - '0') * (9 - i);
  const int r = total % 11;
  const int check = r < 2 ? 0 : 11 - r;
  return s[8] - '0' == check;
}

bool nir_body(std::string_view value) {
  const std::string s = upper(without(value, " "));
  if (s.size() != 15 || (s[0] != '1' && s[0] != '2')) return false;
  std::string body = s.substr(0, 13);
  const std::string key = s.substr(13);
  if (body.compare(5, 2, "2A") == 0) body.replace(5, 2, "19");
  if (body.compare(5, 2, "2B") == 0) body.replace(5, 2, "18");
  if (!all_digits(body) || !all_digits(key)) return false;
  return number(key) == 97 - number(body) % 97;
}

bool siren_body(std::string_view value) {
  const std::string s = without(value, " ");
  return s.size() == 9 && all_digits(s) && luhn(s);
}

bool siret_body(std::string_view value) {
  const std::string s = without(value, " ");
  if (s.size() != 14 || !all_digits(s)) return false;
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
  if (!fr_siren(siren)) return false;
  return number(std::string_view(s).substr(2, 2)) == (12 + 3 * (number(siren) % 97)) % 97;
}

bool steuer_id_body(std::string_view value) {
  const std::string s = without(value, " ");
  if (s.size() != 11 || !all_digits(s) || s[0] == '0') return false;
  std::array<int, 10> counts{};
  for (std::size_t i = 0; i < 10; ++i) ++counts[s[i] - '0'];
  int repeated = 0, most = 0;
  for (int c : counts) {
    if (c > 1) ++repeated;
    most = std::max(most, c);
  }
  if (repeated != 1 || most < 2 || most > 3) return false;
  return s[10] - '0' == iso7064_mod11_10(std::string_view(s).substr(0, 10));
}

bool ust_idnr_body(std::string_view value) {
  const std::string s = upper(without(value, " "));
  if (s.size() != 11 || !s.starts_with("DE") || !all_digits(std::string_view(s).substr(2)))
    return false;
  return s[10] - '0' == iso7064_mod11_10(std::string_view(s).substr(2, 8));
}

}  // namespace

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
    if (t == 0) t = 10;
    product = (2 * t) % 11;
  }
  const int check = 11 - product;
  return check == 10 ? 0 : check;
}

bool luhn(std::string_view digits) {
  return plain(digits) && luhn_body(digits);
}
bool iban(std::string_view value) {
  return plain(value) && iban_body(value);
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

}  // namespace morva::core::detect

#include "morva/core/fake/pattern.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

#include "morva/base/text.hpp"
#include "morva/core/detect/checksums.hpp"

namespace morva::core::fake {
namespace {

using detect::IdType;
using detect::luhn_digit;

bool ascii_digit(char32_t c) {
  return c >= U'0' && c <= U'9';
}
bool ascii_upper(char32_t c) {
  return c >= U'A' && c <= U'Z';
}
bool ascii_lower(char32_t c) {
  return c >= U'a' && c <= U'z';
}
bool ascii_alnum(char32_t c) {
  return ascii_digit(c) || ascii_upper(c) || ascii_lower(c);
}

// Identifiers count any Unicode letter or numeric character as alphanumeric.
bool alnum(char32_t c) {
  return base::is_alpha(c) || base::is_numeric(c);
}

std::string to_utf8(const std::u32string& cps) {
  return base::encode_utf8(cps);
}

// The IPv4 form the engine accepts: four decimal octets 0–255 of one to three
// ASCII digits, no leading zero in a multi-digit octet.
bool strict_ipv4(std::string_view text) {
  int octets = 0;
  std::size_t pos = 0;
  while (true) {
    std::size_t end = pos;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    const std::size_t len = end - pos;
    if (len == 0 || len > 3 || (len > 1 && text[pos] == '0')) return false;
    if (std::stoi(std::string(text.substr(pos, len))) > 255) return false;
    ++octets;
    if (end == text.size()) return octets == 4;
    if (text[end] != '.' || octets == 4) return false;
    pos = end + 1;
  }
}

bool ipv6(std::string_view text) {
  const std::size_t percent = text.find('%');
  if (percent != std::string_view::npos) {
    if (percent + 1 == text.size()) return false;
    text = text.substr(0, percent);
  }
  // The dotted tail follows the strict IPv4 rule.
  if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
    const std::string_view tail = text.substr(colon + 1);
    if (tail.find('.') != std::string_view::npos && !strict_ipv4(tail)) return false;
  }
  in6_addr addr{};
  return inet_pton(AF_INET6, std::string(text).c_str(), &addr) == 1;
}

std::string hex(std::int64_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[v % 16]);
    v /= 16;
  } while (v > 0);
  return out;
}

// RFC 5952: the first longest run of two or more zero groups becomes "::".
std::string canonical_ipv6(const std::array<std::int64_t, 8>& groups) {
  int best_start = -1;
  int best_len = 0;
  for (int i = 0; i < 8;) {
    if (groups[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i >= 2 && j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    if (!out.empty() && !out.ends_with(':')) out += ':';
    out += hex(groups[static_cast<std::size_t>(i)]);
  }
  return out;
}

struct Spec {
  std::function<bool(std::string_view)> check;
  std::vector<int> positions;
  int keep = 0;
  std::u32string alphabet;  // empty: digits at a digit, capital letters elsewhere
};

const Spec* spec_for(IdType type) {
  static const std::vector<std::pair<IdType, Spec>> specs = {
      // The ISO 13616 digits and, where the country has a published rule,
      // the national check inside the BBAN.
      {IdType::IBAN,
       {[](std::string_view v) { return detect::iban(v) && detect::iban_national(v); },
        {2, 3},
        2,
        U""}},
      {IdType::IT_PARTITA_IVA, {detect::it_partita_iva, {-1}, 0, U""}},
      {IdType::ES_DNI, {detect::es_dni, {-1}, 0, U""}},
      {IdType::ES_NIE, {detect::es_nie, {-1}, 0, U""}},
      {IdType::ES_CIF, {detect::es_cif, {-1}, 0, U"0123456789JABCDEFGHI"}},
      {IdType::PT_NIF, {detect::pt_nif, {-1}, 1, U""}},
      {IdType::FR_NIR, {detect::fr_nir, {-2, -1}, 1, U""}},
      {IdType::FR_SIREN, {detect::fr_siren, {-1}, 0, U""}},
      // The SIREN inside a SIRET carries its own Luhn digit (its ninth):
      // both are repaired, so that registry checkers accept the fake.
      {IdType::FR_SIRET, {detect::fr_siret, {8, -1}, 0, U""}},
      {IdType::FR_TVA, {detect::fr_tva, {2, 3, -1}, 0, U""}},
      {IdType::DE_UST_IDNR, {detect::de_ust_idnr, {-1}, 0, U""}},
      {IdType::PAYMENT_CARD, {detect::payment_card, {-1}, 2, U""}},
  };
  for (const auto& entry : specs)
    if (entry.first == type) return &entry.second;
  return nullptr;
}

int leading_letters(const std::u32string& compact) {
  int n = 0;
  while (n < static_cast<int>(compact.size()) &&
         base::is_alpha(compact[static_cast<std::size_t>(n)]))
    ++n;
  return n;
}

std::u32string alnums_of(const std::u32string& text) {
  std::u32string out;
  for (char32_t c : text)
    if (alnum(c)) out += c;
  return out;
}

// How many leading alphanumerics of the original the fake keeps: the country
// code of an IBAN (with the bank code of a Belgian one, which checkers look up
// in the register of Belgian banks); otherwise the leading letters and the
// type's own count, widened to the whole issuer prefix of a payment card
// (6011, 2221-2299, 644-649, ...) and to the "45" of a Portuguese
// non-resident's NIF, which their validators require.
int kept_alnums(IdType type, const std::u32string& compact, int spec_keep) {
  if (type == IdType::IBAN) {
    const bool belgian = compact.size() >= 2 && (compact[0] == U'B' || compact[0] == U'b') &&
                         (compact[1] == U'E' || compact[1] == U'e');
    return belgian ? 7 : 2;
  }
  const int letters = leading_letters(compact);
  int keep = spec_keep;
  if (type == IdType::PAYMENT_CARD || type == IdType::PT_NIF) {
    std::string digits;
    for (char32_t c : compact.substr(static_cast<std::size_t>(letters)))
      if (c < 128) digits += static_cast<char>(c);
    if (type == IdType::PAYMENT_CARD)
      keep = std::max(keep, detect::card_issuer_digits(digits));
    else if (digits.starts_with("45"))
      keep = 2;
  }
  return letters + keep;
}

// Rules that registry checkers apply beyond the check characters, so that a
// fake is accepted outside the engine too: ISO 13616 check digits run from 02
// to 98 (00, 01 and 99 satisfy MOD 97-10 arithmetically but are refused); a
// SIRET's SIREN passes Luhn on its own; a German VAT number does not start
// with 0; an Italian VAT number names a real provincial office (001–100,
// 120, 121, 888 or 999).
bool realistic(IdType type, std::string_view upper_alnums) {
  switch (type) {
    case IdType::IBAN: {
      if (upper_alnums.size() < 4 || !ascii_digit(static_cast<unsigned char>(upper_alnums[2])) ||
          !ascii_digit(static_cast<unsigned char>(upper_alnums[3])))
        return false;
      const int checks = (upper_alnums[2] - '0') * 10 + (upper_alnums[3] - '0');
      return checks >= 2 && checks <= 98;
    }
    case IdType::FR_SIRET:
      return upper_alnums.size() >= 9 && detect::fr_siren(upper_alnums.substr(0, 9));
    case IdType::DE_UST_IDNR:
      return upper_alnums.size() > 2 && upper_alnums[2] != '0';
    case IdType::IT_PARTITA_IVA: {
      if (upper_alnums.size() < 4) return false;
      int office = 0;
      for (char c : upper_alnums.substr(upper_alnums.size() - 4, 3)) {
        if (!ascii_digit(static_cast<unsigned char>(c))) return false;
        office = office * 10 + (c - '0');
      }
      return (office >= 1 && office <= 100) || office == 120 || office == 121 || office == 888 ||
             office == 999;
    }
    default:
      return true;
  }
}

// Moves the random characters of a candidate into the ranges `realistic`
// asks for, without drawing: the office code of an Italian VAT number to
// 001-100, the first digit of a German one off 0, a Corsican NIR department
// back to "2A" or "2B" (the letter's parity picks which), and an IBAN's
// national check characters computed where its country has a published rule.
// nullopt when no character satisfies that national rule.
std::optional<std::u32string> realistic_candidate(IdType type, std::u32string text) {
  std::vector<std::size_t> slots;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (ascii_digit(text[i])) slots.push_back(i);
  if (type == IdType::IT_PARTITA_IVA && slots.size() >= 4) {
    const std::size_t first = slots.size() - 4;
    int value = 0;
    for (std::size_t k = first; k < first + 3; ++k)
      value = value * 10 + static_cast<int>(text[slots[k]] - U'0');
    const int office = value % 100 + 1;
    text[slots[first]] = static_cast<char32_t>(U'0' + office / 100);
    text[slots[first + 1]] = static_cast<char32_t>(U'0' + office / 10 % 10);
    text[slots[first + 2]] = static_cast<char32_t>(U'0' + office % 10);
  }
  if (type == IdType::DE_UST_IDNR && !slots.empty() && text[slots.front()] == U'0')
    text[slots.front()] = U'1';
  if (type != IdType::FR_NIR && type != IdType::IBAN) return text;

  std::vector<std::size_t> alnums;
  std::string joined;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!alnum(text[i])) continue;
    if (text[i] >= 128) return text;  // the validators refuse it anyway
    alnums.push_back(i);
    joined += static_cast<char>(ascii_lower(text[i]) ? text[i] - U'a' + U'A' : text[i]);
  }
  if (type == IdType::FR_NIR) {
    if (alnums.size() == 15 && !ascii_digit(text[alnums[6]])) {
      const char32_t letter = text[alnums[6]];
      const bool lower = ascii_lower(letter);
      const char32_t base = lower ? U'a' : U'A';
      text[alnums[5]] = U'2';
      text[alnums[6]] = ascii_alnum(letter) ? base + (letter - base) % 2 : base;
    }
    return text;
  }
  if (joined.size() < 2 || !detect::has_iban_national_check(joined.substr(0, 2))) return text;
  const auto check = detect::iban_national_check(joined);
  if (!check) return std::nullopt;
  for (std::size_t k = 0; k < check->at.size(); ++k) {
    const std::size_t i = alnums[check->at[k]];
    const char32_t c = static_cast<unsigned char>(check->chars[k]);
    text[i] = ascii_lower(text[i]) && ascii_upper(c) ? c - U'A' + U'a' : c;
  }
  return text;
}

bool digits_only(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::int64_t value_of(std::string_view digits) {
  std::int64_t n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  return n;
}

std::string two_digit(int v) {
  return std::string{static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
}

// The check characters of `joined` (the candidate's alphanumerics, upper
// case) at the type's check positions, in the order of those positions,
// computed by the type's published rule. nullopt when the characters the rule
// reads are not of the kind it needs, which the validator refuses as well.
std::optional<std::string> direct_checks(IdType type, const std::string& joined) {
  static constexpr std::string_view kDniLetters = "TRWAGMYFPDXBNJZSQVHLCKE";
  const std::size_t n = joined.size();
  const std::string_view all(joined);
  switch (type) {
    case IdType::IBAN:
      if (n < 5) return std::nullopt;
      return two_digit(98 - detect::mod97_10(joined.substr(4) + joined.substr(0, 2) + "00"));
    case IdType::IT_PARTITA_IVA:
    case IdType::FR_SIREN:
    case IdType::PAYMENT_CARD: {
      const std::string_view body =
          type == IdType::IT_PARTITA_IVA && n == 13 && all.starts_with("IT") ? all.substr(2, n - 3)
                                                                             : all.substr(0, n - 1);
      if (n < 2 || !digits_only(body)) return std::nullopt;
      return luhn_digit(body);
    }
    case IdType::ES_DNI:
      if (n != 9 || !digits_only(all.substr(0, 8))) return std::nullopt;
      return std::string(1, kDniLetters[value_of(all.substr(0, 8)) % 23]);
    case IdType::ES_NIE: {
      const auto lead = std::string_view("XYZ").find(all.substr(0, 1));
      if (n != 9 || lead == std::string_view::npos || !digits_only(all.substr(1, 7)))
        return std::nullopt;
      return std::string(
          1,
          kDniLetters[(static_cast<std::int64_t>(lead) * 10'000'000 + value_of(all.substr(1, 7))) %
                      23]);
    }
    case IdType::ES_CIF: {
      if (n != 9 || !digits_only(all.substr(1, 7))) return std::nullopt;
      int sum = 0;
      for (std::size_t i = 1; i <= 7; ++i) {
        const int d = joined[i] - '0';
        sum += i % 2 == 0 ? d : (2 * d) / 10 + (2 * d) % 10;
      }
      const int control = (10 - sum % 10) % 10;
      // Digits come first where either form is accepted.
      if (std::string_view("PQRSNW").find(joined[0]) != std::string_view::npos)
        return std::string(1, "JABCDEFGHI"[control]);
      return std::string(1, static_cast<char>('0' + control));
    }
    case IdType::PT_NIF: {
      const std::string_view d = n == 11 && all.starts_with("PT") ? all.substr(2) : all;
      if (d.size() != 9 || !digits_only(d.substr(0, 8))) return std::nullopt;
      int total = 0;
      for (int i = 0; i < 8; ++i) total += (d[static_cast<std::size_t>(i)] - '0') * (9 - i);
      const int r = total % 11;
      return std::string(1, static_cast<char>('0' + (r < 2 ? 0 : 11 - r)));
    }
    case IdType::FR_NIR: {
      if (n != 15) return std::nullopt;
      std::string body = joined.substr(0, 13);
      if (body.compare(5, 2, "2A") == 0) body.replace(5, 2, "19");
      if (body.compare(5, 2, "2B") == 0) body.replace(5, 2, "18");
      if (!digits_only(body)) return std::nullopt;
      return two_digit(static_cast<int>(97 - value_of(body) % 97));
    }
    case IdType::FR_SIRET: {
      if (n != 14 || !digits_only(all.substr(0, 13))) return std::nullopt;
      const std::string siren_digit = luhn_digit(all.substr(0, 8));
      const std::string body = joined.substr(0, 8) + siren_digit + joined.substr(9, 4);
      if (!body.starts_with("356000000")) return siren_digit + luhn_digit(body);
      // La Poste's establishments: the digit sum is a multiple of 5 (the
      // smallest such digit), no Luhn.
      int sum = 0;
      for (char c : body) sum += c - '0';
      return siren_digit + std::string(1, static_cast<char>('0' + (5 - sum % 5) % 5));
    }
    case IdType::FR_TVA: {
      if (n != 13 || !digits_only(all.substr(4, 8))) return std::nullopt;
      const std::string siren_digit = luhn_digit(all.substr(4, 8));
      const std::int64_t siren = value_of(all.substr(4, 8)) * 10 + (siren_digit[0] - '0');
      return two_digit(static_cast<int>((12 + 3 * (siren % 97)) % 97)) + siren_digit;
    }
    case IdType::DE_UST_IDNR:
      if (n != 11 || !digits_only(all.substr(2, 8))) return std::nullopt;
      return std::string(1, static_cast<char>('0' + detect::iso7064_mod11_10(all.substr(2, 8))));
    default:
      return std::nullopt;
  }
}

// The candidate with its check characters repaired, or nullopt when no
// characters make it valid. The characters are computed by the type's rule,
// never searched: where a rule accepts several (the digit or the letter of a
// Spanish CIF, the digit of a La Poste SIRET) it gives the first in the order
// of the type's alphabet, and where the computed characters fail the
// validator, no other choice at the check positions passes either, since each
// validator fixes them uniquely from the rest of the text.
std::optional<std::string> fix_checks(const std::string& candidate, IdType type, const Spec& spec) {
  const std::optional<std::u32string> repaired =
      realistic_candidate(type, base::decode_utf8(candidate));
  if (!repaired) return std::nullopt;
  const std::u32string& text = *repaired;
  std::vector<std::size_t> slots;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (alnum(text[i])) slots.push_back(i);
  std::vector<std::size_t> at;
  for (int p : spec.positions) {
    const long index = p < 0 ? static_cast<long>(slots.size()) + p : p;
    if (index < 0 || index >= static_cast<long>(slots.size())) return std::nullopt;
    at.push_back(slots[static_cast<std::size_t>(index)]);
  }
  std::vector<std::u32string> alphabets;
  for (std::size_t i : at) {
    if (!spec.alphabet.empty()) {
      alphabets.push_back(spec.alphabet);
    } else {
      alphabets.emplace_back(ascii_digit(text[i]) ? U"0123456789" : U"ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    }
  }
  // The validators see the alphanumerics only, upper-cased, and refuse any
  // text outside ASCII: such a candidate cannot be repaired.
  std::string joined;
  std::vector<std::size_t> joined_at;
  for (std::size_t i : slots) {
    if (text[i] >= 128) return std::nullopt;
    joined += static_cast<char>(ascii_lower(text[i]) ? text[i] - U'a' + U'A' : text[i]);
  }
  for (int p : spec.positions)
    joined_at.push_back(static_cast<std::size_t>(p < 0 ? static_cast<long>(slots.size()) + p : p));

  const auto direct = direct_checks(type, joined);
  if (!direct || direct->size() != at.size()) return std::nullopt;
  std::u32string out = text;
  for (std::size_t k = 0; k < at.size(); ++k) {
    const char32_t c = static_cast<unsigned char>((*direct)[k]);
    if (alphabets[k].find(c) == std::u32string::npos) return std::nullopt;
    joined[joined_at[k]] = static_cast<char>(c);
    // A lower-case letter in the candidate gives a lower-case check letter.
    const char32_t was = text[at[k]];
    out[at[k]] = ascii_upper(was) || ascii_digit(was) || !ascii_upper(c) ? c : c - U'A' + U'a';
  }
  if (!spec.check(joined) || !realistic(type, joined)) return std::nullopt;
  return to_utf8(out);
}

std::string two_digits(std::int64_t v) {
  return (v < 10 ? "0" : "") + std::to_string(v);
}

std::string three_digits(std::int64_t v) {
  std::string s = std::to_string(v);
  while (s.size() < 3) s.insert(s.begin(), '0');
  return s;
}

bool upper_cased(std::string_view text) {
  bool cased = false;
  for (char32_t c : base::decode_utf8(text)) {
    if (base::lower(to_utf8(std::u32string(1, c))) != base::upper(to_utf8(std::u32string(1, c)))) {
      cased = true;
      if (base::upper(to_utf8(std::u32string(1, c))) != to_utf8(std::u32string(1, c))) return false;
    }
  }
  return cased;
}

std::string codice_fiscale(std::string_view original, Drbg& rng) {
  const std::string trimmed(base::strip(original));
  // The day is read among the alphanumerics only, so that a code written in
  // groups ("RSS MRA 85T10 A562S") keeps its sex.
  const std::u32string upper = alnums_of(base::decode_utf8(base::upper(trimmed)));
  std::string day_field;
  for (std::size_t i = 9; i < 11 && i < upper.size(); ++i) {
    static constexpr std::u32string_view kOmocodia = U"LMNPQRSTUV";
    const auto omocodia = kOmocodia.find(upper[i]);
    if (omocodia != std::u32string_view::npos) {
      day_field += static_cast<char>('0' + omocodia);
    } else {
      base::append_utf8(day_field, upper[i]);
    }
  }
  bool female = !day_field.empty();
  for (char c : day_field) female = female && c >= '0' && c <= '9';
  female = female && std::stoi(day_field) > 40;

  for (int attempt = 0; attempt < MAX_TRIES; ++attempt) {
    std::string body;
    for (int i = 0; i < 6; ++i) body += rng.letter(true);
    body += two_digits(rng.below(100));
    body += rng.choice(std::string_view("ABCDEHLMPRST"));
    body += two_digits(rng.between(1, 28) + (female ? 40 : 0));
    body += rng.choice(std::string_view("ABCDEFGHILM"));
    body += three_digits(rng.between(1, 999));
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      const std::string code = body + letter;
      if (detect::it_codice_fiscale(code)) return upper_cased(trimmed) ? code : base::lower(code);
    }
  }
  return code_like(original, rng, 0);
}

// Each alphanumeric of the original takes the next character of `compact`.
std::string reshape(std::string_view original, std::string_view compact) {
  std::string out;
  std::size_t next = 0;
  for (char32_t c : base::decode_utf8(original)) {
    if (alnum(c) && next < compact.size()) {
      out += compact[next++];
    } else {
      base::append_utf8(out, c);
    }
  }
  return out;
}

std::string steuer_id(std::string_view original, Drbg& rng) {
  std::vector<char> digits_list(DIGITS.begin(), DIGITS.end());
  for (int attempt = 0; attempt < MAX_TRIES; ++attempt) {
    const std::vector<char> pool = rng.shuffled(digits_list);
    std::vector<char> ten(pool.begin() + 1, pool.end());
    ten.push_back(pool[1]);
    const std::vector<char> order = rng.shuffled(ten);
    if (order.front() == '0') continue;
    std::string eleven(order.begin(), order.end());
    eleven += static_cast<char>('0' + detect::iso7064_mod11_10(eleven));
    if (!detect::de_steuer_id(eleven)) continue;
    return reshape(original, eleven);
  }
  return code_like(original, rng, 0);
}

}  // namespace

std::string code_like(std::string_view text, Drbg& rng, int keep) {
  std::string out;
  int seen = 0;
  bool leading_zeros = true;
  for (char32_t c : base::decode_utf8(text)) {
    if (!ascii_alnum(c)) {
      base::append_utf8(out, c);
      continue;
    }
    ++seen;
    if (seen <= keep) {
      leading_zeros = leading_zeros && c == U'0';
      base::append_utf8(out, c);
    } else if (ascii_digit(c)) {
      if (leading_zeros && c == U'0') {
        out += '0';
      } else {
        out += rng.digit(leading_zeros);
        leading_zeros = false;
      }
    } else {
      leading_zeros = false;
      out += rng.letter(ascii_upper(c));
    }
  }
  return out;
}

std::int64_t number_like(std::int64_t value, Drbg& rng) {
  const std::uint64_t magnitude =
      value < 0 ? static_cast<std::uint64_t>(-(value + 1)) + 1U : static_cast<std::uint64_t>(value);
  const std::string faked = code_like(std::to_string(magnitude), rng, 0);
  const std::uint64_t result = std::stoull(faked);
  // Nineteen-digit fakes can pass the int64 range; keep the same digit count
  // by clamping to the largest representable value.
  const std::uint64_t limit = static_cast<std::uint64_t>(INT64_MAX);
  const std::uint64_t bounded = result > limit ? limit : result;
  return value < 0 ? -static_cast<std::int64_t>(bounded) : static_cast<std::int64_t>(bounded);
}

std::string phone_like(std::string_view original, Drbg& rng) {
  const std::string_view trimmed = base::strip(original);
  const int keep = trimmed.starts_with('+') ? 3 : trimmed.starts_with("00") ? 5 : 1;
  std::string out;
  int seen = 0;
  for (char32_t c : base::decode_utf8(original)) {
    if (!base::is_digit(c)) {
      base::append_utf8(out, c);
      continue;
    }
    if (++seen <= keep) {
      base::append_utf8(out, c);
    } else {
      out += rng.digit(false);
    }
  }
  return out;
}

std::string ip_like(std::string_view original, Drbg& rng) {
  const std::string_view trimmed = base::strip(original);
  if (strict_ipv4(trimmed)) {
    const auto a = rng.below(256);
    const auto b = rng.below(256);
    const auto c = rng.between(1, 254);
    return "10." + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
  }
  if (ipv6(trimmed)) {
    std::array<std::int64_t, 8> groups{0x2001, 0xdb8};
    for (std::size_t i = 2; i < 8; ++i) groups[i] = rng.below(65536);
    return canonical_ipv6(groups);
  }
  return code_like(original, rng, 0);
}

std::string identifier_like(std::string_view original, std::optional<detect::IdType> id_type,
                            Drbg& rng) {
  if (id_type == IdType::IT_CODICE_FISCALE) return codice_fiscale(original, rng);
  if (id_type == IdType::DE_STEUER_ID) return steuer_id(original, rng);
  if (id_type == IdType::PHONE) return phone_like(original, rng);
  if (id_type == IdType::IP_ADDRESS) return ip_like(original, rng);
  const Spec* spec = id_type ? spec_for(*id_type) : nullptr;
  if (spec == nullptr) return code_like(original, rng, 0);
  const std::u32string compact = alnums_of(base::decode_utf8(original));
  const int keep = kept_alnums(*id_type, compact, spec->keep);
  for (int attempt = 0; attempt < MAX_TRIES; ++attempt) {
    const std::string candidate = code_like(original, rng, keep);
    if (auto fixed = fix_checks(candidate, *id_type, *spec)) return *fixed;
  }
  // A valid original never gets here (only a national IBAN remainder that
  // fits no digit rejects a candidate, one time in eleven); the last
  // candidate is still repaired where it can be, and stays unchecked only for
  // a text that is no identifier of the type in the first place.
  const std::string last = code_like(original, rng, keep);
  if (auto fixed = fix_checks(last, *id_type, *spec)) return *fixed;
  return last;
}

}  // namespace morva::core::fake

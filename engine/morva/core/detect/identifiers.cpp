/*
 * Finds which identifier types a single text could be and orders them by confidence.
 * detect_identifiers strips the text and runs a fixed sequence: an "@" leads to the e-mail test
 * alone, an IP address ends the search, then the detector table runs on a compact upper-case form,
 * and phone and Italian postcode are tried only while nothing has matched. Each table row pairs a
 * cheap shape test with a validator that runs only after the shape fits. The patterns are shared
 * and built once, and best_identifier takes the front of the sorted result.
 */
#include "morva/core/detect/identifiers.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <ostream>
#include <stdexcept>
#include <string>

#include "morva/base/regex.hpp"
#include "morva/base/text.hpp"
#include "morva/core/detect/checksums.hpp"
#include "morva/core/enum_text.hpp"

namespace morva::core::detect {

namespace {

constexpr auto kConfidenceTexts = base::enum_texts<Confidence::LOW>({"high", "medium", "low"});
// The texts follow the order of the IdType enumerators. The assertion below checks their number,
// not their order.
constexpr auto kIdTypeTexts = base::enum_texts<IdType::DE_UST_IDNR>({
    "email",
    "phone",
    "iban",
    "payment_card",
    "ip_address",
    "it_codice_fiscale",
    "it_partita_iva",
    "it_cap",
    "es_dni",
    "es_nie",
    "es_cif",
    "pt_nif",
    "fr_nir",
    "fr_siren",
    "fr_siret",
    "fr_tva",
    "de_steuer_id",
    "de_ust_idnr",
});
static_assert(kIdTypeTexts.size() == kIdTypeCount);

// The patterns, compiled on first use and then shared read-only.
struct Patterns {
  base::Regex email{R"(^[A-Za-z0-9._%+'-]+@[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,}$)"};
  // The length of 7 to 20 counts separators as well as digits; is_phone counts the digits on their
  // own.
  base::Regex phone{R"(^(\+|00)?[\d\s().\-/]{7,20}$)"};
  // The digit places also accept the letters LMNPQRSTUV, which replace digits in codes that would
  // otherwise coincide. Only capitals match, so this pattern needs the compact form.
  base::Regex cf{
      "^[A-Z]{6}[0-9LMNPQRSTUV]{2}[ABCDEHLMPRST][0-9LMNPQRSTUV]{2}[A-Z][0-9LMNPQRSTUV]{3}[A-Z]$"};
  base::Regex digits{R"(^\d+$)"};
  base::Regex spaced_digits{R"(^(?:[A-Za-z]{2})?[\d ]+$)"};
  // Keeps dates out of the phone test: "01/02/2023" has eight digits, starts with 0 and holds
  // separators, so it would pass there.
  base::Regex date_like{R"(^\d{1,4}[/.\-]\d{1,2}[/.\-]\d{1,4}$)"};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

bool ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool ascii_upper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool ascii_hex(char c) {
  return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool all_ascii_digits(std::string_view s) {
  // all_of is true for an empty range, so emptiness is ruled out first.
  return !s.empty() && std::all_of(s.begin(), s.end(), ascii_digit);
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A separator of `compact`: white space, ".", "-" or "/".
bool is_separator(char32_t cp) {
  return cp == '.' || cp == '-' || cp == '/' || base::is_space(cp);
}

// `text` without its separators (and, for the phone form, without parentheses).
std::string without_separators(std::string_view text, bool drop_parentheses) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // Stepping by code point drops or keeps a multi-byte character whole.
    const auto step = base::decode_utf8_at(text, i);
    const bool drop =
        is_separator(step.cp) || (drop_parentheses && (step.cp == '(' || step.cp == ')'));
    if (!drop) out.append(text.substr(i, step.length));
    i += step.length;
  }
  return out;
}

// The shape tests know only A-Z, so "de 123456789" must become "DE123456789" before they run.
std::string compact_of(std::string_view raw) {
  std::string s = without_separators(raw, false);
  if (is_ascii(s)) {
    for (char& c : s)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
  }
  return base::upper(s);
}

// Strict dotted quad: four octets of 1-3 digits, 0-255, no leading zero.
bool is_ipv4(std::string_view s) {
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    // The loop below takes at most four digits, so the value cannot overflow, and a fourth digit
    // makes the length test fail.
    int value = 0;
    while (i < s.size() && ascii_digit(s[i]) && i - start < 4) value = value * 10 + (s[i++] - '0');
    const std::size_t len = i - start;
    if (len == 0 || len > 3 || value > 255 || (len > 1 && s[start] == '0')) return false;
    ++parts;
    if (i == s.size()) break;
    // A dot after the fourth part is refused here; after an earlier part, a final dot leads to an
    // empty part, which the length test refuses.
    if (s[i] != '.' || parts == 4) return false;
    ++i;
  }
  return parts == 4;
}

// The RFC 4291 text forms; an embedded IPv4 tail must be a strict dotted quad.
bool is_ipv6(std::string_view s) {
  // inet_pton needs a null-terminated string, which a view does not promise.
  const std::string text(s);
  in6_addr addr;
  if (inet_pton(AF_INET6, text.c_str(), &addr) != 1) return false;
  // The platform parser already refuses leading zeros in an IPv4 tail, but
  // the tail's rules are ours to guarantee: check it again.
  const auto colon = s.rfind(':');
  const std::string_view tail = s.substr(colon + 1);
  if (tail.find('.') != std::string_view::npos) return is_ipv4(tail);
  return true;
}

bool is_ip(std::string_view raw) {
  if (raw.find('.') == std::string_view::npos && raw.find(':') == std::string_view::npos)
    return false;
  // The shortest form is "::"; the longest is six groups of four hex digits, each with its colon,
  // plus a 15-character IPv4 tail: 24 + 6 + 15 = 45.
  if (raw.size() < 2 || raw.size() > 45) return false;
  for (char c : raw)
    if (!ascii_hex(c) && c != '.' && c != ':') return false;
  if (is_ipv6(raw)) return true;
  return is_ipv4(raw) && std::count(raw.begin(), raw.end(), '.') == 3;
}

bool starts_with_plus_or_00(std::string_view s) {
  return s.starts_with("+") || s.starts_with("00");
}

bool is_phone(std::string_view raw) {
  const Patterns& p = patterns();
  if (!p.phone.matches_fully(raw) || p.date_like.matches_fully(raw)) return false;
  std::size_t digit_count = 0;
  for (std::size_t i = 0; i < raw.size();) {
    const auto step = base::decode_utf8_at(raw, i);
    if (base::is_decimal(step.cp)) ++digit_count;
    i += step.length;
  }
  // Separators have helped to fill the pattern's length, so the digits need limits of their own.
  if (digit_count < 8 || digit_count > 15) return false;
  const std::string form = without_separators(raw, true);
  if (starts_with_plus_or_00(form)) return true;
  // Without an international prefix, only numbers that start with 3 or 0 go on.
  if (!form.starts_with("3") && !form.starts_with("0")) return false;
  // A separator is taken as a sign of a phone number; a bare run must have 9 to 11 digits instead.
  // "30 000 000" passes, "30000000" does not.
  if (raw.find_first_of(" .-/()") != std::string_view::npos) return true;
  const std::size_t length = base::cp_length(form);
  return length >= 9 && length <= 11;
}

// ---- the detector table ----------------------------------------------------

struct Detector {
  IdType type;
  bool (*shape)(std::string_view compact);
  bool (*check)(std::string_view compact);
  // A generic row runs only on text that fits spaced_digits, and a match made of digits alone is
  // lowered to MEDIUM.
  bool generic;
};

template <std::size_t N>
bool digits_n(std::string_view c) {
  return c.size() == N && all_ascii_digits(c);
}

bool iban_shape(std::string_view c) {
  // The size test must come first, because the indexing after it relies on it; the other shapes
  // follow the same order.
  return c.size() >= 15 && c.size() <= 34 && ascii_upper(c[0]) && ascii_upper(c[1]) &&
         ascii_digit(c[2]) && ascii_digit(c[3]);
}
bool cf_shape(std::string_view c) {
  return patterns().cf.matches_fully(c);
}
bool partita_iva_shape(std::string_view c) {
  return digits_n<11>(c) || (c.size() == 13 && c.starts_with("IT") && digits_n<11>(c.substr(2)));
}
bool dni_shape(std::string_view c) {
  return c.size() == 9 && all_ascii_digits(c.substr(0, 8)) && ascii_upper(c[8]);
}
bool nie_shape(std::string_view c) {
  return c.size() == 9 && (c[0] == 'X' || c[0] == 'Y' || c[0] == 'Z') &&
         all_ascii_digits(c.substr(1, 7));
}
bool cif_shape(std::string_view c) {
  // The last character is left open here, as in nie_shape, and goes to the validator.
  return c.size() == 9 && ascii_upper(c[0]) && all_ascii_digits(c.substr(1, 7));
}
bool pt_nif_shape(std::string_view c) {
  return digits_n<9>(c) || (c.size() == 11 && c.starts_with("PT") && digits_n<9>(c.substr(2)));
}
bool nir_shape(std::string_view c) {
  // Only the length and the first digit are tested, so letters further on still reach fr_nir.
  return c.size() == 15 && (c[0] == '1' || c[0] == '2');
}
bool fr_tva_shape(std::string_view c) {
  return c.size() == 13 && c.starts_with("FR");
}
bool ust_shape(std::string_view c) {
  return c.size() == 11 && c.starts_with("DE");
}
bool card_shape(std::string_view c) {
  return c.size() >= 13 && c.size() <= 19 && all_ascii_digits(c);
}

// The row order breaks ties between equal confidences: eleven bare digits that pass both checks
// list IT_PARTITA_IVA before DE_STEUER_ID. EMAIL, PHONE, IP_ADDRESS and IT_CAP have no row, as
// detect_identifiers tests them itself.
constexpr std::array<Detector, 14> kDetectors = {{
    {IdType::IBAN, iban_shape, iban, false},
    {IdType::IT_CODICE_FISCALE, cf_shape, it_codice_fiscale, false},
    {IdType::IT_PARTITA_IVA, partita_iva_shape, it_partita_iva, true},
    {IdType::ES_DNI, dni_shape, es_dni, false},
    {IdType::ES_NIE, nie_shape, es_nie, false},
    {IdType::ES_CIF, cif_shape, es_cif, false},
    {IdType::PT_NIF, pt_nif_shape, pt_nif, true},
    {IdType::FR_NIR, nir_shape, fr_nir, false},
    {IdType::FR_SIREN, digits_n<9>, fr_siren, true},
    {IdType::FR_SIRET, digits_n<14>, fr_siret, true},
    {IdType::FR_TVA, fr_tva_shape, fr_tva, false},
    {IdType::DE_STEUER_ID, digits_n<11>, de_steuer_id, true},
    {IdType::DE_UST_IDNR, ust_shape, de_ust_idnr, false},
    {IdType::PAYMENT_CARD, card_shape, payment_card, false},
}};

}  // namespace

std::string_view to_string(Confidence confidence) {
  return kConfidenceTexts.text(confidence);
}

Confidence confidence_from_string(std::string_view text) {
  return parse_enum_text(kConfidenceTexts, text);
}

std::ostream& operator<<(std::ostream& os, Confidence confidence) {
  return os << to_string(confidence);
}

int rank(Confidence confidence) {
  switch (confidence) {
    case Confidence::HIGH:
      return 3;
    case Confidence::MEDIUM:
      return 2;
    case Confidence::LOW:
      return 1;
  }
  // Reached only by a value that is no enumerator; it ranks below LOW.
  return 0;
}

std::string_view to_string(IdType type) {
  return kIdTypeTexts.text(type);
}

IdType id_type_from_string(std::string_view text) {
  return parse_enum_text(kIdTypeTexts, text);
}

std::ostream& operator<<(std::ostream& os, IdType type) {
  return os << to_string(type);
}

std::ostream& operator<<(std::ostream& os, const IdMatch& match) {
  return os << "IdMatch(type=" << match.type << ", confidence=" << match.confidence << ")";
}

std::vector<IdMatch> detect_identifiers(std::string_view text) {
  std::vector<IdMatch> out;
  const std::string_view raw = base::strip(text);
  // The limit of 64 counts code points, not bytes, and applies to the stripped text.
  if (raw.empty() || base::cp_length(raw) > 64) return out;

  const Patterns& p = patterns();
  if (raw.find('@') != std::string_view::npos) {
    if (p.email.matches_fully(raw)) out.push_back({IdType::EMAIL, Confidence::HIGH});
    // An "@" ends the search even when the address does not fit, so no other type is tried.
    return out;
  }

  const std::string compact = compact_of(raw);
  if (is_ip(raw)) {
    out.push_back({IdType::IP_ADDRESS, Confidence::MEDIUM});
    return out;
  }

  const bool spaced_digits = p.spaced_digits.matches_fully(raw);
  if (is_ascii(compact)) {
    const bool only_digits = all_ascii_digits(compact);
    for (const Detector& d : kDetectors) {
      if (d.generic && !spaced_digits) continue;
      if (!d.shape(compact) || !d.check(compact)) continue;
      // A country prefix lifts a generic match: eleven digits that pass the check give MEDIUM, the
      // same digits after "IT" give HIGH.
      out.push_back({d.type, d.generic && only_digits ? Confidence::MEDIUM : Confidence::HIGH});
    }
  }

  if (out.empty() && is_phone(raw)) {
    out.push_back(
        {IdType::PHONE, starts_with_plus_or_00(raw) ? Confidence::MEDIUM : Confidence::LOW});
  }

  // The leading zero is required: "00184" gives a LOW match, while "20121" looks like any other
  // number and gives none.
  if (out.empty() && base::cp_length(compact) == 5 && p.digits.matches_fully(compact) &&
      raw.starts_with("0")) {
    out.push_back({IdType::IT_CAP, Confidence::LOW});
  }

  // The sort must be stable, or equal confidences would lose the table order that best_identifier
  // depends on.
  std::stable_sort(out.begin(), out.end(), [](const IdMatch& a, const IdMatch& b) {
    return rank(a.confidence) > rank(b.confidence);
  });
  return out;
}

std::optional<IdMatch> best_identifier(std::string_view text) {
  auto matches = detect_identifiers(text);
  if (matches.empty()) return std::nullopt;
  return matches.front();
}

ValueKind kind_of(IdType type) {
  switch (type) {
    case IdType::EMAIL:
      return ValueKind::EMAIL;
    case IdType::PHONE:
      return ValueKind::PHONE;
    case IdType::IBAN:
      return ValueKind::IBAN;
    default:
      return ValueKind::CODE;
  }
}

}  // namespace morva::core::detect

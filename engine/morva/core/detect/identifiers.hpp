// Identifier detection: which identifier types one text value could be, each
// with a confidence, best first. It looks at the single value only; what a
// header or the rest of a column adds is column profiling's business.
//
// Most types come from a table of shape tests plus check-digit validators
// (a passing check is high confidence, or medium for bare digit runs that many
// ordinary numbers share); e-mail addresses, IP addresses, phone numbers and
// Italian postcodes have rules of their own.
//
// Pure functions over tables and patterns built once: safe on any thread.
// Detection never fails on any text.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string_view>
#include <vector>

#include "morva/core/values.hpp"

namespace morva::core::detect {

// How sure a detection is. The text form is the wire form.
enum class Confidence { HIGH, MEDIUM, LOW };

std::string_view to_string(Confidence confidence);
// A text that is no member's value is an INTERNAL MorvaError (reason
// "bad_enum_text").
Confidence confidence_from_string(std::string_view text);
std::ostream& operator<<(std::ostream& os, Confidence confidence);
// 3 for high, 2 for medium, 1 for low.
int rank(Confidence confidence);

enum class IdType {
  EMAIL,
  PHONE,
  IBAN,
  PAYMENT_CARD,
  IP_ADDRESS,
  IT_CODICE_FISCALE,
  IT_PARTITA_IVA,
  IT_CAP,
  ES_DNI,
  ES_NIE,
  ES_CIF,
  PT_NIF,
  FR_NIR,
  FR_SIREN,
  FR_SIRET,
  FR_TVA,
  DE_STEUER_ID,
  DE_UST_IDNR,
};

inline constexpr std::size_t kIdTypeCount = 18;

// "email", "phone", ..., "de_ust_idnr".
std::string_view to_string(IdType type);
// A text that is no member's value is an INTERNAL MorvaError (reason
// "bad_enum_text").
IdType id_type_from_string(std::string_view text);
std::ostream& operator<<(std::ostream& os, IdType type);

// One detection. Holds no user data.
struct IdMatch {
  IdType type;
  Confidence confidence;
  friend bool operator==(const IdMatch&, const IdMatch&) = default;
};

std::ostream& operator<<(std::ostream& os, const IdMatch& match);

// Every identifier type the text could be, best first (stable by confidence:
// equal confidences keep the detector table's order). Empty when none.
std::vector<IdMatch> detect_identifiers(std::string_view text);

// The first of detect_identifiers, or nullopt.
std::optional<IdMatch> best_identifier(std::string_view text);

// EMAIL, PHONE and IBAN have kinds of their own; every other type is a CODE.
ValueKind kind_of(IdType type);

}  // namespace morva::core::detect

template <>
struct std::hash<morva::core::detect::IdMatch> {
  std::size_t operator()(const morva::core::detect::IdMatch& m) const noexcept {
    return static_cast<std::size_t>(m.type) * 4 + static_cast<std::size_t>(m.confidence);
  }
};

// Shape-keeping fakes of codes and identifiers: the fake has the original's
// length, separators, letter and digit layout and letter case, so nothing of
// the original survives beyond the characters deliberately kept.
//
// Identifiers of a known type get valid check characters: the same validator
// that recognised the original accepts the fake. Every draw happens in a fixed
// order and the check characters are computed without drawing, so one
// original and attempt always give one fake. Nothing here raises for any
// input text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "morva/core/detect/identifiers.hpp"
#include "morva/core/fake/drbg.hpp"

namespace morva::core::fake {

inline constexpr int MAX_TRIES = 24;

// Random ASCII letters and digits in the shape of `text`; other characters
// copied; the first `keep` ASCII alphanumerics and leading zeros unchanged.
std::string code_like(std::string_view text, Drbg& rng, int keep = 0);

// An integer with the same number of digits and the same sign.
std::int64_t number_like(std::int64_t value, Drbg& rng);

// The same layout, keeping the international prefix and first national digit.
std::string phone_like(std::string_view original, Drbg& rng);

// An address in 10.0.0.0/8 for IPv4, in 2001:db8::/32 for IPv6; anything else
// gets code_like.
std::string ip_like(std::string_view original, Drbg& rng);

// The fake of an identifier that detection recognised as `id_type` (or of a
// code with no type): valid check characters where the type has them.
std::string identifier_like(std::string_view original, std::optional<detect::IdType> id_type,
                            Drbg& rng);

}  // namespace morva::core::fake

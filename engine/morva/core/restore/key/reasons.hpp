// The reasons (the "reason" param) of the errors of the Key and its mapping:
// every E_KEY_* reason lives here once, for the Key file, the replay and the
// matching of originals alike.
#pragma once

#include "morva/core/errors.hpp"

namespace morva::core::restore::reason {

// KEY_INVALID: the bytes are no usable Key.
inline constexpr const char* VERSION = "version";
inline constexpr const char* LENGTH = "length";
inline constexpr const char* PUBLIC = "public";
inline constexpr const char* SEALED = "sealed";
inline constexpr const char* FAMILY = "family";
inline constexpr const char* PLAN = "plan";
// KEY_WRONG_ORIGINAL: the files given do not open the Key.
inline constexpr const char* COUNT = "count";
inline constexpr const char* ZONES = "zones";
inline constexpr const char* AMBIGUOUS = "ambiguous";
// Sealing refused: the Key would be larger than any reader accepts.
inline constexpr const char* KEY_TOO_LARGE = "key_too_large";
// INTERNAL: the cryptographic library failed, or a content cannot be sealed.
inline constexpr const char* CRYPTO_FAILED = "crypto_failed";
inline constexpr const char* BAD_SECRET = "bad_secret";
inline constexpr const char* PLAN_NOT_OBJECT = "plan_not_object";
inline constexpr const char* UNENCODABLE = "unencodable";

}  // namespace morva::core::restore::reason

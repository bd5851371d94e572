// The reasons (the "reason" param) of the engine errors this package raises
// through raise_error (errors.hpp).
#pragma once

#include "morva/core/errors.hpp"

namespace morva::core::formats::office {
namespace reason {

// A compound file that cannot be read (or written) as one.
inline constexpr const char* BAD_CFB = "bad_cfb";
// Encrypted content that does not decrypt to what it declares.
inline constexpr const char* DECRYPTION_FAILED = "decryption_failed";
// Faults of the calling code or of the crypto library (INTERNAL).
inline constexpr const char* OPENSSL = "openssl";
inline constexpr const char* AES_KEY_SIZE = "aes_key_size";
inline constexpr const char* AES_BLOCK = "aes_block";
inline constexpr const char* RC4_KEY = "rc4_key";

}  // namespace reason

}  // namespace morva::core::formats::office

// Password-protected workbook packages ([MS-OFFCRYPTO] ECMA-376 encryption):
// the .xlsx/.xlsm is stored, encrypted, as the stream "EncryptedPackage" of a
// compound file, described by the stream "EncryptionInfo". Agile encryption
// (version 4.4: AES with SHA-1/SHA-256/SHA-384/SHA-512 key derivation and the
// HMAC data-integrity check) and standard encryption (versions 2.2, 3.2, 4.2:
// AES-128/192/256 ECB, SHA-1) are read; the extensible form and non-AES ciphers
// are refused as "decryption_failed". Stage: opening a source.
//
// The decrypted package lives only in memory (a SecureBuffer, cleansed when
// released), as do the password-derived keys. Errors never carry the password,
// keys or content.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "morva/base/secure.hpp"
#include "morva/core/formats/office/cfb.hpp"

namespace morva::core::formats::office {

// Work factors and sizes a file may declare; anything above is refused as
// "decryption_failed" before any work is done.
inline constexpr std::uint32_t MAX_SPIN_COUNT = 10'000'000;
inline constexpr std::uint64_t MAX_PACKAGE_SIZE = std::uint64_t{4} << 30;  // 4 GiB

// Decrypts the package held by `file` ("EncryptionInfo" + "EncryptedPackage")
// and returns the ZIP bytes. Throws MorvaError:
//   BAD_PASSWORD                          the password does not fit the verifier;
//   FILE_CORRUPT {"reason","decryption_failed"}  any other failure: unknown or
//       unsupported encryption, malformed headers, sizes that do not fit, a
//       failed integrity check.
// An empty password is an ordinary (most likely wrong) password.
base::SecureBuffer decrypt_package(const CompoundFile& file, std::string_view password);

// The same, over the two streams' bytes directly.
base::SecureBuffer decrypt_package(std::span<const std::uint8_t> encryption_info,
                                   std::span<const std::uint8_t> encrypted_package,
                                   std::string_view password);

// Which form "EncryptionInfo" declares, for tests and diagnostics. Throws
// FILE_CORRUPT "decryption_failed" when the header is malformed or the form is
// not one of these.
enum class PackageEncryption { AGILE, STANDARD };
PackageEncryption package_encryption_kind(std::span<const std::uint8_t> encryption_info);

}  // namespace morva::core::formats::office

/*
 * Chooses the decryptor by the stream names a compound file holds and passes the password through
 * unchanged.
 */
#include "morva/core/formats/office/decrypt.hpp"

#include "morva/core/errors.hpp"
#include "morva/core/formats/office/encryption.hpp"
#include "morva/core/formats/office/rc4.hpp"
#include "morva/core/formats/office/reasons.hpp"

namespace morva::core::formats::office {

using base::SecureBuffer;

SecureBuffer decrypt_document(const CompoundFile& file, std::string_view password) {
  // Both streams are required; a file with just one falls through to the workbook check.
  if (file.has_stream("EncryptionInfo") && file.has_stream("EncryptedPackage")) {
    return decrypt_package(file, password);
  }
  if (file.has_stream("Workbook") || file.has_stream("Book")) {
    return decrypt_xls(file, password);
  }
  raise_error(ErrorCode::FILE_CORRUPT, reason::DECRYPTION_FAILED);
}

}  // namespace morva::core::formats::office

// One entry for opening a password-protected spreadsheet: it recognises which
// protection a compound file carries and returns the whole decrypted file, kept
// only in memory. Stage: opening a source.
#pragma once

#include <string_view>

#include "morva/base/secure.hpp"
#include "morva/core/formats/office/cfb.hpp"

namespace morva::core::formats::office {

// For "EncryptionInfo" + "EncryptedPackage": the decrypted ZIP package
// (decrypt_package). For a workbook stream ("Workbook", else "Book") carrying
// FilePass: a new compound file whose workbook stream is decrypted
// (decrypt_xls). Throws MorvaError BAD_PASSWORD for a wrong password (an empty
// one included), FILE_CORRUPT {"reason","decryption_failed"} for every other
// failure, a file with neither form among them.
base::SecureBuffer decrypt_document(const CompoundFile& file, std::string_view password);

}  // namespace morva::core::formats::office

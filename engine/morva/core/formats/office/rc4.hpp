// Password-protected legacy workbooks: the FilePass record of a BIFF8 workbook
// stream and the RC4 encryption it announces ([MS-XLS] FilePass, [MS-OFFCRYPTO]
// RC4 and RC4 CryptoAPI). Stage: opening a source, before the BIFF record reader.
//
// The stream is encrypted with a key re-derived for every 1024-byte block of
// stream offsets; record headers and a few records (BOF, FilePass, UsrExcl,
// FileLock, InterfaceHdr, RRDInfo, RRDHead, and the stream offset at the start of
// BoundSheet8) stay plain while the key stream still advances over them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "morva/base/secure.hpp"
#include "morva/core/formats/office/cfb.hpp"

namespace morva::core::formats::office {

// The record type of FilePass.
inline constexpr std::uint16_t BIFF_FILEPASS = 0x002F;

// Decrypts the record payloads of a FilePass-protected BIFF8 workbook stream in
// place. The FilePass record keeps its place and length but becomes record type
// 0x0000 with an all-zero payload, so stream offsets (BoundSheet8, INDEX) stay
// valid and the stream no longer reads as encrypted. Throws MorvaError:
//   FILE_ENCRYPTED        no password given;
//   BAD_PASSWORD          the password does not fit the verifier;
//   FILE_CORRUPT {"reason","decryption_failed"}  no FilePass record among the
//       first records, XOR obfuscation or another unsupported form, a malformed
//       FilePass or record chain.
// On any failure the stream is left as it was.
void decrypt_biff_stream(std::vector<std::uint8_t>& workbook_stream,
                         std::optional<std::string_view> password);

// True when the workbook stream carries a FilePass record before its first
// BoundSheet8 (within its first 64 records).
bool biff_stream_has_filepass(std::span<const std::uint8_t> workbook_stream);

// An encrypted legacy workbook as a whole: a new compound file, in memory, with
// the streams of `file` and its workbook stream ("Workbook", else "Book")
// decrypted as above (see cfb_writer.hpp for what is not carried over). Same
// errors as decrypt_biff_stream; a compound file whose streams cannot be read
// is "decryption_failed".
base::SecureBuffer decrypt_xls(const CompoundFile& file, std::optional<std::string_view> password);

}  // namespace morva::core::formats::office

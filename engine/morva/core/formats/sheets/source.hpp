// Opening a spreadsheet input: the file must exist and be readable, its kind
// is recognised by content (detect.hpp), what cannot be handled is refused
// with a stable code, and a password-protected workbook is decrypted in
// memory. Stage: opening — every later reader (package, legacy workbook,
// delimited text) starts from SheetSource::open(), so it reads decrypted
// bytes without knowing the file was encrypted.
//
// Decrypted content never touches the disk: it lives in one SecureBuffer,
// shared by the source and every stream opened over it, and is cleansed when
// the last of them lets go. The password is passed to the decryptor and kept
// nowhere. No path, name, password or content reaches an error or a printed
// form; files are known in logs only by file_id_for().
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "morva/base/secure.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/container/zipread.hpp"
#include "morva/core/formats/office/cfb.hpp"
#include "morva/core/formats/sheets/detect.hpp"

namespace morva::core::formats::sheets {

// An opened spreadsheet input. Move-only: the decrypted bytes have one owner
// (streams opened over them share them until they close).
class SheetSource {
 public:
  SheetSource(std::filesystem::path path, SheetKind kind, std::string file_id,
              std::uint64_t size_bytes, bool encrypted = false,
              std::shared_ptr<const base::SecureBuffer> data = nullptr,
              std::vector<std::string> warnings = {})
      : path(std::move(path)),
        kind(kind),
        file_id(std::move(file_id)),
        size_bytes(size_bytes),
        encrypted(encrypted),
        data(std::move(data)),
        warnings(std::move(warnings)) {}
  SheetSource(SheetSource&&) noexcept = default;
  SheetSource& operator=(SheetSource&&) noexcept = default;
  SheetSource(const SheetSource&) = delete;
  SheetSource& operator=(const SheetSource&) = delete;

  // A new, independent byte source: over the decrypted bytes when the source
  // holds them, else the file at `path` opened read-only (MorvaError
  // E_FILE_LOCKED or E_FILE_NOT_FOUND when it cannot be). A source over the decrypted bytes keeps
  // them alive after wipe().
  std::shared_ptr<const io::RandomSource> open() const;
  // Gives up the source's hold on the decrypted bytes; open() reads the file
  // on disk afterwards (for a decrypted source: the encrypted file).
  void wipe() { data.reset(); }

  std::filesystem::path path;  // as the caller gave it; hidden
  SheetKind kind;
  std::string file_id;
  std::uint64_t size_bytes;  // of the file on disk
  bool encrypted = false;
  std::shared_ptr<const base::SecureBuffer> data;  // hidden; null unless decrypted
  std::vector<std::string> warnings;
};

// "SheetSource(kind=xlsx, file_id='…', size_bytes=…, encrypted=False,
// warnings=[…])".
std::string to_string(const SheetSource& source);
std::ostream& operator<<(std::ostream& os, const SheetSource& source);

// Opens `path` for the spreadsheet family. Failures, in this order (all
// MorvaError, params as listed, nothing else):
//   FILE_NOT_FOUND          not an existing regular file, or it cannot be
//                           opened for another reason than permission;
//   FILE_LOCKED             status or open refused for lack of permission;
//   FILE_CORRUPT            "empty_file" for 0 bytes;
//   UNSUPPORTED_FORMAT / FILE_CORRUPT (no params) for an unknown kind, as
//                           classify_unknown() tells;
//   UNSUPPORTED_FORMAT      "strict_ooxml";
//   FILE_ENCRYPTED          an encrypted kind without a password (an empty
//                           password is a password);
//   BAD_PASSWORD            a wrong password;
//   FILE_CORRUPT            "decryption_failed", "decrypted_not_spreadsheet".
// Warnings: "extension_mismatch" first when the name does not fit the kind
// found in the file, then "was_encrypted", or "vba_present" (xlsm) /
// "xls_output_is_xlsx" (xls) for a file that was not encrypted. A password
// given for a plain file is ignored.
SheetSource open_source(const std::filesystem::path& path,
                        const std::optional<std::string>& password = std::nullopt);

// The file's opaque id: the first 12 lower-case hex digits of the SHA-256 of
// the resolved path (absolute, symbolic links, "." and ".." resolved as far
// as the path exists).
std::string file_id_for(const std::filesystem::path& path);

namespace detail {

// The code for an input whose kind is unknown: a ZIP signature with an end
// record (a readable archive that is no workbook) or a valid compound file
// without a workbook stream is UNSUPPORTED_FORMAT; a ZIP signature without
// one, or a damaged compound file, FILE_CORRUPT; anything else
// UNSUPPORTED_FORMAT. With `path` (the file `source` reads) a compound file
// is opened from disk instead of from a copy of its bytes.
ErrorCode classify_unknown(const io::RandomSource& source,
                           const std::filesystem::path* path = nullptr);

// Decrypts an encrypted workbook package (the ZIP bytes) or legacy workbook
// (a new compound file) of kind `kind`. BAD_PASSWORD without params for a
// wrong password; any other failure of the decryptor on the file is
// FILE_CORRUPT "decryption_failed"; OUT_OF_MEMORY passes.
base::SecureBuffer decrypt(SheetKind kind, const office::CompoundFile& file,
                           std::string_view password);

}  // namespace detail

}  // namespace morva::core::formats::sheets

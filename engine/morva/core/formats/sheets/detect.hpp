// What a spreadsheet file holds, judged by its content, never by its name:
// a workbook package (with or without macros, or of the Strict class), a
// legacy workbook, either behind a password, delimited text, or nothing
// usable. Stage: opening — the source (source.hpp) detects once, and again on
// decrypted bytes; the adapter dispatches every operation by the kind.
//
// Only the head of the input (SNIFF_BYTES) and the directories of ZIP and
// compound-file containers are read, plus a bounded part of two members: the
// content-types part is searched as it streams, at most
// xlsx::MAX_READ_BYTES of it (a larger declared size is refused before any
// inflation), and the first 4096 bytes of the workbook part or stream. No
// container is loaded whole, so a small hostile archive cannot make detection
// allocate without bound.
//
// A damaged container reads as UNKNOWN, with one exception: a compound file
// that opens but whose workbook stream cannot be read (a broken sector chain)
// is a damaged legacy workbook, and its E_FILE_CORRUPT "bad_cfb" passes
// through, as do failures to open or read the input itself.
//
// Pure functions over their input; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "morva/core/formats/container/zipread.hpp"

namespace morva::core::formats::sheets {

enum class SheetKind {
  XLSX,
  XLSM,
  XLS,
  CSV,
  ENCRYPTED_OOXML,
  ENCRYPTED_XLS,
  STRICT_OOXML,
  UNKNOWN,
};

// "xlsx", "xlsm", "xls", "csv", "encrypted_ooxml", "encrypted_xls",
// "strict_ooxml", "unknown".
std::string_view to_string(SheetKind kind);
// A text that is no kind's value is an INTERNAL MorvaError (reason
// "bad_enum_text").
SheetKind sheet_kind_from_string(std::string_view text);
std::ostream& operator<<(std::ostream& os, SheetKind kind);

inline constexpr std::size_t SNIFF_BYTES = 8192;
inline constexpr std::array<std::uint8_t, 4> ZIP_MAGIC = {0x50, 0x4B, 0x03, 0x04};
inline constexpr std::array<std::uint8_t, 8> OLE_MAGIC = {0xD0, 0xCF, 0x11, 0xE0,
                                                          0xA1, 0xB1, 0x1A, 0xE1};
// The SpreadsheetML main namespace of Strict documents (ISO/IEC 29500-1).
inline constexpr std::string_view STRICT_NS = "http://purl.oclc.org/ooxml/spreadsheetml/main";
// How much of the workbook part or stream the Strict and FilePass tests read.
inline constexpr std::size_t DETECT_MEMBER_BYTES = 4096;

// The kind of the bytes behind `source` (a decrypted package in memory, or
// any other source). Reads from offset 0; a Source has no position to leave.
SheetKind detect(std::shared_ptr<const io::RandomSource> source);
// The same for the file at `path`, which it reads through its own handles;
// a compound file is listed from disk without loading it. Failures to open
// or read the head pass unchanged (MorvaError E_FILE_LOCKED or
// E_FILE_NOT_FOUND, E_FILE_CORRUPT "read_failed").
SheetKind detect(const std::filesystem::path& path);
// The same over `file`, an open source on the file at `path`.
SheetKind detect(std::shared_ptr<const io::RandomSource> file, const std::filesystem::path& path);

// Whether the extension of `name` (from its last ".", lower-cased) fits
// `kind`: .xlsx; .xlsm; .xls; .csv/.txt/.tsv; .xlsx/.xlsm for
// encrypted_ooxml; .xls for encrypted_xls; nothing for strict_ooxml and
// unknown.
bool extension_matches(SheetKind kind, std::string_view name);

namespace detail {

// The first SNIFF_BYTES of `source` (fewer when it is shorter).
std::string read_head(const io::RandomSource& source);
// Whether the head of a BIFF workbook stream carries FilePass before the
// first BoundSheet8, within its first 64 records.
bool has_filepass(std::span<const std::uint8_t> biff);
// Whether the head reads as text: a byte-order mark, or no zero byte and
// more than 95% of bytes that are tab, LF, CR or 32 and above.
bool looks_like_text(std::string_view head);
// The kind of a ZIP archive (xlsx, xlsm, strict_ooxml or unknown).
SheetKind detect_zip(std::shared_ptr<const io::RandomSource> source);
// Whether the last 64 KiB + 22 bytes of `source` hold a ZIP end of central
// directory record.
bool has_zip_end_record(const io::RandomSource& source);

}  // namespace detail

}  // namespace morva::core::formats::sheets

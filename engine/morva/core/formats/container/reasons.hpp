// The reasons (the "reason" param) of the engine errors the container layer
// (ZIP and XML) raises, and its raise_error that adds the "part" param. A
// damaged archive, member or document is E_FILE_CORRUPT; the "part" param is
// always the member's folder (part_kind), never its name, which may be user
// text. Misuse by engine code is E_INTERNAL; zlib or Expat running out of
// memory is E_OUT_OF_MEMORY (no params).
#pragma once

#include <string>
#include <string_view>

#include "morva/core/errors.hpp"

namespace morva::core::formats::container {

namespace reason {
// The archive's structure: no end record, a damaged directory, or the source
// cannot be read while the directory is.
inline constexpr const char* BAD_ZIP = "bad_zip";
// One member: a bad local header, an encrypted member, an unknown method,
// data that end early, run long, do not inflate or fail their CRC-32, or a
// read failure of the source.
inline constexpr const char* BAD_PART = "bad_part";
// A document that is not well-formed, declares a document type or entities,
// nests too deeply, or grows past the parse's bounds.
inline constexpr const char* BAD_XML = "bad_xml";
// Output that cannot be written: a ZIP member past its bounds (WRITE_FAILED).
inline constexpr const char* ZIP_WRITE = "zip_write";
// Misuse of the ZIP layer by engine code (INTERNAL).
inline constexpr const char* ZIP_MISUSE = "zip_misuse";
inline constexpr const char* ZIP_CLOSED = "zip_closed";
// zlib refusing a stream the writer made itself: a fault of this code, not of
// the data (INTERNAL).
inline constexpr const char* ZIP_DEFLATE = "zip_deflate";
}  // namespace reason

// The folder of a part ("xl/worksheets" for xl/worksheets/sheet1.xml), "root"
// for a top-level part. The only part information errors and logs may carry.
std::string part_kind(std::string_view part);

// part_kind made fit for an error param: characters outside [A-Za-z0-9_.:/-]
// become "_" and the text is cut to 64 characters.
std::string safe_part_kind(std::string_view part);

// Throws MorvaError(code) with `reason` and the "part" param of the folder of
// `part`; core::raise_error (errors.hpp) raises the errors without a part.
[[noreturn]] void raise_error(ErrorCode code, const char* reason, std::string_view part);

}  // namespace morva::core::formats::container

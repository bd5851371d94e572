// The record layer of a legacy workbook stream (BIFF5 and BIFF8): a walk over
// the records of the "Workbook"/"Book" stream, and a cursor that reads one
// logical record whose payload continues in CONTINUE records. Stage: reader —
// the legacy workbook reader (biff_workbook) is its only user.
//
// Every record is a 4-byte header (type, payload length, little-endian) and its
// payload. A record that does not fit the stream, or a read past the end of a
// payload, is FILE_CORRUPT {"reason","bad_xls"}: nothing here trusts a length
// the file declares without checking it against the bytes that are there.
//
// Strings: BIFF8 stores text as UTF-16 code units, either "compressed" (one byte
// per unit, the high byte zero) or not; BIFF5 stores bytes in the workbook's
// code page. Both come out as UTF-8. When BIFF8 character data is cut by a
// CONTINUE boundary, the continuation starts with a fresh option byte saying
// whether the rest is compressed; the cursor follows that rule.
//
// Not thread-safe; the spans point into the caller's stream, which outlives
// every reader and cursor made over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "morva/base/codepages.hpp"

namespace morva::core::formats::sheets::xls {

// Record types the reader knows.
namespace biff {
inline constexpr std::uint16_t FORMULA = 0x0006;
inline constexpr std::uint16_t EOF_ = 0x000A;
inline constexpr std::uint16_t FILEPASS = 0x002F;
inline constexpr std::uint16_t DATEMODE = 0x0022;
inline constexpr std::uint16_t CONTINUE = 0x003C;
inline constexpr std::uint16_t CODEPAGE = 0x0042;
inline constexpr std::uint16_t BOUNDSHEET = 0x0085;
inline constexpr std::uint16_t MULRK = 0x00BD;
inline constexpr std::uint16_t MULBLANK = 0x00BE;
inline constexpr std::uint16_t RSTRING = 0x00D6;
inline constexpr std::uint16_t XF = 0x00E0;
inline constexpr std::uint16_t MERGEDCELLS = 0x00E5;
inline constexpr std::uint16_t SST = 0x00FC;
inline constexpr std::uint16_t LABELSST = 0x00FD;
inline constexpr std::uint16_t DIMENSIONS = 0x0200;
inline constexpr std::uint16_t BLANK = 0x0201;
inline constexpr std::uint16_t NUMBER = 0x0203;
inline constexpr std::uint16_t LABEL = 0x0204;
inline constexpr std::uint16_t BOOLERR = 0x0205;
inline constexpr std::uint16_t STRING = 0x0207;
inline constexpr std::uint16_t RK = 0x027E;
inline constexpr std::uint16_t FORMAT = 0x041E;
inline constexpr std::uint16_t BOF = 0x0809;
// BOF records of BIFF2, BIFF3 and BIFF4, which are not read.
inline constexpr std::uint16_t BOF2 = 0x0009;
inline constexpr std::uint16_t BOF3 = 0x0209;
inline constexpr std::uint16_t BOF4 = 0x0409;
}  // namespace biff

struct BiffRecord {
  std::uint16_t type = 0;
  std::size_t offset = 0;  // stream offset of the record header
  std::span<const std::uint8_t> data;
};

// Sequential walk over the records of a stream from a given offset.
class BiffRecordReader {
 public:
  // `offset` past the end of the stream throws bad_xls.
  explicit BiffRecordReader(std::span<const std::uint8_t> stream, std::size_t offset = 0);

  // The next record; false when fewer than 4 bytes remain. A payload that runs
  // past the end of the stream throws bad_xls.
  bool next(BiffRecord& record);
  // The type of the next record without consuming it; nullopt at the end.
  std::optional<std::uint16_t> peek_type() const;
  // The next record's payload without consuming it; throws like next().
  std::span<const std::uint8_t> peek_data() const;
  std::size_t position() const { return pos_; }

 private:
  std::span<const std::uint8_t> stream_;
  std::size_t pos_;
};

// How byte strings of a BIFF5 workbook are decoded: the page its CODEPAGE
// record names. Pages with an engine table (cp1252 and its kin) read the bytes
// that page leaves undefined as U+FFFD; every other page (the double-byte
// pages 932, 936, 949, 950, the OEM and the other Windows and Mac pages) goes
// through ICU's converter, strictly. A page nothing here can decode, or bytes
// its converter refuses, are E_FILE_CORRUPT "bad_xls" when a byte string is
// read — never a silent fallback to another page, which would garble the
// texts (a BIFF8 workbook names UTF-16 and never reads a byte string).
class BiffCodepage {
 public:
  BiffCodepage();  // cp1252
  explicit BiffCodepage(std::uint16_t codepage);
  void append(std::span<const std::uint8_t> bytes, std::string& out) const;

 private:
  struct IcuConverter;
  std::optional<base::Codec> codec_;
  std::shared_ptr<IcuConverter> icu_;  // shared by copies; one parse uses it at a time
};

// A cursor over one logical record: its payload and the payloads of the
// CONTINUE records that follow it, read as one sequence of bytes except where
// the character-data rule above applies.
class BiffCursor {
 public:
  // A cursor over one payload.
  explicit BiffCursor(std::span<const std::uint8_t> data);
  // A cursor over `first` and the payloads of every CONTINUE record that
  // follows in `reader`, which is advanced past them.
  BiffCursor(std::span<const std::uint8_t> first, BiffRecordReader& reader);

  std::uint8_t u8();
  std::uint16_t u16();
  std::uint32_t u32();
  double f64();
  void skip(std::size_t n);
  // Bytes left in all segments.
  std::size_t remaining() const;
  bool at_end() const { return remaining() == 0; }

  // `cch` UTF-16 code units, compressed or not as `high_byte` says, appended
  // to `out` as UTF-8; a continuation boundary inside them reads the new
  // option byte. Unpaired surrogates become U+FFFD.
  void utf16_chars(std::size_t cch, bool high_byte, std::string& out);

  // BIFF8 XLUnicodeString (16-bit count) and ShortXLUnicodeString (8-bit count).
  std::string xl_string16();
  std::string xl_string8();
  // BIFF8 XLUnicodeRichExtendedString, the form of the shared strings: its
  // formatting runs and phonetic data are skipped.
  std::string rich_extended_string();
  // BIFF5 byte string with an 8- or 16-bit count, decoded with `codepage`.
  std::string byte_string8(const BiffCodepage& codepage);
  std::string byte_string16(const BiffCodepage& codepage);

 private:
  // Moves to the next segment when the current one is used up; false at the end.
  bool advance();
  std::span<const std::uint8_t> take(std::size_t n, std::uint8_t* scratch);

  std::vector<std::span<const std::uint8_t>> segments_;
  std::size_t seg_ = 0;
  std::size_t pos_ = 0;
};

}  // namespace morva::core::formats::sheets::xls

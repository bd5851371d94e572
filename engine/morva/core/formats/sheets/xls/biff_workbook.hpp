// The legacy workbook reader: a BIFF8 (Excel 97–2003) or BIFF5 (Excel 5/95)
// workbook read from its compound file's "Workbook" (else "Book") stream.
// Stage: reader — the .xls branch of the inventory, the collect pass and the rewrite pass, the
// preview and find read workbooks through it.
//
// What it gives: the workbook's sheets in order (name, visibility, type), its
// date system (DATEMODE), its code page (CODEPAGE; BIFF5 byte strings are
// decoded with it, BIFF8 text is Unicode), the number format of every cell
// format (XF → FORMAT id and, when the workbook defines it, its code), and per
// sheet the stored cells (numbers, texts, booleans, error codes, each with its
// cell format), the merged ranges and the used range. Formula cells give their
// cached result (a STRING record holds a text result). Blank cells (BLANK,
// MULBLANK) carry formatting only and are not cells here. Error cells are kept
// as error codes, never as numbers.
//
// Which numbers are dates is not decided here: the cell's number format says
// so, and the spreadsheet layer classifies it (see sheets/xls_values.hpp).
//
// Versions before BIFF5 are refused as UNSUPPORTED_FORMAT {"reason","old_xls"}.
// A stream that still carries a FILEPASS record is FILE_ENCRYPTED: `open`
// decrypts it first when a password is given (office/rc4). Anything malformed
// is FILE_CORRUPT {"reason","bad_xls"}; no name, text or value of the workbook
// ever reaches an error. Memory is bounded by a small multiple of the stream.
//
// A BiffWorkbook is immutable after opening and may be read from several
// threads; `sheet()` parses the sheet's records anew on every call and returns
// an independent object. The decrypted stream it holds is wiped when it dies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "morva/base/secure.hpp"

namespace morva::core::formats::sheets::xls {

enum class SheetVisibility : std::uint8_t { VISIBLE, HIDDEN, VERY_HIDDEN };
// "visible", "hidden", "veryHidden".
std::string_view to_string(SheetVisibility visibility);

enum class BiffSheetType : std::uint8_t { WORKSHEET, MACRO_SHEET, CHART, VBA_MODULE, OTHER };

// One BOUNDSHEET entry. `name` is user text: never printed.
struct BiffSheetEntry {
  std::string name;
  SheetVisibility visibility = SheetVisibility::VISIBLE;
  BiffSheetType type = BiffSheetType::WORKSHEET;
  std::uint32_t offset = 0;  // stream offset of the sheet's BOF record
};
// "BiffSheetEntry(visibility=hidden, type=0, name=<redacted>)".
std::ostream& operator<<(std::ostream& os, const BiffSheetEntry& entry);

enum class BiffCellType : std::uint8_t { NUMBER, TEXT, BOOLEAN, ERROR };

// One stored cell, zero-based. `code` is 0/1 for a boolean and the error code
// (0x07 for #DIV/0!, ...) for an error; the text of a TEXT cell is the
// sheet's `text(cell)`.
struct BiffCell {
  std::uint32_t row = 0;
  std::uint16_t col = 0;
  std::uint16_t xf = 0;
  BiffCellType type = BiffCellType::NUMBER;
  std::uint8_t code = 0;
  bool shared_text = false;  // text_index points into the shared strings
  std::uint32_t text_index = 0;
  double number = 0.0;
};

// A zero-based rectangle, both corners included.
struct BiffRange {
  std::uint32_t first_row = 0;
  std::uint32_t last_row = 0;
  std::uint16_t first_col = 0;
  std::uint16_t last_col = 0;
  friend bool operator==(const BiffRange&, const BiffRange&) = default;
};

// "#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A",
// "#GETTING_DATA"; any other code gives "#N/A".
std::string_view biff_error_text(std::uint8_t code);

// Texts held once, looked up by index. Cell texts are user data: their
// storage is overwritten whenever it is let go.
class BiffTextPool {
 public:
  std::uint32_t add(std::string_view text);
  std::string_view at(std::uint32_t index) const;
  std::size_t size() const { return ends_.size(); }

 private:
  base::SecretString data_;
  std::vector<std::size_t> ends_;
};

// One sheet's content. Cells are in row-major order, at most one per position
// (a later record for the same position replaces an earlier one).
class BiffSheet {
 public:
  const std::vector<BiffCell>& cells() const { return cells_; }
  std::string_view text(const BiffCell& cell) const;
  const std::vector<BiffRange>& merged() const { return merged_; }
  // The rectangle spanned by the stored cells; nullopt when there are none.
  const std::optional<BiffRange>& used_range() const { return used_; }

 private:
  friend class BiffWorkbook;
  std::vector<BiffCell> cells_;
  std::vector<BiffRange> merged_;
  std::optional<BiffRange> used_;
  BiffTextPool texts_;
  std::shared_ptr<const BiffTextPool> sst_;
};

class BiffWorkbook {
 public:
  // A compound file's bytes: reads the "Workbook" (else "Book") stream and, if
  // it is protected, decrypts it with `password` (FILE_ENCRYPTED without one,
  // BAD_PASSWORD for a wrong one). A compound file without either stream is
  // FILE_CORRUPT "bad_xls".
  static BiffWorkbook open(std::span<const std::uint8_t> file_bytes,
                           std::optional<std::string_view> password = std::nullopt);
  // An already extracted, not encrypted workbook stream.
  static BiffWorkbook from_stream(std::vector<std::uint8_t> stream);

  BiffWorkbook(BiffWorkbook&&) noexcept;
  BiffWorkbook& operator=(BiffWorkbook&&) noexcept;
  BiffWorkbook(const BiffWorkbook&) = delete;
  BiffWorkbook& operator=(const BiffWorkbook&) = delete;
  ~BiffWorkbook();

  int biff_version() const { return version_; }  // 5 or 8
  std::uint16_t codepage() const { return codepage_; }
  bool date1904() const { return date1904_; }
  const std::vector<BiffSheetEntry>& sheets() const { return sheets_; }

  // The number format id of each cell format, indexed by XF number.
  const std::vector<std::uint16_t>& xf_formats() const { return xf_formats_; }
  // The format codes the workbook defines, by id.
  const std::map<std::uint16_t, std::string>& format_codes() const { return format_codes_; }

  // The sheet at a zero-based position, parsed now. A position past the end
  // is INTERNAL "no_such_sheet"; a malformed sheet FILE_CORRUPT "bad_xls".
  // Charts and VBA modules hold no cells and give an empty sheet.
  BiffSheet sheet(std::size_t index) const;

 private:
  BiffWorkbook() = default;
  void parse_globals();
  void wipe();

  std::vector<std::uint8_t> stream_;
  int version_ = 8;
  std::uint16_t codepage_ = 1252;
  bool date1904_ = false;
  std::vector<BiffSheetEntry> sheets_;
  std::vector<std::uint16_t> xf_formats_;
  std::map<std::uint16_t, std::string> format_codes_;
  std::shared_ptr<const BiffTextPool> sst_;
};

}  // namespace morva::core::formats::sheets::xls

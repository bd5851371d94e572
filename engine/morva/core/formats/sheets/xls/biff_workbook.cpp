/*
 * Reads a BIFF5 or BIFF8 stream in two stages: the globals once, when a workbook is opened, and a
 * sheet's cells anew each time sheet() is called. open picks the stream out of the compound file,
 * decrypts it if needed and hands it to from_stream, where parse_globals gathers sheet entries,
 * formats and shared texts. sheet() jumps to the entry's offset, passes the cells to a
 * SheetBuilder and ends with finish, which orders them and measures the used range. A sheet holds
 * the shared texts through a shared pointer, so it stays readable after its workbook is gone.
 */
#include "morva/core/formats/sheets/xls/biff_workbook.hpp"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <stdexcept>

#include "morva/base/bytes.hpp"
#include "morva/base/enum_text.hpp"
#include "morva/base/secure.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/office/cfb.hpp"
#include "morva/core/formats/office/rc4.hpp"
#include "morva/core/formats/sheets/reasons.hpp"
#include "morva/core/formats/sheets/xls/biff_records.hpp"

namespace morva::core::formats::sheets::xls {

using office::biff_stream_has_filepass;
using office::CompoundFile;
using office::decrypt_biff_stream;

namespace {

// The texts stand in the order of the enumerators, so a new visibility needs its text at the
// matching position.
constexpr auto kVisibilityTexts =
    base::enum_texts<SheetVisibility::VERY_HIDDEN>({"visible", "hidden", "veryHidden"});

// The widest column a cell may have: the last column of a worksheet package
// (XFD), beyond which the new package could not name it.
constexpr std::uint16_t kMaxCol = 16383;

// A record too short for the field raises FILE_CORRUPT instead of reading past its end: with 3
// bytes, a read at offset 2 fails because 3 < 4.
std::uint16_t le16(std::span<const std::uint8_t> d, std::size_t at) {
  if (d.size() < at + 2) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_XLS);
  return base::load_le16(d.data() + at);
}

std::uint32_t le32(std::span<const std::uint8_t> d, std::size_t at) {
  if (d.size() < at + 4) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_XLS);
  return base::load_le32(d.data() + at);
}

double f64_at(std::span<const std::uint8_t> d, std::size_t at) {
  // subspan with a start past the end is undefined, so the start is clamped to the size and the
  // cursor then begins with no bytes left.
  BiffCursor c(d.subspan(std::min(at, d.size())));
  return c.f64();
}

// An RK number: a 30-bit integer or the high 30 bits of a double, optionally
// hundredths.
double rk_value(std::uint32_t rk) {
  double value;
  if (rk & 0x02) {
    // The signed shift drops the two flag bits and keeps the sign. 0x134B is 4939: shifted it
    // gives 1234, and its low bit makes that 12.34 below. 0xFFFFFFFE gives -1.
    value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    // The flag bits are masked off and the missing low 32 bits are zero: 0x3FF00000 becomes
    // 0x3FF0000000000000, which is 1.0.
    std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&value, &bits, sizeof value);
  }
  if (rk & 0x01) value /= 100.0;
  return value;
}

// What the reader needs from the first record of a substream. The version of the globals is kept
// for the whole workbook; for a sheet only the kind is looked at.
struct Bof {
  int version;         // 5 or 8
  std::uint16_t kind;  // 0x0005 globals, 0x0010 worksheet, 0x0020 chart, 0x0040 macro sheet
};

Bof read_bof(const BiffRecord& record) {
  // The older BOF types are tested first so that an old workbook is reported as unsupported, not
  // as corrupt.
  if (record.type == biff::BOF2 || record.type == biff::BOF3 || record.type == biff::BOF4) {
    raise_error(ErrorCode::UNSUPPORTED_FORMAT, reason::OLD_XLS);
  }
  if (record.type != biff::BOF) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_XLS);
  std::uint16_t vers = le16(record.data, 0);
  std::uint16_t kind = le16(record.data, 2);
  // The version must match exactly. Anything below 0x0500 counts as an old format, any other value
  // as damage.
  if (vers == 0x0600) return {8, kind};
  if (vers == 0x0500) return {5, kind};
  if (vers < 0x0500) raise_error(ErrorCode::UNSUPPORTED_FORMAT, reason::OLD_XLS);
  raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_XLS);
}

// Collects one sheet's cells while its records are read.
class SheetBuilder {
 public:
  // Both references point into the BiffSheet being filled, so that sheet must stay in place until
  // finish has run.
  SheetBuilder(std::vector<BiffCell>& cells, BiffTextPool& texts) : cells_(cells), texts_(texts) {}

  // The returned reference points into the vector and holds only until the next add, which may
  // reallocate it. Callers fill in the value at once.
  BiffCell& add(std::uint32_t row, std::uint16_t col, std::uint16_t xf, BiffCellType type) {
    if (col > kMaxCol) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_XLS);
    auto& cells = cells_;
    if (!cells.empty()) {
      const BiffCell& last = cells.back();
      // An equal position counts as unordered too, so a repeated cell also sends finish through
      // the pass that removes duplicates.
      if (row < last.row || (row == last.row && col <= last.col)) unordered_ = true;
    }
    BiffCell cell;
    cell.row = row;
    cell.col = col;
    cell.xf = xf;
    cell.type = type;
    cells.push_back(cell);
    return cells.back();
  }

  void add_text(std::uint32_t row, std::uint16_t col, std::uint16_t xf, std::string_view text) {
    // If a later record replaces this cell, its text stays in the pool with nothing pointing at
    // it; indexes already given out do not shift.
    std::uint32_t index = texts_.add(text);
    add(row, col, xf, BiffCellType::TEXT).text_index = index;
  }

  // Row-major order, one cell per position (the last record wins), and the
  // used range.
  void finish(std::optional<BiffRange>& used) {
    auto& cells = cells_;
    // Cells that arrived in strictly rising order need neither sorting nor a second vector.
    if (unordered_) {
      // The sort must be stable: cells of one position keep their record order, and the loop below
      // lets the later one overwrite the earlier. With an unstable sort the winner would be
      // arbitrary.
      std::stable_sort(cells.begin(), cells.end(), [](const BiffCell& a, const BiffCell& b) {
        return a.row != b.row ? a.row < b.row : a.col < b.col;
      });
      std::vector<BiffCell> unique;
      unique.reserve(cells.size());
      for (const BiffCell& c : cells) {
        if (!unique.empty() && unique.back().row == c.row && unique.back().col == c.col) {
          unique.back() = c;
        } else {
          unique.push_back(c);
        }
      }
      cells.swap(unique);
    }
    if (cells.empty()) {
      used.reset();
      return;
    }
    // After sorting, the first and last cells give the row bounds, but the columns need a scan:
    // cells (0,5) and (3,1) span rows 0 to 3 and columns 1 to 5.
    BiffRange r{cells.front().row, cells.back().row, cells.front().col, cells.front().col};
    for (const BiffCell& c : cells) {
      r.first_col = std::min(r.first_col, c.col);
      r.last_col = std::max(r.last_col, c.col);
    }
    used = r;
  }

 private:
  std::vector<BiffCell>& cells_;
  BiffTextPool& texts_;
  bool unordered_ = false;
};

}  // namespace

std::string_view to_string(SheetVisibility visibility) {
  return kVisibilityTexts.text(visibility);
}

std::ostream& operator<<(std::ostream& os, const BiffSheetEntry& entry) {
  return os << "BiffSheetEntry(visibility=" << to_string(entry.visibility)
            << ", type=" << static_cast<int>(entry.type) << ", name=<redacted>)";
}

// The views point at string literals, so they stay valid without any workbook.
std::string_view biff_error_text(std::uint8_t code) {
  switch (code) {
    case 0x00:
      return "#NULL!";
    case 0x07:
      return "#DIV/0!";
    case 0x0F:
      return "#VALUE!";
    case 0x17:
      return "#REF!";
    case 0x1D:
      return "#NAME?";
    case 0x24:
      return "#NUM!";
    case 0x2B:
      return "#GETTING_DATA";
    default:
      return "#N/A";
  }
}

// ---- BiffTextPool / BiffSheet ----------------------------------------------

std::uint32_t BiffTextPool::add(std::string_view text) {
  // Texts lie end to end in data_, and ends_ holds where each one stops. Adding "ab", "" and "c"
  // gives ends 2, 2, 3, so text 1 is the empty range from 2 to 2.
  data_.append(text);
  ends_.push_back(data_.size());
  return static_cast<std::uint32_t>(ends_.size() - 1);
}

// The index is not checked here: it must come from add or be compared with size() first, as the
// LABELSST case does. A later add may move the storage and leave an earlier view dangling.
std::string_view BiffTextPool::at(std::uint32_t index) const {
  std::size_t begin = index == 0 ? 0 : ends_[index - 1];
  return std::string_view(data_).substr(begin, ends_[index] - begin);
}

std::string_view BiffSheet::text(const BiffCell& cell) const {
  // text_index means something only for a TEXT cell; in others it is still 0 and would fetch an
  // unrelated text.
  if (cell.type != BiffCellType::TEXT) return {};
  return cell.shared_text ? sst_->at(cell.text_index) : texts_.at(cell.text_index);
}

// ---- BiffWorkbook ----------------------------------------------------------

BiffWorkbook::BiffWorkbook(BiffWorkbook&&) noexcept = default;
// Written out because a defaulted assignment would free the old stream without overwriting it. The
// self check keeps wipe from destroying the very stream that is to be kept.
BiffWorkbook& BiffWorkbook::operator=(BiffWorkbook&& other) noexcept {
  if (this != &other) {
    wipe();
    stream_ = std::move(other.stream_);
    version_ = other.version_;
    codepage_ = other.codepage_;
    date1904_ = other.date1904_;
    sheets_ = std::move(other.sheets_);
    xf_formats_ = std::move(other.xf_formats_);
    format_codes_ = std::move(other.format_codes_);
    sst_ = std::move(other.sst_);
  }
  return *this;
}
BiffWorkbook::~BiffWorkbook() {
  wipe();
}

void BiffWorkbook::wipe() {
  // The overwrite has to come before clear, after which size() is 0 and there would be nothing
  // left to overwrite.
  if (!stream_.empty()) base::cleanse(stream_.data(), stream_.size());
  stream_.clear();
}

BiffWorkbook BiffWorkbook::open(std::span<const std::uint8_t> file_bytes,
                                std::optional<std::string_view> password) {
  CompoundFile file = CompoundFile::open(file_bytes);
  std::vector<std::uint8_t> stream;
  // When a compound file holds both streams, "Workbook" wins and "Book" is not read.
  if (file.has_stream("Workbook")) {
    stream = file.read_stream("Workbook");
  } else if (file.has_stream("Book")) {
    stream = file.read_stream("Book");
  } else {
    raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_XLS);
  }
  // This must happen before parsing, since parse_globals raises FILE_ENCRYPTED on a FILEPASS
  // record. Without such a record a given password is not looked at.
  if (biff_stream_has_filepass(stream)) decrypt_biff_stream(stream, password);
  return from_stream(std::move(stream));
}

BiffWorkbook BiffWorkbook::from_stream(std::vector<std::uint8_t> stream) {
  BiffWorkbook wb;
  // The bytes move into the workbook before parsing, so if parse_globals throws, the destructor of
  // wb still wipes them.
  wb.stream_ = std::move(stream);
  wb.parse_globals();
  return wb;
}

void BiffWorkbook::parse_globals() {
  BiffRecordReader reader(stream_);
  BiffRecord record;
  if (!reader.next(record)) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_XLS);
  Bof bof = read_bof(record);
  // The stream has to open with the globals substream; one that starts directly with a sheet is
  // refused.
  if (bof.kind != 0x0005) raise_error(ErrorCode::UNSUPPORTED_FORMAT, reason::OLD_XLS);
  version_ = bof.version;
  codepage_ = version_ == 8 ? 1200 : 1252;
  BiffCodepage codepage;
  // Filled here and stored in sst_ on both normal exits, at EOF and at the end of the stream,
  // because sheet() dereferences sst_ without a null check.
  auto sst = std::make_shared<BiffTextPool>();

  while (reader.next(record)) {
    const auto& d = record.data;
    switch (record.type) {
      case biff::EOF_:
        sst_ = std::move(sst);
        return;
      case biff::FILEPASS:
        raise_error(ErrorCode::FILE_ENCRYPTED);
      case biff::CODEPAGE:
        // Byte strings are decoded as they are met, so this affects only the records that follow
        // it and, through codepage_, the sheets parsed later.
        codepage_ = le16(d, 0);
        codepage = BiffCodepage(codepage_);
        break;
      case biff::DATEMODE:
        date1904_ = le16(d, 0) == 1;
        break;
      case biff::BOUNDSHEET: {
        BiffSheetEntry entry;
        entry.offset = le32(d, 0);
        // le32 has vouched for 4 bytes only; the flag bytes d[4] and d[5] and the subspan at 6
        // need 6.
        if (d.size() < 6) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_XLS);
        // Only the low two bits count: 0x05 masks to 1 and is hidden, while 0 and 3 both give
        // visible.
        switch (d[4] & 0x03) {
          case 1:
            entry.visibility = SheetVisibility::HIDDEN;
            break;
          case 2:
            entry.visibility = SheetVisibility::VERY_HIDDEN;
            break;
          default:
            entry.visibility = SheetVisibility::VISIBLE;
        }
        // An unknown type still gets an entry, so positions in sheets_ keep matching the order of
        // the BOUNDSHEET records.
        switch (d[5]) {
          case 0x00:
            entry.type = BiffSheetType::WORKSHEET;
            break;
          case 0x01:
            entry.type = BiffSheetType::MACRO_SHEET;
            break;
          case 0x02:
            entry.type = BiffSheetType::CHART;
            break;
          case 0x06:
            entry.type = BiffSheetType::VBA_MODULE;
            break;
          default:
            entry.type = BiffSheetType::OTHER;
        }
        BiffCursor c(d.subspan(6));
        entry.name = version_ == 8 ? c.xl_string8() : c.byte_string8(codepage);
        sheets_.push_back(std::move(entry));
        break;
      }
      case biff::FORMAT: {
        std::uint16_t id = le16(d, 0);
        BiffCursor c(d.subspan(2), reader);
        // A second FORMAT record with the same id replaces the first code.
        format_codes_[id] = version_ == 8 ? c.xl_string16() : c.byte_string8(codepage);
        break;
      }
      case biff::XF:
        // Every XF record must add one element, even if its format is of no interest: cells refer
        // to XFs by position, and a skipped one would shift all later formats.
        xf_formats_.push_back(le16(d, 2));
        break;
      case biff::SST: {
        if (version_ != 8) break;
        BiffCursor c(d, reader);
        c.u32();  // total references, not needed
        std::uint32_t unique = c.u32();
        // The claimed count only limits the loop and reserves no memory, so a huge count over a
        // short table ends with the data. Texts are added in table order, which makes the pool
        // index equal the index a LABELSST record carries.
        for (std::uint32_t i = 0; i < unique && !c.at_end(); ++i)
          sst->add(c.rich_extended_string());
        break;
      }
      default:
        break;
    }
  }
  // A globals substream cut before its EOF: what was read stands.
  sst_ = std::move(sst);
}

BiffSheet BiffWorkbook::sheet(std::size_t index) const {
  if (index >= sheets_.size()) raise_error(ErrorCode::INTERNAL, reason::NO_SUCH_SHEET);
  const BiffSheetEntry& entry = sheets_[index];
  BiffSheet sheet;
  // Set before the early return, so a sheet without cells has its shared pool as well.
  sheet.sst_ = sst_;
  if (entry.type == BiffSheetType::CHART || entry.type == BiffSheetType::VBA_MODULE ||
      entry.type == BiffSheetType::OTHER) {
    return sheet;
  }
  BiffRecordReader reader(stream_, entry.offset);
  BiffRecord record;
  if (!reader.next(record)) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_XLS);
  // An offset that leads back to the globals is damage: offset 0, for example, would land on the
  // workbook's own first record.
  if (read_bof(record).kind == 0x0005) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_XLS);
  BiffCodepage codepage(codepage_);
  BiffTextPool& texts = sheet.texts_;
  SheetBuilder builder(sheet.cells_, texts);
  const BiffTextPool& sst = *sst_;

  int depth = 0;  // nested substreams (embedded charts) are skipped whole
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t pending_string = kNone;  // a formula cell waiting for its STRING
  while (reader.next(record)) {
    const auto& d = record.data;
    if (record.type == biff::BOF) {
      ++depth;
      continue;
    }
    if (record.type == biff::EOF_) {
      // Outside any switch, this break leaves the record loop. A stream that stops without the
      // closing EOF ends the loop as well, and the cells read so far are kept.
      if (depth == 0) break;
      --depth;
      continue;
    }
    // A nested chart can hold NUMBER or LABEL records of its own, which would otherwise turn up as
    // cells of this sheet.
    if (depth > 0) continue;
    // Any new cell record ends the wait for a STRING, so a late one cannot change an older
    // formula. Other record types may stand between the two and leave the wait on.
    switch (record.type) {
      case biff::FORMULA:
      case biff::NUMBER:
      case biff::LABEL:
      case biff::LABELSST:
      case biff::RK:
      case biff::MULRK:
      case biff::BOOLERR:
      case biff::RSTRING:
        // A text result whose STRING record never came stays the empty text.
        pending_string = kNone;
        break;
      default:
        break;
    }
    switch (record.type) {
      case biff::NUMBER: {
        BiffCell& c = builder.add(le16(d, 0), le16(d, 2), le16(d, 4), BiffCellType::NUMBER);
        // 6 bytes of position and format plus 8 of the double. The cell is already in the vector,
        // but the exception discards the whole sheet.
        if (d.size() < 14) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_XLS);
        c.number = f64_at(d, 6);
        break;
      }
      case biff::RK: {
        std::uint32_t rk = le32(d, 6);
        builder.add(le16(d, 0), le16(d, 2), le16(d, 4), BiffCellType::NUMBER).number = rk_value(rk);
        break;
      }
      case biff::MULRK: {
        if (d.size() < 6) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_XLS);
        std::uint32_t row = le16(d, 0);
        std::size_t first = le16(d, 2);
        // Row and first column take 4 bytes, each cell 6, and 2 bytes close the record: 24 bytes
        // give 18 / 6 = 3 cells, at offsets 4, 10 and 16.
        std::size_t count = (d.size() - 6) / 6;
        // Checked before the loop so that the cast to 16 bits cannot wrap. Two cells from column
        // 16383 give 16385 > 16384 and are refused.
        if (first + count > std::size_t{kMaxCol} + 1)
          raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_XLS);
        for (std::size_t i = 0; i < count; ++i) {
          std::size_t at = 4 + 6 * i;
          builder.add(row, static_cast<std::uint16_t>(first + i), le16(d, at), BiffCellType::NUMBER)
              .number = rk_value(le32(d, at + 2));
        }
        break;
      }
      case biff::LABELSST: {
        std::uint32_t isst = le32(d, 6);
        // The pool does not check its index, so one beyond the texts really read has to be stopped
        // here.
        if (isst >= sst.size()) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_XLS);
        BiffCell& c = builder.add(le16(d, 0), le16(d, 2), le16(d, 4), BiffCellType::TEXT);
        c.shared_text = true;
        c.text_index = isst;
        break;
      }
      case biff::LABEL:
      case biff::RSTRING: {
        std::uint32_t row = le16(d, 0);
        std::uint16_t col = le16(d, 2);
        std::uint16_t xf = le16(d, 4);
        // The read at offset 4 has shown that 6 bytes exist, so this subspan is in range. Whatever
        // an RSTRING record holds after its text is left unread.
        BiffCursor c(d.subspan(6), reader);
        std::string text = version_ == 8 ? c.xl_string16() : c.byte_string16(codepage);
        builder.add_text(row, col, xf, text);
        break;
      }
      case biff::BOOLERR: {
        if (d.size() < 8) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_XLS);
        bool is_error = d[7] != 0;
        BiffCell& c = builder.add(le16(d, 0), le16(d, 2), le16(d, 4),
                                  is_error ? BiffCellType::ERROR : BiffCellType::BOOLEAN);
        // Byte 7 tells errors from booleans. An error keeps its code, while a boolean is reduced
        // to 0 or 1, so a stored 5 becomes 1.
        c.code = is_error ? d[6] : (d[6] != 0 ? 1 : 0);
        break;
      }
      case biff::FORMULA: {
        if (d.size() < 20) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_XLS);
        std::uint32_t row = le16(d, 0);
        std::uint16_t col = le16(d, 2);
        std::uint16_t xf = le16(d, 4);
        // These are the top two bytes of the 8-byte result at offset 6. All ones there would be a
        // NaN, so the pattern marks a result that is no number, with its kind in d[6] and a
        // boolean or error in d[8].
        if (d[12] == 0xFF && d[13] == 0xFF) {
          switch (d[6]) {
            case 0x00:  // text, in the STRING record that follows
              builder.add_text(row, col, xf, "");
              // An index and not a pointer, since the vector may reallocate. It is the cell's
              // position before sorting.
              pending_string = sheet.cells_.size() - 1;
              break;
            case 0x01:
              builder.add(row, col, xf, BiffCellType::BOOLEAN).code = d[8] != 0 ? 1 : 0;
              break;
            case 0x02:
              builder.add(row, col, xf, BiffCellType::ERROR).code = d[8];
              break;
            case 0x03:  // the empty text
              builder.add_text(row, col, xf, "");
              break;
            default:
              raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_XLS);
          }
        } else {
          builder.add(row, col, xf, BiffCellType::NUMBER).number = f64_at(d, 6);
        }
        break;
      }
      case biff::STRING: {
        BiffCursor c(d, reader);
        std::string text = version_ == 8 ? c.xl_string16() : c.byte_string16(codepage);
        // A STRING that no formula waits for is decoded and dropped. Clearing the mark afterwards
        // keeps a second STRING from replacing the first.
        if (pending_string != kNone) {
          sheet.cells_[pending_string].text_index = texts.add(text);
          pending_string = kNone;
        }
        break;
      }
      case biff::MERGEDCELLS: {
        std::size_t count = le16(d, 0);
        // Each range takes 8 bytes after the count, so 2 ranges need 18 bytes. The four fields are
        // stored in the same order as the members of BiffRange.
        if (d.size() < 2 + 8 * count) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_XLS);
        for (std::size_t i = 0; i < count; ++i) {
          std::size_t at = 2 + 8 * i;
          BiffRange r{le16(d, at), le16(d, at + 2), le16(d, at + 4), le16(d, at + 6)};
          if (r.last_row < r.first_row || r.last_col < r.first_col || r.last_col > kMaxCol) {
            raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_XLS);
          }
          sheet.merged_.push_back(r);
        }
        break;
      }
      case biff::FILEPASS:
        raise_error(ErrorCode::FILE_ENCRYPTED);
      default:
        break;
    }
  }
  // Must come after the last record: sorting earlier would make pending_string point at a
  // different cell.
  builder.finish(sheet.used_);
  return sheet;
}

}  // namespace morva::core::formats::sheets::xls

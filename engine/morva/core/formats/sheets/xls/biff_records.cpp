/*
 * Walks the length-prefixed records of a legacy workbook stream and decodes their fields and
 * strings into integers, doubles and UTF-8. The reader yields views into the stream; a cursor
 * built from a payload and the reader collects the CONTINUE payloads that follow and presents them
 * as one run of segments. Fixed-size fields and byte strings cross segment boundaries
 * transparently, while UTF-16 text has its own crossing rule. Fields must be read in file order,
 * because each read moves the shared segment index and position. A length that exceeds the
 * available bytes raises FILE_CORRUPT.
 */
#include "morva/core/formats/sheets/xls/biff_records.hpp"

#include <unicode/ucnv.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstring>

#include "morva/base/bytes.hpp"
#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/reasons.hpp"

namespace morva::core::formats::sheets::xls {

namespace {

// Code pages a CODEPAGE record may name that have an engine table.
const char* table_codec_for(std::uint16_t codepage) {
  switch (codepage) {
    case 367:  // ASCII
    case 1252:
    case 20127:  // ASCII
    case 32769:  // Excel's own name for 1252
      return "cp1252";
    case 1250:
      return "cp1250";
    case 1251:
      return "cp1251";
    case 10000:
    case 32768:  // Excel's own name for Mac Roman
      return "mac_roman";
    case 28591:
      return "latin_1";
    case 28592:
      return "iso8859_2";
    case 28605:
      return "iso8859_15";
    default:
      // Null sends the BiffCodepage constructor on to ICU.
      return nullptr;
  }
}

}  // namespace

// ---- BiffRecordReader ------------------------------------------------------

BiffRecordReader::BiffRecordReader(std::span<const std::uint8_t> stream, std::size_t offset)
    : stream_(stream), pos_(offset) {
  // An offset equal to the size is allowed and gives an empty walk. Keeping pos_ at or below the
  // size is what stops the unsigned subtractions in next() and peek_type() from wrapping.
  if (offset > stream.size()) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_XLS);
}

bool BiffRecordReader::next(BiffRecord& record) {
  if (stream_.size() - pos_ < 4) return false;
  const std::uint8_t* p = stream_.data() + pos_;
  std::size_t length = base::load_le16(p + 2);
  // Checked before the record or pos_ changes. With 10 bytes left, a declared length of 7 fails,
  // since only 6 follow the header.
  if (stream_.size() - pos_ - 4 < length) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_XLS);
  record.type = base::load_le16(p);
  record.offset = pos_;
  record.data = stream_.subspan(pos_ + 4, length);
  pos_ += 4 + length;
  return true;
}

std::optional<std::uint16_t> BiffRecordReader::peek_type() const {
  if (stream_.size() - pos_ < 4) return std::nullopt;
  return base::load_le16(stream_.data() + pos_);
}

std::span<const std::uint8_t> BiffRecordReader::peek_data() const {
  // The copy holds just the span and a position, so next() can run its full checks while this
  // reader stays where it is.
  BiffRecordReader copy = *this;
  BiffRecord record;
  if (!copy.next(record)) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_XLS);
  return record.data;
}

// ---- BiffCodepage ----------------------------------------------------------

struct BiffCodepage::IcuConverter {
  explicit IcuConverter(UConverter* c) : converter(c) {}
  ~IcuConverter() { ucnv_close(converter); }
  IcuConverter(const IcuConverter&) = delete;
  IcuConverter& operator=(const IcuConverter&) = delete;
  UConverter* converter;
};

BiffCodepage::BiffCodepage() : codec_(base::Codec::find("cp1252")) {}

// If neither a table nor an ICU converter is found, both members stay empty and construction still
// succeeds; append() raises the error, so a workbook that reads no byte strings is unaffected.
BiffCodepage::BiffCodepage(std::uint16_t codepage) {
  if (const char* name = table_codec_for(codepage)) {
    codec_ = base::Codec::find(name);
    return;
  }
  // ICU knows the Windows and OEM pages as "windows-N", a few only as "cpN".
  for (const char* form : {"windows-", "cp"}) {
    const std::string name = form + std::to_string(codepage);
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(name.c_str(), &status);
    if (U_FAILURE(status)) continue;
    icu_ = std::make_shared<IcuConverter>(converter);
    status = U_ZERO_ERROR;
    // ICU's default callback substitutes malformed input; the stop callback makes it a failure
    // status that append() can turn into an error.
    ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    return;
  }
}

void BiffCodepage::append(std::span<const std::uint8_t> bytes, std::string& out) const {
  if (codec_) {
    for (std::uint8_t b : bytes) {
      if (b < 0x80) {
        out.push_back(static_cast<char>(b));
        continue;
      }
      char32_t cp = codec_->decode_byte(b);
      base::append_utf8(out, cp == base::detail::kUndefinedByte ? base::kReplacementChar : cp);
    }
    return;
  }
  if (!icu_) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_XLS);
  // Two units per byte plus two spare: 3 bytes get room for 8 units. An overflow would be reported
  // as a failure status and raise below.
  std::u16string units(2 * bytes.size() + 2, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  // The converter is stateful and shared by copies, so a string must not start with what an
  // earlier one left behind.
  ucnv_resetToUnicode(icu_->converter);
  const std::int32_t n =
      ucnv_toUChars(icu_->converter, units.data(), static_cast<std::int32_t>(units.size()),
                    reinterpret_cast<const char*>(bytes.data()),
                    static_cast<std::int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_XLS);
  for (std::int32_t i = 0; i < n;) {
    UChar32 cp;
    U16_NEXT(units.data(), i, n, cp);
    // U16_NEXT hands back an unpaired surrogate as it is, and that has no valid UTF-8 form.
    if (U_IS_SURROGATE(cp)) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_XLS);
    base::append_utf8(out, static_cast<char32_t>(cp));
  }
}

// ---- BiffCursor ------------------------------------------------------------

BiffCursor::BiffCursor(std::span<const std::uint8_t> data) {
  segments_.push_back(data);
}

BiffCursor::BiffCursor(std::span<const std::uint8_t> first, BiffRecordReader& reader) {
  segments_.push_back(first);
  BiffRecord record;
  // At the end of the stream peek_type() is nullopt, which equals no type, so the loop stops. The
  // reader is left on the first record that is not a CONTINUE.
  while (reader.peek_type() == biff::CONTINUE) {
    reader.next(record);
    segments_.push_back(record.data);
  }
}

// Loops so that empty segments are passed over. At the end it stays on the last segment, which
// keeps seg_ a valid index for remaining() and take().
bool BiffCursor::advance() {
  while (seg_ < segments_.size() && pos_ >= segments_[seg_].size()) {
    if (seg_ + 1 >= segments_.size()) return false;
    ++seg_;
    pos_ = 0;
  }
  return seg_ < segments_.size();
}

std::size_t BiffCursor::remaining() const {
  std::size_t total = segments_[seg_].size() - pos_;
  for (std::size_t i = seg_ + 1; i < segments_.size(); ++i) total += segments_[i].size();
  return total;
}

// Returns a view into the stream when the bytes are contiguous, otherwise `scratch`, which must
// hold n bytes and outlive the result. A u32 with 3 bytes left in its segment takes those 3 and 1
// from the next.
std::span<const std::uint8_t> BiffCursor::take(std::size_t n, std::uint8_t* scratch) {
  // The result can be ignored: at the end a request for zero bytes succeeds, and a larger one
  // raises in the loop below.
  advance();
  const auto& seg = segments_[seg_];
  if (seg.size() - pos_ >= n) {
    auto out = seg.subspan(pos_, n);
    pos_ += n;
    return out;
  }
  // A fixed-size field cut by a boundary: gather it.
  for (std::size_t i = 0; i < n; ++i) {
    if (!advance()) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_XLS);
    scratch[i] = segments_[seg_][pos_++];
  }
  return {scratch, n};
}

std::uint8_t BiffCursor::u8() {
  std::uint8_t s[1];
  return take(1, s)[0];
}

std::uint16_t BiffCursor::u16() {
  std::uint8_t s[2];
  return base::load_le16(take(2, s).data());
}

std::uint32_t BiffCursor::u32() {
  std::uint8_t s[4];
  return base::load_le32(take(4, s).data());
}

double BiffCursor::f64() {
  std::uint8_t s[8];
  auto b = take(8, s);
  std::uint64_t bits = static_cast<std::uint64_t>(base::load_le32(b.data())) |
                       (static_cast<std::uint64_t>(base::load_le32(b.data() + 4)) << 32);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

void BiffCursor::skip(std::size_t n) {
  while (n > 0) {
    if (!advance()) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_XLS);
    std::size_t step = std::min(n, segments_[seg_].size() - pos_);
    pos_ += step;
    n -= step;
  }
}

void BiffCursor::utf16_chars(std::size_t cch, bool high_byte, std::string& out) {
  char32_t pending_high = 0;  // a high surrogate waiting for its partner
  auto emit = [&](char32_t unit) {
    if (pending_high != 0) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        // For example, D83D then DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        base::append_utf8(out, 0x10000 + ((pending_high - 0xD800) << 10) + (unit - 0xDC00));
        pending_high = 0;
        return;
      }
      // Only the lone high surrogate is replaced; the current unit is still handled below, so a
      // high surrogate followed by "A" gives U+FFFD and "A".
      base::append_utf8(out, base::kReplacementChar);
      pending_high = 0;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      pending_high = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      base::append_utf8(out, base::kReplacementChar);
    } else {
      base::append_utf8(out, unit);
    }
  };
  while (cch > 0) {
    // advance() is not used here because it would treat the option byte as text. Text that ends
    // exactly on a boundary leaves the loop first, so the next segment's first byte stays unread
    // for the following field.
    if (pos_ >= segments_[seg_].size()) {
      // Character data continues in the next segment, behind a new option byte.
      if (seg_ + 1 >= segments_.size()) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_XLS);
      ++seg_;
      pos_ = 0;
      if (segments_[seg_].empty()) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_XLS);
      // The width may change in the middle of a string, while pending_high survives the boundary,
      // so a surrogate pair can be split across it.
      high_byte = (segments_[seg_][pos_++] & 0x01) != 0;
      continue;
    }
    const auto& seg = segments_[seg_];
    std::size_t avail = seg.size() - pos_;
    if (high_byte) {
      // With 5 bytes left and 3 units wanted, two units are read; the next pass finds one byte,
      // gets n == 0 and raises.
      std::size_t n = std::min(cch, avail / 2);
      if (n == 0)
        raise_error(ErrorCode::FILE_CORRUPT,
                    reason::BAD_XLS);  // half a code unit before the boundary
      for (std::size_t i = 0; i < n; ++i) emit(base::load_le16(seg.data() + pos_ + 2 * i));
      pos_ += 2 * n;
      cch -= n;
    } else {
      std::size_t n = std::min(cch, avail);
      for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t b = seg[pos_ + i];
        // Goes through emit so that the waiting surrogate's replacement character is written
        // before this one.
        if (pending_high != 0) {
          emit(b);
        } else if (b < 0x80) {
          out.push_back(static_cast<char>(b));
        } else {
          // A compressed byte is the code unit itself, with no code page involved: 0xE9 becomes
          // U+00E9.
          base::append_utf8(out, b);
        }
      }
      pos_ += n;
      cch -= n;
    }
  }
  if (pending_high != 0) base::append_utf8(out, base::kReplacementChar);
}

std::string BiffCursor::xl_string16() {
  std::size_t cch = u16();
  std::uint8_t flags = u8();
  std::string out;
  utf16_chars(cch, (flags & 0x01) != 0, out);
  return out;
}

std::string BiffCursor::xl_string8() {
  std::size_t cch = u8();
  std::uint8_t flags = u8();
  std::string out;
  utf16_chars(cch, (flags & 0x01) != 0, out);
  return out;
}

std::string BiffCursor::rich_extended_string() {
  std::size_t cch = u16();
  std::uint8_t flags = u8();
  std::size_t runs = 0;
  std::uint32_t ext = 0;
  // Both sizes stand before the characters, but the data they measure follows them, so they are
  // read now and skipped after the text. Two runs mean 8 bytes to skip.
  if (flags & 0x08) runs = u16();
  if (flags & 0x04) ext = u32();
  std::string out;
  utf16_chars(cch, (flags & 0x01) != 0, out);
  skip(runs * 4);
  if (ext > remaining()) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_XLS);
  skip(ext);
  return out;
}

std::string BiffCursor::byte_string8(const BiffCodepage& codepage) {
  std::size_t cch = u8();
  // Checked before the scratch buffer is allocated. Unlike UTF-16 text, a byte string cut by a
  // boundary is joined as raw bytes with no option byte, so a double-byte character may straddle
  // it.
  if (cch > remaining()) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_XLS);
  std::string out;
  std::vector<std::uint8_t> scratch(cch);
  codepage.append(take(cch, scratch.data()), out);
  return out;
}

std::string BiffCursor::byte_string16(const BiffCodepage& codepage) {
  std::size_t cch = u16();
  if (cch > remaining()) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_XLS);
  std::string out;
  std::vector<std::uint8_t> scratch(cch);
  codepage.append(take(cch, scratch.data()), out);
  return out;
}

}  // namespace morva::core::formats::sheets::xls

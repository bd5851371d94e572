// Builds small BIFF workbook streams record by record, for tests that need a
// record layout no fixture program writes (BIFF5, cut strings, hostile values).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "morva/base/bytes.hpp"

namespace morva::test {

class Bytes {
 public:
  Bytes& u8(std::uint8_t v) {
    b_.push_back(v);
    return *this;
  }
  Bytes& u16(std::uint16_t v) {
    base::append_le16(b_, v);
    return *this;
  }
  Bytes& u32(std::uint32_t v) {
    base::append_le32(b_, v);
    return *this;
  }
  Bytes& f64(double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    base::append_le64(b_, bits);
    return *this;
  }
  Bytes& raw(std::string_view s) {
    b_.insert(b_.end(), s.begin(), s.end());
    return *this;
  }
  // Compressed (one byte per character) XLUnicodeString with a 16-bit count.
  Bytes& str16(std::string_view latin1) { return u16(latin1.size()).u8(0).raw(latin1); }
  // ShortXLUnicodeString, compressed.
  Bytes& str8(std::string_view latin1) { return u8(latin1.size()).u8(0).raw(latin1); }
  // UTF-16LE XLUnicodeString of the given code units.
  Bytes& wstr16(const std::u16string& units) {
    u16(units.size()).u8(1);
    for (char16_t u : units) u16(u);
    return *this;
  }
  const std::vector<std::uint8_t>& get() const { return b_; }
  std::size_t size() const { return b_.size(); }

 private:
  std::vector<std::uint8_t> b_;
};

class StreamBuilder {
 public:
  StreamBuilder& rec(std::uint16_t type, const Bytes& payload) {
    Bytes h;
    h.u16(type).u16(static_cast<std::uint16_t>(payload.size()));
    append(h.get());
    append(payload.get());
    return *this;
  }
  // BOF of a BIFF8 (0x0600) or BIFF5 (0x0500) substream of the given kind.
  StreamBuilder& bof(std::uint16_t version, std::uint16_t kind) {
    Bytes p;
    p.u16(version).u16(kind).u16(0).u16(0);
    if (version == 0x0600) p.u32(0).u32(0x0600);
    return rec(0x0809, p);
  }
  StreamBuilder& eof() { return rec(0x000A, Bytes()); }
  // A BOUNDSHEET whose offset is patched later with `set_offset`.
  std::size_t boundsheet8(std::string_view name, std::uint8_t state = 0, std::uint8_t type = 0) {
    std::size_t at = bytes_.size() + 4;
    Bytes p;
    p.u32(0).u8(state).u8(type).str8(name);
    rec(0x0085, p);
    return at;
  }
  std::size_t boundsheet5(std::string_view name_bytes, std::uint8_t state = 0) {
    std::size_t at = bytes_.size() + 4;
    Bytes p;
    p.u32(0).u8(state).u8(0).u8(name_bytes.size()).raw(name_bytes);
    rec(0x0085, p);
    return at;
  }
  void set_offset(std::size_t at) {
    std::uint32_t v = static_cast<std::uint32_t>(bytes_.size());
    for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  const std::vector<std::uint8_t>& get() const { return bytes_; }

 private:
  void append(const std::vector<std::uint8_t>& v) {
    bytes_.insert(bytes_.end(), v.begin(), v.end());
  }
  std::vector<std::uint8_t> bytes_;
};

// Cell record payload heads.
inline Bytes cell_head(std::uint16_t row, std::uint16_t col, std::uint16_t xf = 0) {
  Bytes b;
  b.u16(row).u16(col).u16(xf);
  return b;
}

}  // namespace morva::test

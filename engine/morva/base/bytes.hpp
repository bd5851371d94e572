// Little-endian integers in byte buffers: the one way every binary format of
// the engine (ZIP, compound files, BIFF, the Office encryption headers) reads
// and writes its fields.
//
// load_le* read from a pointer the caller has checked to have the bytes;
// store_le* write over bytes that are already there; append_le* grow a buffer
// (std::string or std::vector of a byte type). Byte by byte, so alignment and
// the host's byte order play no role.
#pragma once

#include <cstdint>

namespace morva::base {

// A pointer to one-byte elements: char, signed or unsigned char, std::uint8_t
// or std::byte.
template <class T>
concept ByteLike = sizeof(T) == 1;

template <ByteLike B>
inline std::uint16_t load_le16(const B* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>(b[0] | (static_cast<unsigned>(b[1]) << 8));
}

template <ByteLike B>
inline std::uint32_t load_le32(const B* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

template <ByteLike B>
inline std::uint64_t load_le64(const B* p) {
  return static_cast<std::uint64_t>(load_le32(p)) |
         (static_cast<std::uint64_t>(load_le32(p + 4)) << 32);
}

template <ByteLike B>
inline void store_le16(B* p, std::uint16_t v) {
  p[0] = static_cast<B>(v & 0xFF);
  p[1] = static_cast<B>(v >> 8);
}

template <ByteLike B>
inline void store_le32(B* p, std::uint32_t v) {
  store_le16(p, static_cast<std::uint16_t>(v & 0xFFFF));
  store_le16(p + 2, static_cast<std::uint16_t>(v >> 16));
}

template <ByteLike B>
inline void store_le64(B* p, std::uint64_t v) {
  store_le32(p, static_cast<std::uint32_t>(v));
  store_le32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

template <class Buffer>
requires ByteLike<typename Buffer::value_type>
inline void append_le16(Buffer& out, std::uint16_t v) {
  using B = typename Buffer::value_type;
  out.push_back(static_cast<B>(v & 0xFF));
  out.push_back(static_cast<B>(v >> 8));
}

template <class Buffer>
requires ByteLike<typename Buffer::value_type>
inline void append_le32(Buffer& out, std::uint32_t v) {
  append_le16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  append_le16(out, static_cast<std::uint16_t>(v >> 16));
}

template <class Buffer>
requires ByteLike<typename Buffer::value_type>
inline void append_le64(Buffer& out, std::uint64_t v) {
  append_le32(out, static_cast<std::uint32_t>(v));
  append_le32(out, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace morva::base

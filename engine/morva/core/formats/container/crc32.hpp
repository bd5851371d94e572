// The CRC-32 of ZIP members: the reflected IEEE polynomial, the value zlib's
// crc32 gives, computed by ISA-L's carry-less multiply at several times the
// speed of a table. Continues from `crc` (0 to start).
#pragma once

#include <isa-l/crc.h>

#include <cstddef>
#include <cstdint>

namespace morva::core::formats::container {

inline std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t n) {
  if (n == 0) return crc;
  return crc32_gzip_refl(crc, static_cast<const unsigned char*>(data), n);
}

}  // namespace morva::core::formats::container

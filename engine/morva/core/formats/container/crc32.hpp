// The CRC-32 of ZIP members: the reflected IEEE polynomial, the value zlib's
// crc32 gives, computed by ISA-L's carry-less multiply at several times the
// speed of a table. Continues from `crc` (0 to start).
#pragma once

#include <isa-l/crc.h>

#include <cstddef>
#include <cstdint>

namespace morva::core::formats::container {

// ISA-L's AVX-512 CRC returns with the upper halves of the vector registers
// still marked in use (it ends without vzeroupper). Until something clears
// them, every legacy SSE instruction on that thread pays for it: zlib's
// deflate ran about 40 % slower on a thread after a single CRC, and so would
// the engine's own code after a member is read. Clearing them costs a cycle;
// processors without AVX have nothing to clear.
inline void clear_upper_vector_state() {
#if defined(__x86_64__)
  static const bool avx = __builtin_cpu_supports("avx");
  if (avx) {
    // The clobbers keep a build for AVX from holding values there across it.
    asm volatile("vzeroupper" ::
                     : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8",
                       "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
  }
#endif
}

inline std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t n) {
  if (n == 0) return crc;
  const std::uint32_t out = crc32_gzip_refl(crc, static_cast<const unsigned char*>(data), n);
  clear_upper_vector_state();
  return out;
}

}  // namespace morva::core::formats::container

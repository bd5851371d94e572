/*
 * Hashes up to four one-block messages to 16-byte BLAKE2b digests, choosing the method at run
 * time. With AVX2 the blocks are transposed so that one vector holds the same word of all four
 * messages, one run of twelve rounds advances four independent states, and the first two output
 * words of each become its digest. Otherwise libsodium is called once per message. Both paths must
 * agree byte for byte, since the caller is not told which one ran.
 */
#include "morva/core/formats/sheets/xlsx/cells/blake2b_four.hpp"

#include <immintrin.h>
#include <sodium.h>

#include <cstring>

#include "morva/base/secure.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace {

constexpr std::uint64_t kIv[8] = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

// The message schedule of each round; round r takes row r mod 10.
constexpr int kRounds = 12;
// Entries are indices into the sixteen message words, used in pairs: 0 to 7 feed the column mixes,
// 8 to 15 the diagonal ones. Rounds 10 and 11 reuse rows 0 and 1.
constexpr std::uint8_t kSigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

// The parameter block's first word: a 16-byte digest, no key, fanout and
// depth 1; the other words are zero.
constexpr std::uint64_t kParam0 = 0x01010000ULL | 16U;

// Passes the true size, so the zero padding stays out of the hash input.
void one_by_one(const std::array<Blake2bBlock, 4>& blocks, const std::array<std::size_t, 4>& sizes,
                std::size_t count, std::array<Digest16, 4>& out) {
  for (std::size_t i = 0; i < count; ++i)
    crypto_generichash(out[i].data(), out[i].size(), blocks[i].data(), sizes[i], nullptr, 0);
}

// Enables AVX2 for the marked functions alone; they may run only after the processor check in
// blake2b16_four().
#define MORVA_AVX2 __attribute__((target("avx2")))

MORVA_AVX2 inline __m256i rotr32(__m256i x) {
  return _mm256_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1));
}
// Result byte 0 comes from byte 3, and bytes 0 to 2 wrap to the top. The shuffle works within each
// 128-bit half, so the indices are given twice.
MORVA_AVX2 inline __m256i rotr24(__m256i x) {
  const __m256i bytes = _mm256_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10, 3, 4,
                                         5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10);
  return _mm256_shuffle_epi8(x, bytes);
}
MORVA_AVX2 inline __m256i rotr16(__m256i x) {
  const __m256i bytes = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9, 2, 3,
                                         4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9);
  return _mm256_shuffle_epi8(x, bytes);
}
// Right by 63 is left by 1: x + x drops the top bit, and the shift brings it back as bit 0.
MORVA_AVX2 inline __m256i rotr63(__m256i x) {
  return _mm256_or_si256(_mm256_add_epi64(x, x), _mm256_srli_epi64(x, 63));
}

// BLAKE2b's G in four lanes. Each step uses the word just changed by the one before, so the order
// is fixed.
MORVA_AVX2 inline void mix(__m256i& a, __m256i& b, __m256i& c, __m256i& d, __m256i x, __m256i y) {
  a = _mm256_add_epi64(_mm256_add_epi64(a, b), x);
  d = rotr32(_mm256_xor_si256(d, a));
  c = _mm256_add_epi64(c, d);
  b = rotr24(_mm256_xor_si256(b, c));
  a = _mm256_add_epi64(_mm256_add_epi64(a, b), y);
  d = rotr16(_mm256_xor_si256(d, a));
  c = _mm256_add_epi64(c, d);
  b = rotr63(_mm256_xor_si256(b, c));
}

MORVA_AVX2 __m256i splat(std::uint64_t word) {
  return _mm256_set1_epi64x(static_cast<long long>(word));
}

// Words 4q to 4q + 3 of a block.
MORVA_AVX2 inline __m256i quarter(const Blake2bBlock& block, std::size_t q) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block.data() + 32 * q));
}

// Each message is one final block, zero-padded, in its own lane: the
// compression of RFC 7693 with t = its length and the last-block flag set.
MORVA_AVX2 void side_by_side(const std::array<Blake2bBlock, 4>& blocks,
                             const std::array<std::size_t, 4>& sizes, std::size_t count,
                             std::array<Digest16, 4>& out) {
  // Word j of every block in one vector, lane i holding block i's: four
  // words of each block at a time, transposed.
  __m256i m[16];
  for (std::size_t q = 0; q < 4; ++q) {
    const __m256i r0 = quarter(blocks[0], q);
    const __m256i r1 = quarter(blocks[1], q);
    const __m256i r2 = quarter(blocks[2], q);
    const __m256i r3 = quarter(blocks[3], q);
    // For q = 0, low01 holds word 0 of blocks 0 and 1, then word 2 of both; high01 holds words 1
    // and 3 likewise.
    const __m256i low01 = _mm256_unpacklo_epi64(r0, r1);
    const __m256i high01 = _mm256_unpackhi_epi64(r0, r1);
    const __m256i low23 = _mm256_unpacklo_epi64(r2, r3);
    const __m256i high23 = _mm256_unpackhi_epi64(r2, r3);
    // 0x20 joins the low halves and 0x31 the high ones, so m[2] is built from the low pair.
    m[4 * q] = _mm256_permute2x128_si256(low01, low23, 0x20);
    m[4 * q + 1] = _mm256_permute2x128_si256(high01, high23, 0x20);
    m[4 * q + 2] = _mm256_permute2x128_si256(low01, low23, 0x31);
    m[4 * q + 3] = _mm256_permute2x128_si256(high01, high23, 0x31);
  }
  // The length counter for v[12]. Lanes past count use 0 without reading their size. At most 128
  // bytes leaves the counter's high word zero, so v[13] is plain kIv[5].
  const auto length = [&](std::size_t i) {
    return static_cast<long long>(kIv[4] ^ (i < count ? sizes[i] : 0));
  };
  const __m256i h0 = splat(kIv[0] ^ kParam0);
  // The first half is the initial chaining value, as no block came before. The inverted v[14]
  // marks the last block; _mm256_set_epi64x takes its highest lane first.
  __m256i v[16] = {h0,
                   splat(kIv[1]),
                   splat(kIv[2]),
                   splat(kIv[3]),
                   splat(kIv[4]),
                   splat(kIv[5]),
                   splat(kIv[6]),
                   splat(kIv[7]),
                   splat(kIv[0]),
                   splat(kIv[1]),
                   splat(kIv[2]),
                   splat(kIv[3]),
                   _mm256_set_epi64x(length(3), length(2), length(1), length(0)),
                   splat(kIv[5]),
                   splat(~kIv[6]),
                   splat(kIv[7])};
  for (int r = 0; r < kRounds; ++r) {
    const std::uint8_t* s = kSigma[r % 10];
    // Four columns, then four diagonals, which need the columns finished.
    mix(v[0], v[4], v[8], v[12], m[s[0]], m[s[1]]);
    mix(v[1], v[5], v[9], v[13], m[s[2]], m[s[3]]);
    mix(v[2], v[6], v[10], v[14], m[s[4]], m[s[5]]);
    mix(v[3], v[7], v[11], v[15], m[s[6]], m[s[7]]);
    mix(v[0], v[5], v[10], v[15], m[s[8]], m[s[9]]);
    mix(v[1], v[6], v[11], v[12], m[s[10]], m[s[11]]);
    mix(v[2], v[7], v[8], v[13], m[s[12]], m[s[13]]);
    mix(v[3], v[4], v[9], v[14], m[s[14]], m[s[15]]);
  }
  // Sixteen bytes need just two of the eight output words; the aligned stores require the 32-byte
  // alignment.
  alignas(32) std::uint64_t first[4];
  alignas(32) std::uint64_t second[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(first),
                     _mm256_xor_si256(h0, _mm256_xor_si256(v[0], v[8])));
  _mm256_store_si256(reinterpret_cast<__m256i*>(second),
                     _mm256_xor_si256(splat(kIv[1]), _mm256_xor_si256(v[1], v[9])));
  // Lanes past count were compressed too, but their out entries stay untouched.
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(out[i].data(), &first[i], 8);
    std::memcpy(out[i].data() + 8, &second[i], 8);
  }
  // The message words; the state is no copy of them.
  base::cleanse(m, sizeof m);
}

#undef MORVA_AVX2

}  // namespace

void blake2b16_four(const std::array<Blake2bBlock, 4>& blocks,
                    const std::array<std::size_t, 4>& sizes, std::size_t count,
                    std::array<Digest16, 4>& out) {
  // Queried once, on the first call; the static's initialisation is thread-safe.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) {
    side_by_side(blocks, sizes, count, out);
  } else {
    one_by_one(blocks, sizes, count, out);
  }
}

}  // namespace morva::core::formats::sheets::xlsx

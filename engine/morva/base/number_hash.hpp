// A 64-bit hash of a number for tables and filters of numbers: the bits of
// the double through a finaliser that spreads every bit over the result.
// -0.0 and 0.0, which compare equal, hash alike. The finaliser also serves
// tables whose keys come with a hash of their own.
#pragma once

#include <bit>
#include <cstdint>

namespace morva::base {

// The finaliser alone: every bit of h spread over the result, for a hash
// whose low bits pick a table's slot.
inline std::uint64_t spread_bits(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

inline std::uint64_t number_hash(double x) {
  return spread_bits(std::bit_cast<std::uint64_t>(x == 0.0 ? 0.0 : x));
}

}  // namespace morva::base

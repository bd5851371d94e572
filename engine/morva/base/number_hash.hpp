// A 64-bit hash of a number for tables and filters of numbers: the bits of
// the double through a finaliser that spreads every bit over the result.
// -0.0 and 0.0, which compare equal, hash alike.
#pragma once

#include <bit>
#include <cstdint>

namespace morva::base {

inline std::uint64_t number_hash(double x) {
  std::uint64_t h = std::bit_cast<std::uint64_t>(x == 0.0 ? 0.0 : x);
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

}  // namespace morva::base

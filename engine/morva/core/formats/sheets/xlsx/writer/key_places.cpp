#include "morva/core/formats/sheets/xlsx/writer/key_places.hpp"

namespace morva::core::formats::sheets::xlsx {

std::size_t KeyPlaces::home(const CacheKeyRef& key) const noexcept {
  // The key's hash is a combination whose low bits are not all well mixed:
  // a Fibonacci multiply brings its high bits down to the slot's.
  const std::uint64_t h = static_cast<std::uint64_t>(CacheKeyHash{}(key));
  return static_cast<std::size_t>((h * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
}

}  // namespace morva::core::formats::sheets::xlsx

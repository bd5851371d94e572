#include "morva/core/formats/sheets/xlsx/writer/key_places.hpp"

namespace morva::core::formats::sheets::xlsx {

std::uint64_t KeyPlaces::hash_of(const CacheKeyRef& key) noexcept {
  // The key's hash is a combination whose low bits are not all well mixed:
  // a Fibonacci multiply spreads them into the high bits the slots use.
  const auto h = static_cast<std::uint64_t>(CacheKeyHash{}(key));
  return h * 0x9E3779B97F4A7C15ull;
}

}  // namespace morva::core::formats::sheets::xlsx

// Shape-keeping and text fakes over arbitrary cell text: whatever a cell
// holds, a generator returns a text and never throws or reads out of bounds.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "morva/core/detect/identifiers.hpp"
#include "morva/core/fake/pattern.hpp"
#include "morva/core/fake/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morva::core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  fake::Digest seed{};
  for (std::size_t i = 0; i < size && i < seed.size(); ++i) seed[i] = data[i];
  fake::Drbg rng(seed);
  (void)fake::identifier_like(text, std::nullopt, rng);
  for (std::size_t t = 0; t < detect::kIdTypeCount; ++t)
    (void)fake::identifier_like(text, static_cast<detect::IdType>(t), rng);
  (void)fake::number_like(static_cast<std::int64_t>(size) * 7919 - 100000, rng);
  (void)fake::person_name(text, rng, "it");
  (void)fake::place(text, rng, "de");
  (void)fake::email(text, rng, "fr");
  (void)fake::free_text(text.substr(0, 400), rng);
  (void)fake::placeholder_prefix(text);
  (void)fake::apply_case(text, "fake");
  return 0;
}

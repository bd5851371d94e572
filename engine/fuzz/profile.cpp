// Zone-profile documents as the profile store and the HTTP routes receive
// them: arbitrary bytes decoded as JSON, then parsed. A refused document must
// be a MorvaError(E_INVALID_PLAN); an accepted one must write and read back to
// the same zones (the writer and the parser agree).
#include "morva/core/profile.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "morva/core/errors.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto doc = nlohmann::ordered_json::parse(data, data + size, nullptr, false);
  if (doc.is_discarded()) return 0;
  morva::core::Profile profile;
  try {
    profile = morva::core::parse_profile(doc);
  } catch (const morva::core::MorvaError& e) {
    if (e.code() != morva::core::ErrorCode::INVALID_PLAN) std::abort();
    return 0;
  }
  const auto written = morva::core::profile_to_dict(profile, "2024-01-01T00:00:00Z");
  const auto back = morva::core::parse_profile(nlohmann::ordered_json::parse(written.dump()));
  if (!(back.zones == profile.zones) || back.id != profile.id || back.name != profile.name)
    std::abort();
  (void)morva::core::to_string(profile);
  for (const auto& zone : profile.zones) (void)morva::core::target_options(zone.options);
  return 0;
}

// A stored zone profile as the profile store meets it: arbitrary bytes in
// "<id>.json". Reading must give the profile of that id or
// E_PROFILE_INVALID, never anything else; a profile that reads must save
// again (or be refused as an invalid plan) and read back as saved.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "fuzz_support.hpp"
#include "morva/core/errors.hpp"
#include "morva/storage/profiles.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  using morva::core::ErrorCode;
  using morva::core::MorvaError;
  const fs::path base = morva::fuzz::scratch_path("profiles");
  const morva::storage::AppPaths paths{base, base, base};
  fs::create_directories(paths.profiles());
  std::ofstream(paths.profiles() / "0123abcd.json", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  morva::logging_setup::LogTree logs;
  const morva::storage::ProfileStore store(paths, logs);
  const auto listed = store.list();
  try {
    const morva::core::Profile profile = store.get("0123abcd");
    if (profile.id != "0123abcd" || profile.zones.empty() ||
        profile.zones.size() > morva::storage::PROFILE_MAX_ZONES || listed.profiles.size() != 1) {
      std::abort();
    }
    try {
      const morva::core::Profile saved = store.save(profile);
      if (!(store.get("0123abcd") == saved) || saved.zones != profile.zones) std::abort();
    } catch (const MorvaError& e) {
      if (e.code() != ErrorCode::INVALID_PLAN) std::abort();
    }
  } catch (const MorvaError& e) {
    if (e.code() != ErrorCode::PROFILE_INVALID || listed.invalid.size() != 1) std::abort();
  }
  fs::remove_all(base);
  return 0;
}

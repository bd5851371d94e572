// A settings update as the settings route receives it: arbitrary bytes
// decoded as JSON and applied as a patch to the defaults. A refused patch
// must be SettingsInvalid, or E_INTERNAL "settings_not_toml" for a value the
// file cannot hold; an accepted one must write a file that reads back to the
// same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "morva/core/errors.hpp"
#include "morva/storage/settings.hpp"
#include "morva/storage/settings_file.hpp"
#include "morva/storage/settings_toml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morva::storage::settings;
  const Json patch = Json::parse(data, data + size, nullptr, false);
  if (patch.is_discarded()) return 0;
  Settings settings;
  try {
    settings = apply_patch(Settings{}, patch);
  } catch (const SettingsInvalid&) {
    return 0;
  }
  std::string text;
  try {
    text = settings.to_toml();
  } catch (const morva::core::MorvaError& e) {
    if (e.code() != morva::core::ErrorCode::INTERNAL) std::abort();
    return 0;
  }
  if (text.size() > MAX_FILE_BYTES) return 0;  // update refuses it before writing
  if (read_document(text).to_toml() != text) std::abort();
  return 0;
}

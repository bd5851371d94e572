// The settings file as the engine reads it at every start and on every
// settings request: arbitrary bytes, read as a settings document. A refused
// file must be SettingsInvalid (the load sets it aside); an accepted one must
// write a file that reads back to the same text.
#include "morva/storage/settings_toml.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "morva/storage/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morva::storage::settings;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Settings settings;
  try {
    settings = read_document(bytes);
  } catch (const SettingsInvalid&) {
    return 0;
  }
  const std::string text = settings.to_toml();
  if (read_document(text).to_toml() != text) std::abort();
  return 0;
}

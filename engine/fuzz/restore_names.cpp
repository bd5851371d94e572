// The restore routes' readers of client text over arbitrary bytes: the
// display name and extension made of an upload's file-name header, the
// text cache's key of a saved job's folder, the UTF-16 offsets of a
// converted text and the download's Content-Disposition. Whatever the bytes,
// each ends in a result that keeps its promises, never a crash.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "morva/api/routes/restore_routes.hpp"
#include "morva/api/routes/text_cache.hpp"

namespace api = morva::api;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string name = api::display_name(text);
  // Never empty, never a path: nothing after it can choose a folder.
  if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos) {
    std::abort();
  }
  const std::string ext = api::extension_of(name);
  if (!ext.empty() && (ext.front() != '.' || ext.size() < 2)) std::abort();

  const std::string key = api::job_key(text);
  if (key.empty() || api::job_key(key) != key) std::abort();  // a normal form is stable

  const auto offsets = api::utf16_offsets(text);
  if (offsets.empty() || offsets.front() != 0) std::abort();
  for (std::size_t i = 1; i < offsets.size(); ++i) {
    if (offsets[i] < offsets[i - 1] || offsets[i] - offsets[i - 1] > 2) std::abort();
  }

  const std::string header = api::attachment(text);
  for (const char c : header) {
    // Header-safe: no control byte, no byte outside ASCII.
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) std::abort();
  }
  return 0;
}

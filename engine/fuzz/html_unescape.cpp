// HTML character-reference decoding on arbitrary bytes, as escaped cell and
// field texts reach it. Beyond not crashing: the result never outgrows the
// bound the header promises, text without "&" comes back unchanged, and the
// bytes before the first "&" are kept as they are.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "morva/base/html.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string out = morva::base::html_unescape(text);
  if (out.size() > text.size() + text.size() / 5) std::abort();
  const std::size_t amp = text.find('&');
  if (amp == std::string_view::npos) {
    if (out != text) std::abort();
  } else if (std::string_view(out).substr(0, amp) != text.substr(0, amp)) {
    std::abort();
  }
  return 0;
}

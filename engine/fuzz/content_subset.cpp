// Fuzz target: the quick proof of well-formed worksheet content. Whatever it
// passes, the XML parser must take as the content of an element.
#include "morva/core/formats/sheets/validate/content_subset.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "morva/core/formats/sheets/validate/integrity.hpp"

namespace sheets = morva::core::formats::sheets;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view segment(reinterpret_cast<const char*>(data), size);
  if (!sheets::content_in_subset(segment)) return 0;
  sheets::XmlChecker checker;
  checker.feed("<r>");
  checker.feed(segment);
  checker.feed("</r>", true);
  if (!checker.ok()) __builtin_trap();
  return 0;
}

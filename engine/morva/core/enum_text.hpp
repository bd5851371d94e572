// Reading back an enumeration's wire form (base/enum_text.hpp) inside the
// engine. Every text read this way was written by the engine itself, so a text
// that names no enumerator is a fault of the calling code: MorvaError INTERNAL
// with reason "bad_enum_text" (the text itself is never repeated).
#pragma once

#include <cstddef>
#include <string_view>

#include "morva/base/enum_text.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/reasons.hpp"

namespace morva::core {

template <typename E, std::size_t N>
E parse_enum_text(const base::EnumTexts<E, N>& texts, std::string_view text) {
  if (const auto value = texts.parse(text)) return *value;
  raise_error(ErrorCode::INTERNAL, reason::BAD_ENUM_TEXT);
}

}  // namespace morva::core

// Shared helpers of the delimited-text tests.
#pragma once

#include <string>

#include "morva/core/errors.hpp"

namespace morva::core::formats::sheets::testing {

// The reason param of a MorvaError, or "" when it has none.
inline std::string reason_of(const MorvaError& e) {
  const ParamValue* p = e.param("reason");
  if (p == nullptr) return "";
  const auto* s = std::get_if<std::string>(&p->get());
  return s ? *s : "";
}

}  // namespace morva::core::formats::sheets::testing

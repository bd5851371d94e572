// Asserting MorvaError codes and params in the package-reader tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "morva/core/errors.hpp"

namespace morva::core::formats::sheets::xlsx::testing {

inline std::string param_text(const MorvaError& e, const char* name) {
  const ParamValue* p = e.param(name);
  if (!p) return "<absent>";
  if (const auto* s = std::get_if<std::string>(&p->get())) return *s;
  return "<not text>";
}

// Runs `body`, which must throw MorvaError with `code`, `reason` and (when
// given) `part`; with `part` nullopt the error must carry no part at all.
inline ::testing::AssertionResult raises(const std::function<void()>& body, ErrorCode code,
                                         const std::string& reason,
                                         const std::optional<std::string>& part) {
  try {
    body();
  } catch (const MorvaError& e) {
    if (e.code() != code) return ::testing::AssertionFailure() << "code " << e.repr();
    if (param_text(e, "reason") != reason) return ::testing::AssertionFailure() << e.repr();
    const std::string want_part = part ? *part : "<absent>";
    if (param_text(e, "part") != want_part) return ::testing::AssertionFailure() << e.repr();
    return ::testing::AssertionSuccess();
  } catch (const std::exception& e) {
    return ::testing::AssertionFailure() << "other exception: " << e.what();
  }
  return ::testing::AssertionFailure() << "nothing thrown";
}

inline ::testing::AssertionResult corrupt(const std::function<void()>& body,
                                          const std::string& reason,
                                          const std::optional<std::string>& part) {
  return raises(body, ErrorCode::FILE_CORRUPT, reason, part);
}

}  // namespace morva::core::formats::sheets::xlsx::testing

// The one way tests assert an engine error:
//
//   EXPECT_MORVA_ERROR(open(path), ErrorCode::FILE_CORRUPT, "bad_zip");
//   EXPECT_MORVA_ERROR(read(part), ErrorCode::FILE_CORRUPT, "bad_xml", "xl/worksheets");
//   EXPECT_MORVA_ERROR(run(), ErrorCode::WRITE_FAILED, "zip_write", morva::testing::NO_PART);
//
// The statement must throw MorvaError with that code and "reason" param (an
// empty reason asserts that the error has none); with a fourth argument its
// "part" param must be that text, or absent for NO_PART. Anything else thrown,
// or nothing, fails the test with the error's printed form. A further param is
// checked beside it on thrown_error(...) (below).
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <string>
#include <variant>

#include "morva/core/errors.hpp"

namespace morva::testing {

// Asserts that the error carries no "part" param.
inline constexpr const char* NO_PART = nullptr;

inline std::optional<std::string> error_text_param(const core::MorvaError& e, const char* name) {
  const core::ParamValue* p = e.param(name);
  if (p == nullptr) return std::nullopt;
  if (const auto* s = std::get_if<std::string>(&p->get())) return *s;
  return "<not text>";
}

// Checks a caught MorvaError; `check_part` false leaves the part unchecked.
inline ::testing::AssertionResult morva_error_matches(const core::MorvaError& e,
                                                      core::ErrorCode code,
                                                      const std::string& reason, bool check_part,
                                                      const char* part) {
  if (e.code() != code) return ::testing::AssertionFailure() << "wrong code: " << e.repr();
  const std::optional<std::string> got_reason = error_text_param(e, "reason");
  if (got_reason.value_or("") != reason)
    return ::testing::AssertionFailure() << "wrong reason: " << e.repr();
  if (check_part) {
    const std::optional<std::string> got_part = error_text_param(e, "part");
    const bool same = part == nullptr ? !got_part.has_value() : got_part == std::string(part);
    if (!same) return ::testing::AssertionFailure() << "wrong part: " << e.repr();
  }
  return ::testing::AssertionSuccess();
}

// The MorvaError that `fn` throws, or nullopt: for a check beyond code, reason
// and part (another param, the printed form), kept beside EXPECT_MORVA_ERROR.
template <typename F>
std::optional<core::MorvaError> thrown_error(F&& fn) {
  try {
    fn();
  } catch (const core::MorvaError& e) {
    return e;
  }
  return std::nullopt;
}

}  // namespace morva::testing

#define MORVA_ERROR_CHECK_(statement, code, reason, check_part, part)                             \
  [&]() -> ::testing::AssertionResult {                                                           \
    try {                                                                                         \
      statement;                                                                                  \
    } catch (const ::morva::core::MorvaError& morva_error_) {                                     \
      return ::morva::testing::morva_error_matches(morva_error_, code, reason, check_part, part); \
    } catch (const std::exception& other_) {                                                      \
      return ::testing::AssertionFailure() << "other exception: " << other_.what();               \
    } catch (...) {                                                                               \
      return ::testing::AssertionFailure() << "a non-standard exception";                         \
    }                                                                                             \
    return ::testing::AssertionFailure() << "nothing thrown";                                     \
  }()

#define MORVA_ERROR_3_(statement, code, reason) \
  MORVA_ERROR_CHECK_(statement, code, reason, false, nullptr)
#define MORVA_ERROR_4_(statement, code, reason, part) \
  MORVA_ERROR_CHECK_(statement, code, reason, true, part)
#define MORVA_ERROR_PICK_(_1, _2, _3, _4, name, ...) name

// EXPECT_/ASSERT_MORVA_ERROR(statement, code, reason[, part])
#define EXPECT_MORVA_ERROR(...) \
  EXPECT_TRUE(MORVA_ERROR_PICK_(__VA_ARGS__, MORVA_ERROR_4_, MORVA_ERROR_3_, )(__VA_ARGS__))
#define ASSERT_MORVA_ERROR(...) \
  ASSERT_TRUE(MORVA_ERROR_PICK_(__VA_ARGS__, MORVA_ERROR_4_, MORVA_ERROR_3_, )(__VA_ARGS__))

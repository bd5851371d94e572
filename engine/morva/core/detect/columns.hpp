// Column profiling: from a sample of a column's values and its header, what
// the column holds, how sensitive it is, how sure that verdict is, the
// identifier type of an identifier column, and short reason codes that the
// interface translates (they name kinds, hints and identifier types, never a
// value of the column).
//
// Pure: reads only its arguments, the constant tables and the shared word
// lists. Safe on any number of threads.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "morva/core/detect/identifiers.hpp"
#include "morva/core/values.hpp"

namespace morva::core::detect {

enum class Sensitivity { HIGH, MEDIUM, LOW, NONE };

std::string_view to_string(Sensitivity sensitivity);
// A text that is no member's value is an INTERNAL MorvaError (reason
// "bad_enum_text").
Sensitivity sensitivity_from_string(std::string_view text);
std::ostream& operator<<(std::ostream& os, Sensitivity sensitivity);
// 3 for high, 2 medium, 1 low, 0 none.
int rank(Sensitivity sensitivity);

// Only the first SAMPLE_SIZE values of a column are looked at; callers cap
// what they collect for a profile at this number.
inline constexpr std::size_t SAMPLE_SIZE = 2000;
inline constexpr double DOMINANT_SHARE = 0.6;
inline constexpr double CHECKSUM_SHARE = 0.8;
inline constexpr double NOTES_MIN_AVG_LEN = 15;
inline constexpr double ORG_SHARE = 0.3;

// The verdict on one column. Holds no value of the column.
struct ColumnProfile {
  ValueKind kind;
  Sensitivity sensitivity;
  Confidence confidence;
  std::optional<IdType> id_type;
  std::size_t non_empty;
  std::size_t distinct;
  std::vector<std::string> reasons;

  // Worth proposing as a zone: sensitivity HIGH or MEDIUM.
  bool suggested() const { return rank(sensitivity) >= rank(Sensitivity::MEDIUM); }
  friend bool operator==(const ColumnProfile&, const ColumnProfile&) = default;
};

std::string to_string(const ColumnProfile& profile);
std::ostream& operator<<(std::ostream& os, const ColumnProfile& profile);

// `decimal` is the decimal mark known for the source ("." or ","), handed to
// text classification only. A word list that cannot be loaded fails the call.
ColumnProfile profile_column(std::span<const Value> values,
                             std::optional<std::string_view> header = {},
                             std::optional<std::string_view> decimal = {});

}  // namespace morva::core::detect

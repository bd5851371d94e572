// What a shared-strings reader did with a part, for comparing two readers:
// the entries it handed over (or the table it loaded), then its error.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/xlsx/sharedstrings.hpp"

namespace morva::core::formats::sheets::xlsx::testing {

using Entry = std::tuple<std::int64_t, std::string, bool>;

struct Outcome {
  std::vector<Entry> entries;
  std::optional<std::string> error;  // the error's dictionary
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// The entries `each` hands over, then its error.
template <typename Each>
Outcome outcome_of(const Each& each) {
  Outcome out;
  try {
    each([&](std::int64_t i, std::string_view text, bool rich) {
      out.entries.emplace_back(i, std::string(text), rich);
    });
  } catch (const MorvaError& e) {
    out.error = e.to_dict().dump();
  }
  return out;
}

// The table as the SharedStrings `load` gives shows it, or the error.
template <typename Load>
Outcome loaded(const Load& load) {
  Outcome out;
  try {
    const SharedStrings table = load();
    for (std::int64_t i = 0; i < table.size(); ++i)
      out.entries.emplace_back(i, table.at(i), table.is_rich(i));
  } catch (const MorvaError& e) {
    out.error = e.to_dict().dump();
  }
  return out;
}

}  // namespace morva::core::formats::sheets::xlsx::testing

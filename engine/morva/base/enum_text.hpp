// Enumerations with a text form (their wire form): one table of texts in
// enumerator order gives both directions, and the table is checked at compile
// time to hold exactly one text per enumerator, so adding an enumerator without
// its text does not build.
//
//   enum class Phase { READING, WRITING };
//   constexpr auto kPhaseTexts = base::enum_texts<Phase::WRITING>({"reading", "writing"});
//   kPhaseTexts.text(Phase::READING);  // "reading"
//   kPhaseTexts.parse("writing");      // Phase::WRITING; nullopt for any other text
//
// The enumeration's values must run from 0 to its last enumerator without gaps.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>

namespace morva::base {

template <typename E, std::size_t N>
requires std::is_enum_v<E>
class EnumTexts {
 public:
  constexpr explicit EnumTexts(const std::array<std::string_view, N>& texts) : texts_(texts) {}

  constexpr std::string_view text(E value) const {
    return texts_.at(static_cast<std::size_t>(value));
  }

  constexpr std::optional<E> parse(std::string_view text) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (texts_[i] == text) return static_cast<E>(i);
    }
    return std::nullopt;
  }

  constexpr std::size_t size() const { return N; }

 private:
  std::array<std::string_view, N> texts_;
};

// The table of an enumeration whose last enumerator is `Last`.
template <auto Last, std::size_t N>
requires std::is_enum_v<decltype(Last)>
constexpr EnumTexts<decltype(Last), N> enum_texts(const char* const (&texts)[N]) {
  static_assert(static_cast<std::size_t>(Last) + 1 == N, "one text per enumerator");
  std::array<std::string_view, N> views{};
  for (std::size_t i = 0; i < N; ++i) views[i] = texts[i];
  return EnumTexts<decltype(Last), N>(views);
}

}  // namespace morva::base

// Organisation names: whether one value reads as the name of a company or an
// institution, from the value alone — a legal form at its end, the acronym of
// a public or health body, a word naming a kind of organisation, or a known
// phrase, in Italian, English, Spanish, French, Portuguese and German.
//
// Constant tables and patterns built once: safe on any thread; never fails.
#pragma once

#include <cstddef>
#include <string_view>

namespace morva::core::detect {

// The longest value (in code points, white space normalised) that can count.
inline constexpr std::size_t ORG_MAX_LEN = 120;

bool looks_like_organization(std::string_view text);

}  // namespace morva::core::detect

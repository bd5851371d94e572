// The last step of a cleanup that keeps its part: whatever text the part still
// holds that names an original is replaced. A chart keeps its titles and a
// pivot cache its field names and a table its data field captions after their
// caches are gone; when the zones cover a header row or a whole sheet, those
// texts repeat the zones' values, and the output validator would refuse the
// copy. The texts are cut exactly as the validator cuts them (texts.hpp): text
// nodes and double-quoted attribute values, decoded.
//
// Lexical: only the bytes of a replaced value change. Pure; the texts it reads
// are user data and live in memory only.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "morva/core/formats/sheets/xlsx/residuals/plan.hpp"
#include "morva/core/replace/leaks.hpp"

namespace morva::core::formats::sheets::xlsx {

// The text a replaced value gets: this prefix and a number from 1, four digits
// at least, counted per part ("Text_0001"), so that values which must differ
// (the field names of one cache) still differ.
inline constexpr std::string_view SCRUB_PREFIX = "Text_";

// `data` with every text node and attribute value that holds an original
// replaced; namespace declarations, namespace names and the text of formula
// elements (named "f" whatever their prefix, which a sheet rename rewrites)
// stay. A part without a mention comes back byte-identical.
std::string scrub_mentions(std::string_view data, const replace::LeakMatcher& matcher);

// The read size of a scrubbed stream: what it holds back before it cuts.
inline constexpr std::size_t SCRUB_CHUNK = 4'194'304;

// A member written by a stream of its own (a pivot cache's records), scrubbed
// on its way out: the output is cut only before a "<", as the validator cuts
// a part into texts, so no text is ever split; each cut is scrubbed alone, its
// placeholders counted from 1. Memory holds one cut and what `inner` writes at
// once.
Stream scrub_stream(Stream inner, std::shared_ptr<const replace::LeakMatcher> matcher,
                    std::size_t chunk = SCRUB_CHUNK);

}  // namespace morva::core::formats::sheets::xlsx

// The conversion of free text between real values and fakes, shared by both
// directions of the text maps: a question on its way to an AI service
// (FORWARD, real values to fakes) and an answer on its way back (BACK, fakes
// to real values). One scan finds the known names and texts, then dates,
// then numbers, each in the text's own style, replaces what the pairs know
// and marks what it leaves for the user to look at.
//
// Texts pass through memory only; the result's printed form shows the marks,
// never the text. Marks count code points of the output (a character outside
// the Basic Multilingual Plane counts one), ascending and never overlapping.
#pragma once

#include <array>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morva/core/restore/text/lookups.hpp"
#include "morva/core/restore/text/tables.hpp"
#include "morva/core/restore/text/word_finder.hpp"

namespace morva::core::restore::text {

// What a stretch of the output is: a replaced value; a fake of an answer left
// as written because it stands for several real values; a number of an answer
// left as written because it may have been computed on the fakes; a real
// value of a question left as written because it has no single fake.
enum class MarkKind { VALUE, AMBIGUOUS, COMPUTED, REAL };

// "value", "ambiguous", "computed", "real".
std::string_view to_string(MarkKind kind);

struct Mark {
  std::size_t start = 0;  // code points of the output, half-open
  std::size_t end = 0;
  MarkKind kind = MarkKind::VALUE;
  friend bool operator==(const Mark&, const Mark&) = default;
};

struct TextResult {
  std::string text;
  std::vector<Mark> marks;

  // The number of marks of each kind, in the order value, ambiguous,
  // computed, real (zero when there is none).
  std::array<std::pair<MarkKind, std::size_t>, 4> counts() const;
};

// "TextResult(marks=N)": never the text.
std::ostream& operator<<(std::ostream& os, const TextResult& result);

// One direction of the maps as a conversion reads it.
struct Side {
  const TextTable& texts;
  const TextTable& parts;
  const NumberTable& numbers;
  const DateTable& dates;
  const WordFinder* words;  // nullptr when the direction has no text keys
  // The counterpart of each exact spelling; a text found by its folded key
  // takes the counterpart of its own spelling when there is one.
  const SpellingTable* spellings = nullptr;
  // Phone-like values by their digits (phone_digits) and identifiers by
  // their letters and digits (identifier_key); the parts of phone-like
  // values by their digits (after the country code, without the extension),
  // each with the counterpart's same part, consulted where no whole value
  // is found.
  const TextTable* grouped = nullptr;
  const TextTable* phone_parts = nullptr;
};

// `text` converted with one direction of the maps; `lookups` holds the number
// caches of the maps. Never fails on any text; ill-formed UTF-8 in it reads
// and is written as U+FFFD.
TextResult convert(std::string_view text, const Side& side, Direction direction,
                   NumberLookups& lookups);

// The new text in the casing of the text as seen: upper-cased when the seen
// text has more than one letter and all are upper case, else as given.
std::string match_case(std::string_view seen, std::string_view replacement);

}  // namespace morva::core::restore::text

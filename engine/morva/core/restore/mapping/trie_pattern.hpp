// Many words found in one scan. Two forms of the same trie of words:
//
//   - trie_pattern: a regular-expression alternation shaped as a trie, for
//     callers that wrap it in their own boundaries and flags (the AI text
//     round trip). Fakes with a common beginning are followed once, and the
//     greedy optional groups make the longest word win.
//   - WordMatcher: the reverse map's own whole-word scan, the same trie over
//     the words' UTF-8 bytes with the boundary rule "(?<!\w)word(?!\w)" built
//     in. It needs no regex engine, so its size is not bounded by a compiled
//     pattern's limits, and its memory (it spells every fake) is overwritten
//     when it is freed.
//
// Both hold fakes: never print, log or persist them. One thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "morva/base/secure.hpp"

namespace morva::core::restore {

// The alternation of `words` as a trie: for each node, its children in
// descending order of code point, each as the escaped character (re.escape's
// set) followed by the child's own pattern; two or more children grouped as
// "(?:a|b)"; a node where a word ends (and that has children) wrapped as
// "(?:...)?". kilo, kilos, kilom -> "kilo(?:(?:s|m))?"; kilo, mega ->
// "(?:mega|kilo)"; no words -> "". Repeated words change nothing.
base::SecretString trie_pattern(std::span<const std::string_view> words);
base::SecretString trie_pattern(std::span<const std::string> words);

// Whether a code point is a word character of the boundary rule: a letter or
// a number of any script (general categories L* and N*), or the underscore.
bool is_word_char(char32_t cp);

// The number rule beside it, over the bytes or the code points of `text`:
// whether a word that begins with a digit at `begin` only goes on with a
// number through a decimal mark or a group separator ("06" of "15.06"), and
// whether one that ends with a digit before `end` only begins one ("15.06"
// of "15.06.2023").
template <typename Text>
bool number_goes_on_before(const Text& text, std::size_t begin) {
  const auto digit = [&](std::size_t i) { return text[i] >= '0' && text[i] <= '9'; };
  return digit(begin) && begin >= 2 && (text[begin - 1] == '.' || text[begin - 1] == ',') &&
         digit(begin - 2);
}
template <typename Text>
bool number_goes_on_after(const Text& text, std::size_t end) {
  const auto digit = [&](std::size_t i) { return text[i] >= '0' && text[i] <= '9'; };
  return end > 0 && digit(end - 1) && end + 1 < text.size() &&
         (text[end] == '.' || text[end] == ',') && digit(end + 1);
}

// Whole-word occurrences of a fixed set of words in UTF-8 texts. A word
// matches where neither the code point before it nor the one after it is a
// word character (the text's ends count as non-word, and so does ill-formed
// UTF-8), and where a word beginning or ending with a digit does not merely
// continue a number through a decimal mark or a group separator ("15.06" is
// no word of "15.06.2023" or "1.15.06"); at one position the longest word
// that ends at a boundary wins.
// Matching is exact (bytes, case-sensitive). Scanning costs at most the
// longest word's length per position of the text.
class WordMatcher {
 public:
  struct Hit {
    std::size_t begin;  // byte offsets into the scanned text
    std::size_t end;
  };

  // Empty words are ignored.
  explicit WordMatcher(std::span<const std::string_view> words);
  ~WordMatcher();
  WordMatcher(WordMatcher&&) noexcept = default;
  WordMatcher& operator=(WordMatcher&&) noexcept = default;
  WordMatcher(const WordMatcher&) = delete;
  WordMatcher& operator=(const WordMatcher&) = delete;

  // The first whole-word match that starts at or after byte `pos`. The text
  // before `pos` still counts for the boundary, as a regex search's
  // lookbehind sees it.
  std::optional<Hit> find(std::string_view text, std::size_t pos = 0) const;

 private:
  // Index 0 is the root, so 0 also means "none" in the links.
  struct Node {
    std::uint32_t first_child = 0;
    std::uint32_t next_sibling = 0;
    std::uint8_t byte = 0;
    bool end = false;
  };

  std::uint32_t child(std::uint32_t node, std::uint8_t byte) const;

  std::vector<Node, base::SecureAllocator<Node>> nodes_;
  // The root's children by byte: most positions of a text start no word.
  std::array<std::uint32_t, 256> root_{};
};

}  // namespace morva::core::restore

// Finds the keys of one direction of the text maps as whole words of a free
// text, in one left-to-right pass.
//
// Keys are stored folded (NFC and full case folding), so the text is matched
// as a folded copy too: a name whose folding expands (ß -> ss, İ -> i̇, the
// ligature ﬁ -> fi) or a text typed in decomposed form still meets its key,
// and every hit maps back to a range of the original text.
//
// The keys form a trie walked code point by code point rather than one
// alternation handed to the regex engine: the engine's compiled patterns are
// limited to 64 KiB, which an export of a few thousand names exceeds (the
// reverse map's WordMatcher does the same, byte-exact and case-sensitive). The
// walk gives what that alternation would: a hit has no word character right
// before or after it, and a key that begins or ends with a digit does not
// merely go on with a number through a decimal mark ("15.06" is no word of
// "15.06.2023"); a space in a key stands for any run of white space;
// letters compare by simple case folding; and where several keys start at one
// position the longest one followed by no word character wins.
//
// A WordFinder holds folded keys (user data) in memory that is overwritten
// when freed. Immutable after construction; thread-safe to use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "morva/base/secure.hpp"
#include "morva/core/restore/mapping/trie_pattern.hpp"

namespace morva::core::restore::text {

// A folded copy of a text with, for each of its code points, the range of
// the original text (in bytes) that it came from. The original is cut where
// NFC never joins across, and each piece is folded on its own.
class FoldedText {
 public:
  explicit FoldedText(std::string_view text);
  ~FoldedText();
  FoldedText(const FoldedText&) = delete;
  FoldedText& operator=(const FoldedText&) = delete;

  std::size_t size() const { return cps_.size(); }
  char32_t operator[](std::size_t i) const { return cps_[i]; }
  // The original bytes that the folded code points [first, last) came from,
  // widened to whole pieces. first < last <= size().
  std::pair<std::size_t, std::size_t> original_range(std::size_t first, std::size_t last) const;

 private:
  std::vector<char32_t, base::SecureAllocator<char32_t>> cps_;
  std::vector<std::uint32_t> piece_of_;   // per folded code point
  std::vector<std::size_t> piece_start_;  // byte offsets, and the text's end last
};

class WordFinder {
 public:
  // Folded keys, words separated by single spaces, none empty.
  explicit WordFinder(const std::vector<std::string_view>& keys);
  ~WordFinder();
  WordFinder(WordFinder&&) noexcept;
  WordFinder& operator=(WordFinder&&) noexcept;

  struct Hit {
    std::size_t first;  // folded code points [first, last)
    std::size_t last;
    std::uint32_t node;  // identifies the key; see key()
  };

  // Calls `fn` for every hit, left to right, without overlaps.
  void for_each(const FoldedText& text, const std::function<void(const Hit&)>& fn) const;

  // The key of a hit, as it was given.
  base::SecretString key(const Hit& hit) const;

 private:
  struct Node {
    char32_t ch = 0;  // the key's own character on the edge into this node
    std::uint32_t parent = 0;
    bool terminal = false;
  };
  std::uint32_t child(std::uint32_t node, char32_t folded) const;

  // Nodes in the order of a walk through the sorted keys, the root first.
  std::vector<Node, base::SecureAllocator<Node>> nodes_;
  // The children of node n are child_nodes_[first_child_[n] .. first_child_[n + 1]),
  // in ascending order of their edges, which child_edges_ holds beside them.
  std::vector<std::uint32_t> first_child_;
  std::vector<std::uint32_t> child_nodes_;
  std::vector<char32_t, base::SecureAllocator<char32_t>> child_edges_;
};

}  // namespace morva::core::restore::text

#include "morva/core/restore/text/word_finder.hpp"

#include "morva/base/text.hpp"

namespace morva::core::restore::text {

namespace {

using restore::is_word_char;

constexpr std::uint32_t NONE = 0;  // the root is never anyone's child

std::uint64_t edge_key(std::uint32_t node, char32_t folded) {
  return (static_cast<std::uint64_t>(node) << 32) | static_cast<std::uint64_t>(folded);
}

// The edge a character of a key or of the text takes: every white space is
// the one space edge, a letter its simple case folding.
char32_t edge_char(char32_t cp) {
  if (cp < 0x80) {
    if (cp >= U'A' && cp <= U'Z') return cp + 32;
    return base::is_space(cp) ? U' ' : cp;
  }
  return base::is_space(cp) ? U' ' : base::simple_casefold(cp);
}

}  // namespace

FoldedText::FoldedText(std::string_view text) {
  std::string piece;
  base::ScopedCleanse<std::string> keep_piece_clean(piece);
  std::size_t piece_start = 0;
  const auto flush = [&](std::size_t end) {
    if (end == piece_start) return;
    const auto index = static_cast<std::uint32_t>(piece_start_.size());
    piece_start_.push_back(piece_start);
    if (piece.size() == 1 && static_cast<unsigned char>(piece[0]) < 0x80) {
      char c = piece[0];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      cps_.push_back(static_cast<char32_t>(c));
      piece_of_.push_back(index);
    } else {
      std::string folded = base::casefold(base::nfc(piece));
      for (std::size_t pos = 0; pos < folded.size();) {
        const auto step = base::decode_utf8_at(folded, pos);
        cps_.push_back(step.cp);
        piece_of_.push_back(index);
        pos += step.length;
      }
      base::cleanse_capacity(folded);
    }
    piece.clear();
    piece_start = end;
  };
  for (std::size_t pos = 0; pos < text.size();) {
    const auto step = base::decode_utf8_at(text, pos);
    if (step.cp < 0x80 || base::nfc_boundary_before(step.cp)) flush(pos);
    piece.append(text.substr(pos, step.length));
    pos += step.length;
  }
  flush(text.size());
  piece_start_.push_back(text.size());
}

FoldedText::~FoldedText() = default;

std::pair<std::size_t, std::size_t> FoldedText::original_range(std::size_t first,
                                                               std::size_t last) const {
  return {piece_start_[piece_of_[first]], piece_start_[piece_of_[last - 1] + 1]};
}

WordFinder::WordFinder(const std::vector<std::string_view>& keys) {
  nodes_.push_back(Node{});
  for (const auto key : keys) {
    std::uint32_t node = 0;
    for (std::size_t pos = 0; pos < key.size();) {
      const auto step = base::decode_utf8_at(key, pos);
      pos += step.length;
      const char32_t edge = edge_char(step.cp);
      auto [it, added] = edges_.try_emplace(edge_key(node, edge), 0);
      if (added) {
        it->second = static_cast<std::uint32_t>(nodes_.size());
        nodes_.push_back(Node{.ch = step.cp, .parent = node, .terminal = false});
      }
      node = it->second;
    }
    if (node != 0) nodes_[node].terminal = true;
  }
}

WordFinder::~WordFinder() = default;
WordFinder::WordFinder(WordFinder&&) noexcept = default;
WordFinder& WordFinder::operator=(WordFinder&&) noexcept = default;

std::uint32_t WordFinder::child(std::uint32_t node, char32_t folded) const {
  const auto found = edges_.find(edge_key(node, folded));
  return found == edges_.end() ? NONE : found->second;
}

void WordFinder::for_each(const FoldedText& text, const std::function<void(const Hit&)>& fn) const {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    if (i > 0 && is_word_char(text[i - 1])) {
      ++i;
      continue;
    }
    std::uint32_t node = 0;
    std::size_t j = i;
    Hit best{i, i, NONE};
    while (j < n) {
      const char32_t edge = edge_char(text[j]);
      const std::uint32_t next = child(node, edge);
      if (next == NONE) break;
      node = next;
      if (edge == U' ') {
        // A space of a key takes the whole run of white space: the next
        // character of a key is never white space, so a shorter run could
        // not go on matching.
        while (j < n && base::is_space(text[j])) ++j;
      } else {
        ++j;
      }
      if (nodes_[node].terminal && (j == n || !is_word_char(text[j]))) best = {i, j, node};
    }
    if (best.node != NONE) {
      fn(best);
      i = best.last;
    } else {
      ++i;
    }
  }
}

base::SecretString WordFinder::key(const Hit& hit) const {
  std::vector<char32_t, base::SecureAllocator<char32_t>> reversed;
  for (std::uint32_t node = hit.node; node != 0; node = nodes_[node].parent) {
    reversed.push_back(nodes_[node].ch);
  }
  base::SecretString out;
  std::string one;
  for (auto it = reversed.rbegin(); it != reversed.rend(); ++it) {
    one.clear();
    base::append_utf8(one, *it);
    out += one;
  }
  return out;
}

}  // namespace morva::core::restore::text

#include "morva/core/restore/mapping/trie_pattern.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <string>

#include "morva/base/regex.hpp"
#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/platform/pool.hpp"
#include "morva/platform/threads.hpp"

namespace morva::core::restore {

namespace {

constexpr const char* MATCHER_TOO_LARGE = "matcher_too_large";
constexpr std::size_t WORDS_PER_SORT_THREAD = 32768;

// ---- the pattern text ----------------------------------------------------

// A node of the code-point trie; children kept in code-point order so that
// they can be visited from the highest down.
struct PatternNode {
  std::map<char32_t, std::size_t, std::less<>,
           base::SecureAllocator<std::pair<const char32_t, std::size_t>>>
      children;
  bool end = false;
};

using PatternNodes = std::vector<PatternNode, base::SecureAllocator<PatternNode>>;

void append_escaped(base::SecretString& out, char32_t cp) {
  std::string one;
  base::append_utf8(one, cp);
  std::string escaped = base::escape(one);
  out.append(escaped);
  base::cleanse_capacity(escaped);
  base::cleanse_capacity(one);
}

// Recursion depth grows with the branching and end points along one word,
// so it is bounded by the longest word's length.
void emit(const PatternNodes& nodes, std::size_t index, base::SecretString& out) {
  const PatternNode& node = nodes[index];
  if (node.children.empty()) return;
  const bool grouped = node.children.size() > 1;
  if (node.end) out += "(?:";
  if (grouped) out += "(?:";
  bool first = true;
  for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) {
    if (!first) out += '|';
    first = false;
    append_escaped(out, it->first);
    emit(nodes, it->second, out);
  }
  if (grouped) out += ')';
  if (node.end) out += ")?";
}

// ---- boundaries ------------------------------------------------------------

bool is_continuation(unsigned char byte) {
  return (byte & 0xC0U) == 0x80U;
}

// The code point that ends right before byte `pos`, U+FFFD when those bytes
// are not one well-formed character.
char32_t code_point_before(std::string_view text, std::size_t pos) {
  std::size_t start = pos - 1;
  while (start > 0 && pos - start < 4 && is_continuation(static_cast<unsigned char>(text[start])))
    --start;
  const base::Utf8Step step = base::decode_utf8_at(text, start);
  return start + step.length == pos ? step.cp : base::kReplacementChar;
}

bool word_before(std::string_view text, std::size_t pos) {
  return pos > 0 && is_word_char(code_point_before(text, pos));
}

bool word_at(std::string_view text, std::size_t pos) {
  return pos < text.size() && is_word_char(base::decode_utf8_at(text, pos).cp);
}

}  // namespace

base::SecretString trie_pattern(std::span<const std::string_view> words) {
  PatternNodes nodes(1);
  for (std::string_view word : words) {
    std::u32string cps = base::decode_utf8(word);
    std::size_t at = 0;
    for (char32_t cp : cps) {
      auto found = nodes[at].children.find(cp);
      if (found == nodes[at].children.end()) {
        const std::size_t next = nodes.size();
        nodes[at].children.emplace(cp, next);
        nodes.emplace_back();
        at = next;
      } else {
        at = found->second;
      }
    }
    nodes[at].end = true;
    base::cleanse_capacity(cps);
  }
  base::SecretString out;
  emit(nodes, 0, out);
  return out;
}

base::SecretString trie_pattern(std::span<const std::string> words) {
  const std::vector<std::string_view> views(words.begin(), words.end());
  return trie_pattern(std::span<const std::string_view>(views));
}

bool is_word_char(char32_t cp) {
  if (cp < 0x80) {
    return (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z') || (cp >= U'0' && cp <= U'9') ||
           cp == U'_';
  }
  const std::string_view category = base::general_category(cp);
  return !category.empty() && (category[0] == 'L' || category[0] == 'N');
}

// ---- WordMatcher -------------------------------------------------------------

// Built from the words in byte order: each shares with the one before it the
// path down to their common beginning and adds only its own tail, so no
// node's children are searched. The words are sorted in a copy that lies in
// one piece: the comparisons then read memory the cache holds.
WordMatcher::WordMatcher(std::span<const std::string_view> words) {
  std::size_t bytes = 0;
  for (const std::string_view word : words) bytes += word.size();
  base::SecretString joined;
  joined.reserve(bytes);
  std::vector<std::string_view> sorted;
  sorted.reserve(words.size());
  for (const std::string_view word : words) {
    if (word.empty()) continue;
    sorted.emplace_back(joined.data() + joined.size(), word.size());
    joined.append(word);
  }
  // A big list is sorted in runs side by side; a small one on this thread.
  const std::size_t threads =
      std::min(platform::processor_count(), 1 + sorted.size() / WORDS_PER_SORT_THREAD);
  platform::sort_in_runs(threads, sorted, sorted.size() / threads + 1, std::less<>());

  const auto shared = [](std::string_view a, std::string_view b) {
    return static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first -
                                    a.begin());
  };
  std::size_t count = 1;
  for (std::size_t i = 0; i < sorted.size(); ++i)
    count += sorted[i].size() - (i == 0 ? 0 : shared(sorted[i - 1], sorted[i]));
  if (count > std::numeric_limits<std::uint32_t>::max())
    raise_error(ErrorCode::INTERNAL, MATCHER_TOO_LARGE);
  nodes_.reserve(count);
  nodes_.emplace_back();

  // path[d]: the node of byte d of the word before.
  std::vector<std::uint32_t> path;
  std::string_view previous;
  for (const std::string_view word : sorted) {
    path.resize(shared(previous, word));
    for (std::size_t i = path.size(); i < word.size(); ++i) {
      Node node;
      node.byte = static_cast<std::uint8_t>(word[i]);
      const auto added = static_cast<std::uint32_t>(nodes_.size());
      if (path.empty()) {
        root_[node.byte] = added;
      } else {
        node.next_sibling = nodes_[path.back()].first_child;
        nodes_[path.back()].first_child = added;
      }
      nodes_.push_back(node);
      path.push_back(added);
    }
    nodes_[path.back()].end = true;
    previous = word;
  }
}

WordMatcher::~WordMatcher() {
  base::cleanse(root_.data(), sizeof root_);
}

std::uint32_t WordMatcher::child(std::uint32_t node, std::uint8_t byte) const {
  if (node == 0) return root_[byte];
  for (std::uint32_t c = nodes_[node].first_child; c != 0; c = nodes_[c].next_sibling)
    if (nodes_[c].byte == byte) return c;
  return 0;
}

std::optional<WordMatcher::Hit> WordMatcher::find(std::string_view text, std::size_t pos) const {
  const std::size_t n = text.size();
  for (std::size_t start = pos; start < n; ++start) {
    std::uint32_t node = root_[static_cast<std::uint8_t>(text[start])];
    if (node == 0 || word_before(text, start) || number_goes_on_before(text, start)) continue;
    // Walk the trie as far as the text follows it; the last word end met
    // that is followed by a boundary is the longest whole word here.
    std::size_t best = 0;
    std::size_t i = start + 1;
    while (true) {
      if (nodes_[node].end && !word_at(text, i) && !number_goes_on_after(text, i)) best = i;
      if (i == n) break;
      node = child(node, static_cast<std::uint8_t>(text[i]));
      if (node == 0) break;
      ++i;
    }
    if (best != 0) return Hit{start, best};
  }
  return std::nullopt;
}

}  // namespace morva::core::restore

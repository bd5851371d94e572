#include "morva/core/restore/text/word_finder.hpp"

#include <algorithm>
#include <limits>
#include <span>

#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/platform/pool.hpp"
#include "morva/platform/threads.hpp"

namespace morva::core::restore::text {

namespace {

using restore::is_word_char;

constexpr std::uint32_t NONE = 0;  // the root is never anyone's child
constexpr const char* FINDER_TOO_LARGE = "finder_too_large";
// Keys from which a finder is spelled and sorted in parts, and at most how
// many parts.
constexpr std::size_t PARALLEL_KEYS = 20'000;
constexpr std::size_t MAX_PARTS = 4;

// The edge a character of a key or of the text takes: every white space is
// the one space edge, a letter its simple case folding.
char32_t edge_char(char32_t cp) {
  if (cp < 0x80) {
    if (cp >= U'A' && cp <= U'Z') return cp + 32;
    return base::is_space(cp) ? U' ' : cp;
  }
  return base::is_space(cp) ? U' ' : base::simple_casefold(cp);
}

// Whether every character of a key is its own edge, and the key well-formed
// UTF-8: then the key spells its edges.
bool is_own_edges(std::string_view key) {
  for (std::size_t pos = 0; pos < key.size();) {
    const auto byte = static_cast<unsigned char>(key[pos]);
    if (byte < 0x80) {
      if (edge_char(byte) != byte) return false;
      ++pos;
      continue;
    }
    const auto step = base::decode_utf8_at(key, pos);
    // An ill-formed sequence decodes as U+FFFD without spelling it.
    const bool well_formed =
        step.cp != base::kReplacementChar || key.substr(pos, step.length) == "\uFFFD";
    if (!well_formed || edge_char(step.cp) != step.cp) return false;
    pos += step.length;
  }
  return true;
}

// The key's edges, as UTF-8.
base::SecretString edge_spelling(std::string_view key) {
  std::string out;
  for (std::size_t pos = 0; pos < key.size();) {
    const auto step = base::decode_utf8_at(key, pos);
    pos += step.length;
    base::append_utf8(out, edge_char(step.cp));
  }
  base::SecretString spelled(out);
  base::cleanse_capacity(out);
  return spelled;
}

// Where in `own` the character begins whose edge begins at `e` in `edges`,
// the key's spelling in edges.
std::size_t own_offset(std::string_view own, std::string_view edges, std::size_t e) {
  std::size_t pos = 0;
  for (std::size_t at = 0; at < e; at += base::decode_utf8_at(edges, at).length)
    pos += base::decode_utf8_at(own, pos).length;
  return pos;
}

// A key and its spelling in edges, both in an arena of the build.
struct Spelling {
  std::string_view edges;
  std::string_view own;
};

bool by_edges(const Spelling& a, const Spelling& b) {
  return a.edges < b.edges;
}

// The spellings of `keys`, copied side by side into `arena`, in the order of
// their edges. The keys come from the nodes of a hashed table, scattered in
// memory, and the sort reads each many times.
std::vector<Spelling> sorted_spellings(std::span<const std::string_view> keys,
                                       base::SecretString& arena) {
  std::size_t bytes = 0;
  for (const auto key : keys) bytes += key.size();
  arena.reserve(bytes);
  struct Offsets {
    std::size_t edges, own, size, own_size;
  };
  std::vector<Offsets> at;
  at.reserve(keys.size());
  for (const auto key : keys) {
    const std::size_t start = arena.size();
    if (is_own_edges(key)) {
      arena += key;
      at.push_back({start, start, key.size(), key.size()});
      continue;
    }
    arena += edge_spelling(key);
    const std::size_t own = arena.size();
    arena += key;
    at.push_back({start, own, own - start, key.size()});
  }
  const std::string_view all(arena);
  std::vector<Spelling> spelled;
  spelled.reserve(keys.size());
  for (const Offsets& o : at)
    spelled.push_back({all.substr(o.edges, o.size), all.substr(o.own, o.own_size)});
  std::sort(spelled.begin(), spelled.end(), by_edges);
  return spelled;
}

// The sorted runs of the parts, one after another, merged into one list.
std::vector<Spelling> merged(const std::vector<std::vector<Spelling>>& runs) {
  std::vector<Spelling> all;
  std::vector<std::size_t> starts;
  for (const std::vector<Spelling>& run : runs) {
    starts.push_back(all.size());
    all.insert(all.end(), run.begin(), run.end());
  }
  starts.push_back(all.size());
  platform::merge_runs(runs.size(), all, std::move(starts), by_edges);
  return all;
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
      std::string folded = base::nfc_casefold(piece);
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
  // Each key spelled in its edges (the key itself, as almost always, when
  // every character is its own edge), then the keys in the byte order of
  // those spellings, which is the order of their edges: a key then shares
  // with the trie exactly what it shares with the key before it, and the rest
  // of it is new nodes. No node is ever looked for while building, and the
  // children of every node are made in ascending order of edge. Many keys
  // are spelled and sorted in parts on threads of their own, then merged.
  const std::size_t parts =
      keys.size() < PARALLEL_KEYS ? 1 : std::min(MAX_PARTS, platform::processor_count());
  std::vector<base::SecretString> arenas(parts);
  std::vector<std::vector<Spelling>> runs(parts);
  platform::run_parts(parts, parts, [&](std::size_t p) {
    const std::size_t from = keys.size() * p / parts;
    const std::size_t to = keys.size() * (p + 1) / parts;
    runs[p] = sorted_spellings(std::span(keys).subspan(from, to - from), arenas[p]);
  });
  const std::vector<Spelling> spelled = merged(runs);

  nodes_.push_back(Node{});
  // The nodes of the key before, each with the end of its edge in that key's
  // spelling; the root ends where every spelling starts.
  struct Step {
    std::size_t end;
    std::uint32_t node;
  };
  std::vector<Step> path{{0, 0}};
  std::string_view before;
  for (const auto& [edges, own] : spelled) {
    const auto shared = static_cast<std::size_t>(
        std::mismatch(edges.begin(), edges.end(), before.begin(), before.end()).first -
        edges.begin());
    while (path.back().end > shared) path.pop_back();
    std::size_t e = path.back().end;
    std::size_t pos = edges.data() == own.data() ? e : own_offset(own, edges, e);
    while (e < edges.size()) {
      const auto step = base::decode_utf8_at(own, pos);
      pos += step.length;
      e += edges.data() == own.data() ? step.length : base::decode_utf8_at(edges, e).length;
      if (nodes_.size() >= std::numeric_limits<std::uint32_t>::max())
        core::raise_error(ErrorCode::INTERNAL, FINDER_TOO_LARGE);
      path.push_back({e, static_cast<std::uint32_t>(nodes_.size())});
      nodes_.push_back(
          Node{.ch = step.cp, .parent = path[path.size() - 2].node, .terminal = false});
    }
    if (path.back().node != 0) nodes_[path.back().node].terminal = true;
    before = edges;
  }

  // Nodes were made parent before child, so grouping the children by parent
  // in the order they were made keeps each group sorted by edge.
  first_child_.assign(nodes_.size() + 1, 0);
  for (std::size_t n = 1; n < nodes_.size(); ++n) ++first_child_[nodes_[n].parent + 1];
  for (std::size_t n = 1; n <= nodes_.size(); ++n) first_child_[n] += first_child_[n - 1];
  child_nodes_.resize(nodes_.size() - 1);
  child_edges_.resize(nodes_.size() - 1);
  std::vector<std::uint32_t> filled(first_child_.begin(), first_child_.end() - 1);
  for (std::size_t n = 1; n < nodes_.size(); ++n) {
    const std::uint32_t at = filled[nodes_[n].parent]++;
    child_nodes_[at] = static_cast<std::uint32_t>(n);
    child_edges_[at] = edge_char(nodes_[n].ch);
  }
}

WordFinder::~WordFinder() = default;
WordFinder::WordFinder(WordFinder&&) noexcept = default;
WordFinder& WordFinder::operator=(WordFinder&&) noexcept = default;

std::uint32_t WordFinder::child(std::uint32_t node, char32_t folded) const {
  const auto first = child_edges_.begin() + first_child_[node];
  const auto last = child_edges_.begin() + first_child_[node + 1];
  const auto found = std::lower_bound(first, last, folded);
  if (found == last || *found != folded) return NONE;
  return child_nodes_[static_cast<std::size_t>(found - child_edges_.begin())];
}

void WordFinder::for_each(const FoldedText& text, const std::function<void(const Hit&)>& fn) const {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    if ((i > 0 && is_word_char(text[i - 1])) || restore::number_goes_on_before(text, i)) {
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
      if (nodes_[node].terminal &&
          (j == n || (!is_word_char(text[j]) && !restore::number_goes_on_after(text, j))))
        best = {i, j, node};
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

/*
 * Finds which secret originals occur in a text, as the whole text or as a run of whole words. The
 * text is normalized, then scanned twice by one automaton: once as it stands, split at spaces, and
 * once as a list of bare words with the surrounding punctuation dropped. The automaton is built
 * from the set on first need, cached under a mutex and rebuilt when the set's size changes. Each
 * span it reports is looked up in the live set before it counts.
 */
#include "morva/core/leaks.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <ostream>

#include "morva/base/text.hpp"
#include "morva/core/session.hpp"

namespace morva::core {
namespace {

constexpr std::uint32_t kNone = 0xffffffffu;

// ASCII letters and digits answer without a Unicode property lookup: texts
// are mostly ASCII and these tests run for every character.
bool ascii_alnum(char32_t cp) {
  return (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z') || (cp >= U'0' && cp <= U'9');
}

bool starts_word(char32_t cp) {
  return cp < 128 ? ascii_alnum(cp) : base::is_alnum(cp);
}

// Joining characters and the underscore may stand inside a word but neither start nor end one,
// because find_words begins and ends words by starts_word alone.
bool inside_word(char32_t cp) {
  if (starts_word(cp) || cp == U'_') return true;
  switch (cp) {
    case U'.':
    case U'\'':
    case U'\u2019':
    case U'@':
    case U'&':
    case U'/':
    case U'+':
    case U'-':
      return true;
    default:
      return false;
  }
}

// Counts spaces, so it is right only for text whose words are parted by single spaces; an empty
// text counts as one word.
std::size_t words_in(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), ' ')) + 1;
}

// The word list of a normalized text joined by single spaces, with the
// offset in the normalized text of each word's first byte.
struct WordText {
  std::string text;
  std::vector<std::size_t> starts;  // in `text`
  std::vector<std::size_t> origin;  // in the normalized text
};

// For "(anna) smith" the text becomes "anna smith", with starts 0 and 5 and origin 1 and 7. The
// two lists run in step, which lets a hit in the joined text be traced back to its place in the
// normalized one.
WordText word_text(std::string_view norm) {
  WordText out;
  for (const WordSpan& w : find_words(norm)) {
    if (!out.text.empty()) out.text += ' ';
    out.starts.push_back(out.text.size());
    out.origin.push_back(w.begin);
    out.text.append(norm.substr(w.begin, w.end - w.begin));
  }
  return out;
}

}  // namespace

std::vector<WordSpan> find_words(std::string_view text) {
  std::vector<WordSpan> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const base::Utf8Step step = base::decode_utf8_at(text, i);
    if (!starts_word(step.cp)) {
      i += step.length;
      continue;
    }
    // Greedy over the characters allowed inside a word, then back to the
    // last letter or digit, as the pattern's backtracking would.
    const std::size_t begin = i;
    // end marks the last letter or digit seen, while j runs ahead over joining characters. In
    // "a-b. c" j reaches 4, past the dot, but end stays at 3, so the word is "a-b".
    std::size_t end = i + step.length;
    std::size_t j = end;
    while (j < text.size()) {
      const base::Utf8Step next = base::decode_utf8_at(text, j);
      if (!inside_word(next.cp)) break;
      j += next.length;
      if (starts_word(next.cp)) end = j;
    }
    out.push_back({begin, end});
    // Scanning resumes at end, not at j; the joining characters in between cannot start a word and
    // are skipped one by one.
    i = end;
  }
  return out;
}

// Collects the whole text and each run of 1 to MAX_WORDS neighbouring pieces, taken first from the
// split at spaces and then from the bare words. "a b c" gives a, b, c, "a b", "b c" and "a b c" if
// MAX_WORDS is at least 3. The set drops the runs that both lists share.
std::unordered_set<std::string> word_runs(std::string_view norm) {
  std::unordered_set<std::string> out;
  out.emplace(norm);
  const auto add_runs = [&out](const std::vector<std::string_view>& list) {
    const std::size_t n = list.size();
    for (std::size_t size = 1; size <= std::min(MAX_WORDS, n); ++size) {
      for (std::size_t start = 0; start + size <= n; ++start) {
        std::string run(list[start]);
        for (std::size_t k = start + 1; k < start + size; ++k) {
          run += ' ';
          run += list[k];
        }
        out.insert(std::move(run));
      }
    }
  };
  add_runs(base::split(norm, " "));
  std::vector<std::string_view> words;
  for (const WordSpan& w : find_words(norm)) words.push_back(norm.substr(w.begin, w.end - w.begin));
  add_runs(words);
  return out;
}

// ---- the automaton ----------------------------------------------------------

struct LeakMatcher::Automaton {
  // Size of the whole set at build time, not the number of patterns kept, since automaton()
  // compares it with the set's current size to see whether a rebuild is due.
  std::size_t built_size = 0;
  // Word count of the longest original, never above MAX_WORDS; it stays 1 for an empty set.
  std::size_t longest = 1;
  // Next node for each byte at the root. Zero means no pattern starts with that byte, and also
  // names the root itself, so a miss simply stays there.
  std::array<std::uint32_t, 256> root_next{};
  std::vector<std::uint32_t> begin;  // edges of node n: [begin[n], begin[n + 1])
  std::vector<std::uint8_t> edge_byte;
  std::vector<std::uint32_t> edge_child;
  std::vector<std::uint32_t> fail;
  std::vector<std::uint32_t> dict;  // nearest proper suffix node ending an original
  std::vector<std::uint32_t> depth;
  std::vector<std::uint8_t> terminal;

  Automaton() = default;
  Automaton(const Automaton&) = delete;
  Automaton& operator=(const Automaton&) = delete;
  ~Automaton() {
    // The edges spell the originals.
    OPENSSL_cleanse(edge_byte.data(), edge_byte.size());
    OPENSSL_cleanse(root_next.data(), sizeof root_next);
  }

  // Few edges are searched in line, more by halving. The halving needs a node's edges in
  // increasing byte order, which build() provides.
  std::uint32_t child(std::uint32_t node, std::uint8_t c) const {
    const std::uint32_t lo = begin[node];
    const std::uint32_t hi = begin[node + 1];
    if (hi - lo <= 8) {
      for (std::uint32_t e = lo; e < hi; ++e)
        if (edge_byte[e] == c) return edge_child[e];
      return kNone;
    }
    const auto first = edge_byte.begin() + lo;
    const auto last = edge_byte.begin() + hi;
    const auto it = std::lower_bound(first, last, c);
    if (it == last || *it != c) return kNone;
    return edge_child[static_cast<std::size_t>(it - edge_byte.begin())];
  }

  // On a miss, falls back to the longest proper suffix of what was matched that is also a prefix
  // of some pattern, and tries again. Each fail link leads to a shallower node, so the loop ends
  // at the root.
  std::uint32_t step(std::uint32_t node, std::uint8_t c) const {
    while (node != 0) {
      const std::uint32_t next = child(node, c);
      if (next != kNone) return next;
      node = fail[node];
    }
    return root_next[c];
  }

  // Calls on(start, end) for every original that stands in `text` between
  // two spaces (or the text's ends); stops when on returns false.
  template <typename F>
  bool scan(std::string_view text, F&& on) const {
    // Only the root exists, so there are no patterns to look for.
    if (terminal.size() <= 1) return true;
    std::uint32_t node = 0;
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
      node = step(node, static_cast<std::uint8_t>(text[i]));
      // A match may end only before a space or at the text's end. The node is advanced first,
      // since later matches depend on every byte.
      if (i + 1 < n && text[i + 1] != ' ') continue;
      // Walks from the longest pattern ending here to the shorter ones. With "jim bob" and "bob"
      // as patterns, the text "jim bob" reports (0, 7) and then (4, 7).
      for (std::uint32_t m = terminal[node] ? node : dict[node]; m != kNone; m = dict[m]) {
        // A node's depth is its pattern's length in bytes, which gives the start. For pattern
        // "ann" in "xann ann", the first match starts at 1 after an x and is rejected; the second
        // starts at 5 after a space and is reported.
        const std::size_t start = i + 1 - depth[m];
        if (start == 0 || text[start - 1] == ' ')
          if (!on(start, i + 1)) return false;
      }
    }
    return true;
  }
};

namespace {

// Builds the trie, packs its edges into flat arrays, then adds the fail and dict links. The order
// matters: the links are computed with step(), which reads the packed edges and root_next.
std::shared_ptr<LeakMatcher::Automaton> build(const SecretValueSet& set) {
  auto a = std::make_shared<LeakMatcher::Automaton>();
  a->built_size = set.size();
  std::vector<std::string_view> patterns;
  for (const std::string& o : set) {
    const std::size_t words = words_in(o);
    a->longest = std::max(a->longest, std::min(words, MAX_WORDS));
    // An original of more words is found only as a whole text.
    if (words <= MAX_WORDS && base::cp_length(o) >= MIN_CHARS) patterns.push_back(o);
  }
  // string_view orders chars as unsigned bytes, the same order child() searches by, so non-ASCII
  // text sorts correctly too.
  std::sort(patterns.begin(), patterns.end());

  // A trie by sorted insertion: each pattern reuses the path of its common
  // prefix with the previous one, so the children of a node appear in
  // increasing byte order.
  struct Edge {
    std::uint32_t parent;
    std::uint8_t byte;
    std::uint32_t child;
  };
  std::vector<Edge> edges;
  a->depth.push_back(0);
  a->terminal.push_back(0);
  std::vector<std::uint32_t> path{0};
  std::string_view prev;
  for (std::string_view p : patterns) {
    std::size_t lcp = 0;
    while (lcp < prev.size() && lcp < p.size() && prev[lcp] == p[lcp]) ++lcp;
    // path[k] is the node at depth k. After "ann", the pattern "anna" shares 3 bytes, keeps four
    // path entries and adds one node; "bob" would then cut the path back to the root.
    path.resize(lcp + 1);
    for (std::size_t k = lcp; k < p.size(); ++k) {
      const auto node = static_cast<std::uint32_t>(a->depth.size());
      a->depth.push_back(static_cast<std::uint32_t>(k + 1));
      a->terminal.push_back(0);
      edges.push_back({path[k], static_cast<std::uint8_t>(p[k]), node});
      path.push_back(node);
    }
    a->terminal[path[p.size()]] = 1;
    prev = p;
  }

  const std::size_t nodes = a->depth.size();
  a->begin.assign(nodes + 1, 0);
  // Counts each node's edges one slot ahead, so the running sums below turn the counts into start
  // offsets. With two edges at the root and one at node 1, begin starts 0, 2, 3.
  for (const Edge& e : edges) ++a->begin[e.parent + 1];
  for (std::size_t i = 0; i < nodes; ++i) a->begin[i + 1] += a->begin[i];
  a->edge_byte.resize(edges.size());
  a->edge_child.resize(edges.size());
  {
    // A moving write position for each node. Edges are placed in the order they were made, which
    // keeps a node's bytes increasing.
    std::vector<std::uint32_t> fill(a->begin.begin(), a->begin.end() - 1);
    for (const Edge& e : edges) {
      const std::uint32_t at = fill[e.parent]++;
      a->edge_byte[at] = e.byte;
      a->edge_child[at] = e.child;
    }
  }
  for (Edge& e : edges) e.byte = 0;
  for (std::uint32_t e = a->begin[0]; e < a->begin[1]; ++e)
    a->root_next[a->edge_byte[e]] = a->edge_child[e];

  a->fail.assign(nodes, 0);
  a->dict.assign(nodes, kNone);
  std::deque<std::uint32_t> queue;
  // Nodes of depth one keep the root as their fail link. Computing it with step() from the root
  // would make each of them point to itself.
  for (std::uint32_t e = a->begin[0]; e < a->begin[1]; ++e) queue.push_back(a->edge_child[e]);
  while (!queue.empty()) {
    const std::uint32_t u = queue.front();
    queue.pop_front();
    for (std::uint32_t e = a->begin[u]; e < a->begin[u + 1]; ++e) {
      const std::uint32_t v = a->edge_child[e];
      // Nodes are visited by depth, so the fail links that step() follows here belong to shallower
      // nodes and are already set.
      const std::uint32_t f = a->step(a->fail[u], a->edge_byte[e]);
      a->fail[v] = f;
      // Takes the fail node if a pattern ends there, otherwise that node's own dict link, so
      // scan() skips suffixes that end no pattern.
      a->dict[v] = a->terminal[f] ? f : a->dict[f];
      queue.push_back(v);
    }
  }
  return a;
}

}  // namespace

// ---- LeakMatcher ---------------------------------------------------------------

LeakMatcher::LeakMatcher(const SecretValueSet& originals) : originals_(&originals) {}

LeakMatcher::~LeakMatcher() = default;

// The shared pointer keeps a caller's automaton alive through its scan even if another thread
// replaces the cached one meanwhile.
std::shared_ptr<const LeakMatcher::Automaton> LeakMatcher::automaton() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The set only grows between wipes, so a new size means new originals: the
  // automaton (and the longest original) follows them.
  if (!automaton_ || automaton_->built_size != originals_->size()) automaton_ = build(*originals_);
  return automaton_;
}

std::size_t LeakMatcher::longest() const {
  return automaton()->longest;
}

// Matches the whole normalized text only; an original inside a longer text is not reported here.
bool LeakMatcher::is_original(std::string_view text) const {
  if (text.empty() || originals_->empty()) return false;
  const std::string norm = normalize(text);
  return base::cp_length(norm) >= MIN_CHARS && originals_->contains(norm);
}

bool LeakMatcher::contains(std::string_view text) const {
  if (text.empty() || originals_->empty()) return false;
  const std::string norm = normalize(text);
  // The whole text is checked first because originals of more than MAX_WORDS words are left out of
  // the automaton.
  if (base::cp_length(norm) >= MIN_CHARS && originals_->contains(norm)) return true;
  const auto a = automaton();
  const SecretValueSet& live = *originals_;
  bool hit = false;
  const auto stop_at_hit = [&](const std::string_view list) {
    return [&hit, &live, list](std::size_t s, std::size_t e) {
      // The automaton may still hold originals that the set has since dropped, so the live set
      // decides. Returning false ends the scan, and a scan that ended early means a hit.
      hit = live.contains(list.substr(s, e - s));
      return !hit;
    };
  };
  if (!a->scan(norm, stop_at_hit(norm))) return true;
  // Second look with punctuation dropped: "anna smith" is not found in "(anna) smith" as it
  // stands, but is found in its word list.
  const WordText words = word_text(norm);
  return !a->scan(words.text, stop_at_hit(words.text));
}

std::vector<std::string> LeakMatcher::hits(std::string_view text, bool first) const {
  std::vector<std::string> found;
  if (text.empty() || originals_->empty()) return found;
  const std::string norm = normalize(text);
  const bool whole = base::cp_length(norm) >= MIN_CHARS && originals_->contains(norm);
  if (whole && first) {
    found.push_back(norm);
    return found;
  }
  const auto a = automaton();
  const SecretValueSet& live = *originals_;
  const WordText words = word_text(norm);
  const auto origin_of = [&words](std::size_t start) {
    // A reported start always follows a space or opens the text, so it equals one of the word
    // starts and the search finds that very entry.
    const auto it = std::lower_bound(words.starts.begin(), words.starts.end(), start);
    return words.origin[static_cast<std::size_t>(it - words.starts.begin())];
  };

  if (first) {
    // The run a plain walk would meet first: fewest words, then leftmost,
    // the token list before the word list.
    for (const std::string_view list : {std::string_view(norm), std::string_view(words.text)}) {
      // One more than a pattern can have, so it stands for nothing found yet.
      std::size_t best_words = MAX_WORDS + 1;
      std::size_t best_start = 0;
      std::size_t best_end = 0;
      a->scan(list, [&](std::size_t s, std::size_t e) {
        const std::string_view run = list.substr(s, e - s);
        const std::size_t w = words_in(run);
        // Matches arrive by where they end, so the whole list must be seen. With "anna smith" and
        // "bob" as originals, "anna smith bob" yields "bob", which has fewer words though it
        // stands later.
        if ((w < best_words || (w == best_words && s < best_start)) && live.contains(run)) {
          best_words = w;
          best_start = s;
          best_end = e;
        }
        return true;
      });
      if (best_words <= MAX_WORDS) {
        found.emplace_back(list.substr(best_start, best_end - best_start));
        return found;
      }
    }
    return found;
  }

  // The views point into norm and words.text, which must stay unchanged until the runs are copied
  // into found.
  std::vector<std::pair<std::size_t, std::string_view>> all;
  if (whole) all.emplace_back(0, norm);
  a->scan(norm, [&](std::size_t s, std::size_t e) {
    const std::string_view run = std::string_view(norm).substr(s, e - s);
    if (live.contains(run)) all.emplace_back(s, run);
    return true;
  });
  a->scan(words.text, [&](std::size_t s, std::size_t e) {
    const std::string_view run = std::string_view(words.text).substr(s, e - s);
    // Translated to an offset in norm, so that hits from both scans sort on one scale.
    if (live.contains(run)) all.emplace_back(origin_of(s), run);
    return true;
  });
  // Each original once, at its first position; then by position and text.
  std::sort(all.begin(), all.end(), [](const auto& x, const auto& y) {
    return std::tie(x.second, x.first) < std::tie(y.second, y.first);
  });
  // Equal texts now stand together with the lowest position first, and unique keeps the first of
  // each group: "bob" at 0 and 4 leaves the one at 0.
  all.erase(std::unique(all.begin(), all.end(),
                        [](const auto& x, const auto& y) { return x.second == y.second; }),
            all.end());
  std::sort(all.begin(), all.end());
  found.reserve(all.size());
  for (const auto& [pos, run] : all) found.emplace_back(run);
  return found;
}

// Shows how many originals there are, never their text.
std::string to_string(const LeakMatcher& matcher) {
  return "LeakMatcher(" + std::to_string(matcher.size()) + " redacted)";
}

std::ostream& operator<<(std::ostream& os, const LeakMatcher& matcher) {
  return os << to_string(matcher);
}

}  // namespace morva::core

#include "morva/core/replace/leaks.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <ostream>
#include <span>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "morva/base/secure.hpp"
#include "morva/base/text.hpp"
#include "morva/core/progress.hpp"
#include "morva/core/replace/keyed_secret.hpp"
#include "morva/core/replace/reasons.hpp"

namespace morva::core::replace {
namespace {

constexpr std::uint32_t kNone = 0xffffffffu;
// Set on a child's id when an original ends at that child, so a walk learns
// it from the load that found the child.
constexpr std::uint32_t kEnds = 0x80000000u;
constexpr std::size_t kMaxNodes = kEnds - 1;

// What an ASCII byte is to a word: texts are mostly ASCII and this is asked
// for every byte, so it answers from a table, not a Unicode property lookup.
constexpr std::uint8_t kStarts = 1;
constexpr std::uint8_t kInside = 2;

constexpr std::array<std::uint8_t, 128> ascii_classes() {
  std::array<std::uint8_t, 128> t{};
  for (int c = 0; c < 128; ++c) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum) t[c] = kStarts | kInside;
  }
  for (const char c : {'_', '.', '\'', '@', '&', '/', '+', '-'})
    t[static_cast<unsigned char>(c)] = kInside;
  return t;
}
constexpr std::array<std::uint8_t, 128> kAscii = ascii_classes();

// The class of the character at text[i] and its length in bytes.
struct CharClass {
  std::uint8_t bits;
  std::size_t length;
};

CharClass classify(std::string_view text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) return {kAscii[b], 1};
  const base::Utf8Step step = base::decode_utf8_at(text, i);
  if (base::is_alnum(step.cp)) return {std::uint8_t{kStarts | kInside}, step.length};
  return {step.cp == U'\u2019' ? kInside : std::uint8_t{0}, step.length};
}

constexpr std::size_t kNoWord = static_cast<std::size_t>(-1);

// The first word that starts at or after byte i, or {kNoWord, kNoWord}.
WordSpan next_word(std::string_view text, std::size_t i) {
  const std::size_t n = text.size();
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  while (i < n) {
    // ASCII that starts no word is skipped without a call.
    if (in[i] < 0x80 && !(kAscii[in[i]] & kStarts)) {
      ++i;
      continue;
    }
    const CharClass c = classify(text, i);
    if (!(c.bits & kStarts)) {
      i += c.length;
      continue;
    }
    // Greedy over the characters allowed inside a word, then back to the
    // last letter or digit, as the pattern's backtracking would.
    const std::size_t begin = i;
    std::size_t end = i + c.length;
    std::size_t j = end;
    while (j < n) {
      std::uint8_t bits;
      if (in[j] < 0x80) {
        bits = kAscii[in[j]];
        if (!(bits & kInside)) break;
        ++j;
      } else {
        const CharClass d = classify(text, j);
        bits = d.bits;
        if (!(bits & kInside)) break;
        j += d.length;
      }
      if (bits & kStarts) end = j;
    }
    return {begin, end};
  }
  return {kNoWord, kNoWord};
}

std::size_t words_in(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), ' ')) + 1;
}

// Whether a normalized text is long enough to be looked up. A character takes
// at most four bytes (an ill-formed byte counts as one character), so only
// short texts need counting.
bool long_enough(std::string_view norm) {
  return norm.size() >= 4 * MIN_CHARS || base::cp_length(norm) >= MIN_CHARS;
}

// The words of a text as walks from one word need them: found on demand,
// the last kRing of them kept. A walk never spans more than MAX_WORDS words.
class WordStream {
 public:
  static constexpr std::size_t kRing = 16;
  static_assert(kRing > MAX_WORDS);

  explicit WordStream(std::string_view text) : text_(text) {}

  // Word k, or nullptr past the last word. k must be one of the last kRing
  // words found or the next one.
  const WordSpan* get(std::size_t k) {
    while (found_ <= k && !done_) {
      const WordSpan w = next_word(text_, pos_);
      if (w.begin == kNoWord) {
        done_ = true;
        break;
      }
      ring_[found_ % kRing] = w;
      ++found_;
      pos_ = w.end;
    }
    return k < found_ ? &ring_[k % kRing] : nullptr;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t found_ = 0;
  bool done_ = false;
  std::array<WordSpan, kRing> ring_{};
};

}  // namespace

std::vector<WordSpan> find_words(std::string_view text) {
  std::vector<WordSpan> out;
  for (WordSpan w = next_word(text, 0); w.begin != kNoWord; w = next_word(text, w.end))
    out.push_back(w);
  return out;
}

base::SecretSet word_runs(std::string_view norm) {
  base::SecretSet out;
  out.emplace(norm);
  const auto add_runs = [&out](const std::vector<std::string_view>& list) {
    const std::size_t n = list.size();
    for (std::size_t size = 1; size <= std::min(MAX_WORDS, n); ++size) {
      for (std::size_t start = 0; start + size <= n; ++start) {
        base::SecretString run(list[start]);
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

std::vector<bool> hold_originals(std::span<const std::string_view> texts,
                                 const SecretValueSet& originals) {
  std::vector<bool> out(texts.size(), false);
  if (originals.empty()) return out;
  // Each text's normalized copy, which its words point into: reserved
  // whole, so that no copy moves.
  base::SecretStrings norms;
  norms.reserve(texts.size());
  // The long words of the texts still open, each with the texts that hold it.
  std::unordered_map<std::string_view, std::vector<std::size_t>> open_words;
  std::size_t open = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    {
      std::string norm = normalize(texts[i]);
      const base::ScopedCleanse guard(norm);
      norms.emplace_back(norm);
    }
    const std::string_view norm(norms.back());
    for (const base::SecretString& run : word_runs(norm)) {
      const std::string_view view(run);
      if (long_enough(view) && words_in(view) <= MAX_WORDS && originals.contains(view)) {
        out[i] = true;
        break;
      }
    }
    if (out[i]) continue;
    bool worded = false;
    for (const WordSpan& w : find_words(norm)) {
      const std::string_view word = norm.substr(w.begin, w.end - w.begin);
      if (!long_enough(word)) continue;
      std::vector<std::size_t>& owners = open_words[word];
      if (owners.empty() || owners.back() != i) owners.push_back(i);
      worded = true;
    }
    if (worded) ++open;
  }
  // One pass over the originals answers every text: most originals hold
  // none of the words even as bytes, and a plain search rules them out
  // before they are split into words.
  std::vector<std::string_view> needles;
  needles.reserve(open_words.size());
  for (const auto& entry : open_words) needles.push_back(entry.first);
  const auto may_share = [&needles](std::string_view original) {
    return std::any_of(needles.begin(), needles.end(), [original](std::string_view word) {
      return original.find(word) != std::string_view::npos;
    });
  };
  for (auto it = originals.begin(); open > 0 && it != originals.end(); ++it) {
    const std::string_view original(*it);
    if (!may_share(original)) continue;
    for (const WordSpan& w : find_words(original)) {
      const auto found = open_words.find(original.substr(w.begin, w.end - w.begin));
      if (found == open_words.end()) continue;
      for (const std::size_t i : found->second) {
        if (out[i]) continue;
        out[i] = true;
        --open;
      }
    }
  }
  return out;
}

// ---- the trie ------------------------------------------------------------------

// A trie of the originals' bytes. A run of either word list starts at the
// start of an entry, so the matcher walks the trie from the root at each
// entry start and reports the originals it passes that end at an entry end.
// No original in the trie holds MAX_WORDS spaces, so a walk crosses fewer
// than MAX_WORDS entries and every byte is read by at most MAX_WORDS walks:
// a text costs time linear in its length whatever the number of originals,
// and most walks end after a byte or two.
struct LeakMatcher::Automaton {
  std::uint64_t built_version = 0;
  std::size_t longest = 1;
  bool empty = true;
  // The first two levels are dense: the child of the root for byte c, and the
  // child of that node for byte d at second[c * 256 + d].
  std::array<std::uint32_t, 256> root_next{};
  std::vector<std::uint32_t> second;
  std::vector<std::uint32_t> begin;  // edges of node n: [begin[n], begin[n + 1])
  std::vector<std::uint8_t> edge_byte;
  std::vector<std::uint32_t> edge_child;  // kEnds marks an original's end

  Automaton() { root_next.fill(kNone); }
  Automaton(const Automaton&) = delete;
  Automaton& operator=(const Automaton&) = delete;
  ~Automaton() {
    // The edges spell the originals.
    base::cleanse(edge_byte.data(), edge_byte.size());
    base::cleanse(root_next.data(), sizeof root_next);
    base::cleanse(second.data(), second.size() * sizeof(std::uint32_t));
  }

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
};

namespace {

using Automaton = LeakMatcher::Automaton;

// One walk down the trie from the root.
class Walk {
 public:
  explicit Walk(const Automaton& a) : a_(a) {}

  // Follows byte c; false when no original continues with it.
  bool step(std::uint8_t c) {
    std::uint32_t next;
    if (depth_ == 0) {
      next = a_.root_next[c];
      first_ = c;
    } else if (depth_ == 1) {
      next = a_.second[(std::size_t{first_} << 8) | c];
    } else {
      next = a_.child(node_, c);
    }
    if (next == kNone) return false;
    ends_ = (next & kEnds) != 0;
    node_ = next & ~kEnds;
    ++depth_;
    return true;
  }

  // Whether the bytes followed so far spell an original.
  bool ends() const { return ends_; }

 private:
  const Automaton& a_;
  std::uint32_t node_ = 0;
  std::uint32_t depth_ = 0;
  std::uint8_t first_ = 0;
  bool ends_ = false;
};

// One walk of the token list from the token starting at s: calls on(s, end,
// words) for every run from there that spells an original, by increasing
// size. Returns where the walk stopped (the first byte no original
// continues with, or the end), or kNoWord when on returned false.
template <typename F>
std::size_t walk_tokens(const Automaton& a, std::string_view norm, std::size_t s, F& on) {
  const std::size_t n = norm.size();
  const char* data = norm.data();
  Walk walk(a);
  std::size_t words = 1;
  std::size_t p = s;
  for (; p < n && walk.step(static_cast<std::uint8_t>(data[p])); ++p) {
    if (data[p] == ' ') {
      ++words;
      continue;
    }
    if (walk.ends() && (p + 1 == n || data[p + 1] == ' '))
      if (!on(s, p + 1, words)) return kNoWord;
  }
  return p;
}

// The start of the token after the one starting at s, or kNoWord.
std::size_t next_token(std::string_view norm, std::size_t s) {
  const void* space = std::memchr(norm.data() + s, ' ', norm.size() - s);
  if (space == nullptr) return kNoWord;
  return static_cast<std::size_t>(static_cast<const char*>(space) - norm.data()) + 1;
}

// One walk of the word list from word w: calls on(origin, run, words) with
// the offset in `norm` of the word and the text of every run from there that
// spells an original, by increasing size; the text lives in `norm` or in
// `scratch` until the next call. False when on returned false.
template <typename F>
bool walk_words(const Automaton& a, std::string_view norm, WordStream& stream, std::size_t w,
                std::string& scratch, F& on) {
  const char* data = norm.data();
  const WordSpan* first = stream.get(w);
  const std::size_t origin = first->begin;
  Walk walk(a);
  // Whether the run so far is a piece of `norm` (its words one space apart).
  bool in_place = true;
  std::size_t run_end = first->end;
  for (std::size_t k = w;;) {
    const WordSpan* word = stream.get(k);
    if (k > w) {
      if (word == nullptr) return true;
      if (in_place && (word->begin != run_end + 1 || data[run_end] != ' ')) {
        // Gather the words so far; the run goes on in `scratch`.
        in_place = false;
        scratch.clear();
        for (std::size_t j = w; j < k; ++j) {
          const WordSpan* part = stream.get(j);
          if (j > w) scratch += ' ';
          scratch.append(data + part->begin, part->end - part->begin);
        }
      }
      if (!in_place) scratch += ' ';
    }
    for (std::size_t p = word->begin; p < word->end; ++p)
      if (!walk.step(static_cast<std::uint8_t>(data[p]))) return true;
    run_end = word->end;
    if (!in_place) scratch.append(data + word->begin, word->end - word->begin);
    const std::size_t words = k - w + 1;
    if (walk.ends()) {
      const std::string_view run =
          in_place ? norm.substr(origin, run_end - origin) : std::string_view(scratch);
      if (!on(origin, run, words)) return false;
    }
    if (words >= MAX_WORDS || !walk.step(' ')) return true;
    ++k;
  }
}

// Calls on(start, end, words) for every run of the token list of `norm` that
// spells an original, walk by walk from the left, each walk's runs by
// increasing size; stops when on returns false, and then returns false.
template <typename F>
bool scan_tokens(const Automaton& a, std::string_view norm, F&& on) {
  for (std::size_t s = 0; s < norm.size(); s = next_token(norm, s))
    if (walk_tokens(a, norm, s, on) == kNoWord) return false;
  return true;
}

// The same over the word list, with on as for walk_words.
template <typename F>
bool scan_words(const Automaton& a, std::string_view norm, std::string& scratch, F&& on) {
  WordStream stream(norm);
  for (std::size_t w = 0; stream.get(w) != nullptr; ++w)
    if (!walk_words(a, norm, stream, w, scratch, on)) return false;
  return true;
}

// Both lists in one pass from the left, each list's runs in the order of its
// own scan. Most words are whole tokens, and a walk of the word list from a
// word that starts a token reads the same bytes as the token walk from there
// up to that word's end and the space after it; when the token walk stopped
// there, the word walk would too, and is skipped.
template <typename T, typename W>
bool scan_both(const Automaton& a, std::string_view norm, std::string& scratch, T&& on_token,
               W&& on_word) {
  WordStream stream(norm);
  std::size_t t = norm.empty() ? kNoWord : 0;
  std::size_t w = 0;
  const WordSpan* word = stream.get(0);
  while (t != kNoWord || word != nullptr) {
    const std::size_t begin = word != nullptr ? word->begin : kNoWord;
    if (t < begin) {
      if (walk_tokens(a, norm, t, on_token) == kNoWord) return false;
      t = next_token(norm, t);
      continue;
    }
    bool walk_word = true;
    if (t == begin) {
      const std::size_t stopped = walk_tokens(a, norm, t, on_token);
      if (stopped == kNoWord) return false;
      // Stopped inside the word, or on the space after it (or the text's
      // end), where the word walk would stop and report the same.
      walk_word = !(stopped < word->end ||
                    (stopped == word->end && (stopped == norm.size() || norm[stopped] == ' ')));
      t = next_token(norm, t);
    }
    if (walk_word && !walk_words(a, norm, stream, w, scratch, on_word)) return false;
    word = stream.get(++w);
  }
  return true;
}

// A pattern with its first eight bytes as a big-endian number (zeros past
// its end): two patterns whose heads differ compare as their heads do, so
// most comparisons of the sort never reach the texts, which lie scattered
// over the set's nodes.
struct Headed {
  std::uint64_t head;
  std::string_view text;

  explicit Headed(std::string_view t) : head(0), text(t) {
    for (std::size_t i = 0; i < 8; ++i) {
      head <<= 8;
      if (i < t.size()) head |= static_cast<std::uint8_t>(t[i]);
    }
  }
  friend bool operator<(const Headed& a, const Headed& b) {
    return a.head != b.head ? a.head < b.head : a.text < b.text;
  }
};

// `cancel`, when given, is checked every CHECK_EVERY originals: a job of a
// million originals spends about a second here.
std::shared_ptr<Automaton> build(const SecretValueSet& set, CancelToken* cancel = nullptr) {
  auto a = std::make_shared<Automaton>();
  a->built_version = set.version();
  // The heads spell the originals' beginnings: wiped with the list.
  std::vector<Headed, base::SecureAllocator<Headed>> patterns;
  patterns.reserve(set.size());
  std::size_t bytes = 0;
  std::int64_t seen = 0;
  auto look = [&] {
    if (cancel != nullptr && ++seen % CHECK_EVERY == 0) cancel->check(0);
  };
  for (std::string_view o : set) {
    look();
    const std::size_t words = words_in(o);
    a->longest = std::max(a->longest, std::min(words, MAX_WORDS));
    // An original of more words is found only as a whole text.
    if (words <= MAX_WORDS && base::cp_length(o) >= MIN_CHARS) {
      patterns.emplace_back(o);
      bytes += o.size();
    }
  }
  if (patterns.empty()) return a;
  a->empty = false;
  if (cancel != nullptr) cancel->check(0);
  std::sort(patterns.begin(), patterns.end());
  if (cancel != nullptr) cancel->check(0);

  // A trie by sorted insertion: each pattern reuses the path of its common
  // prefix with the previous one and adds a node for each of its other
  // bytes, so the children of a node appear in increasing byte order. Node
  // n > 0 is reached from parent[n] by byte[n]. Room for a node per byte is
  // taken once, so that nothing is copied (and wiped) as the trie grows; where
  // the originals share their beginnings, much of it stays unused. Only the
  // bytes spell the originals, so only their room is wiped when let go,
  // however the build ends: the unused room of the parents and the ends is
  // never touched.
  const std::size_t room = std::min(bytes, kMaxNodes - 1) + 1;
  std::vector<std::uint8_t, base::SecureAllocator<std::uint8_t>> byte{0};
  byte.reserve(room);
  std::vector<std::uint32_t> parent{0};
  parent.reserve(room);
  std::vector<std::uint8_t> ends{0};
  ends.reserve(room);
  std::vector<std::uint32_t> path{0};
  std::string_view prev;
  for (const Headed& headed : patterns) {
    const std::string_view p = headed.text;
    look();
    std::size_t lcp = 0;
    while (lcp < prev.size() && lcp < p.size() && prev[lcp] == p[lcp]) ++lcp;
    if (ends.size() + (p.size() - lcp) > kMaxNodes)
      raise_error(ErrorCode::INTERNAL, reason::LEAK_INDEX_FULL);
    path.resize(lcp + 1);
    for (std::size_t k = lcp; k < p.size(); ++k) {
      path.push_back(static_cast<std::uint32_t>(ends.size()));
      parent.push_back(path[k]);
      byte.push_back(static_cast<std::uint8_t>(p[k]));
      ends.push_back(0);
    }
    ends[path[p.size()]] = 1;
    prev = p;
  }

  const std::size_t nodes = ends.size();
  a->begin.assign(nodes + 1, 0);
  for (std::size_t n = 1; n < nodes; ++n) ++a->begin[parent[n] + 1];
  for (std::size_t i = 0; i < nodes; ++i) a->begin[i + 1] += a->begin[i];
  a->edge_byte.resize(nodes - 1);
  a->edge_child.resize(nodes - 1);
  {
    std::vector<std::uint32_t> fill(a->begin.begin(), a->begin.end() - 1);
    for (std::size_t n = 1; n < nodes; ++n) {
      const std::uint32_t at = fill[parent[n]]++;
      a->edge_byte[at] = byte[n];
      a->edge_child[at] = static_cast<std::uint32_t>(n) | (ends[n] ? kEnds : 0);
    }
  }
  a->second.assign(256 * 256, kNone);
  for (std::uint32_t e = a->begin[0]; e < a->begin[1]; ++e) {
    const std::uint8_t c = a->edge_byte[e];
    const std::uint32_t first = a->edge_child[e];
    a->root_next[c] = first;
    const std::uint32_t node = first & ~kEnds;
    for (std::uint32_t f = a->begin[node]; f < a->begin[node + 1]; ++f)
      a->second[(std::size_t{c} << 8) | a->edge_byte[f]] = a->edge_child[f];
  }
  return a;
}

}  // namespace

// ---- LeakMatcher ---------------------------------------------------------------

LeakMatcher::LeakMatcher(const SecretValueSet& originals) : originals_(&originals) {}

LeakMatcher::~LeakMatcher() = default;

std::shared_ptr<const LeakMatcher::Automaton> LeakMatcher::automaton(CancelToken* cancel) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The automaton (and the longest original) follows the set's version: new
  // originals, or a wipe, are indexed again.
  if (automaton_ && automaton_->built_version == originals_->version()) return automaton_;
  // Another matcher of the same originals may have built it already.
  if (auto kept = std::static_pointer_cast<const Automaton>(originals_->word_index())) {
    automaton_ = std::move(kept);
  } else {
    automaton_ = build(*originals_, cancel);
    originals_->keep_word_index(automaton_);
  }
  return automaton_;
}

void LeakMatcher::prepare(CancelToken* cancel) const {
  (void)automaton(cancel);
}

std::size_t LeakMatcher::longest() const {
  return automaton()->longest;
}

bool LeakMatcher::is_original(std::string_view text) const {
  if (text.empty() || originals_->empty()) return false;
  std::string norm = normalize(text);
  const base::ScopedCleanse guard(norm);
  return long_enough(norm) && originals_->contains(norm);
}

bool LeakMatcher::contains(std::string_view text) const {
  if (text.empty() || originals_->empty()) return false;
  std::string norm = normalize(text);
  const base::ScopedCleanse norm_guard(norm);
  if (long_enough(norm) && originals_->contains(norm)) return true;
  const auto a = automaton();
  if (a->empty) return false;
  const SecretValueSet& live = *originals_;
  std::string scratch;
  const base::ScopedCleanse scratch_guard(scratch);
  const bool hit = !scan_both(
      *a, norm, scratch,
      [&](std::size_t s, std::size_t e, std::size_t) {
        return !live.contains(std::string_view(norm).substr(s, e - s));
      },
      [&](std::size_t, std::string_view run, std::size_t) { return !live.contains(run); });
  return hit;
}

std::vector<std::string> LeakMatcher::hits(std::string_view text, bool first) const {
  std::vector<std::string> found;
  if (text.empty() || originals_->empty()) return found;
  std::string norm = normalize(text);
  const base::ScopedCleanse norm_guard(norm);
  const bool whole = long_enough(norm) && originals_->contains(norm);
  if (whole && first) {
    found.push_back(norm);
    return found;
  }
  const auto a = automaton();
  const SecretValueSet& live = *originals_;
  std::string scratch;
  const base::ScopedCleanse scratch_guard(scratch);

  if (first) {
    if (a->empty) return found;
    // The run a plain walk would meet first: fewest words, then leftmost,
    // the token list before the word list. Walks go left to right, so once a
    // one-word run is found nothing can come before it.
    std::size_t best_words = MAX_WORDS + 1;
    std::size_t best_start = 0;
    std::string best;
    const base::ScopedCleanse best_guard(best);
    scan_tokens(*a, norm, [&](std::size_t s, std::size_t e, std::size_t w) {
      if (w < best_words) {
        const std::string_view run = std::string_view(norm).substr(s, e - s);
        if (live.contains(run)) {
          best_words = w;
          best_start = s;
          best.assign(run);
        }
      }
      return best_words > 1;
    });
    if (best_words > MAX_WORDS) {
      scan_words(*a, norm, scratch, [&](std::size_t s, std::string_view run, std::size_t w) {
        if (w < best_words && live.contains(run)) {
          best_words = w;
          best_start = s;
          best.assign(run);
        }
        return best_words > 1;
      });
    }
    if (best_words <= MAX_WORDS) found.emplace_back(best);
    return found;
  }

  // Each list yields its runs ordered by position and then text: walks go
  // left to right, and a walk's longer run extends its shorter one. So the
  // two lists merge into that order, and the first entry of each original
  // is its first occurrence.
  using Entry = std::pair<std::size_t, std::string_view>;
  std::vector<Entry> tokens;
  std::vector<Entry> words;
  std::deque<std::string> gathered;  // runs of the word list that are not pieces of norm
  if (!a->empty) {
    scan_both(
        *a, norm, scratch,
        [&](std::size_t s, std::size_t e, std::size_t) {
          const std::string_view run = std::string_view(norm).substr(s, e - s);
          if (live.contains(run)) tokens.emplace_back(s, run);
          return true;
        },
        [&](std::size_t s, std::string_view run, std::size_t) {
          if (live.contains(run)) {
            if (run.data() == scratch.data()) run = gathered.emplace_back(run);
            words.emplace_back(s, run);
          }
          return true;
        });
  }
  std::vector<Entry> all;
  all.reserve(tokens.size() + words.size() + 1);
  std::merge(tokens.begin(), tokens.end(), words.begin(), words.end(), std::back_inserter(all));
  if (whole) {
    const Entry entry(0, norm);
    all.insert(std::upper_bound(all.begin(), all.end(), entry), entry);
  }
  std::unordered_set<std::string_view> seen;
  seen.reserve(all.size());
  for (const auto& entry : all)
    if (seen.insert(entry.second).second) found.emplace_back(entry.second);
  for (std::string& g : gathered) base::cleanse_capacity(g);
  return found;
}

std::string to_string(const LeakMatcher& matcher) {
  return "LeakMatcher(" + std::to_string(matcher.size()) + " redacted)";
}

std::ostream& operator<<(std::ostream& os, const LeakMatcher& matcher) {
  return os << to_string(matcher);
}

}  // namespace morva::core::replace

// The leak matcher: finds the originals of a job as whole words inside any
// other text (a cell, a comment, a cache entry, a sheet name), for the report's
// mention counts, the no-leak checks of validation and restore, and the
// sheet-name fakes.
//
// Matching works on normalized text (white-space runs folded to one space,
// trimmed, case-folded) and on whole words only. Two word lists of a text are
// tried: its space-separated tokens (punctuation attached), and its words
// in the sense of WORD below (a word starts and ends with a letter or digit of
// any script and may hold . ' ’ @ & / + - and _ inside; combining marks are no
// word characters). An original counts when it equals the whole text, or a
// run of up to MAX_WORDS consecutive entries of one list joined by single
// spaces, and has at least MIN_CHARS characters.
//
// The originals are looked up in one trie of their bytes, walked from the
// start of every entry of both word lists (the word list found on the fly,
// never copied); a walk spans fewer than MAX_WORDS entries, so a text costs
// time linear in its length whatever the number of originals. The matcher follows the
// SecretValueSet it holds by reference: when the set changes (an original added, a wipe, even one
// refilled to its old size) the index is rebuilt at the next question, and every hit is confirmed
// against the live set. Matchers of one set share its index, which the set
// keeps until it changes.
//
// Results say which originals a text holds and live in memory only. The
// printed form shows the count. Questions from several threads are safe as
// long as nobody changes the set meanwhile.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "morva/base/secure.hpp"
#include "morva/core/secrets.hpp"

namespace morva::core {
class CancelToken;
}

namespace morva::core::replace {

inline constexpr std::size_t MIN_CHARS = 3;
inline constexpr std::size_t MAX_WORDS = 8;

// The word pattern, for readers; the matcher scans words without a regex.
inline constexpr std::string_view WORD = "[^\\W_](?:[\\w.'\\u2019@&/+-]*[^\\W_])?";

// The words of a normalized text as WORD finds them, as byte ranges.
struct WordSpan {
  std::size_t begin;
  std::size_t end;
};
std::vector<WordSpan> find_words(std::string_view text);

// Every run of 1 to MAX_WORDS entries of both word lists of `norm`, and
// `norm` itself: every candidate the matcher could look up in that text. No
// minimum length; normalizes nothing. The runs spell originals, so they live
// in a set that cleanses its memory.
base::SecretSet word_runs(std::string_view norm);

// For each of `texts`, in their order, whether it is, or holds as whole
// words, one of `originals` (normalized texts) by the matcher's rules, or
// shares with one of them a word (WORD) of at least MIN_CHARS characters;
// in one pass over the originals, without building an index. For the few
// texts that name things (a zone's name, a placeholder's prefix), which must
// carry nothing of an original, not even a part of one that reads otherwise
// ("Hacksaw Jim Duggan" of the original "\"Hacksaw\" Jim Duggan").
std::vector<bool> hold_originals(std::span<const std::string_view> texts,
                                 const SecretValueSet& originals);

class LeakMatcher {
 public:
  // `originals` holds normalized texts and must outlive the matcher.
  explicit LeakMatcher(const SecretValueSet& originals);
  ~LeakMatcher();
  LeakMatcher(const LeakMatcher&) = delete;
  LeakMatcher& operator=(const LeakMatcher&) = delete;

  // Whether the text is, or holds as whole words, an original.
  bool contains(std::string_view text) const;

  // The originals the text holds, each once, ordered by the byte offset of
  // their first occurrence in the normalized text, then by text: one order in
  // every process. With `first`, at most one: the whole text when it is an
  // original, else the run found first trying one-word runs before longer
  // ones, left to right, the token list before the word list.
  std::vector<std::string> hits(std::string_view text, bool first = false) const;

  // Whether the whole normalized text is an original (no runs tried).
  bool is_original(std::string_view text) const;

  // How many texts contain an original.
  template <typename Texts>
  std::size_t count(const Texts& texts) const {
    std::size_t n = 0;
    for (const auto& t : texts)
      if (contains(t)) ++n;
    return n;
  }

  explicit operator bool() const { return !originals_->empty(); }
  std::size_t size() const { return originals_->size(); }

  // Words of the longest original (spaces + 1), 1..MAX_WORDS, as the set
  // stands now.
  std::size_t longest() const;

  // Builds the index of the originals now rather than at the first search,
  // looking at `cancel` as it goes (E_CANCELLED leaves no index behind).
  void prepare(CancelToken* cancel) const;

  struct Automaton;

 private:
  std::shared_ptr<const Automaton> automaton(CancelToken* cancel = nullptr) const;

  const SecretValueSet* originals_;
  mutable std::mutex mutex_;
  mutable std::shared_ptr<const Automaton> automaton_;
};

// "LeakMatcher(12 redacted)".
std::string to_string(const LeakMatcher& matcher);
std::ostream& operator<<(std::ostream& os, const LeakMatcher& matcher);

}  // namespace morva::core::replace

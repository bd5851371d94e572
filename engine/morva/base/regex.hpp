// Regular expressions with Python `re` meanings, over PCRE2.
//
// Patterns are written in Python's syntax and compiled once (usually as a
// function-local static). Before PCRE2 sees a pattern, the classes whose
// meaning differs between the two are spelled out explicitly, so the result
// does not depend on the PCRE2 release:
//   \s  the white space of str.isspace (U+0009–U+000D, U+001C–U+0020, U+0085,
//       U+00A0, U+1680, U+2000–U+200A, U+2028, U+2029, U+202F, U+205F, U+3000)
//   \w  [\p{L}\p{N}_]      \d  \p{Nd}      \b \B  boundaries of that \w
//   \S \W \D  their complements, also inside [...] ("[^\W\d_]" works)
//   \Z  the very end of the text;  \v  U+000B;  \uXXXX \UXXXXXXXX  code points
// Also Python's: "{,n}" = "{0,n}", "\B" never matches in an empty text, and
// global flags "(?imsx)" at the start ("(?a)" and "(?L)" are refused).
// Explicit ranges ("[A-Za-z]", "[0-9]") stay ASCII. "^" and "$" follow
// Python: "$" also matches before a final "\n" (so use full_match to test a
// whole value), and with MULTILINE "^" also matches after a final "\n".
// Case-insensitive matching uses Unicode simple case folding (so 'K' matches
// the Kelvin sign and 'ß' matches 'ẞ'); unlike Python's re, U+0130 'İ' and
// U+0131 'ı' do not match 'i', as simple folding has no entry for them.
//
// Subjects are UTF-8. Ill-formed UTF-8 never fails: its bytes match no
// pattern item (not even "." or a negated class), so they are never inside a
// match and are carried through unchanged by sub(). Offsets are byte offsets.
//
// Regex::bytes compiles a pattern over raw bytes (Python's bytes patterns):
// no UTF, \s = [\t\n\v\f\r ], \w = [A-Za-z0-9_], \d = [0-9].
//
// A bad pattern throws std::invalid_argument (patterns are ours, so that is a
// programming error). A match that exceeds PCRE2's backtracking or memory
// limits throws RegexLimitError rather than silently reporting "no match".
//
// Thread safety: a Regex is immutable after construction and may be used from
// any number of threads at once; scratch match state is per thread. A Match
// points into its subject and into the compiled pattern, which the Regex and
// all its copies share: the subject and one of them must outlive the Match.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace morva::base {

enum class RegexFlags : unsigned {
  NONE = 0,
  IGNORECASE = 1u << 0,
  MULTILINE = 1u << 1,
  DOTALL = 1u << 2,
  VERBOSE = 1u << 3,
};

constexpr RegexFlags operator|(RegexFlags a, RegexFlags b) {
  return static_cast<RegexFlags>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool has_flag(RegexFlags set, RegexFlags flag) {
  return (static_cast<unsigned>(set) & static_cast<unsigned>(flag)) != 0;
}

class RegexLimitError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Regex;
namespace detail {
struct RegexImpl;  // the compiled pattern, shared by a Regex and its copies
}  // namespace detail

// One match: group 0 is the whole match. A group that did not take part has
// npos offsets and an empty text (Python's None); matched(n) tells them apart.
class Match {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  std::string_view group(std::size_t n = 0) const;
  std::string_view group(std::string_view name) const;  // throws on unknown name
  bool matched(std::size_t n) const { return start(n) != npos; }
  bool matched(std::string_view name) const;
  std::size_t start(std::size_t n = 0) const;
  std::size_t end(std::size_t n = 0) const;
  std::size_t group_count() const { return offsets_.size() / 2 - 1; }
  std::string_view subject() const { return subject_; }

  // Match.expand: the template with \1, \g<1>, \g<name> and the escapes
  // \n \t \r \f \v \a \b \\ replaced. Throws std::invalid_argument on a bad
  // template. An unmatched group expands to "".
  std::string expand(std::string_view templ) const;

 private:
  friend class Regex;
  Match(const detail::RegexImpl* re, std::string_view subject, std::vector<std::size_t> offsets)
      : re_(re), subject_(subject), offsets_(std::move(offsets)) {}
  std::size_t index_of(std::string_view name) const;

  const detail::RegexImpl* re_;
  std::string_view subject_;
  std::vector<std::size_t> offsets_;  // start/end pairs, npos when unset
};

class Regex {
 public:
  explicit Regex(std::string_view pattern, RegexFlags flags = RegexFlags::NONE);
  static Regex bytes(std::string_view pattern, RegexFlags flags = RegexFlags::NONE);

  // re.search from byte offset pos (clamped to the text's size); lookbehind
  // and "^" still see the text before pos, as in Python.
  std::optional<Match> search(std::string_view text, std::size_t pos = 0) const;
  // re.match: the match must start at pos.
  std::optional<Match> match(std::string_view text, std::size_t pos = 0) const;
  // re.fullmatch: the match must cover the whole text; "abc\n" never
  // full-matches "[a-z]+$".
  std::optional<Match> full_match(std::string_view text) const;

  // The same tests without building a Match (no allocation).
  bool found_in(std::string_view text) const;
  bool matches_start(std::string_view text) const;
  bool matches_fully(std::string_view text) const;

  // re.finditer, with Python 3.7's rule for empty matches (an empty match may
  // follow a non-empty one directly). The callback returns false to stop.
  void for_each(std::string_view text, const std::function<bool(const Match&)>& fn) const;
  std::vector<Match> find_all(std::string_view text) const;

  // re.sub. count 0 replaces every match.
  std::string sub(std::string_view text, const std::function<std::string(const Match&)>& repl,
                  std::size_t count = 0) const;
  // re.sub with a template (see Match::expand).
  std::string sub(std::string_view text, std::string_view templ, std::size_t count = 0) const;

  // re.split: pieces between matches, with the text of every group in
  // between (an unmatched group gives ""). maxsplit 0 = no limit.
  std::vector<std::string_view> split(std::string_view text, std::size_t maxsplit = 0) const;

  std::size_t group_count() const;
  // The number of a named group, or npos when there is none.
  std::size_t group_index(std::string_view name) const;
  const std::string& pattern() const;
  bool is_unicode() const;  // false for Regex::bytes

 private:
  using Impl = detail::RegexImpl;
  explicit Regex(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::optional<Match> run(std::string_view text, std::size_t pos, int mode,
                           unsigned options) const;
  bool test(std::string_view text, std::size_t pos, int mode) const;

  std::shared_ptr<const Impl> impl_;
};

// re.escape (Python 3.7+): a backslash before each of ()[]{}?*+-|^$\.&~#,
// space, \t, \n, \r, \v and \f; every other character is kept.
std::string escape(std::string_view text);

}  // namespace morva::base

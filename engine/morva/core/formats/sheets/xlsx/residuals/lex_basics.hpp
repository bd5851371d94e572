// The lexical basics every hand-written scanner of residuals/ stands on: byte
// classes, the optional namespace prefix before an element name, the word
// boundary after it, cached forward searches and the end-tag index for the
// lazy ".*?</\1NAME>" of the element patterns. Internal to residuals/.
//
// Byte classes are ASCII: \s is space, tab, LF, CR, FF or VT; \w a letter,
// digit or underscore. P is an optional namespace prefix
// "(?:[A-Za-z_][\w.\-]*:)?".
//
// Everything here is pure and thread-safe.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace morva::core::formats::sheets::xlsx::residual_lex {

inline constexpr std::size_t npos = std::string_view::npos;

inline bool is_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
inline bool is_word(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}
inline bool is_name_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
inline bool is_name_char(char c) {
  return is_word(c) || c == '.' || c == '-';
}

inline bool has_at(std::string_view d, std::size_t pos, std::string_view lit) {
  return pos <= d.size() && d.substr(pos).starts_with(lit);
}

// \b after a name that ends in a word character.
inline bool boundary_at(std::string_view d, std::size_t k) {
  return k >= d.size() || !is_word(d[k]);
}

// The first `c` at or after `pos`, remembering its last answer so that a run
// of asks with rising positions reads every byte once.
class NextByte {
 public:
  NextByte(std::string_view data, char c) : data_(data), c_(c) {}
  std::size_t at_or_after(std::size_t pos);

 private:
  std::string_view data_;
  char c_;
  bool known_ = false;
  std::size_t from_ = 0;
  std::size_t at_ = npos;  // first c_ at or after from_ (npos: none)
};

// Where an element name may begin after "<" or "</" at `p`, in the order a
// backtracking engine tries them: after a namespace prefix (the optional group
// is greedy), then right at `p`. The prefix is [p, name_at).
struct Alternatives {
  std::size_t name_at[2];
  int size = 0;
};
Alternatives alternatives(std::string_view d, std::size_t p);

// The end of "<" P NAME at `lt` when it is followed by a word boundary (or by
// `follow`, when given), trying the alternatives in order; npos otherwise.
std::size_t open_tag(std::string_view d, std::size_t lt,
                     std::initializer_list<std::string_view> names,
                     bool (*follow)(std::string_view, std::size_t) = boundary_at);

// Every "<" of `d`, left to right, skipping those before `resume` (set by the
// callback to the end of what it consumed).
template <typename Fn>
void each_lt(std::string_view d, Fn&& fn) {
  std::size_t resume = 0;
  for (std::size_t lt = d.find('<'); lt != npos; lt = d.find('<', std::max(lt + 1, resume)))
    fn(lt, resume);
}

// The positions of "</" + qualified name + ">" in `d`, by qualified name
// (prefix and name as written), for the lazy ".*?</\1NAME>" of the element
// patterns: each end tag has one qualified name, since a name holds no colon.
class EndTags {
 public:
  EndTags(std::string_view d, std::initializer_list<std::string_view> names);
  // The first end tag of `qname` at or after `from`, or npos.
  std::size_t first(std::string_view qname, std::size_t from) const;

 private:
  std::unordered_map<std::string, std::vector<std::size_t>> by_name_;
};

}  // namespace morva::core::formats::sheets::xlsx::residual_lex

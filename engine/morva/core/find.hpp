// The find rule of the engine, independent of any document format. A
// TextQuery says whether the display text of one cell matches what the user
// typed; the format adapter walks the cells and reports matches to a
// FindResult, which keeps positions only, never texts.
//
// Every character of the query is literal. Case-insensitive matching folds one
// code point to one code point (simple case folding: 'ß' never matches "ss"),
// so positions in the folded text are positions in the cell text.
//
// Thread safety: a TextQuery is immutable and may be used from many threads; a
// FindResult is filled by one search on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace morva::core {

// Longest query the find request accepts, in code points (checked there).
inline constexpr std::size_t MAX_QUERY = 200;
// Most positions one FindResult keeps; later matches are only counted.
inline constexpr std::size_t MAX_HITS = 10000;

class TextQuery {
 public:
  // Never fails, for any text.
  explicit TextQuery(std::string text, bool match_case = false, bool whole_word = false,
                     bool whole_cell = false);

  const std::string& text() const { return text_; }
  bool match_case() const { return match_case_; }
  bool whole_word() const { return whole_word_; }
  bool whole_cell() const { return whole_cell_; }

  // Whether one cell's display text matches.
  bool matches(std::string_view text) const;
  // Whether the query could match the display text of a number, date or
  // boolean cell (digits, or the words true/false/vero/falso).
  bool could_match_number() const;
  // Whether some text made only of the characters of `chars` (UTF-8) could
  // match: false when the query needs a character that none of them is, in
  // the query's own case rule. Never false for a text that matches.
  bool could_match_only(std::string_view chars) const;

  friend bool operator==(const TextQuery& a, const TextQuery& b) {
    return std::tie(a.text_, a.match_case_, a.whole_word_, a.whole_cell_) ==
           std::tie(b.text_, b.match_case_, b.whole_word_, b.whole_cell_);
  }
  std::size_t hash() const;

 private:
  std::string text_;
  bool match_case_;
  bool whole_word_;
  bool whole_cell_;
  // The matcher: the literal as code points, folded unless match_case.
  std::u32string literal_;
};

struct TextQueryHash {
  std::size_t operator()(const TextQuery& q) const { return q.hash(); }
};

// "TextQuery(<redacted>)", whatever the text.
std::string to_string(const TextQuery& query);
std::ostream& operator<<(std::ostream& os, const TextQuery& query);

// One found position: the sheet's opaque id, 1-based row and column (a
// delimited file: record and field numbers).
struct FindHit {
  std::string sheet;
  std::int64_t row = 0;
  std::int64_t col = 0;
  friend bool operator==(const FindHit&, const FindHit&) = default;
};

class FindResult {
 public:
  // Counts the match; keeps it while fewer than MAX_HITS are kept.
  void add(std::string sheet, std::int64_t row, std::int64_t col);

  const std::vector<FindHit>& hits() const { return hits_; }
  std::int64_t total() const { return total_; }
  // Whether matches were counted that are not in hits().
  bool truncated() const { return total_ > static_cast<std::int64_t>(hits_.size()); }

 private:
  std::vector<FindHit> hits_;
  std::int64_t total_ = 0;
};

}  // namespace morva::core

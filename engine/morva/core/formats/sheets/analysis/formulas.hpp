// The formula reader of the column analysis: what one stored formula is
// (lookup, text, match or math), which listed functions it calls and which
// cell rectangles it reads, in the formula's own relative terms. Column
// analysis stage; the formula index (formula_index.hpp) folds the formulas
// of a workbook into runs with it, and linked.hpp compares those runs with
// the zones of a plan for the check before an export.
//
// An anonymised copy keeps every formula and drops its cached result, so the
// spreadsheet application recalculates each formula from the fakes: sums
// keep working, while formulas that look values up, work on text or compare
// with fixed text may break, and a formula inside a zone whose inputs lie
// outside it shows original data again. These records let the check say so.
//
// Nothing here holds user data: no formula text, string literal, sheet name
// or defined name survives parse(); a Parsed holds a kind, names of built-in
// functions, sheet ids and coordinates. Not followed: defined names, table
// references, the cells INDIRECT and OFFSET compute (their literal arguments
// read like any reference), references into other workbooks.
//
// The reader is a set of hand scanners over the formula's code points, each
// finding exactly what one pattern of the formula language finds (leftmost,
// without overlap; the formula_refs fuzz target holds them to the patterns):
//   string literal  "(?:[^"]|"")*"
//   call            (?<![A-Za-z0-9_.])(?:_xlfn\.|_xlws\.)?([A-Za-z][A-Za-z0-9.]*)\s*\(
//   text comparison "(?:[^"]|"")+"\s*(?:=|<>)|(?:=|<>)\s*"(?:[^"]|"")+"
//   reference (?<![A-Za-z0-9_.\]!'])(?:SHEET)?(?:CELL(?::CELL)?|COL:COL|ROW:ROW)(?![A-Za-z0-9_(.!])
//     SHEET  (?:'((?:[^']|'')+)'|([A-Za-z0-9_\u00C0-\uFFFF][\w.\u00C0-\uFFFF]*))!
//     CELL   \$?[A-Za-z]{1,3}\$?[0-9]{1,7}   COL \$?[A-Za-z]{1,3}   ROW \$?[0-9]{1,7}
// (\w a letter, number or "_" of any script, \s Python's white space.) Hand
// scanners keep parse() linear in the formula's length, where a backtracking
// matcher is quadratic on runs of quotes or apostrophes.
//
// Everything here is pure and may run on any number of threads at once.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace morva::core::formats::sheets::formulas {

// What a formula does with what it reads, by the first rule that holds: it
// calls a lookup function; it calls a text function or joins text with "&"
// outside string literals; it compares with a non-empty text literal by "="
// or "<>" (so "<=" and ">=" too); else it computes.
enum class FormulaKind { LOOKUP, TEXT, MATCH, MATH };
std::string_view to_string(FormulaKind kind);  // "lookup", "text", "match", "math"
std::ostream& operator<<(std::ostream& os, FormulaKind kind);

// The listed functions, upper case, without prefix, sorted. The two sets
// share no member.
const std::vector<std::string_view>& text_functions();    // 41 names
const std::vector<std::string_view>& lookup_functions();  // 22 names

// One coordinate of one end of a reference: the row or column number when
// absolute (written with "$", and the fixed bounds of whole rows and
// columns), else its offset from the formula's own cell, so a formula filled
// down a column has the same shape in every row.
struct CoordPart {
  std::int32_t value = 0;
  bool absolute = false;
  // The coordinate for a formula whose cell lies at `origin`.
  std::int64_t at(std::int64_t origin) const { return absolute ? value : origin + value; }
  friend bool operator==(const CoordPart&, const CoordPart&) = default;
};

// One reference as written: the sheet id of its prefix (none: the formula's
// own sheet) and its two ends in the order written.
struct RefShape {
  std::optional<std::string> sheet;
  CoordPart row1;
  CoordPart col1;
  CoordPart row2;
  CoordPart col2;
  friend bool operator==(const RefShape&, const RefShape&) = default;
};

// A rectangle of one sheet, 1-based, inclusive; reversed bounds make it
// empty, and an empty rectangle overlaps nothing.
struct Rect {
  std::string sheet;
  std::int64_t row1 = 0;
  std::int64_t col1 = 0;
  std::int64_t row2 = 0;
  std::int64_t col2 = 0;
  // Same sheet, and both the rows and the columns intersect, bounds included.
  bool empty() const { return row1 > row2 || col1 > col2; }
  bool overlaps(const Rect& o) const {
    return sheet == o.sheet && row1 <= o.row2 && o.row1 <= row2 && col1 <= o.col2 &&
           o.col1 <= col2 && !empty() && !o.empty();
  }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// What parse() reads of one formula.
struct Parsed {
  FormulaKind kind = FormulaKind::MATH;
  std::vector<std::string> functions;  // listed functions called, once each, sorted
  std::vector<RefShape> shape;         // one per reference, in the order of the text
  friend bool operator==(const Parsed&, const Parsed&) = default;
};

// Formulas of one kind and shape in consecutive rows of one column.
struct FormulaRun {
  std::string sheet;
  std::int64_t col = 0;
  std::int64_t row1 = 0;
  std::int64_t row2 = 0;
  FormulaKind kind = FormulaKind::MATH;
  std::vector<std::string> functions;  // those of the run's first formula
  std::vector<RefShape> shape;

  // One rectangle per reference: every cell any formula of the run reads
  // through it, ends put in order, clipped to the sheet (a reference wholly
  // outside it gives an empty rectangle).
  std::vector<Rect> reads() const;
  friend bool operator==(const FormulaRun&, const FormulaRun&) = default;
};

// The formulas of one workbook: runs in the order they were started, and
// the number of formula cells indexed.
struct FormulaIndex {
  std::vector<FormulaRun> runs;
  std::int64_t formulas = 0;
};

// Case-folded sheet name -> sheet id, for the workbook's worksheets.
using SheetIds = std::unordered_map<std::string, std::string>;

// Column letters to a 1-based number, any case; "A" 1, "XFD" 16384, "ZZZ"
// 18278; no bound.
std::int64_t col_number(std::string_view letters);

// Reads one formula as stored (XML unescaped, without "="), placed at the
// 1-based `row` and `col`. Ill-formed UTF-8 reads as U+FFFD. A prefix naming
// no sheet of `sheet_ids` (under full case folding) drops that reference.
// Never fails; keeps nothing.
Parsed parse(std::string_view text, std::int64_t row, std::int64_t col, const SheetIds& sheet_ids);

// Printed forms: coordinates, kinds, sheet ids and function names only.
std::ostream& operator<<(std::ostream& os, const RefShape& shape);
std::ostream& operator<<(std::ostream& os, const Rect& rect);
std::ostream& operator<<(std::ostream& os, const Parsed& parsed);
std::ostream& operator<<(std::ostream& os, const FormulaRun& run);

namespace detail {

// The scanners behind parse(), over code points; offsets are code-point
// offsets. Exposed for the differential fuzz target.
struct Span {
  std::size_t start;
  std::size_t end;
};
// Every string literal, left to right, without overlap.
std::vector<Span> string_literals(std::u32string_view text);
// Whether a comparison with fixed text occurs anywhere.
bool has_text_compare(std::u32string_view text);
// Every call: the span of the whole match and of the name.
struct Call {
  Span whole;
  Span name;
};
std::vector<Call> calls(std::u32string_view text);
// Every reference: the whole match and its groups (npos start when a group
// did not take part).
struct RefMatch {
  Span whole;
  Span quoted;    // q
  Span unquoted;  // u
  Span a1, a2, c1, c2, r1, r2;
};
inline constexpr std::size_t NO_GROUP = static_cast<std::size_t>(-1);
std::vector<RefMatch> references(std::u32string_view text);

}  // namespace detail

}  // namespace morva::core::formats::sheets::formulas

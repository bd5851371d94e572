// The worksheet residual scan: one streaming pass over a worksheet part that
// counts what can carry data besides the cell values (formulas with their
// cached results, formulas with typed-in values, hidden rows and columns, and
// in the tail after the cells: header and footer texts, inline list
// validations, hyperlinks) and how much of it mentions an original. Stage:
// reader — the counts become findings (findings.hpp).
//
// Two roads give equal records: scan_worksheet reads the part at every scan;
// prescan_worksheet reads it once and keeps what does not depend on the
// originals, and scan_prescanned matches any matcher against that.
//
// A matcher "holds originals" when it is given and not empty; without one the
// four mention fields stay 0 and no example cell is kept. Results are counts,
// sheet ids and cell references only. Nothing here keeps state; the errors of
// the chunk reader and of the stream pass through unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morva/core/io/source.hpp"
#include "morva/core/replace/leaks.hpp"

namespace morva::core {
class CancelToken;
}

namespace morva::core::formats::sheets::xlsx {

// The counts of one worksheet. Holds no cell content: prints every field.
struct SheetScan {
  std::int64_t formulas = 0;
  std::int64_t literal_formulas = 0;
  std::int64_t literal_mentions = 0;
  std::int64_t hidden = 0;
  std::int64_t header_footer = 0;
  std::int64_t header_footer_mentions = 0;
  std::int64_t validation_lists = 0;
  std::int64_t validation_mentions = 0;
  std::int64_t hyperlinks = 0;
  std::int64_t hyperlink_mentions = 0;
  // (sheet id, cell reference) of the first literal formulas with a mention,
  // at most MAX_CELLS.
  std::vector<std::pair<std::string, std::string>> literal_cells{};
  friend bool operator==(const SheetScan&, const SheetScan&) = default;
};

std::string to_string(const SheetScan& scan);
std::ostream& operator<<(std::ostream& os, const SheetScan& scan);

// What a scan needs of a worksheet whatever the originals: the counts, the
// string literals of every literal formula with its cell, and the tail. Holds
// the sheet's content: prints `formulas` and `hidden` only, cannot be copied,
// and is wiped when destroyed.
struct SheetPrescan {
  struct Literal {
    std::vector<std::string> strings;  // non-blank string literals, untrimmed
    std::optional<std::string> ref;    // the formula's cell, when found
  };

  SheetPrescan() = default;
  ~SheetPrescan();
  SheetPrescan(SheetPrescan&&) noexcept = default;
  SheetPrescan& operator=(SheetPrescan&& other) noexcept;
  SheetPrescan(const SheetPrescan&) = delete;
  SheetPrescan& operator=(const SheetPrescan&) = delete;

  // Overwrites the literals and the tail, then empties them.
  void wipe() noexcept;

  std::int64_t formulas = 0;
  std::int64_t hidden = 0;
  std::vector<Literal> literals{};
  std::string tail{};
};

std::string to_string(const SheetPrescan& pre);
std::ostream& operator<<(std::ostream& os, const SheetPrescan& pre);

// The direct road: reads `src` to its end (in chunks of `chunk_size` bytes, 0
// for the chunk reader's default) and does not close it. Both roads look at
// `cancel`, when given, before each chunk: a sheet of a million rows takes
// about a second.
SheetScan scan_worksheet(io::ByteSource& src, const replace::LeakMatcher* matcher,
                         std::string_view sheet_id = {}, std::size_t chunk_size = 0,
                         CancelToken* cancel = nullptr);

// The prescan road.
SheetPrescan prescan_worksheet(io::ByteSource& src, std::size_t chunk_size = 0,
                               CancelToken* cancel = nullptr);
// What the prescan adds for one chunk of the part (anything but the tail):
// chunks cut anywhere between rows, prescanned in order, give the prescan of
// the whole part.
void prescan_chunk(std::string_view chunk, SheetPrescan& pre);
SheetScan scan_prescanned(const SheetPrescan& pre, const replace::LeakMatcher* matcher,
                          std::string_view sheet_id = {});

// Adds the header and footer, list validation and hyperlink counts of a tail
// to `out`; touches no other field.
void scan_tail(std::string_view tail, SheetScan& out, const replace::LeakMatcher* matcher);

// (the sheet data up to and including its end, the tail after it); without an
// end of sheet data, (segment, "").
std::pair<std::string_view, std::string_view> split_tail(std::string_view segment);

// A decoded header or footer text without its codes (&"font,style", &size,
// &letter, &&), white space folded to single spaces and trimmed.
std::string header_footer_text(std::string_view text);

// A decoded formula's non-blank string literals (quotes undoubled, untrimmed)
// and whether it holds a meaningful number: one with a decimal point, or a
// whole number above 12 (digits of any script, any length). A formula is a
// literal formula when either is there.
std::pair<std::vector<std::string>, bool> formula_literals(std::string_view formula);

// The reference of the cell whose formula starts at `pos` in `segment`: the r
// attribute of the last cell start tag in the 4096 bytes before it.
std::optional<std::string> cell_before(std::string_view segment, std::size_t pos);

}  // namespace morva::core::formats::sheets::xlsx

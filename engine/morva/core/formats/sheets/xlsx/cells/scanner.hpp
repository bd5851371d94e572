// The cell scanner: the cells of a worksheet segment, and of a whole part,
// as tokens with their row and column.
//
// Worksheet XML is read lexically, on the raw bytes of the part, never through
// an XML library: an output must keep every byte that need not change exactly
// as it was (attribute order, namespace prefixes, quoting, white space). Row
// start tags and whole cell elements ("c", any prefix) are found by one hand
// scanner that matches exactly what this byte pattern (dot-all) matches,
// leftmost first and without overlap:
//
//   <([A-Za-z_][\w.\-]*:)?(?:row(?=[\s/>])([^>]*)>
//                          |c(?=[\s/>])([^>]*?)(?:/>|>(.*?)</(?:[A-Za-z_][\w.\-]*:)?c>))
//
// (\s is one of the bytes 0x09-0x0D, 0x20; \w an ASCII letter, digit or "_".)
// The cell_tokenizer fuzz target checks the scanner against that pattern,
// and the cell_readers target its cells against the XML reader's (reader.hpp).
//
// A scanner, its cursor and a token sequence belong to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "morva/base/pull.hpp"
#include "morva/core/formats/sheets/xlsx/cells/segments.hpp"
#include "morva/core/formats/sheets/xlsx/cells/tokens.hpp"
#include "morva/core/io/overlap.hpp"

namespace morva::core {
class CancelToken;
}

namespace morva::core::formats::sheets::xlsx {

// The tokenizer's position in one part, carried from segment to segment.
struct Cursor {
  std::int64_t row = 0;    // the number of the current row tag (a cell's reference leaves it)
  std::int64_t col = 0;    // column of the current row's last cell; 0 after a row tag
  std::int64_t count = 0;  // cells tokenized with this cursor
};

// One cell of a segment: the token and the offsets of its "<" and just past
// its last byte.
struct CellItem {
  CellToken token{0, 0, {}, {}, std::nullopt};
  std::size_t start = 0;
  std::size_t end = 0;
};

// The cells of one segment in file order. A cell's reference gives its row
// and column; a cell without one takes the current row tag's number and the
// column after the previous cell of that row. Updates `cur` as it goes: after
// a cell is handed out `cur` holds its row tag's number, its column and the
// count; after a failure it holds those of the last cell handed out. Every CHECK_EVERY-th cell
// counted by the cursor calls cancel->check(). A cell beyond the sheet limits is FILE_CORRUPT
// "cell_out_of_range" (no part: a segment has no part name). `segment`, `cur` and `cancel` must
// outlive the scanner.
class CellScanner {
 public:
  CellScanner(std::string_view segment, Cursor& cur, CancelToken* cancel);
  std::optional<CellItem> next();
  // The same cell put into `item`, reusing the memory its token holds; false
  // (and `item` as it was) after the last.
  bool next_into(CellItem& item);

 private:
  // Where the next cell lies in the segment.
  struct Found {
    std::int64_t row = 0;
    std::int64_t col = 0;
    std::string_view prefix;
    std::string_view attrs;
    std::optional<std::string_view> body;
    std::size_t start = 0;
    std::size_t end = 0;
  };
  // Puts the next cell into `out`; false after the last. Filled in place
  // rather than returned: a returned optional was assembled on the stack
  // from halves and read back whole, a store-forwarding stall on every cell.
  bool find_next(Found& out);

  std::string_view seg_;
  Cursor& cur_;
  CancelToken* cancel_;
  std::size_t pos_ = 0;
  std::size_t no_gt_from_;   // no ">" at or after this offset
  std::size_t no_end_from_;  // no cell end tag at or after this offset
};

base::Pull<CellItem> cells(std::string_view segment, Cursor& cur, CancelToken* cancel = nullptr);

// What the row tags of a segment do to the row number, known without the row
// it starts from: the number of its last numbered row tag, if any, and how
// many row tags without a number follow that one (each is the row before
// plus one). A pass that skips segments can measure them ahead, out of order.
struct RowStep {
  std::optional<std::int64_t> numbered;
  std::int64_t unnumbered = 0;

  // The row reached at the segment's end when it starts at `row`.
  std::int64_t apply(std::int64_t row) const;
};

RowStep row_step(std::string_view segment);

// A segment's RowStep and the greatest number its row tags reach, also known
// without the row it starts from: for a pass that must know whether any row
// before a place reached a given row.
struct RowReach {
  RowStep step;
  // The greatest number among the numbered tags and the unnumbered ones after
  // the first numbered tag; 0 without those.
  std::int64_t top = 0;
  // Unnumbered tags before the first numbered one.
  std::int64_t lead = 0;

  // The greatest tag number of the segment when it starts at `row`; 0
  // without tags.
  std::int64_t highest(std::int64_t row) const;
};

RowReach row_reach(std::string_view segment);

// The row that the tokenizer reaches at the end of `segment` when started at
// `row`, from the row tags alone (for passes that skip segments).
std::int64_t advance_rows(std::string_view segment, std::int64_t row);

struct ScanOptions {
  std::size_t chunk_size = 0;  // 0 means CHUNK
  io::Overlap overlap = io::Overlap::THREADED;
};

// Every cell of a worksheet part in file order, read through a ReadAhead
// ("morva-read") that is closed when the sequence ends, fails or is dropped.
// `src` and `cancel` must outlive the sequence.
base::Pull<CellToken> iter_cell_tokens(io::ByteSource& src, CancelToken* cancel = nullptr,
                                       ScanOptions options = {});

// The cells of iter_cell_tokens that have a formula, at the same positions.
// Only the stretches of the part that hold a formula element's bytes are
// tokenized, so a malformed cell elsewhere raises nothing here: a pass that
// reads every cell later meets it.
base::Pull<CellToken> iter_formula_cells(io::ByteSource& src, CancelToken* cancel = nullptr,
                                         ScanOptions options = {});

}  // namespace morva::core::formats::sheets::xlsx

// The rewrite pass: a worksheet part copied segment by segment, with the
// cells a caller chooses replaced and every other byte kept.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "morva/core/formats/sheets/xlsx/cells/scanner.hpp"
#include "morva/core/io/sink.hpp"

namespace morva::core::formats::sheets::xlsx {

// Returns nullopt to keep the cell, or the bytes that replace the whole
// element (empty removes it). May re-encode through the token.
using OnCell = std::function<std::optional<std::string>(CellToken&)>;
// Everything after the end of the sheet data, to its replacement.
using OnTail = std::function<std::string(std::string_view)>;

// Shown each segment of the part, and the cursor its cells start from,
// before its cells are handled.
using SeeSegment = std::function<void(std::string_view, const Cursor&)>;

// Copies a worksheet part from `src` to `out`, replacing the cells `on_cell`
// chooses and, when `tail` is given, what follows the first end of the sheet
// data in the last segment. Every other byte is copied unchanged, one write
// per segment, one segment behind the tokenizing. Returns the number of
// cells. Every failure reaches the caller unchanged, and before it does,
// out.abandon() has been called (after the writer thread ended), so a
// truncated copy never survives a failed pass.
std::int64_t scan_sheet(io::ByteSource& src, const OnCell& on_cell, io::ByteSink& out,
                        CancelToken* cancel = nullptr, const OnTail& tail = nullptr,
                        ScanOptions options = {}, const SeeSegment& see = nullptr);

// The handling of one segment's cells by scan_sheet_threads: on_cell runs on
// a thread of its own, cell after cell in the segment's order; merge() runs
// on the caller's thread once the segment's cells are all handled and every
// segment before it is merged, so what the pass keeps across segments
// (counts, notes) is kept in the part's order.
class SegmentPass {
 public:
  virtual ~SegmentPass() = default;
  virtual std::optional<std::string> on_cell(CellToken& token) = 0;
  virtual void merge() = 0;
};
// Makes the pass of the next segment, on the caller's thread.
using SegmentPasses = std::function<std::unique_ptr<SegmentPass>()>;

// scan_sheet with up to `threads` + 1 segments handled at once (one more than
// asked, so that none waits while the next is cut), each by a pass of its
// own; the copy is the same, byte for byte. A segment's first cells
// take their row from the row tags of the segments before it, as the
// parallel passes do: it starts after a row's start or end tag, so no cell of
// its row has been met before it. A failure is the first in the part's
// order; cancel is asked once per merged segment.
std::int64_t scan_sheet_threads(io::ByteSource& src, const SegmentPasses& passes, io::ByteSink& out,
                                std::size_t threads, CancelToken* cancel = nullptr,
                                const OnTail& tail = nullptr, ScanOptions options = {});

// Everything after the end of the sheet data, read.
using SeeTail = std::function<void(std::string_view)>;

// scan_sheet_threads that makes no copy, for passes that only read the
// cells: what on_cell returns is dropped, and `tail`, when given, is shown
// what follows the first end of the sheet data.
std::int64_t read_sheet_threads(io::ByteSource& src, const SegmentPasses& passes,
                                std::size_t threads, CancelToken* cancel = nullptr,
                                ScanOptions options = {}, const SeeTail& tail = nullptr);

}  // namespace morva::core::formats::sheets::xlsx

// The rewrite pass.
#include "morva/core/formats/sheets/xlsx/cells/rewrite.hpp"

#include <deque>
#include <future>
#include <optional>
#include <utility>

#include "morva/base/secure.hpp"
#include "morva/core/io/overlap.hpp"
#include "morva/core/progress.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace {

// One segment with the cells `on_cell` replaces put in; the segment itself
// when it replaces none.
std::string rewrite_segment(std::string segment, Cursor& cursor, CancelToken* cancel,
                            const OnCell& on_cell) {
  std::string copy;
  std::size_t pos = 0;
  bool replaced = false;
  CellScanner scanner(segment, cursor, cancel);
  CellItem item;
  while (scanner.next_into(item)) {
    auto fresh = on_cell(item.token);
    if (!fresh) continue;
    // Room for the whole segment and some growth at once: appended piece
    // by piece, a segment of a few megabytes would be copied again at
    // every doubling.
    if (!replaced) copy.reserve(segment.size() + segment.size() / 4);
    // The bytes since the last replaced cell go as one piece.
    copy.append(segment, pos, item.start - pos);
    copy += *fresh;
    pos = item.end;
    replaced = true;
  }
  if (!replaced) return segment;
  copy.append(segment, pos, std::string::npos);
  return copy;
}

// The segments' way out: each is written one behind, so that the tail can
// still be applied to the last one.
class Behind {
 public:
  Behind(io::ByteSink& out, io::Overlap overlap) : behind_(out, overlap) {}

  void push(std::string segment) {
    if (pending_) behind_.write(std::move(*pending_));
    pending_ = std::move(segment);
  }

  void finish(const OnTail& tail) {
    if (tail && pending_) {
      if (const auto m = sheetdata_end().search(*pending_)) {
        const std::size_t cut = m->end();
        std::string rest = tail(std::string_view(*pending_).substr(cut));
        pending_->resize(cut);
        *pending_ += rest;
      }
    }
    if (pending_) behind_.write(std::move(*pending_));
    pending_.reset();
    behind_.close();
  }

 private:
  io::WriteBehind behind_;
  std::optional<std::string> pending_;
};

// Runs `pass` and, when it fails, abandons `out` first (the writer thread
// has ended by then, with the scope that held it).
template <typename Pass>
std::int64_t abandoning(io::ByteSink& out, Pass&& pass) {
  try {
    return pass();
  } catch (...) {
    try {
      out.abandon();
    } catch (...) {
      // The pass's own failure is the one to report.
    }
    throw;
  }
}

// The segments `reader` cuts, each handled by a pass of its own on a thread
// of its own, up to `threads` + 1 at once; `land` takes each one's bytes, in
// the part's order, once its pass is merged. Returns the number of cells.
template <typename Land>
std::int64_t handle_segments(SegmentReader& reader, const SegmentPasses& passes,
                             std::size_t threads, CancelToken* cancel, Land&& land) {
  struct Done {
    std::string bytes;
    std::int64_t cells = 0;
  };
  struct InFlight {
    std::unique_ptr<SegmentPass> pass;
    std::future<Done> done;
  };
  std::int64_t cells = 0;
  // On a failure every segment still in flight ends (a future of std::async
  // waits) before the caller's reader and writer go.
  std::deque<InFlight> flying;
  // The oldest segment merged and landed, in the order of the part.
  const auto land_oldest = [&] {
    InFlight oldest = std::move(flying.front());
    flying.pop_front();
    Done done = oldest.done.get();
    if (cancel != nullptr) cancel->check();
    oldest.pass->merge();
    cells += done.cells;
    land(std::move(done.bytes));
  };
  // A segment starts after a row's end or start tag: its row number follows
  // from the row tags before it, and no cell of its row has been met yet.
  std::int64_t row = 0;
  // The reader's failure comes after those of the segments before it.
  const auto next_segment = [&]() -> std::optional<std::string> {
    try {
      return reader.next();
    } catch (...) {
      while (!flying.empty()) land_oldest();
      throw;
    }
  };
  while (auto segment = next_segment()) {
    Cursor start{row, 0, 0};
    row = advance_rows(*segment, row);
    std::unique_ptr<SegmentPass> pass = passes();
    SegmentPass& handler = *pass;
    std::future<Done> done =
        std::async(std::launch::async, [&handler, start, bytes = std::move(*segment)]() mutable {
          Cursor cursor = start;
          const OnCell on_cell = [&handler](CellToken& token) { return handler.on_cell(token); };
          std::string out = rewrite_segment(std::move(bytes), cursor, nullptr, on_cell);
          return Done{std::move(out), cursor.count};
        });
    flying.push_back({std::move(pass), std::move(done)});
    // One segment more than `threads`: none of them waits while the next
    // segment is cut and the oldest merged.
    if (flying.size() > threads) land_oldest();
  }
  while (!flying.empty()) land_oldest();
  return cells;
}

}  // namespace

std::int64_t scan_sheet(io::ByteSource& src, const OnCell& on_cell, io::ByteSink& out,
                        CancelToken* cancel, const OnTail& tail, ScanOptions options,
                        const SeeSegment& see) {
  const std::size_t size = options.chunk_size == 0 ? CHUNK : options.chunk_size;
  return abandoning(out, [&] {
    Cursor cursor;
    io::ReadAhead ahead(src, size, options.overlap);
    Behind behind(out, options.overlap);
    SegmentReader reader(ahead, sheetdata_start(), "row>", size);
    while (auto segment = reader.next()) {
      if (see) see(*segment, cursor);
      behind.push(rewrite_segment(std::move(*segment), cursor, cancel, on_cell));
    }
    behind.finish(tail);
    return cursor.count;
  });
}

std::int64_t scan_sheet_threads(io::ByteSource& src, const SegmentPasses& passes, io::ByteSink& out,
                                std::size_t threads, CancelToken* cancel, const OnTail& tail,
                                ScanOptions options) {
  const std::size_t size = options.chunk_size == 0 ? CHUNK : options.chunk_size;
  return abandoning(out, [&] {
    io::ReadAhead ahead(src, size, options.overlap);
    Behind behind(out, options.overlap);
    SegmentReader reader(ahead, sheetdata_start(), "row>", size);
    const std::int64_t cells =
        handle_segments(reader, passes, threads, cancel,
                        [&behind](std::string bytes) { behind.push(std::move(bytes)); });
    behind.finish(tail);
    return cells;
  });
}

std::int64_t read_sheet_threads(io::ByteSource& src, const SegmentPasses& passes,
                                std::size_t threads, CancelToken* cancel, ScanOptions options,
                                const SeeTail& tail) {
  const std::size_t size = options.chunk_size == 0 ? CHUNK : options.chunk_size;
  io::ReadAhead ahead(src, size, options.overlap);
  SegmentReader reader(ahead, sheetdata_start(), "row>", size);
  // A segment's buffer, wiped, holds a later one: fresh memory for each
  // would be cleared by the system page by page first. With a tail to show,
  // each is let go one behind, so the last is still there at the end.
  std::optional<std::string> last;
  const auto let_go = [&reader](std::string bytes) {
    base::cleanse_capacity(bytes);
    reader.reuse(std::move(bytes));
  };
  const std::int64_t cells =
      handle_segments(reader, passes, threads, cancel, [&](std::string bytes) {
        if (!tail) return let_go(std::move(bytes));
        if (last) let_go(std::move(*last));
        last = std::move(bytes);
      });
  if (last) {
    if (const auto m = sheetdata_end().search(*last))
      tail(std::string_view(*last).substr(m->end()));
    base::cleanse_capacity(*last);
  }
  return cells;
}

}  // namespace morva::core::formats::sheets::xlsx

// The rewrite pass.
#include "morva/core/formats/sheets/xlsx/cells/rewrite.hpp"

#include <utility>

#include "morva/core/io/overlap.hpp"

namespace morva::core::formats::sheets::xlsx {

std::int64_t scan_sheet(io::ByteSource& src, const OnCell& on_cell, io::ByteSink& out,
                        CancelToken* cancel, const OnTail& tail, ScanOptions options) {
  const std::size_t size = options.chunk_size == 0 ? CHUNK : options.chunk_size;
  Cursor cursor;
  try {
    io::ReadAhead ahead(src, size, options.overlap);
    io::WriteBehind behind(out, options.overlap);
    SegmentReader reader(ahead, sheetdata_start(), "row>", size);
    std::optional<std::string> pending;
    while (auto segment = reader.next()) {
      std::string copy;
      std::size_t pos = 0;
      bool replaced = false;
      CellScanner scanner(*segment, cursor, cancel);
      while (auto item = scanner.next()) {
        auto fresh = on_cell(item->token);
        if (!fresh) continue;
        // Room for the whole segment and some growth at once: appended piece
        // by piece, a segment of a few megabytes would be copied again at
        // every doubling.
        if (!replaced) copy.reserve(segment->size() + segment->size() / 4);
        // The bytes since the last replaced cell go as one piece.
        copy.append(*segment, pos, item->start - pos);
        copy += *fresh;
        pos = item->end;
        replaced = true;
      }
      if (replaced) {
        copy.append(*segment, pos, std::string::npos);
      } else {
        copy = std::move(*segment);
      }
      if (pending) behind.write(std::move(*pending));
      pending = std::move(copy);
    }
    if (tail && pending) {
      if (const auto m = sheetdata_end().search(*pending)) {
        const std::size_t cut = m->end();
        std::string rest = tail(std::string_view(*pending).substr(cut));
        pending->resize(cut);
        *pending += rest;
      }
    }
    if (pending) behind.write(std::move(*pending));
    behind.close();
  } catch (...) {
    // The writer thread has ended (scope left); what it wrote is incomplete.
    try {
      out.abandon();
    } catch (...) {
      // The pass's own failure is the one to report.
    }
    throw;
  }
  return cursor.count;
}

}  // namespace morva::core::formats::sheets::xlsx

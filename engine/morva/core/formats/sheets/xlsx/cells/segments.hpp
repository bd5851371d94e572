// Segments, the chunk contract of every pass over a worksheet (or a
// shared-strings) part: the part is read in chunks of `chunk_size` bytes and
// handed out as segments that a pass can work on one at a time.
//
// Where it may cut: only right after the last end tag of the close element
// ("</" + the sheet data's prefix + "row>", or "si>") seen so far. An end tag
// cannot occur inside element text, so a cut always falls between elements.
// The first segment starts at the part's first byte, so everything before the
// first row rides in it; the last holds everything after the last row (it may
// be empty).
//
// What it carries forward: the bytes after the cut, which start the next
// read; until the start pattern has been found, also where its search
// resumes. Nothing else: the tokenizer's position (row, column, count) is the
// caller's Cursor (scanner.hpp), carried from segment to segment.
//
// What it promises: a row, and every cell in it, is never split; joined in
// order, the segments are exactly the part's bytes; memory stays within one
// chunk plus what is held without a cut, and more than `max_pending` bytes
// held without a cut fail with FILE_CORRUPT, no part ("no_data" before the
// start pattern was seen, "element_too_large" after).
//
// A reader belongs to one thread at a time; the patterns are immutable and
// shared.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morva/base/pull.hpp"
#include "morva/base/regex.hpp"
#include "morva/base/spare_buffers.hpp"
#include "morva/core/io/source.hpp"

namespace morva::core::formats::sheets::xlsx {

inline constexpr std::size_t CHUNK = 4'194'304;
inline constexpr std::size_t MAX_PENDING = 268'435'456;

// The byte patterns the passes share. Group 1 of the start patterns is the
// prefix with its colon.
const base::Regex& sheetdata_start();  // <(P)?sheetData(?=[\s/>])
const base::Regex& sst_start();        // <(P)?sst(?=[\s/>])
const base::Regex& sheetdata_end();    // </(P)?sheetData>|<(P)?sheetData\s*/>

// The segments of a part (see the contract at the top). `start` is a pattern
// whose group 1 is a namespace prefix; `close` the element name to cut after,
// with its ">" ("row>", "si>"). Every read of `src` asks for exactly
// `chunk_size` bytes (0 means CHUNK).
class SegmentReader {
 public:
  SegmentReader(io::ByteSource& src, const base::Regex& start, std::string_view close,
                std::size_t chunk_size = 0, std::size_t max_pending = MAX_PENDING);
  // The same over the part's bytes from a cut on (`src` starts right after
  // one), with the close marker a reader from the top found: no start
  // pattern is sought.
  SegmentReader(io::ByteSource& src, std::string marker, std::size_t chunk_size = 0,
                std::size_t max_pending = MAX_PENDING);
  // The bytes it still holds are wiped.
  ~SegmentReader();
  SegmentReader(SegmentReader&&) noexcept = default;
  SegmentReader(const SegmentReader&) = delete;
  SegmentReader& operator=(const SegmentReader&) = delete;
  // The next segment, or nullopt after the last one.
  std::optional<std::string> next();
  // A segment's buffer handed back once its bytes are wiped: a later
  // segment is held in it rather than in fresh memory, which the system
  // would clear page by page first. The reader keeps the two largest.
  void reuse(std::string buffer);
  // The end tag cut after ("</" + prefix + close), empty until the start
  // pattern was found.
  std::string_view marker() const { return marker_ ? std::string_view(*marker_) : ""; }

 private:
  io::ByteSource& src_;
  const base::Regex* start_;
  std::string close_;
  std::size_t size_;
  std::size_t max_pending_;
  // Makes room for a whole read after the held bytes.
  void make_room();

  std::string held_;
  // Buffers given back. Two: a reader whose segments are given back by
  // their consumer and by itself (a chunk it skips) meets two between two
  // cuts, and one slot dropped half of them.
  base::SpareBuffers<2> spares_;
  std::optional<std::string> marker_;
  std::size_t start_from_ = 0;  // where the start pattern search resumes in held_
  bool finished_ = false;
};

base::Pull<std::string> segments(io::ByteSource& src, const base::Regex& start,
                                 std::string_view close, std::size_t chunk_size = 0);

// Offsets of `needle` in `data`, left to right, without overlap.
std::vector<std::size_t> find_all(std::string_view data, std::string_view needle);

}  // namespace morva::core::formats::sheets::xlsx

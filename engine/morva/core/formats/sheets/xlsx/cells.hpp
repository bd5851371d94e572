// The worksheet cell tokenizer: reader/tokenizer stage of every pass that
// copies, rewrites, digests, previews or restores worksheet cells.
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
// The cell_tokenizer fuzz target checks the scanner against that pattern.
//
// Chunk contract (segments): a part is read in chunks of `chunk_size` bytes
// and handed out as segments. A segment is cut only right after the last end
// tag of the close element ("</" + the sheet data's prefix + "row>") seen so
// far, so a row, and every cell in it, is never split; an end tag cannot occur
// inside element text, so the cut is always between elements. What follows
// the cut is carried into the next read. The first segment starts at the
// part's first byte; the last holds everything after the last row (it may be
// empty). Joined in order, the segments are exactly the part's bytes. More
// than `max_pending` bytes held without a cut fail with FILE_CORRUPT
// ("no_data" before the start pattern was seen, "element_too_large" after).
//
// Tokens, the scanner, the segmenter and the digest belong to one thread at a
// time; all module constants are immutable and shared.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morva/base/pull.hpp"
#include "morva/base/regex.hpp"
#include "morva/core/formats/sheets/xlsx/reader.hpp"
#include "morva/core/io/overlap.hpp"

namespace morva::core {
class CancelToken;
}

namespace morva::core::formats::sheets::xlsx {

inline constexpr std::size_t CHUNK = 4'194'304;
inline constexpr std::size_t MAX_PENDING = 268'435'456;

// ---- cell tokens -----------------------------------------------------------

// One stored cell element exactly as the file writes it. `attrs` is every
// byte of the start tag between the name "c" and its ">" or "/>" (leading
// white space and the "r" attribute included, never ">"); `body` is what lies
// between the tags, nullopt for a self-closing element. Re-encoders return the
// complete replacement element and keep the prefix and every attribute but
// "t" and "vm" byte for byte. Prints as "CellToken(row=.., col=..)" only.
class CellToken {
 public:
  CellToken(std::int64_t row, std::int64_t col, std::string prefix, std::string attrs,
            std::optional<std::string> body)
      : row(row),
        col(col),
        prefix(std::move(prefix)),
        attrs(std::move(attrs)),
        body(std::move(body)) {}

  std::int64_t row;
  std::int64_t col;
  std::string prefix;
  std::string attrs;
  std::optional<std::string> body;

  // FILE_CORRUPT {"reason": "bad_cell_type", "part": "worksheet"} for a "t"
  // that is none of the seven codes (memoised only on success).
  CellType type() const;
  // The "s" attribute when it is all ASCII digits, else 0.
  std::int64_t style() const;
  bool has_formula() const;
  // The unescaped text of the first value element; nullopt without one.
  // FILE_CORRUPT "bad_utf8" / "bad_char_ref" (part "worksheet") for bytes
  // that are no UTF-8 or a character reference no text can hold.
  std::optional<std::string> raw_value() const;
  // The visible text of an inline string (rich runs joined, phonetic runs
  // left out); nullopt without any text element. Failures as raw_value().
  std::optional<std::string> inline_text() const;

  // `text` is ASCII (std::invalid_argument otherwise).
  std::string with_number(std::string_view text) const;
  std::string with_shared_string(std::int64_t index) const;
  // `text` is UTF-8 (std::invalid_argument otherwise).
  std::string with_inline_string(std::string_view text) const;
  // `text` is ASCII (std::invalid_argument otherwise).
  std::string with_iso_date(std::string_view text) const;
  // Replaces `body` with the given content (unchecked, unescaped) and
  // returns the element with every value element of it removed.
  std::string with_formula_body(std::string new_body);
  // The element without cached value, "t" and "vm"; nullopt when there is
  // nothing to remove (no body, or neither a value element nor "t").
  std::optional<std::string> without_cached_value() const;

  // The shared builders of the re-encoders.
  std::string open_tag(std::string_view extra = {}) const;
  std::string close_tag() const;
  std::string element(std::string_view name, std::string_view text,
                      std::string_view el_attrs = {}) const;

 private:
  mutable std::optional<CellType> type_;
};

std::ostream& operator<<(std::ostream& os, const CellToken& token);
std::string to_string(const CellToken& token);

// The raw value of one attribute: `marker` is " " + name + "=\"". A plain
// search first; an attribute after a tab, line feed or carriage return is
// found by a pattern. Not unescaped, not trimmed.
std::optional<std::string_view> attr_value(std::string_view attrs, std::string_view marker);

// "&" "<" ">" escaped, in that order; nothing else changes.
std::string xml_escape(std::string_view text);
// One left-to-right pass over &#xH; &#D; &amp; &lt; &gt; &quot; &apos;;
// anything else starting with "&" stays. A reference to a surrogate or above
// U+10FFFF is FILE_CORRUPT {"reason": "bad_char_ref", "part": "xml"}.
std::string xml_unescape(std::string_view text);

// ---- tokenizer -------------------------------------------------------------

// The byte patterns the passes share. Group 1 of the start patterns is the
// prefix with its colon.
const base::Regex& sheetdata_start();  // <(P)?sheetData(?=[\s/>])
const base::Regex& sst_start();        // <(P)?sst(?=[\s/>])
const base::Regex& sheetdata_end();    // </(P)?sheetData>|<(P)?sheetData\s*/>

// The tokenizer's position in one part, carried from segment to segment.
struct Cursor {
  std::int64_t row = 0;    // set by each row tag and cell reference
  std::int64_t col = 0;    // column of the current row's last cell; 0 after a row tag
  std::int64_t count = 0;  // cells tokenized with this cursor
};

// One cell of a segment: the token and the offsets of its "<" and just past
// its last byte.
struct CellItem {
  CellToken token;
  std::size_t start;
  std::size_t end;
};

// The cells of one segment in file order. Updates `cur` as it goes: after a
// cell is handed out `cur` holds its position and count; after a failure it
// holds those of the last cell handed out. Every CHECK_EVERY-th cell counted
// by the cursor calls cancel->check(). A cell beyond the sheet limits is
// FILE_CORRUPT {"reason": "cell_out_of_range", "part": "sheet"}.
// `segment`, `cur` and `cancel` must outlive the scanner.
class CellScanner {
 public:
  CellScanner(std::string_view segment, Cursor& cur, CancelToken* cancel);
  std::optional<CellItem> next();

 private:
  std::string_view seg_;
  Cursor& cur_;
  CancelToken* cancel_;
  std::size_t pos_ = 0;
  std::size_t no_gt_from_;   // no ">" at or after this offset
  std::size_t no_end_from_;  // no cell end tag at or after this offset
};

base::Pull<CellItem> cells(std::string_view segment, Cursor& cur, CancelToken* cancel = nullptr);

// The segments of a part (see the chunk contract above). `start` is a pattern
// whose group 1 is a namespace prefix; `close` the element name to cut after,
// with its ">" ("row>", "si>"). Every read of `src` asks for exactly
// `chunk_size` bytes (0 means CHUNK).
class SegmentReader {
 public:
  SegmentReader(io::ByteSource& src, const base::Regex& start, std::string_view close,
                std::size_t chunk_size = 0, std::size_t max_pending = MAX_PENDING);
  // The next segment, or nullopt after the last one.
  std::optional<std::string> next();

 private:
  io::ByteSource& src_;
  const base::Regex& start_;
  std::string close_;
  std::size_t size_;
  std::size_t max_pending_;
  std::string held_;
  std::optional<std::string> marker_;
  std::size_t start_from_ = 0;  // where the start pattern search resumes in held_
  bool finished_ = false;
};

base::Pull<std::string> segments(io::ByteSource& src, const base::Regex& start,
                                 std::string_view close, std::size_t chunk_size = 0);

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

// The column number of one to three upper-case letters ("A" is 1).
std::int64_t col_of(std::string_view letters);

// Offsets of `needle` in `data`, left to right, without overlap.
std::vector<std::size_t> find_all(std::string_view data, std::string_view needle);

// ---- rewrite pass ----------------------------------------------------------

// Returns nullopt to keep the cell, or the bytes that replace the whole
// element (empty removes it). May re-encode through the token.
using OnCell = std::function<std::optional<std::string>(CellToken&)>;
// Everything after the end of the sheet data, to its replacement.
using OnTail = std::function<std::string(std::string_view)>;

// Copies a worksheet part from `src` to `out`, replacing the cells `on_cell`
// chooses and, when `tail` is given, what follows the first end of the sheet
// data in the last segment. Every other byte is copied unchanged, one write
// per segment, one segment behind the tokenizing. Returns the number of
// cells. Every failure reaches the caller unchanged, and before it does,
// out.abandon() has been called (after the writer thread ended), so a
// truncated copy never survives a failed pass.
std::int64_t scan_sheet(io::ByteSource& src, const OnCell& on_cell, io::ByteSink& out,
                        CancelToken* cancel = nullptr, const OnTail& tail = nullptr,
                        ScanOptions options = {});

// ---- cell digest -----------------------------------------------------------

// An order-independent digest of cells: the sum modulo 2^128 of the unkeyed
// BLAKE2b-128 of attrs + 0x00 + body of each cell. Partial digests combine by
// merge(total). Holds no cell bytes.
class CellDigest {
 public:
  using Total = unsigned __int128;

  explicit CellDigest(Total total = 0) : total_(total) {}
  void add(const CellToken& token);
  void merge(Total other) { total_ += other; }
  Total total() const { return total_; }
  // The total as 16 bytes, most significant first.
  std::string digest() const;
  // The inverse of digest(); std::invalid_argument unless 16 bytes.
  static Total total_from_bytes(std::string_view bytes);

 private:
  Total total_;
};

// ---- extent scan -----------------------------------------------------------

// The last row and widest column holding a cell, from row tags and the last
// reference of each row, without tokenizing; (0, 0) without cells. Reads
// `src` through segments of `chunk_size` bytes on the caller's thread.
std::pair<std::int64_t, std::int64_t> scan_extent(io::ByteSource& src, std::size_t chunk_size = 0);

}  // namespace morva::core::formats::sheets::xlsx

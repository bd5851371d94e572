// The extent scan.
//
// Zones that cover a whole sheet or whole columns are bounded by this extent,
// so a cell it misses stays real in the copy. It must therefore reach exactly
// as far as the cells the tokenizer hands out, for every layout the tokenizer
// accepts: it walks each segment by the cell scanner's own matching rules
// (scanner.hpp) and keeps only positions. Shortcuts over row tags or the last
// reference of a row do not hold: empty rows carry row numbers without cells,
// cells without "r" follow cells with one, references may go back, and other
// elements (cols, col, cfRule) begin with the same bytes as a cell.
//
// Building no token is what keeps the scan fast, so the scanner's rules are
// followed here rather than shared: a change to how the scanner finds rows
// or cells is made in both places. The cell_extent fuzz target and the
// property test of the extent scan compare the two.
//
// Segments are measured on helper threads, each from a row it does not know
// yet: a segment almost always opens with a numbered row tag, after which
// nothing depends on the segments before. One that needs the row it starts
// from (an unnumbered row or a cell without a reference before its first
// numbered row) is walked again in order, from the row the one before ended
// on, so the measure is the sequential one whatever the layout.
#include "morva/core/formats/sheets/xlsx/cells/extent.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "morva/base/beside.hpp"
#include "morva/base/secure.hpp"
#include "morva/core/formats/sheets/xlsx/cells/lexical.hpp"
#include "morva/core/formats/sheets/xlsx/cells/scanner.hpp"
#include "morva/core/formats/sheets/xlsx/cells/segments.hpp"
#include "morva/core/formats/sheets/xlsx/reader.hpp"
#include "morva/core/io/overlap.hpp"

namespace morva::core::formats::sheets::xlsx {

namespace {

using namespace lexical;

constexpr std::size_t npos = std::string_view::npos;

// The first `c` at or after `from`, npos without one. Tags and values are
// short, so the next byte sought is mostly near: a plain loop finds it before
// a library search would have started.
std::size_t find_byte(std::string_view s, std::size_t from, char c) {
  const std::size_t near = std::min(s.size(), from + 16);
  for (std::size_t k = from; k < near; ++k) {
    if (s[k] == c) return k;
  }
  if (near >= s.size()) return npos;
  const void* hit = std::memchr(s.data() + near, c, s.size() - near);
  return hit == nullptr ? npos : static_cast<std::size_t>(static_cast<const char*>(hit) - s.data());
}

// The first "</" at or after `from`, npos without one.
std::size_t find_close(std::string_view s, std::size_t from) {
  for (std::size_t k = find_byte(s, from, '<'); k != npos; k = find_byte(s, k + 1, '<')) {
    if (k + 1 < s.size() && s[k + 1] == '/') return k;
  }
  return npos;
}

// Whether the element name at `at` is "row" with one more byte after it.
bool row_named(std::string_view s, std::size_t at) {
  return at + 3 < s.size() && s[at] == 'r' && s[at + 1] == 'o' && s[at + 2] == 'w';
}

// The offset of the first row end "</" P "row>" at or after `from`. A row is
// long and "w" rare in it, so the search looks for the "w>" of "row>" and
// reads the tag back from there.
std::size_t find_row_end(std::string_view s, std::size_t from) {
  for (std::size_t w = find_byte(s, from + 4, 'w'); w != npos; w = find_byte(s, w + 1, 'w')) {
    if (w + 1 >= s.size() || s[w + 1] != '>' || s[w - 1] != 'o' || s[w - 2] != 'r') continue;
    std::size_t name = w - 2;
    if (s[name - 1] == ':') {
      // A prefix: name bytes back to a name start right after "</".
      std::size_t j = name - 1;
      while (j > 0 && is_name_char(s[j - 1])) --j;
      if (j == name - 1 || !is_name_start(s[j])) continue;
      name = j;
    }
    if (name < from + 2 || s[name - 1] != '/' || s[name - 2] != '<') continue;
    return name - 2;
  }
  return npos;
}

// The offset of the first cell end "</" P "c>" at or after `from`.
std::size_t find_cell_end(std::string_view s, std::size_t from) {
  for (std::size_t k = find_close(s, from); k != npos; k = find_close(s, k + 2)) {
    const std::size_t at = k + 2 + prefix_len(s, k + 2);
    if (at + 1 < s.size() && s[at] == 'c' && s[at + 1] == '>') return k;
  }
  return npos;
}

// A forward search whose last answer is kept: asked again from anywhere in
// [from, answer], it has the same answer. Asked from offsets that never go
// back, the searches cover each byte once, so a damaged segment full of
// unclosed tags stays linear.
template <typename Find>
class Ahead {
 public:
  explicit Ahead(Find find) : find_(std::move(find)) {}
  std::size_t from(std::size_t at) {
    if (at < from_ || at > found_) {
      from_ = at;
      found_ = find_(at);
    }
    return found_;
  }

 private:
  Find find_;
  std::size_t from_ = 1;  // with found_ 0: nothing kept yet
  std::size_t found_ = 0;
};

// The tokenizer's state carried across segments, and the measure so far.
struct Walk {
  std::int64_t row = 0;  // number of the current row tag
  std::int64_t col = 0;  // column of the current row's last cell
  std::int64_t last_row = 0;
  std::int64_t widest = 0;
  // Whether `row` and `col` are the tokenizer's: false for a walk that starts
  // from an unknown row, until its first numbered row tag.
  bool known = true;
  // Set, and the walk abandoned, when an unknown state would have been used.
  bool guessed = false;
};

// Every cell the cell scanner finds in `s`, with the row and column it gives
// the cell; positions only.
void walk_segment(std::string_view s, Walk& w) {
  const std::size_t n = s.size();
  // The searches are asked from offsets that only grow, with one exception:
  // a row end is also asked for after a cell's start tag, which lies before
  // the row end found from the cell's name (or the cell was refused), so it
  // is answered from what is kept.
  Ahead gt_ahead([s](std::size_t at) { return find_byte(s, at, '>'); });
  Ahead row_end_ahead([s](std::size_t at) { return find_row_end(s, at); });
  Ahead cell_end_ahead([s](std::size_t at) { return find_cell_end(s, at); });

  std::int64_t row = w.row;
  std::int64_t col = w.col;
  std::size_t pos = 0;
  while (pos < n) {
    const std::size_t lt = find_byte(s, pos, '<');
    if (lt == npos) break;
    pos = lt + 1;
    const std::size_t name = lt + 1 + prefix_len(s, lt + 1);
    if (row_named(s, name) && ends_name(s[name + 3])) {
      const std::size_t gt = gt_ahead.from(name + 3);
      if (gt == npos) continue;
      const auto r = find_row_r(s.substr(name + 3, gt - name - 3));
      if (!r && !w.known) {
        w.guessed = true;
        return;
      }
      row = r ? *r : std::min(row + 1, kNumberCeiling);
      col = 0;
      w.known = true;
      pos = gt + 1;
      continue;
    }
    if (!(name + 1 < n && s[name] == 'c' && ends_name(s[name + 1]))) continue;
    const std::size_t q = name + 1;
    const std::size_t gt = gt_ahead.from(q);
    // Neither a cell's start tag nor its body runs over a row end.
    if (gt == npos || row_end_ahead.from(q) < gt) continue;
    std::size_t attrs_end = gt;
    std::size_t end = gt + 1;
    if (gt > q && s[gt - 1] == '/') {
      attrs_end = gt - 1;
    } else {
      const std::size_t close = cell_end_ahead.from(gt + 1);
      if (close == npos || row_end_ahead.from(gt + 1) < close) continue;
      end = close + 2 + prefix_len(s, close + 2) + 2;
    }
    std::int64_t cell_row = row;
    if (const auto ref = cell_ref(s.substr(q, attrs_end - q))) {
      cell_row = ref->first;
      col = ref->second;
    } else if (!w.known) {
      w.guessed = true;
      return;
    } else {
      col = std::min(col + 1, kNumberCeiling);
    }
    // Measured as written: the limits are the tokenizer's to enforce.
    w.last_row = std::max(w.last_row, cell_row);
    w.widest = std::max(w.widest, col);
    pos = end;
  }
  // Without a numbered row tag, the row it ends on is the unknown one.
  if (!w.known) w.guessed = true;
  w.row = row;
  w.col = col;
}

// A segment's measure from an unknown starting row.
Walk measure_alone(std::string_view s) {
  Walk w;
  w.known = false;
  walk_segment(s, w);
  return w;
}

// Segments smaller than this are measured on the owner's thread: a thread
// would cost more than the walk.
constexpr std::size_t kThreadedBytes = std::size_t{1} << 20;

// A segment's measure and, for a sink, its row tags' reach.
struct Measure {
  Walk walk;
  RowReach reach;
};

// A segment and its measure, taken on a helper thread or when asked.
struct Pending {
  std::shared_ptr<std::string> bytes;
  std::future<Measure> measure;
};

Pending measure_segment(std::string segment, bool reach) {
  auto bytes = std::make_shared<std::string>(std::move(segment));
  auto job = [bytes, reach] {
    return Measure{.walk = measure_alone(*bytes), .reach = reach ? row_reach(*bytes) : RowReach{}};
  };
  if (bytes->size() >= kThreadedBytes) return {bytes, base::beside(job)};
  return {bytes, std::async(std::launch::deferred, job)};
}

// The row tags before the next segment, for the sink.
struct Rows {
  std::int64_t count = 0;
  std::int64_t highest = 0;
};

// Adds a segment's measure to the walk so far, walking it again from the
// walk's state when the measure had to guess it; hands the segment to the
// sink first.
void take(Walk& walk, Pending& pending, Rows& rows, const SegmentSink& seen,
          std::string_view marker) {
  const Measure measure = pending.measure.get();
  if (seen) {
    seen(ScannedSegment{.bytes = *pending.bytes,
                        .rows_before = rows.count,
                        .highest_before = rows.highest,
                        .marker = marker});
    rows.highest = std::max(rows.highest, measure.reach.highest(rows.count));
    rows.count = measure.reach.step.apply(rows.count);
  }
  const Walk& part = measure.walk;
  if (part.guessed) {
    walk_segment(*pending.bytes, walk);
  } else {
    walk.last_row = std::max(walk.last_row, part.last_row);
    walk.widest = std::max(walk.widest, part.widest);
    walk.row = part.row;
    walk.col = part.col;
  }
  base::cleanse_capacity(*pending.bytes);
}

}  // namespace

std::pair<std::int64_t, std::int64_t> scan_extent(io::ByteSource& src, std::size_t chunk_size,
                                                  const SegmentSink& seen) {
  Walk walk;
  Rows rows;
  // The source (a member being inflated) is read on a helper thread while
  // the segments before are measured.
  io::ReadAhead ahead(src, chunk_size == 0 ? CHUNK : chunk_size);
  SegmentReader reader(ahead, sheetdata_start(), "row>", chunk_size);
  const std::size_t in_flight = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 4);
  std::deque<Pending> pending;
  // Whatever ends the scan, no helper outlives the segments it reads, and no
  // segment goes unwiped.
  struct Drain {
    std::deque<Pending>& list;
    ~Drain() {
      for (Pending& p : list) {
        if (p.measure.valid()) p.measure.wait();
        base::cleanse_capacity(*p.bytes);
      }
    }
  } drain{pending};
  while (auto segment = reader.next()) {
    pending.push_back(measure_segment(std::move(*segment), static_cast<bool>(seen)));
    if (pending.size() < in_flight) continue;
    take(walk, pending.front(), rows, seen, reader.marker());
    pending.pop_front();
  }
  for (; !pending.empty(); pending.pop_front()) {
    take(walk, pending.front(), rows, seen, reader.marker());
  }
  return {walk.last_row, walk.widest};
}

}  // namespace morva::core::formats::sheets::xlsx

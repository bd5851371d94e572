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
// The cell_extent fuzz target and the property test compare the two on the
// same segments.
#include "morva/core/formats/sheets/xlsx/cells/extent.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "morva/core/formats/sheets/xlsx/cells/lexical.hpp"
#include "morva/core/formats/sheets/xlsx/cells/segments.hpp"
#include "morva/core/formats/sheets/xlsx/reader.hpp"

namespace morva::core::formats::sheets::xlsx {

namespace {

using namespace lexical;

constexpr std::size_t npos = std::string_view::npos;

bool is_name_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool is_name_char(char c) {
  return is_name_start(c) || is_digit(c) || c == '.' || c == '-';
}

bool ends_name(char c) {
  return is_ws(c) || c == '/' || c == '>';
}

// The length of a namespace prefix with its colon at `p`, 0 without one.
std::size_t prefix_len(std::string_view s, std::size_t p) {
  if (p >= s.size() || !is_name_start(s[p])) return 0;
  std::size_t q = p + 1;
  while (q < s.size() && is_name_char(s[q])) ++q;
  return q < s.size() && s[q] == ':' ? q + 1 - p : 0;
}

// The row and column of a cell's "r": the quick form after the first " r=\"",
// else the first \sr="([A-Z]{1,3})([0-9]+)".
std::optional<std::pair<std::int64_t, std::int64_t>> cell_ref(std::string_view attrs) {
  const std::size_t quick = attrs.find(" r=\"");
  if (quick != npos) {
    if (const auto ref = ref_at(attrs, quick + 4))
      return std::pair{ref->second, col_to_index(ref->first)};
  }
  for (std::size_t k = attrs.find("r=\""); k != npos; k = attrs.find("r=\"", k + 1)) {
    if (k == 0 || !is_ws(attrs[k - 1])) continue;
    if (const auto ref = ref_at(attrs, k + 3))
      return std::pair{ref->second, col_to_index(ref->first)};
  }
  return std::nullopt;
}

// The offset of the first "</" P + `name` at or after `from`, npos without one.
std::size_t find_end_tag(std::string_view s, std::size_t from, std::string_view name) {
  for (std::size_t k = s.find("</", from); k != npos; k = s.find("</", k + 1)) {
    const std::size_t at = k + 2 + prefix_len(s, k + 2);
    if (s.substr(at, name.size()) == name) return k;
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
};

// Every cell the cell scanner finds in `s`, with the row and column it gives
// the cell; positions only.
void walk_segment(std::string_view s, Walk& w) {
  const std::size_t n = s.size();
  const auto find_gt = [s](std::size_t at) { return s.find('>', at); };
  const auto find_row_end = [s](std::size_t at) { return find_end_tag(s, at, "row>"); };
  const auto find_cell_end = [s](std::size_t at) { return find_end_tag(s, at, "c>"); };
  // Each search is asked from offsets that only grow: ">" after the element
  // names, row ends after a cell's name and after its start tag (two
  // streams), cell ends after its start tag.
  Ahead gt_ahead(find_gt);
  Ahead row_end_in_tag(find_row_end);
  Ahead row_end_in_body(find_row_end);
  Ahead cell_end_ahead(find_cell_end);

  std::int64_t row = w.row;
  std::int64_t col = w.col;
  std::size_t pos = 0;
  while (pos < n) {
    const std::size_t lt = s.find('<', pos);
    if (lt == npos) break;
    pos = lt + 1;
    const std::size_t name = lt + 1 + prefix_len(s, lt + 1);
    if (name + 3 < n && s.compare(name, 3, "row") == 0 && ends_name(s[name + 3])) {
      const std::size_t gt = gt_ahead.from(name + 3);
      if (gt == npos) continue;
      const auto r = find_row_r(s.substr(name + 3, gt - name - 3));
      row = r ? *r : std::min(row + 1, kNumberCeiling);
      col = 0;
      pos = gt + 1;
      continue;
    }
    if (!(name + 1 < n && s[name] == 'c' && ends_name(s[name + 1]))) continue;
    const std::size_t q = name + 1;
    const std::size_t gt = gt_ahead.from(q);
    // Neither a cell's start tag nor its body runs over a row end.
    if (gt == npos || row_end_in_tag.from(q) < gt) continue;
    std::size_t attrs_end = gt;
    std::size_t end = gt + 1;
    if (gt > q && s[gt - 1] == '/') {
      attrs_end = gt - 1;
    } else {
      const std::size_t close = cell_end_ahead.from(gt + 1);
      if (close == npos || row_end_in_body.from(gt + 1) < close) continue;
      end = close + 2 + prefix_len(s, close + 2) + 2;
    }
    std::int64_t cell_row = row;
    if (const auto ref = cell_ref(s.substr(q, attrs_end - q))) {
      cell_row = ref->first;
      col = ref->second;
    } else {
      col = std::min(col + 1, kNumberCeiling);
    }
    // Measured as written: the limits are the tokenizer's to enforce.
    w.last_row = std::max(w.last_row, cell_row);
    w.widest = std::max(w.widest, col);
    pos = end;
  }
  w.row = row;
  w.col = col;
}

}  // namespace

std::pair<std::int64_t, std::int64_t> scan_extent(io::ByteSource& src, std::size_t chunk_size) {
  Walk walk;
  SegmentReader reader(src, sheetdata_start(), "row>", chunk_size);
  while (auto segment = reader.next()) walk_segment(*segment, walk);
  return {walk.last_row, walk.widest};
}

}  // namespace morva::core::formats::sheets::xlsx

// The cell scanner and the whole-part token sequence.
#include "morva/core/formats/sheets/xlsx/cells/scanner.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <type_traits>

#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/xlsx/cells/lexical.hpp"
#include "morva/core/formats/sheets/xlsx/reasons.hpp"
#include "morva/core/progress.hpp"

namespace morva::core::formats::sheets::xlsx {

namespace {

using namespace lexical;

constexpr std::size_t npos = std::string_view::npos;

// Whether the short literal `word` is at `i`. Compared byte by byte: every
// cell asks a few of these, too short to pay for a memcmp call.
template <std::size_t N>
bool word_at(std::string_view s, std::size_t i, const char (&word)[N]) {
  if (i > s.size() || s.size() - i < N - 1) return false;
  for (std::size_t k = 0; k + 1 < N; ++k) {
    if (s[i + k] != word[k]) return false;
  }
  return true;
}

// Converts to what `make` returns by calling it: handed to an in-place
// constructor, the value is built right where it is kept, never moved there.
template <typename Make>
struct InPlace {
  Make make;
  operator std::invoke_result_t<Make&>() { return make(); }
};
template <typename Make>
InPlace(Make) -> InPlace<Make>;

// Where the name of the end tag "</" at `k` starts, past its prefix.
std::size_t end_tag_name(std::string_view s, std::size_t k) {
  // Most end tags name one letter and no prefix: told without reading a name.
  if (k + 3 < s.size() && s[k + 3] == '>') return k + 2;
  return k + 2 + prefix_len(s, k + 2);
}

// Whether a row end "</" P "row>" starts at `k`.
bool row_end_at(std::string_view s, std::size_t k) {
  return word_at(s, k, "</") && word_at(s, end_tag_name(s, k), "row>");
}

// The first byte `a` or `b` at or after `from`, or npos. Sixteen bytes at a
// time: a cell's tag and body are a few tens of bytes, too short to pay for
// a library call per search and long enough to lose with a byte loop.
std::size_t find_either(std::string_view s, std::size_t from, char a, char b) {
  const char* p = s.data();
  const __m128i va = _mm_set1_epi8(a);
  const __m128i vb = _mm_set1_epi8(b);
  std::size_t k = from;
  for (; k + 16 <= s.size(); k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    const auto hits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb))));
    if (hits != 0) return k + static_cast<std::size_t>(std::countr_zero(hits));
  }
  for (; k < s.size(); ++k) {
    if (p[k] == a || p[k] == b) return k;
  }
  return npos;
}

}  // namespace

CellScanner::CellScanner(std::string_view segment, Cursor& cur, CancelToken* cancel)
    : seg_(segment),
      cur_(cur),
      cancel_(cancel),
      no_gt_from_(segment.size()),
      no_end_from_(segment.size()) {}

std::optional<CellItem> CellScanner::next() {
  Found found;
  if (!find_next(found)) return std::nullopt;
  const auto item = [&] {
    // The body is built where the token keeps it, the item where the
    // optional does: built first and moved in, each string would be copied
    // once more.
    return CellItem{
        CellToken(
            found.row, found.col, std::string(found.prefix), std::string(found.attrs),
            found.body ? std::optional<std::string>(std::in_place, *found.body) : std::nullopt),
        found.start, found.end};
  };
  return std::optional<CellItem>(std::in_place, InPlace{item});
}

bool CellScanner::next_into(CellItem& item) {
  Found found;
  if (!find_next(found)) return false;
  item.token.assign(found.row, found.col, found.prefix, found.attrs, found.body);
  item.start = found.start;
  item.end = found.end;
  return true;
}

bool CellScanner::find_next(Found& out) {
  const std::string_view s = seg_;
  const std::size_t n = s.size();
  std::int64_t row = cur_.row;
  std::int64_t col = cur_.col;
  // The row and column move with row tags even when no cell follows; they
  // reach the cursor with the next cell or at the end.
  const auto store = [&] {
    cur_.row = row;
    cur_.col = col;
  };
  // The first ">" at or after `from`, remembering a miss so that a segment
  // full of unclosed tags stays linear.
  const auto find_gt = [&](std::size_t from) -> std::size_t {
    if (from >= no_gt_from_) return npos;
    const std::size_t gt = s.find('>', from);
    if (gt == npos) no_gt_from_ = from;
    return gt;
  };
  // The ">" of a cell start tag whose attributes start at `from`; npos also
  // when a row end "</" P "row>" starts first: a damaged cell tag that runs
  // over its row end is not a cell, whatever the chunk size. A row end holds
  // a ">", so the miss it remembers is the one find_gt would.
  const auto find_cell_gt = [&](std::size_t from) -> std::size_t {
    if (from >= no_gt_from_) return npos;
    for (std::size_t k = find_either(s, from, '<', '>'); k != npos;
         k = find_either(s, k + 1, '<', '>')) {
      if (s[k] == '>') return k;
      if (row_end_at(s, k)) return npos;
    }
    no_gt_from_ = from;
    return npos;
  };
  // The first "</" P "c>" at or after `from`: (start, end) or npos. A cell
  // never runs past the end of its row: in a damaged part an unclosed cell
  // would otherwise swallow the next rows when they share a segment and not
  // when they do not, and the cells found would depend on the chunk size.
  const auto find_cell_end = [&](std::size_t from) -> std::pair<std::size_t, std::size_t> {
    if (from >= no_end_from_) return {npos, npos};
    for (std::size_t k = find_either(s, from, '<', '<'); k != npos;
         k = find_either(s, k + 1, '<', '<')) {
      if (!word_at(s, k, "</")) continue;
      const std::size_t name = end_tag_name(s, k);
      if (word_at(s, name, "c>")) return {k, name + 2};
      if (word_at(s, name, "row>")) return {npos, npos};
    }
    no_end_from_ = from;
    return {npos, npos};
  };

  while (pos_ < n) {
    // After a cell or a row tag the next tag most often starts right there.
    const std::size_t lt = s[pos_] == '<' ? pos_ : s.find('<', pos_);
    if (lt == npos) break;
    pos_ = lt + 1;
    const std::size_t name = lt + 1 + prefix_len(s, lt + 1);
    if (word_at(s, name, "row") && name + 3 < n && ends_name(s[name + 3])) {
      const std::size_t gt = find_gt(name + 3);
      if (gt == npos) continue;
      const auto r = find_row_r(s.substr(name + 3, gt - name - 3));
      row = r ? *r : std::min(row + 1, kNumberCeiling);
      col = 0;
      pos_ = gt + 1;
      continue;
    }
    if (!(name + 1 < n && s[name] == 'c' && ends_name(s[name + 1]))) continue;
    const std::size_t q = name + 1;
    const std::size_t gt = find_cell_gt(q);
    if (gt == npos) continue;
    std::size_t attrs_end;
    std::size_t end;
    std::optional<std::string_view> body;
    if (gt > q && s[gt - 1] == '/') {
      attrs_end = gt - 1;
      end = gt + 1;
    } else {
      const auto [close_start, close_end] = find_cell_end(gt + 1);
      if (close_start == npos) continue;
      attrs_end = gt;
      end = close_end;
      body = s.substr(gt + 1, close_start - gt - 1);
    }
    const std::string_view attrs = s.substr(q, attrs_end - q);
    // A cell's own reference places it, even against its row's number; the
    // row number moves with row tags only, so a cell without a reference
    // lands in the row its tag names. Spreadsheet programs read a
    // contradicting reference the same way.
    std::int64_t cell_row = row;
    if (const auto ref = cell_ref(attrs)) {
      cell_row = ref->first;
      col = ref->second;
    } else {
      col = std::min(col + 1, kNumberCeiling);
    }
    if (cell_row > MAX_ROW || col > MAX_COL || cell_row < 1)
      raise_error(ErrorCode::FILE_CORRUPT, reason::CELL_OUT_OF_RANGE);
    const std::int64_t count = cur_.count + 1;
    if (cancel_ && count % CHECK_EVERY == 0) cancel_->check();
    store();
    cur_.count = count;
    pos_ = end;
    out.row = cell_row;
    out.col = col;
    out.prefix = s.substr(lt + 1, name - lt - 1);
    out.attrs = attrs;
    out.body = body;
    out.start = lt;
    out.end = end;
    return true;
  }
  pos_ = n;
  store();
  return false;
}

base::Pull<CellItem> cells(std::string_view segment, Cursor& cur, CancelToken* cancel) {
  return base::Pull<CellItem>(
      [scanner = CellScanner(segment, cur, cancel)]() mutable { return scanner.next(); });
}

std::int64_t RowStep::apply(std::int64_t row) const {
  const std::int64_t from = numbered ? *numbered : row;
  if (unnumbered == 0) return from;
  // Each unnumbered tag is min(row + 1, ceiling); k of them in a row add k.
  return unnumbered >= kNumberCeiling - from ? kNumberCeiling : from + unnumbered;
}

RowReach row_reach(std::string_view segment) {
  RowReach reach;
  each_row_tag(segment, [&](std::size_t, std::string_view attrs) {
    RowStep& step = reach.step;
    if (const auto r = find_row_r(attrs)) {
      step.numbered = *r;
      step.unnumbered = 0;
      reach.top = std::max(reach.top, *r);
    } else {
      step.unnumbered = std::min(step.unnumbered + 1, kNumberCeiling);
      if (step.numbered) {
        reach.top = std::max(reach.top, step.apply(0));
      } else {
        reach.lead = step.unnumbered;
      }
    }
    return true;
  });
  return reach;
}

std::int64_t RowReach::highest(std::int64_t row) const {
  if (lead == 0) return top;
  // The leading unnumbered tags count on from `row`: the last is the highest.
  return std::max(top, RowStep{.numbered = std::nullopt, .unnumbered = lead}.apply(row));
}

RowStep row_step(std::string_view segment) {
  return row_reach(segment).step;
}

std::int64_t advance_rows(std::string_view segment, std::int64_t row) {
  return row_step(segment).apply(row);
}

namespace {

// The state of one whole-sheet token sequence; not movable (the scanner
// points into the segment and the cursor).
// With `formulas_only`, only cells with a formula come out, and a segment
// that cannot hold one (may_hold_formula) is never tokenized: it is stepped
// over by its row tags alone, as the parallel passes step over the chunks of
// other processes.
struct TokenStream {
  TokenStream(io::ByteSource& src, CancelToken* cancel, const ScanOptions& options,
              bool formulas_only)
      : ahead(src, options.chunk_size == 0 ? CHUNK : options.chunk_size, options.overlap),
        reader(ahead, sheetdata_start(), "row>", options.chunk_size),
        cancel(cancel),
        formulas_only(formulas_only) {}

  std::optional<CellToken> next() {
    for (;;) {
      if (scanner) {
        while (auto item = scanner->next()) {
          if (!formulas_only || item->token.has_formula()) return std::move(item->token);
        }
        scanner.reset();
      }
      auto next_segment = reader.next();
      if (!next_segment) return std::nullopt;
      segment = std::move(*next_segment);
      if (formulas_only && !may_hold_formula(segment)) {
        if (cancel != nullptr) cancel->check(0);
        cursor.row = advance_rows(segment, cursor.row);
        cursor.col = 0;
        continue;
      }
      scanner.emplace(segment, cursor, cancel);
    }
  }

  io::ReadAhead ahead;
  SegmentReader reader;
  CancelToken* cancel;
  bool formulas_only;
  Cursor cursor;
  std::string segment;
  std::optional<CellScanner> scanner;
};

base::Pull<CellToken> token_stream(io::ByteSource& src, CancelToken* cancel, ScanOptions options,
                                   bool formulas_only) {
  auto stream = std::make_shared<TokenStream>(src, cancel, options, formulas_only);
  return base::Pull<CellToken>([stream] { return stream->next(); },
                               [stream] { stream->ahead.close(); });
}

}  // namespace

base::Pull<CellToken> iter_cell_tokens(io::ByteSource& src, CancelToken* cancel,
                                       ScanOptions options) {
  return token_stream(src, cancel, options, false);
}

base::Pull<CellToken> iter_formula_cells(io::ByteSource& src, CancelToken* cancel,
                                         ScanOptions options) {
  return token_stream(src, cancel, options, true);
}

}  // namespace morva::core::formats::sheets::xlsx

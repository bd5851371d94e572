/*
 * Turns one worksheet part into a header summary and a lazy sequence of positioned raw cells, and
 * holds the reference and integer parsing both rest on. iter_cells pulls complete row elements
 * from the package's streaming parser through a CellWalk, which works out each cell's position and
 * has make_cell build the record with shared strings already looked up. read_header scans the part
 * on its own and stops where the cell data starts. Damaged input is raised as FILE_CORRUPT with a
 * reason.
 */
#include "morva/core/formats/sheets/xlsx/reader.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>

#include "morva/core/enum_text.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/xlsx/reasons.hpp"
#include "morva/core/formats/sheets/xlsx/sharedstrings.hpp"
#include "morva/core/progress.hpp"

namespace morva::core::formats::sheets::xlsx {

namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
// Column and reference-row arithmetic stops growing here: far above MAX_COL
// and MAX_ROW, far below overflow.
constexpr std::int64_t kColCeiling = std::int64_t{1} << 50;

// Saturates, so a row number already clamped to the int64 maximum stays there and the range check
// in CellWalk::next still rejects it.
std::int64_t add_one(std::int64_t n) {
  return n == kInt64Max ? n : n + 1;
}

bool is_ascii_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The row of a reference that ref_col accepts: its first run of digits,
// saturating far above MAX_ROW.
std::int64_t ref_row(std::string_view ref) {
  std::int64_t n = 0;
  // Without a digit this is npos, the loop does not run and the result is 0.
  std::size_t i = ref.find_first_of("0123456789");
  for (; i < ref.size() && ref[i] >= '0' && ref[i] <= '9'; ++i) {
    n = std::min(n * 10 + (ref[i] - '0'), kColCeiling);
  }
  return n;
}

// An integer attribute of a worksheet: a text that is no integer is a damaged
// file, not a fault of the engine.
std::int64_t int_attr(std::string_view text, const char* reason, std::string_view part) {
  std::int64_t value = 0;
  if (parse_int_text(text, value) != IntText::OK)
    raise_error(ErrorCode::FILE_CORRUPT, reason, part);
  return value;
}

struct Tags {
  std::string row = q("row");
  std::string c = q("c");
  std::string v = q("v");
  std::string f = q("f");
  std::string is = q("is");
  std::string t = q("t");
  std::string r = q("r");
  std::string dimension = q("dimension");
  std::string sheet_data = q("sheetData");
  std::string cols = q("cols");
  std::string col = q("col");
};

// Built once on first use, so the qualified names are not assembled again for each cell.
const Tags& tags() {
  static const Tags instance;
  return instance;
}

}  // namespace

// ---- references --------------------------------------------------------------

std::int64_t col_to_index(std::string_view letters) {
  // Counts in base 26 with A as 1 and Z as 26: "AB" gives 1 * 26 + 2 = 28. The letters must be
  // upper case, since 64 is the code just before 'A'; parse_ref folds them first.
  std::int64_t n = 0;
  for (char ch : letters) {
    n = std::min(n * 26 + (static_cast<unsigned char>(ch) - 64), kColCeiling);
  }
  return n;
}

std::string index_to_col(std::int64_t index) {
  std::string out;
  while (index > 0) {
    // There is no zero digit, so 1 is taken off before dividing: 28 leaves remainder 1, 'B', and
    // quotient 1, which then gives 'A', so "AB". An index of 0 or less yields an empty string.
    const std::int64_t q = (index - 1) / 26;
    const std::int64_t r = (index - 1) % 26;
    out.insert(out.begin(), static_cast<char>('A' + r));
    index = q;
  }
  return out;
}

// Signals a bad reference with 0 instead of raising: "$C$7" gives 3, while lower-case letters or a
// missing row give 0. Whatever follows the first digit is not looked at.
std::int64_t ref_col(std::string_view ref) {
  std::int64_t n = 0;
  for (char ch : ref) {
    if (ch >= 'A' && ch <= 'Z') {
      n = std::min(n * 26 + (ch - 64), kColCeiling);
    } else if (ch == '$') {
      continue;
    } else if (ch >= '0' && ch <= '9') {
      return n;
    } else {
      return 0;
    }
  }
  return 0;
}

// Stricter than ref_col about the end of the text, raising on anything after the row digits, but
// it takes lower-case letters: "$ab$12" gives row 12 and column 28. Neither number is compared
// with MAX_ROW or MAX_COL here.
std::pair<std::int64_t, std::int64_t> parse_ref(std::string_view ref) {
  std::size_t i = 0;
  if (i < ref.size() && ref[i] == '$') ++i;
  std::string letters;
  // A fourth letter is enough to show that there are more than the three allowed, so a long run is
  // not copied whole.
  while (i < ref.size() && is_ascii_letter(ref[i]) && letters.size() < 4) {
    letters.push_back(static_cast<char>(ref[i] & ~0x20));
    ++i;
  }
  if (letters.empty() || letters.size() > 3)
    raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_CELL_REF);
  if (i < ref.size() && ref[i] == '$') ++i;
  const std::size_t digits_at = i;
  std::int64_t row = 0;
  for (; i < ref.size(); ++i) {
    const char ch = ref[i];
    if (ch < '0' || ch > '9') raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_CELL_REF);
    if (row > (kInt64Max - (ch - '0')) / 10)
      raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_CELL_REF);
    row = row * 10 + (ch - '0');
  }
  if (i == digits_at) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_CELL_REF);
  return {row, col_to_index(letters)};
}

// ---- integer text --------------------------------------------------------------

IntText parse_int_text(std::string_view text, std::int64_t& out) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  // One sign at most is taken; a second one fails the digit test below. On INVALID, out is left
  // untouched.
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return IntText::INVALID;
  std::uint64_t magnitude = 0;
  bool overflow = false;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return IntText::INVALID;
    // After an overflow the scan goes on, so a letter further along still makes the text INVALID
    // rather than OVERFLOW.
    if (!overflow) {
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - (ch - '0')) / 10) {
        overflow = true;
      } else {
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(ch - '0');
      }
    }
  }
  // The negative side reaches one further, since int64 runs from -2^63 to 2^63 - 1. Beyond the
  // limit, out is set to the nearest end, which CellWalk::next relies on for row numbers.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : std::uint64_t(kInt64Max);
  if (overflow || magnitude > limit) {
    out = negative ? kInt64Min : kInt64Max;
    return IntText::OVERFLOW;
  }
  // Negating as unsigned lets a magnitude of 2^63 become the int64 minimum without signed
  // overflow.
  out = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return IntText::OK;
}

std::int64_t int_text(std::string_view text) {
  std::int64_t value = 0;
  if (parse_int_text(text, value) != IntText::OK) {
    raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_INTEGER);
  }
  return value;
}

// ---- cell types and records --------------------------------------------------------

namespace {
// The codes a cell's t attribute may hold; make_cell raises BAD_CELL_TYPE for one that is not
// found here.
constexpr auto kTypes =
    base::enum_texts<CellType::DATE_ISO>({"n", "s", "inlineStr", "str", "b", "e", "d"});
}  // namespace

std::string_view to_string(CellType type) {
  return kTypes.text(type);
}

std::optional<CellType> cell_type_from_code(std::string_view code) {
  return kTypes.parse(code);
}

CellType cell_type_from_string(std::string_view code) {
  return parse_enum_text(kTypes, code);
}

std::ostream& operator<<(std::ostream& os, CellType type) {
  return os << to_string(type);
}

std::string to_string(const RawCell& cell) {
  std::string out = "RawCell(";
  out += index_to_col(cell.col);
  out += std::to_string(cell.row);
  out += ", ";
  out += to_string(cell.type);
  out += ", s=";
  out += std::to_string(cell.style);
  if (cell.formula) out += ", formula";
  out += ")";
  return out;
}

std::ostream& operator<<(std::ostream& os, const RawCell& cell) {
  return os << to_string(cell);
}

std::string to_string(const SheetHeader& header) {
  std::string out = "SheetHeader(dimension=";
  if (header.dimension) {
    out += "'";
    out += *header.dimension;
    out += "'";
  } else {
    out += "None";
  }
  out += ", hidden_cols=";
  out += std::to_string(header.hidden_cols);
  out += ")";
  return out;
}

std::ostream& operator<<(std::ostream& os, const SheetHeader& header) {
  return os << to_string(header);
}

// ---- streaming -------------------------------------------------------------------

SheetHeader read_header(const OoxmlPackage& pkg, std::string_view part) {
  const Tags& t = tags();
  SheetHeader header;
  auto events = pkg.iterparse(part, {t.dimension, t.cols, t.sheet_data},
                              {container::XmlEvent::START, container::XmlEvent::END});
  while (auto item = events.next()) {
    const container::Element& e = *item->element;
    // The START of sheetData ends the scan, so the rows are not read through. The other elements
    // wait for their END, when their attributes and children are complete.
    if (e.tag == t.sheet_data) break;
    if (item->event != container::XmlEvent::END) continue;
    if (e.tag == t.dimension) {
      const std::string* ref = e.attr("ref");
      header.dimension = ref ? std::optional<std::string>(*ref) : std::nullopt;
    } else if (e.tag == t.cols) {
      for (const container::Element* col : e.iter(t.col)) {
        const std::string* hidden = col->attr("hidden");
        if (!hidden || (*hidden != "1" && *hidden != "true")) continue;
        const std::string* min = col->attr("min");
        const std::string* max = col->attr("max");
        // With limits near the ends of int64, hi - lo + 1 would overflow, hence the 128-bit
        // arithmetic. A min of 2 and a max of 5 add 4 columns, a max below min adds none, and the
        // sum is capped at the int64 maximum.
        const __int128 lo = min ? int_attr(*min, reason::BAD_COLS, part) : 0;
        const __int128 hi = max ? int_attr(*max, reason::BAD_COLS, part) : 0;
        const __int128 span = std::max<__int128>(0, hi - lo + 1);
        const __int128 total = std::min<__int128>(header.hidden_cols + span, kInt64Max);
        header.hidden_cols = static_cast<std::int64_t>(total);
      }
    }
  }
  events.close();
  return header;
}

std::optional<RawCell> make_cell(const container::Element& c, std::int64_t row, std::int64_t col,
                                 const SharedStrings& sst, std::string_view part) {
  const Tags& t = tags();
  const std::string* code = c.attr("t");
  // A missing t attribute means a number, but an unknown code is an error.
  const auto type = code ? cell_type_from_code(*code) : std::optional(CellType::NUMBER);
  if (!type) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_CELL_TYPE, part);
  std::int64_t style = 0;
  if (const std::string* s = c.attr("s"); s && !s->empty())
    style = int_attr(*s, reason::BAD_CELL_STYLE, part);

  const std::optional<std::string>* value = nullptr;
  const container::Element* formula = nullptr;
  const container::Element* inline_string = nullptr;
  for (const auto& child : c.children()) {
    if (child->tag == t.v) {
      value = &child->text;
      if (!child->text) value = nullptr;
    } else if (child->tag == t.f) {
      formula = child.get();
    } else if (child->tag == t.is) {
      inline_string = child.get();
    }
  }

  RawCell cell;
  cell.row = row;
  cell.col = col;
  cell.type = *type;
  cell.style = style;
  if (value) cell.value = **value;
  // An f element without text still gives an empty formula, so the cell is not dropped below.
  if (formula) cell.formula = formula->text.value_or(std::string());

  if (*type == CellType::SHARED_STRING && cell.value) {
    std::int64_t index = 0;
    if (parse_int_text(*cell.value, index) != IntText::OK || index < 0 || index >= sst.size()) {
      raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_SHARED_STRING_INDEX, part);
    }
    cell.shared_index = index;
    // The value changes from the index text to the string itself; shared_index keeps the number.
    cell.value = sst.at(index);
  } else if (*type == CellType::INLINE_STRING && inline_string) {
    // Text directly under the is element and text in its runs are joined in document order; other
    // children are skipped. An is element without text gives an empty string, not an absent value,
    // so the cell is kept.
    std::string text;
    for (const auto& piece : inline_string->children()) {
      if (piece->tag == t.t) {
        if (piece->text) text += *piece->text;
      } else if (piece->tag == t.r) {
        if (const container::Element* run = piece->find(t.t); run && run->text) text += *run->text;
      }
    }
    cell.value = std::move(text);
  }
  // Cells that carry only a style are dropped, but their type and style were checked above, so
  // damage in them still raises.
  if (!cell.value && !cell.formula) return std::nullopt;
  return cell;
}

namespace {

// The state of one iter_cells sequence. `row` points into the element that
// `events` handed out last.
class CellWalk {
 public:
  // sst and cancel are kept as plain pointers, so both must outlive the sequence; cancel may be
  // null.
  CellWalk(IterParse events, std::string part, const SharedStrings& sst, CancelToken* cancel)
      : events_(std::move(events)), part_(std::move(part)), sst_(&sst), cancel_(cancel) {}

  std::optional<RawCell> next();
  void close() {
    row_ = nullptr;
    events_.close();
  }

 private:
  IterParse events_;
  std::string part_;
  const SharedStrings* sst_;
  CancelToken* cancel_;
  const container::Element* row_ = nullptr;
  // Index of the next child of row_ to look at; it survives between calls, so the walk resumes
  // after the cell it returned last.
  std::size_t child_ = 0;
  std::int64_t row_no_ = 0;
  std::int64_t col_no_ = 0;
  std::int64_t count_ = 0;
  bool yielded_ = false;
};

std::optional<RawCell> CellWalk::next() {
  const Tags& t = tags();
  // A cell is counted when the caller comes back for another, so the cancel check does not swallow
  // a cell that is already finished.
  if (yielded_) {
    yielded_ = false;
    ++count_;
    if (cancel_ && count_ % CHECK_EVERY == 0) cancel_->check();
  }
  for (;;) {
    if (row_) {
      const auto& cells = row_->children();
      while (child_ < cells.size()) {
        const container::Element& c = *cells[child_++];
        if (c.tag != t.c) continue;
        // A cell's own reference places it, even against its row's number
        // (spreadsheet programs read it so); the row number stays that of
        // the row element for the cells after it that have no reference.
        std::int64_t cell_row = row_no_;
        if (const std::string* r = c.attr("r"); r && !r->empty()) {
          // In row 7, a cell with r="C5" lands in column 3 of row 5, and a following cell without
          // a reference takes column 4 of row 7.
          col_no_ = ref_col(*r);
          if (col_no_ == 0) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_CELL_REF, part_);
          cell_row = ref_row(*r);
        } else {
          col_no_ = add_one(col_no_);
        }
        // Rows are checked through their cells, so an out-of-range row number on a row without
        // cells raises nothing.
        if (cell_row < 1 || cell_row > MAX_ROW || col_no_ < 1 || col_no_ > MAX_COL) {
          raise_error(ErrorCode::FILE_CORRUPT, reason::CELL_OUT_OF_RANGE, part_);
        }
        auto cell = make_cell(c, cell_row, col_no_, *sst_, part_);
        if (!cell) continue;
        yielded_ = true;
        return cell;
      }
      // Dropped before the next pull, because the pointer holds only for the element handed out
      // last.
      row_ = nullptr;
    }
    auto item = events_.next();
    if (!item) return std::nullopt;
    row_ = item->element;
    child_ = 0;
    col_no_ = 0;
    if (const std::string* r = row_->attr("r"); r && !r->empty()) {
      std::int64_t value = 0;
      // A row number too large for int64 is simply out of range.
      if (parse_int_text(*r, value) == IntText::INVALID)
        raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_ROW, part_);
      row_no_ = value;
    } else {
      // A row without a number follows the one before it: 8 after 7, or 1 at the start, since
      // row_no_ begins at 0.
      row_no_ = add_one(row_no_);
    }
  }
}

}  // namespace

base::Pull<RawCell> iter_cells(const OoxmlPackage& pkg, std::string_view part,
                               const SharedStrings& sst, CancelToken* cancel) {
  auto walk =
      std::make_shared<CellWalk>(pkg.iterparse(part, {tags().row}), std::string(part), sst, cancel);
  // Both closures share one walk, so closing acts on the same parser and position that next()
  // uses.
  return base::Pull<RawCell>([walk] { return walk->next(); }, [walk] { walk->close(); });
}

}  // namespace morva::core::formats::sheets::xlsx

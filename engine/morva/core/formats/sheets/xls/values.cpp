/*
 * Gives stored cells their typed values and streams them to the caller one at a time.
 * LegacyWorkbook wraps the BIFF reader and works out once per XF whether it shows elapsed time;
 * typed_number then chooses between date, time, duration and plain number. iter_xls_cells walks
 * one loaded sheet and yields cells with positions counted from 1. iter_xls_values runs it sheet
 * by sheet, keeps the cells that lie in a zone and attaches column group and label. Both keep
 * their place between pulls.
 */
#include "morva/core/formats/sheets/xls/values.hpp"

#include <cmath>
#include <ostream>
#include <sstream>

#include "morva/base/dates.hpp"
#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/reasons.hpp"

namespace morva::core::formats::sheets::xls {

namespace {

using xls::BiffCell;
using xls::BiffCellType;

// Below this bound each whole number has a double of its own. The bound itself is left out because
// 2^53 + 1 would round to it.
constexpr double kIntegerLimit = 9007199254740992.0;  // 2^53
constexpr std::int64_t kElapsedBuiltin = 46;          // [h]:mm:ss

XlsValue plain_number(double number) {
  // 3.0 becomes the integer 3; 2.5, 1e300 and NaN stay doubles.
  if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < kIntegerLimit) {
    return static_cast<std::int64_t>(number);  // -0.0 becomes 0
  }
  return number;
}

bool is_midnight(const base::Time& t) {
  return t.hour == 0 && t.minute == 0 && t.second == 0 && t.microsecond == 0;
}

}  // namespace

bool is_elapsed_format(std::string_view code) {
  // The first section only; quoted text and escaped characters do not count.
  bool quoted = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (quoted) {
      if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (c == '\\') {
      // Steps over the escaped character, so an escaped quote or bracket opens nothing.
      ++i;
    } else if (c == ';') {
      return false;
    } else if (c == '[') {
      std::size_t close = code.find(']', i);
      if (close == std::string_view::npos) return false;
      std::string_view inner = code.substr(i + 1, close - i - 1);
      if (!inner.empty()) {
        // Setting bit 0x20 turns an ASCII capital into its small letter, so [H] and [h] are
        // treated alike.
        char unit = static_cast<char>(inner[0] | 0x20);
        // All characters must equal the first: "hh" passes, while the colour "Magenta" starts with
        // an m but fails at its second letter.
        if ((unit == 'h' || unit == 'm' || unit == 's') &&
            inner.find_first_not_of(inner[0]) == std::string_view::npos) {
          return true;
        }
      }
      // Goes on behind the bracket, so in "[Red][h]:mm" the colour is passed over and the second
      // bracket decides.
      i = close;
    }
  }
  return false;
}

// ---- LegacyWorkbook --------------------------------------------------------

LegacyWorkbook LegacyWorkbook::open(std::span<const std::uint8_t> file_bytes,
                                    std::optional<std::string_view> password) {
  return LegacyWorkbook(xls::BiffWorkbook::open(file_bytes, password));
}

LegacyWorkbook::LegacyWorkbook(xls::BiffWorkbook biff) : biff_(std::move(biff)) {
  std::vector<std::int64_t> xf_numfmt(biff_.xf_formats().begin(), biff_.xf_formats().end());
  std::map<std::int64_t, std::string> codes;
  for (const auto& [id, code] : biff_.format_codes()) codes.emplace(id, code);
  // Has to be set before the loop below, which asks styles_ about each XF.
  styles_ = xlsx::Styles(std::move(xf_numfmt), std::move(codes));
  elapsed_.reserve(biff_.xf_formats().size());
  for (std::size_t xf = 0; xf < biff_.xf_formats().size(); ++xf) {
    // Stored per XF so that number_value need not scan a format code again for each cell.
    elapsed_.push_back(is_elapsed_style(styles_, static_cast<std::int64_t>(xf)));
  }
}

// The reference points into the workbook and is valid only as long as its sheet list is.
const std::string& LegacyWorkbook::sheet_name(std::size_t index) const {
  if (index >= biff_.sheets().size()) raise_error(ErrorCode::INTERNAL, reason::NO_SUCH_SHEET);
  return biff_.sheets()[index].name;
}

std::string_view LegacyWorkbook::sheet_state(std::size_t index) const {
  if (index >= biff_.sheets().size()) raise_error(ErrorCode::INTERNAL, reason::NO_SUCH_SHEET);
  return xls::to_string(biff_.sheets()[index].visibility);
}

// The sheet goes back to this workbook through wb_ whenever it types a number, so the workbook
// must outlive it.
LegacySheet LegacyWorkbook::sheet(std::size_t index) const {
  return LegacySheet(*this, biff_.sheet(index));
}

XlsValue LegacyWorkbook::number_value(double number, std::uint16_t xf) const {
  // Reading does not check a cell's XF number against the XF table, so it may lie past the end of
  // elapsed_; such a cell counts as not elapsed.
  return typed_number(number, styles_.kind(xf), xf < elapsed_.size() && elapsed_[xf],
                      biff_.date1904());
}

bool is_elapsed_style(const xlsx::Styles& styles, std::int64_t style) {
  // A format code decides whenever there is one; the built-in id is consulted only when code()
  // gives nothing.
  if (auto code = styles.code(style)) return is_elapsed_format(*code);
  return styles.numfmt_id(style) == kElapsedBuiltin;
}

XlsValue typed_number(double number, xlsx::FormatKind kind, bool elapsed, bool date1904) {
  // Elapsed time is settled before the kind, because a clock time cannot hold more than a day: 1.5
  // is meant as 36 hours. If the conversion fails, the plain number is kept, as in the branches
  // below.
  if (elapsed) {
    if (auto d = base::duration_from_days(number)) return *d;
    return plain_number(number);
  }
  switch (kind) {
    case xlsx::FormatKind::DATE:
    case xlsx::FormatKind::DATETIME: {
      auto dt = serial_to_datetime(number, date1904);
      if (!dt) return plain_number(number);
      // A date format may hide a time of day. A serial ending in .5 is noon, and it stays a date
      // with time so that the half day is not lost.
      if (kind == xlsx::FormatKind::DATE && is_midnight(dt->time)) return dt->date;
      return *dt;
    }
    case xlsx::FormatKind::TIME: {
      // Written as a negation so that NaN fails too. A number such as 1.25 has a day part that a
      // clock time would drop, so it stays a number.
      if (!(number >= 0 && number < 1)) return plain_number(number);
      auto d = base::duration_from_days(number);
      if (!d) return plain_number(number);
      if (d->days >= 1) return base::Time{};  // rounds up to a whole day
      // 0.52 of a day is 44928 seconds: 44928 / 3600 = 12, 748 % 60 = 28 and 44928 % 60 = 48, so
      // 12:28:48.
      return base::Time{d->seconds / 3600, d->seconds / 60 % 60, d->seconds % 60, d->microseconds};
    }
    default:
      return plain_number(number);
  }
}

// ---- LegacySheet -----------------------------------------------------------

std::optional<std::pair<std::int64_t, std::int64_t>> LegacySheet::first_cell() const {
  // The corners are zero-based, unlike the positions iter_xls_cells yields, and they include cells
  // whose text is empty, which that iterator skips.
  const auto& used = sheet_.used_range();
  if (!used) return std::nullopt;
  return std::make_pair<std::int64_t, std::int64_t>(used->first_row, used->first_col);
}

std::optional<std::pair<std::int64_t, std::int64_t>> LegacySheet::last_cell() const {
  const auto& used = sheet_.used_range();
  if (!used) return std::nullopt;
  return std::make_pair<std::int64_t, std::int64_t>(used->last_row, used->last_col);
}

XlsValue LegacySheet::value(const BiffCell& cell) const {
  switch (cell.type) {
    case BiffCellType::TEXT:
      // Copied, so the value does not depend on the sheet's text storage.
      return std::string(sheet_.text(cell));
    case BiffCellType::BOOLEAN:
      return cell.code != 0;
    case BiffCellType::ERROR:
      // An error turns into its text here; cell.type still tells it from a real text that reads
      // the same.
      return std::string(xls::biff_error_text(cell.code));
    case BiffCellType::NUMBER:
      break;
  }
  return wb_->number_value(cell.number, cell.xf);
}

// ---- XlsSheet --------------------------------------------------------------

std::string to_string(const XlsSheet& sheet) {
  std::ostringstream os;
  // Id and state are printed only if they pass the token check, and of the zones only whether they
  // are set, so labels and other workbook text stay out of logs.
  os << "XlsSheet(sheet_id=" << (is_safe_token(sheet.sheet_id) ? sheet.sheet_id : "<redacted>")
     << ", index=" << sheet.index
     << ", state=" << (is_safe_token(sheet.state) ? sheet.state : "<redacted>")
     << ", zones=" << (sheet.zones ? "<set>" : "None") << ", header_row=" << sheet.header_row
     << ")";
  return os.str();
}

std::ostream& operator<<(std::ostream& os, const XlsSheet& sheet) {
  return os << to_string(sheet);
}

// ---- cells -----------------------------------------------------------------

base::Pull<XlsCell> iter_xls_cells(const LegacyWorkbook& wb, const XlsSheet& sheet,
                                   CancelToken* cancel) {
  // The sheet is parsed right here, not at the first pull, so a malformed sheet raises from this
  // call. The index counts from 1; 0 would wrap to a huge position and be refused as
  // NO_SUCH_SHEET.
  return base::Pull<XlsCell>([loaded = wb.sheet(static_cast<std::size_t>(sheet.index - 1)), cancel,
                              pos = std::size_t{0},
                              counter = std::int64_t{0}]() mutable -> std::optional<XlsCell> {
    const auto& cells = loaded.cells();
    while (pos < cells.size()) {
      const BiffCell& cell = cells[pos++];
      XlsValue value = loaded.value(cell);
      // Drops empty texts such as a formula result whose STRING never came. A text of blanks alone
      // still passes and is dealt with in as_value.
      if (const auto* text = std::get_if<std::string>(&value); text && text->empty()) continue;
      ++counter;
      // Only yielded cells are counted, and a null token means the walk cannot be cancelled.
      if (cancel && counter % CHECK_EVERY == 0) cancel->check();
      return XlsCell{static_cast<std::int64_t>(cell.row) + 1,
                     static_cast<std::int64_t>(cell.col) + 1,
                     std::move(value),
                     cell.xf,
                     cell.type,
                     cell.number};
    }
    return std::nullopt;
  });
}

std::string text_form(const XlsValue& value) {
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  if (const auto* d = std::get_if<base::Duration>(&value)) return base::str(*d);
  // Other types have no text form here and give an empty string.
  return {};
}

Value as_value(const XlsValue& value) {
  return std::visit(
      [&](const auto& v) -> Value {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          // A text of blanks alone becomes an empty value but keeps the text kind. Other texts are
          // stored unstripped.
          if (base::strip(v).empty()) return Value(std::monostate{}, ValueKind::UNKNOWN_TEXT);
          return Value(v, ValueKind::UNKNOWN_TEXT);
        } else if constexpr (std::is_same_v<T, std::monostate>) {
          return Value(std::monostate{}, ValueKind::EMPTY);
        } else if constexpr (std::is_same_v<T, bool>) {
          return Value(v, ValueKind::BOOLEAN);
        } else if constexpr (std::is_same_v<T, base::DateTime>) {
          // Only the kind changes at midnight; the value itself remains a date with time.
          return Value(v, is_midnight(v.time) ? ValueKind::DATE : ValueKind::DATETIME);
        } else if constexpr (std::is_same_v<T, base::Date>) {
          return Value(v, ValueKind::DATE);
        } else if constexpr (std::is_same_v<T, base::Time>) {
          return Value(v, ValueKind::TIME);
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>) {
          return Value(v, ValueKind::NUMBER);
        } else {
          return Value(text_form(value), ValueKind::UNKNOWN_TEXT);
        }
      },
      value);
}

Value zone_value(const XlsCell& cell) {
  // as_value would turn a duration into text. Inside a zone the stored number is used instead, so
  // 1.5 days stays 1.5.
  if (std::holds_alternative<base::Duration>(cell.value))
    return Value(cell.number, ValueKind::NUMBER);
  return as_value(cell.value);
}

LocatedValue located(const XlsSheet& s, const std::string& tid, std::int64_t row, std::int64_t col,
                     Value value) {
  // Cells of one sheet and column share a group: id "s1" and column 3 give "s1:3".
  std::string group = s.sheet_id;
  group += ':';
  group += std::to_string(col);
  std::string label;
  // The header row and those above it get no label, and neither does a column missing from the
  // labels.
  if (row > s.header_row) {
    auto it = s.labels.find(col);
    if (it != s.labels.end()) label = it->second;
  }
  return LocatedValue(tid, Where{s.sheet_id, row, col}, std::move(value), std::move(group),
                      std::move(label));
}

// ---- the collect pass ----------------------------------------------------------------

base::Pull<LocatedValue> iter_xls_values(const LegacyWorkbook& wb,
                                         const std::vector<XlsSheet>& sheets, CancelToken* cancel) {
  // Workbook and sheet list are captured by reference, so both must outlive the returned Pull.
  return base::Pull<LocatedValue>(
      [&wb, &sheets, cancel, sheet = std::size_t{0},
       cells = base::Pull<XlsCell>()]() mutable -> std::optional<LocatedValue> {
        while (sheet < sheets.size()) {
          const XlsSheet& s = sheets[sheet];
          // A sheet without zones is passed over without being parsed.
          if (s.zones && !s.zones->empty()) {
            // A sheet's cells are loaded when the sheet is reached.
            if (!cells.is_open()) cells = iter_xls_cells(wb, s, cancel);
            // After a return the next call resumes here, since cells and sheet live in the
            // closure.
            while (auto cell = cells.next()) {
              const std::string* tid = s.zones->lookup(cell->row, cell->col);
              if (!tid) continue;
              Value value = zone_value(*cell);
              if (value.is_empty()) continue;
              return located(s, *tid, cell->row, cell->col, std::move(value));
            }
            // Lets go of the finished sheet before the next is loaded and closes cells; if it
            // stayed open, the next sheet would not be loaded.
            cells = base::Pull<XlsCell>();
          }
          ++sheet;
        }
        return std::nullopt;
      });
}

}  // namespace morva::core::formats::sheets::xls

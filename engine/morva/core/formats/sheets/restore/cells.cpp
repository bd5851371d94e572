// The worksheet cell restore.
#include "morva/core/formats/sheets/restore/cells.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "morva/base/dates.hpp"
#include "morva/base/numbers.hpp"
#include "morva/base/secure.hpp"
#include "morva/base/text.hpp"
#include "morva/core/formats/sheets/convert.hpp"
#include "morva/core/formats/sheets/restore/texts.hpp"
#include "morva/core/formats/sheets/xlsx/styles.hpp"
#include "morva/core/formats/sheets/xlsx/writer/cell_rewrite.hpp"
#include "morva/core/restore/mapping/display.hpp"

namespace morva::core::formats::sheets::restore {
namespace {

using xlsx::CellToken;
using xlsx::CellType;

// What restoring one shared string adds to the counts, worked out the first
// time a cell names it; `blank` for a string that is empty or white space
// only. Kept by index for the whole table: a big sheet names millions of
// strings millions of times.
struct StringTally {
  bool known = false;
  bool blank = false;
  std::int32_t cells = 0;
  std::int32_t inside = 0;
  std::int32_t ambiguous = 0;
};

std::int32_t narrow(std::int64_t n) {
  return static_cast<std::int32_t>(std::min<std::int64_t>(n, INT32_MAX));
}

bool is_blank(std::string_view text) {
  return base::strip(text).empty();
}

bool all_ascii_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

class CellHandler {
 public:
  CellHandler(SheetsFile& sf, const core::restore::ReverseMap& reverse,
              core::restore::RestoreCounts& counts, Tracker& tracker, CellRestoreOptions options)
      : reverse_(reverse),
        counts_(counts),
        tracker_(tracker),
        options_(std::move(options)),
        styles_(sf.styles()),
        date1904_(sf.structure().date1904),
        shared_(sf.shared_strings()) {}

  std::optional<std::string> on_cell(CellToken& tok) {
    if (tok.has_formula()) return formula(tok);
    CellKind kind;
    switch (tok.type()) {
      case CellType::SHARED_STRING:
      case CellType::INLINE_STRING:
        kind = CellKind::TEXT;
        break;
      case CellType::NUMBER:
      case CellType::DATE_ISO:
        kind = CellKind::NUMBER;
        break;
      default:
        return std::nullopt;
    }
    const CountsSnapshot before(counts_);
    empty_ = false;
    std::optional<std::string> out = process(tok);
    if (empty_) return out;
    tracker_.note(options_.sheet, tok.row, tok.col, kind, before.status_now(counts_));
    return out;
  }

 private:
  std::optional<std::string> formula(CellToken& tok) {
    ++counts_.formulas;
    const std::string body = tok.body.value_or(std::string());
    std::optional<std::string> changed = restore_formula(body, reverse_, counts_);
    std::string now = changed ? std::move(*changed) : body;
    if (options_.renames != nullptr && !options_.renames->empty() &&
        options_.renames->touches(now)) {
      now = options_.renames->rewrite_xml(now);
    }
    const bool differs = now != body;
    if (options_.keep_cached_results) {
      if (!differs) return std::nullopt;
      // Cached result and type stay with the cell, so its value still reads
      // as before; only the formula text changes.
      return "<" + tok.prefix + "c" + tok.attrs + ">" + now + tok.close_tag();
    }
    CellToken cell = differs ? CellToken(tok.row, tok.col, tok.prefix, tok.attrs, now) : tok;
    std::optional<std::string> out = cell.without_cached_value();
    if (!out && differs) out = cell.open_tag() + now + cell.close_tag();
    return out;
  }

  std::optional<std::string> process(CellToken& tok) {
    switch (tok.type()) {
      case CellType::SHARED_STRING:
        count_shared(tok);
        return std::nullopt;
      case CellType::INLINE_STRING:
        return inline_string(tok);
      case CellType::NUMBER:
        return number(tok);
      case CellType::DATE_ISO:
        return iso_date(tok);
      default:
        return std::nullopt;
    }
  }

  std::optional<std::string> inline_string(const CellToken& tok) {
    std::optional<std::string> text = tok.inline_text();
    if (!text || is_blank(*text)) {
      empty_ = true;
      return std::nullopt;
    }
    base::ScopedCleanse text_guard(*text);
    if (std::optional<Raw> original = restore_text(*text, reverse_, counts_)) {
      return as_cell(tok, *original, false);
    }
    std::string inside = reverse_.replace_inside(*text, counts_);
    base::ScopedCleanse inside_guard(inside);
    if (inside == *text) return std::nullopt;
    return tok.with_inline_string(inside);
  }

  std::optional<std::string> number(const CellToken& tok) {
    const std::optional<std::string> raw = tok.raw_value();
    if (!raw || raw->empty()) {
      empty_ = true;
      return std::nullopt;
    }
    const std::optional<double> value = base::parse_float(*raw);
    if (!value) {
      empty_ = true;
      return std::nullopt;
    }
    core::restore::Restored found;
    const xlsx::FormatKind kind = styles_.kind(tok.style());
    if (kind == xlsx::FormatKind::DATE || kind == xlsx::FormatKind::DATETIME) {
      // A serial that is no date of the calendar's range is no fake.
      const std::optional<base::DateTime> when = serial_to_datetime(*value, date1904_);
      if (!when) return std::nullopt;
      found = reverse_.date(*when);
    } else {
      found = reverse_.number(*value);
    }
    return settle(tok, found, false);
  }

  std::optional<std::string> iso_date(const CellToken& tok) {
    const std::string raw = tok.raw_value().value_or(std::string());
    const std::optional<base::DateTime> when = base::parse_iso_datetime(raw);
    if (!when) return std::nullopt;
    return settle(tok, reverse_.date(*when), true);
  }

  std::optional<std::string> settle(const CellToken& tok, const core::restore::Restored& found,
                                    bool iso) {
    if (!found.found) return std::nullopt;
    if (found.ambiguous()) {
      ++counts_.ambiguous;
      return std::nullopt;
    }
    ++counts_.cells;
    return as_cell(tok, *found.original, iso);
  }

  void count_shared(const CellToken& tok) {
    const std::optional<std::string> raw = tok.raw_value();
    const std::string_view index_text = raw ? base::strip(*raw) : std::string_view();
    if (!all_ascii_digits(index_text)) {
      empty_ = true;
      return;
    }
    const std::optional<std::int64_t> index = base::parse_int(index_text);
    if (!index) return;
    if (*index < 0 || *index >= shared_.size()) return;
    if (tally_.empty()) tally_.resize(static_cast<std::size_t>(shared_.size()));
    StringTally& t = tally_[static_cast<std::size_t>(*index)];
    if (!t.known) {
      t.known = true;
      const std::string& text = shared_.at(*index);
      if (is_blank(text)) {
        t.blank = true;
      } else {
        core::restore::RestoreCounts fresh;
        std::optional<std::string> restored = restored_text(text, reverse_, fresh);
        if (restored) base::cleanse_capacity(*restored);
        t.cells = narrow(fresh.cells);
        t.inside = narrow(fresh.inside);
        t.ambiguous = narrow(fresh.ambiguous);
      }
    }
    if (t.blank) {
      empty_ = true;
      return;
    }
    counts_.cells += t.cells;
    counts_.inside += t.inside;
    counts_.ambiguous += t.ambiguous;
  }

  std::string as_cell(const CellToken& tok, const Raw& original, bool iso) const {
    if (const auto* text = std::get_if<std::string>(&original)) {
      return tok.with_inline_string(*text);
    }
    if (const auto* n = std::get_if<std::int64_t>(&original)) {
      return tok.with_number(xlsx::number_text(*n));
    }
    if (const auto* x = std::get_if<double>(&original); x != nullptr && std::isfinite(*x)) {
      return tok.with_number(xlsx::number_text(*x));
    }
    std::optional<base::DateTime> when;
    if (const auto* d = std::get_if<base::Date>(&original)) when = base::DateTime{*d, {}};
    if (const auto* dt = std::get_if<base::DateTime>(&original)) when = *dt;
    if (when) {
      if (iso) return tok.with_iso_date(base::isoformat(*when));
      const double serial = datetime_to_serial(*when, date1904_);
      const xlsx::CellNumber rounded = xlsx::round_serial(serial);
      // Ten decimals of a day are 8.64 microseconds: when they do not read
      // back as the original, the serial goes in whole.
      const double back = std::visit([](auto v) { return static_cast<double>(v); }, rounded);
      if (serial_to_datetime(back, date1904_) != when)
        return tok.with_number(xlsx::number_text(serial));
      return tok.with_number(xlsx::number_text(rounded));
    }
    // A boolean, a time of day, no value: the text under which it shows.
    std::string shown = core::restore::display(original);
    base::ScopedCleanse shown_guard(shown);
    return tok.with_inline_string(shown);
  }

  const core::restore::ReverseMap& reverse_;
  core::restore::RestoreCounts& counts_;
  Tracker& tracker_;
  CellRestoreOptions options_;
  const xlsx::Styles& styles_;
  bool date1904_;
  const xlsx::SharedStrings& shared_;
  // By shared-string index, sized to the table at the first shared-string cell.
  std::vector<StringTally> tally_;
  bool empty_ = false;
};

}  // namespace

xlsx::OnCell cell_handler(SheetsFile& sf, const core::restore::ReverseMap& reverse,
                          core::restore::RestoreCounts& counts, Tracker& tracker,
                          CellRestoreOptions options) {
  auto handler = std::make_shared<CellHandler>(sf, reverse, counts, tracker, std::move(options));
  return [handler](CellToken& tok) { return handler->on_cell(tok); };
}

}  // namespace morva::core::formats::sheets::restore

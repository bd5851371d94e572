// The worksheet cell restore.
#include "morva/core/formats/sheets/restore/cells.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "morva/base/beside.hpp"
#include "morva/base/dates.hpp"
#include "morva/base/numbers.hpp"
#include "morva/base/secure.hpp"
#include "morva/base/text.hpp"
#include "morva/core/fake/numeric.hpp"
#include "morva/core/formats/sheets/convert.hpp"
#include "morva/core/formats/sheets/restore/live_content.hpp"
#include "morva/core/formats/sheets/restore/rewritten.hpp"
#include "morva/core/formats/sheets/restore/texts.hpp"
#include "morva/core/formats/sheets/xls/values.hpp"
#include "morva/core/formats/sheets/xlsx/cells/lexical.hpp"
#include "morva/core/formats/sheets/xlsx/styles.hpp"
#include "morva/core/formats/sheets/xlsx/writer/cell_rewrite.hpp"
#include "morva/core/restore/mapping/display.hpp"
#include "morva/platform/pool.hpp"
#include "morva/platform/threads.hpp"

namespace morva::core::formats::sheets::restore {
namespace {

using xlsx::CellToken;
using xlsx::CellType;

// What restoring one shared string adds to the counts; `blank` for a string
// that is empty or white space only, `kept` for one the export left as it
// was (ReverseMap::kept).
struct StringTally {
  bool blank = false;
  bool kept = false;
  std::int32_t cells = 0;
  std::int32_t inside = 0;
  std::int32_t ambiguous = 0;
};

std::int32_t narrow(std::int64_t n) {
  return static_cast<std::int32_t>(std::min<std::int64_t>(n, INT32_MAX));
}

// The tallies of a worksheet's shared strings by index, each worked out the
// first time a cell names it, for every segment of the sheet on its thread:
// a big sheet names millions of strings millions of times. A slot is written
// once, by the thread that claims it; a thread that finds it claimed but not
// yet written uses the tally it worked out itself, which is the same.
class StringTallies {
 public:
  explicit StringTallies(std::size_t size) : slots_(size) {}

  template <typename Work>
  StringTally get(std::size_t index, const Work& work) {
    Slot& slot = slots_[index];
    if (slot.state.load(std::memory_order_acquire) == kKnown) return slot.tally;
    const StringTally tally = work();
    std::uint8_t expected = kOpen;
    if (slot.state.compare_exchange_strong(expected, kClaimed, std::memory_order_acq_rel)) {
      slot.tally = tally;
      slot.state.store(kKnown, std::memory_order_release);
    }
    return tally;
  }

 private:
  static constexpr std::uint8_t kOpen = 0;
  static constexpr std::uint8_t kClaimed = 1;
  static constexpr std::uint8_t kKnown = 2;
  struct Slot {
    std::atomic<std::uint8_t> state{kOpen};
    StringTally tally;
  };
  std::vector<Slot> slots_;
};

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

// How far from its fake an elapsed time may come back: half a millisecond,
// to which tools that rewrite a workbook round times of day and durations.
constexpr double kElapsedSlackDays = 0.0005 / 86400.0;
// Number fakes have at most this many decimals: each is the double nearest
// a whole number of these units.
constexpr double kFakeUnits = 1e10;
static_assert(fake::MAX_DECIMALS == 10);

// The one number fake within kElapsedSlackDays of `value`, for an elapsed
// time a tool wrote back rounded; not found when none or several lie there.
core::restore::Restored elapsed_near(const core::restore::ReverseMap& reverse, double value) {
  if (!std::isfinite(value) || std::fabs(value) * kFakeUnits > 9.0e15) return {};
  const auto first = static_cast<std::int64_t>(std::ceil((value - kElapsedSlackDays) * kFakeUnits));
  const auto last = static_cast<std::int64_t>(std::floor((value + kElapsedSlackDays) * kFakeUnits));
  core::restore::Restored found;
  for (std::int64_t k = first; k <= last; ++k) {
    const core::restore::Restored near = reverse.number(static_cast<double>(k) / kFakeUnits);
    if (!near.found) continue;
    if (found.found) return {};
    found = near;
  }
  return found;
}

// ASCII digits as base::parse_int reads them: the short runs every string
// cell names without its general path, which reads the longer ones.
std::optional<std::int64_t> string_index(std::string_view digits) {
  if (digits.size() > 18) return base::parse_int(digits);
  return xlsx::lexical::digits_value(digits);
}

// What a shared-string cell names: `digits` is false for a value that is
// no run of ASCII digits (such a cell is left out of the notes); else the
// index, nullopt past the integers' range.
struct NamedString {
  bool digits = false;
  std::optional<std::int64_t> index;
};

NamedString named_string(const CellToken& tok) {
  NamedString out;
  tok.with_value([&out](std::optional<std::string_view> raw) {
    const std::string_view index_text = raw ? base::strip(*raw) : std::string_view();
    out.digits = all_ascii_digits(index_text);
    if (out.digits) out.index = string_index(index_text);
  });
  return out;
}

// Whether a number cell's value reads as a number: only those are noted.
bool reads_as_number(const CellToken& tok) {
  if (tok.with_value(
          [](std::optional<std::string_view> raw) { return raw && detail::plainly_finite(*raw); }))
    return true;
  const std::optional<std::string> raw = tok.raw_value();
  return raw && !raw->empty() && base::parse_float(*raw).has_value();
}

// No number cell can hold a fake of `reverse`: it has no numbers, no dates
// and no text that reads as a number, an amount or a date.
bool none_to_find(const core::restore::ReverseMap& reverse, bool codes) {
  return reverse.number_count() == 0 && reverse.date_count() == 0 && !codes &&
         !reverse.any_text_reads_as_number(amount_as_number) &&
         !reverse.any_text_keyed(date_text_key);
}

class CellHandler {
 public:
  CellHandler(SheetsFile& sf, const core::restore::ReverseMap& reverse,
              core::restore::RestoreCounts& counts, SheetNotes& notes, StringTallies& tallies,
              const CellRestoreOptions& options)
      : reverse_(reverse),
        counts_(counts),
        notes_(notes),
        tallies_(tallies),
        options_(options),
        styles_(sf.styles()),
        date1904_(sf.structure().date1904),
        shared_(sf.shared_strings()),
        codes_(reverse.any_text_reads_as_number(code_as_number)),
        none_to_find_(none_to_find(reverse, codes_)) {}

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
    return noted(tok.row, tok.col, kind, [&] { return process(tok); });
  }

  // A logged shared-string cell that names `index`.
  void on_logged_string(std::int64_t row, std::int64_t col, std::optional<std::int64_t> index) {
    noted(row, col, CellKind::TEXT, [&]() -> std::optional<std::string> {
      count_shared(NamedString{true, index});
      return std::nullopt;
    });
  }
  // A logged number cell, which reads as a number: with nothing to find it
  // is missed.
  void on_logged_number(std::int64_t row, std::int64_t col) {
    notes_.note(row, col, CellKind::NUMBER, CellStatus::MISSED);
  }

 private:
  // Handles a cell of `kind` with `work` and notes what happened to it.
  template <typename Work>
  std::optional<std::string> noted(std::int64_t row, std::int64_t col, CellKind kind,
                                   const Work& work) {
    const CountsSnapshot before(counts_);
    unnoted_ = false;
    kept_ = false;
    std::optional<std::string> out = work();
    if (!unnoted_)
      notes_.note(row, col, kind, kept_ ? CellStatus::KEPT : before.status_now(counts_));
    return out;
  }

  std::optional<std::string> formula(CellToken& tok) {
    ++counts_.formulas;
    const std::string body = tok.body.value_or(std::string());
    if (std::atomic<bool>* found = options_.outside_formula;
        found != nullptr && !found->load(std::memory_order_relaxed) && cell_reaches_outside(body)) {
      found->store(true, std::memory_order_relaxed);
    }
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
        count_shared(named_string(tok));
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
      unnoted_ = true;
      return std::nullopt;
    }
    base::ScopedCleanse text_guard(*text);
    if (std::optional<Raw> original = restore_text(*text, reverse_, counts_)) {
      return as_cell(tok, *original, false);
    }
    std::string inside = restored_inside(*text, reverse_, counts_);
    base::ScopedCleanse inside_guard(inside);
    if (inside == *text) {
      kept_ = reverse_.kept(*text);
      return std::nullopt;
    }
    return tok.with_inline_string(inside);
  }

  std::optional<std::string> number(const CellToken& tok) {
    // Nothing to find, whatever the style: only whether the text reads as a
    // number matters.
    if (none_to_find_) {
      unnoted_ = !reads_as_number(tok);
      return std::nullopt;
    }
    const std::optional<std::string> raw = tok.raw_value();
    if (!raw || raw->empty()) {
      unnoted_ = true;
      return std::nullopt;
    }
    const std::optional<double> value = base::parse_float(*raw);
    if (!value) {
      unnoted_ = true;
      return std::nullopt;
    }
    core::restore::Restored found;
    const xlsx::FormatKind kind = styles_.kind(tok.style());
    if (kind == xlsx::FormatKind::DATE || kind == xlsx::FormatKind::DATETIME) {
      // A serial that is no date of the calendar's range is no date fake.
      const std::optional<base::DateTime> when =
          reverse_.date_count() != 0 || reverse_.text_count() != 0
              ? serial_to_datetime(*value, date1904_)
              : std::nullopt;
      if (when && reverse_.date_count() != 0) found = reverse_.date(*when);
      // A copy's dates held as text, which a tool read and wrote back as
      // dates: the date of the text original, in the cell's date style.
      if (!found.found && reverse_.text_count() != 0) {
        bool month_first = false;
        if (when && when->time == base::Time{}) {
          const core::restore::Restored text = date_text_fake(when->date, reverse_, month_first);
          const std::optional<base::Date> date = text.found && !text.ambiguous()
                                                     ? date_of_text(*text.original, month_first)
                                                     : std::nullopt;
          if (date) {
            ++counts_.cells;
            return as_cell(tok, Raw(*date), false);
          }
          if (text.ambiguous()) found = text;
        }
      }
      // A legacy workbook's elapsed times are faked as the numbers they
      // store, and their copy keeps the elapsed format.
      if (!found.found && reverse_.number_count() != 0 &&
          xls::is_elapsed_style(styles_, tok.style())) {
        found = reverse_.number(*value);
        if (!found.found) found = elapsed_near(reverse_, *value);
      }
    } else {
      found = reverse_.number(*value);
      if (!found.found) found = reverse_.number_rounded(*value);
      // A text fake that a tool took for a number and wrote back as one.
      if (!found.found) found = reverse_.text_read_as(*value, text_as_number);
      if (!found.found && has_decimals(*raw))
        found = reverse_.text_read_as(*value, decimals_as_number);
      // An amount the copy held as text ("41.978,08 €"), made a number.
      if (!found.found) found = reverse_.text_read_as(*value, amount_as_number);
      if (!found.found && codes_) {
        const core::restore::Restored code = reverse_.text_read_as(*value, code_as_number);
        if (options_.code_columns.contains(tok.col)) {
          found = code;
        } else if (code.found) {
          notes_.note_code_read(tok.col);
        }
      }
    }
    if (!found.found) kept_ = reverse_.kept(*value);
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

  void count_shared(const NamedString& named) {
    if (!named.digits) {
      unnoted_ = true;
      return;
    }
    const std::optional<std::int64_t>& index = named.index;
    if (!index) return;
    if (*index < 0 || *index >= shared_.size()) return;
    const StringTally t = tallies_.get(static_cast<std::size_t>(*index), [&] {
      StringTally fresh_tally;
      const std::string_view text = shared_.at(*index);
      if (is_blank(text)) {
        fresh_tally.blank = true;
        return fresh_tally;
      }
      core::restore::RestoreCounts fresh;
      std::optional<std::string> restored = restored_text(text, reverse_, fresh);
      if (restored) base::cleanse_capacity(*restored);
      fresh_tally.cells = narrow(fresh.cells);
      fresh_tally.inside = narrow(fresh.inside);
      fresh_tally.ambiguous = narrow(fresh.ambiguous);
      fresh_tally.kept = !restored && fresh.ambiguous == 0 && reverse_.kept(text);
      return fresh_tally;
    });
    if (t.blank) {
      unnoted_ = true;
      return;
    }
    kept_ = t.kept;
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
  SheetNotes& notes_;
  StringTallies& tallies_;
  const CellRestoreOptions& options_;
  const xlsx::Styles& styles_;
  bool date1904_;
  const xlsx::SharedStrings& shared_;
  // Some text fake reads as a number, if only as a code.
  bool codes_;
  // No number cell can hold a fake: the map has no numbers, no dates and no
  // text that reads as a number.
  bool none_to_find_;
  // The cell is left out of the notes (it is empty), or noted as kept (it
  // holds a value the export left as it was).
  bool unnoted_ = false;
  bool kept_ = false;
};

// What every segment pass of a worksheet shares: the restore's counts and
// tracker, which only merge() touches, and what the cells read.
struct SheetRestore {
  SheetsFile& sf;
  const core::restore::ReverseMap& reverse;
  core::restore::RestoreCounts& counts;
  Tracker& tracker;
  CellRestoreOptions options;
  StringTallies tallies;
};

// One segment's cells restored into counts and notes of its own, added to
// the sheet's in the part's order.
class SegmentRestore final : public xlsx::SegmentPass {
 public:
  explicit SegmentRestore(SheetRestore& sheet)
      : sheet_(sheet),
        handler_(sheet.sf, sheet.reverse, counts_, notes_, sheet.tallies, sheet.options) {}

  std::optional<std::string> on_cell(CellToken& token) override { return handler_.on_cell(token); }

  // The cells of one logged segment, in their order.
  void replay(std::span<const std::uint32_t> words);

  void merge() override {
    add_counts(sheet_.counts, counts_);
    sheet_.tracker.add(sheet_.options.sheet, notes_);
  }

 private:
  SheetRestore& sheet_;
  core::restore::RestoreCounts counts_;
  SheetNotes notes_;
  CellHandler handler_;
};

// A log's words: the top two bits tell a row's start (the rest is its
// number), a number cell or a shared-string cell (the rest is its column; a
// string's next word is its index, kNoIndex for one past the words' range).
constexpr std::uint32_t kKindShift = 30;
constexpr std::uint32_t kPlaceMask = (std::uint32_t{1} << kKindShift) - 1;
constexpr std::uint32_t kRowWord = 0;
constexpr std::uint32_t kNumberWord = 1;
constexpr std::uint32_t kStringWord = 2;
constexpr std::uint32_t kNoIndex = UINT32_MAX;

void SegmentRestore::replay(std::span<const std::uint32_t> words) {
  std::int64_t row = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::uint32_t word = words[i];
    const std::int64_t place = word & kPlaceMask;
    switch (word >> kKindShift) {
      case kRowWord:
        row = place;
        break;
      case kNumberWord:
        handler_.on_logged_number(row, place);
        break;
      default: {
        const std::uint32_t index = words[++i];
        handler_.on_logged_string(
            row, place, index == kNoIndex ? std::nullopt : std::optional<std::int64_t>(index));
        break;
      }
    }
  }
}

// Logs one segment's cells into words of its own, added to the log's when
// the segment is merged.
class SegmentLog final : public xlsx::SegmentPass {
 public:
  SegmentLog(CellLog& log, std::size_t most_words) : log_(log), most_words_(most_words) {}

  std::optional<std::string> on_cell(CellToken& tok) override {
    if (tok.has_formula()) throw CellsNotLogged{};
    switch (tok.type()) {
      case CellType::SHARED_STRING: {
        const NamedString named = named_string(tok);
        if (!named.digits) return std::nullopt;
        start(tok, kStringWord);
        const bool fits = named.index && *named.index < std::int64_t{kNoIndex};
        words_.push_back(fits ? static_cast<std::uint32_t>(*named.index) : kNoIndex);
        return std::nullopt;
      }
      case CellType::NUMBER:
        if (reads_as_number(tok)) start(tok, kNumberWord);
        return std::nullopt;
      case CellType::INLINE_STRING:
      case CellType::DATE_ISO:
        throw CellsNotLogged{};
      default:
        return std::nullopt;
    }
  }

  void merge() override {
    log_.words += words_.size();
    if (log_.words > most_words_) throw CellsNotLogged{};
    log_.segments.push_back(std::move(words_));
  }

 private:
  static std::uint32_t place_of(std::int64_t n) {
    if (n < 0 || n > std::int64_t{kPlaceMask}) throw CellsNotLogged{};
    return static_cast<std::uint32_t>(n);
  }
  // The words of a cell of `kind`, after its row's when the row is new.
  void start(const CellToken& tok, std::uint32_t kind) {
    if (tok.row != row_) {
      words_.push_back((kRowWord << kKindShift) | place_of(tok.row));
      row_ = tok.row;
    }
    words_.push_back((kind << kKindShift) | place_of(tok.col));
  }

  CellLog& log_;
  const std::size_t most_words_;
  std::vector<std::uint32_t> words_;
  std::int64_t row_ = -1;
};

// The map's matcher and rounded numbers, which every segment's thread reads,
// made beside the file's shared strings: the number of strings.
std::size_t strings_beside_lookups(SheetsFile& sf, const core::restore::ReverseMap& reverse) {
  std::future<void> matcher = base::beside([&reverse] { prepare_cell_lookups(reverse); });
  const auto strings = static_cast<std::size_t>(sf.shared_strings().size());
  matcher.get();
  return strings;
}

// The most worksheet segments restored at once. Each holds a segment and its
// copy (about 10 MB together); eight write a big sheet about a fifth sooner
// than four.
constexpr std::size_t MAX_SEGMENT_THREADS = 8;

}  // namespace

std::size_t segment_threads() {
  return std::min(platform::processor_count(), MAX_SEGMENT_THREADS);
}

xlsx::SegmentPasses log_passes(CellLog& log, std::size_t most_words) {
  return [&log, most_words]() -> std::unique_ptr<xlsx::SegmentPass> {
    return std::make_unique<SegmentLog>(log, most_words);
  };
}

bool restore_logged(SheetsFile& sf, const CellLog& log, const core::restore::ReverseMap& reverse,
                    const CellRestoreOptions& options, core::restore::RestoreCounts& counts,
                    Tracker& tracker, std::size_t threads) {
  if (!options.code_columns.empty() ||
      !none_to_find(reverse, reverse.any_text_reads_as_number(code_as_number)))
    return false;
  const std::size_t strings = strings_beside_lookups(sf, reverse);
  SheetRestore sheet{sf, reverse, counts, tracker, options, StringTallies(strings)};
  // Made here: a handler reads the file's styles, made on first use.
  std::vector<std::unique_ptr<SegmentRestore>> parts;
  for (std::size_t i = 0; i < log.segments.size(); ++i)
    parts.push_back(std::make_unique<SegmentRestore>(sheet));
  platform::run_parts(threads, parts.size(),
                      [&](std::size_t i) { parts[i]->replay(log.segments[i]); });
  for (const std::unique_ptr<SegmentRestore>& part : parts) part->merge();
  return true;
}

xlsx::SegmentPasses cell_passes(SheetsFile& sf, const core::restore::ReverseMap& reverse,
                                core::restore::RestoreCounts& counts, Tracker& tracker,
                                CellRestoreOptions options) {
  const std::size_t strings = strings_beside_lookups(sf, reverse);
  auto sheet = std::make_shared<SheetRestore>(
      SheetRestore{sf, reverse, counts, tracker, std::move(options), StringTallies(strings)});
  return [sheet]() -> std::unique_ptr<xlsx::SegmentPass> {
    return std::make_unique<SegmentRestore>(*sheet);
  };
}

}  // namespace morva::core::formats::sheets::restore

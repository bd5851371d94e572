// Numbers and dates of zone cells left in pivot caches.
#include "morva/core/formats/sheets/validate/pivot_values.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include "morva/base/regex.hpp"
#include "morva/core/formats/container/zipread.hpp"
#include "morva/core/formats/sheets/convert.hpp"
#include "morva/core/formats/sheets/xlsx/cells/scanner.hpp"
#include "morva/core/formats/sheets/xlsx/styles.hpp"

namespace morva::core::formats::sheets {

namespace {

// The read size of a pivot cache part.
constexpr std::size_t kChunk = 4'194'304;
// What is kept of a long run without a tag start.
constexpr std::size_t kKeep = 4096;

// An item element's value, or a range bound of a shared-item list: group 1
// says which, group 2 is the value.
const base::Regex& re_value() {
  static const base::Regex re = base::Regex::bytes(
      "<(?:[A-Za-z_][\\w.\\-]*:)?([nd])\\s[^>]*?\\bv=\"([^\"]*)\""
      "|\\b(minValue|maxValue|minDate|maxDate)=\"([^\"]*)\"");
  return re;
}

std::optional<double> date_serial(std::string_view text, bool date1904) {
  const auto iso = detail::read_iso(text);
  if (!iso) return std::nullopt;
  const base::DateTime* dt = std::get_if<base::DateTime>(&*iso);
  const base::DateTime value = dt ? *dt : std::get<OffsetDateTime>(*iso).value;
  return datetime_to_serial(value, date1904);
}

bool is_date_kind(xlsx::FormatKind kind) {
  return kind == xlsx::FormatKind::DATE || kind == xlsx::FormatKind::DATETIME;
}

struct Found {
  ZoneNumbers zone;
  ZoneNumbers kept;
};

void note(const xlsx::CellToken& tok, bool owned, const xlsx::Styles& styles, bool date1904,
          Found& found) {
  if (!tok.body) return;
  ZoneNumbers& into = owned ? found.zone : found.kept;
  const xlsx::CellType type = tok.type();
  if (type == xlsx::CellType::NUMBER) {
    const std::optional<std::string> raw = tok.raw_value();
    if (!raw) return;
    const std::optional<double> number = detail::read_number(*raw);
    if (!number) return;
    (is_date_kind(styles.kind(tok.style())) ? into.dates : into.numbers).insert(*number);
  } else if (type == xlsx::CellType::DATE_ISO) {
    const std::optional<std::string> raw = tok.raw_value();
    if (!raw) return;
    if (const auto serial = date_serial(*raw, date1904)) into.dates.insert(*serial);
  }
}

}  // namespace

bool is_pivot_cache_part(std::string_view name) {
  std::string low(name);
  std::transform(low.begin(), low.end(), low.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return low.starts_with("xl/pivotcache/") && low.ends_with(".xml");
}

ZoneNumbers zone_numbers(const xlsx::OoxmlPackage& source, const xlsx::WorkbookStructure& input,
                         const std::vector<XlsxSheet>& sheets) {
  const xlsx::Styles styles = xlsx::load_styles(source, input.styles_part);
  Found found;
  for (const XlsxSheet& sheet : sheets) {
    if (!sheet.zones || sheet.zones->empty() || !source.has(sheet.part)) continue;
    container::MemberSource member(source.open(sheet.part));
    for (const xlsx::CellToken& tok : xlsx::iter_cell_tokens(member)) {
      note(tok, sheet.zones->lookup(tok.row, tok.col) != nullptr, styles, input.date1904, found);
    }
  }
  // Untouched cells of the other sheets keep their numbers too.
  for (const xlsx::SheetPart& part : input.sheets) {
    const bool zoned = std::any_of(sheets.begin(), sheets.end(), [&](const XlsxSheet& s) {
      return s.part == part.part && s.zones && !s.zones->empty();
    });
    if (zoned || part.kind == "chartsheet" || !source.has(part.part)) continue;
    if (found.zone.empty()) break;
    container::MemberSource member(source.open(part.part));
    for (const xlsx::CellToken& tok : xlsx::iter_cell_tokens(member)) {
      note(tok, false, styles, input.date1904, found);
    }
  }
  for (double n : found.kept.numbers) found.zone.numbers.erase(n);
  for (double d : found.kept.dates) found.zone.dates.erase(d);
  return std::move(found.zone);
}

bool names_zone_number(io::ByteSource& part, const ZoneNumbers& zone, bool date1904) {
  if (zone.empty()) return false;
  std::string held;
  bool found = false;
  auto scan = [&](std::string_view text) {
    re_value().for_each(text, [&](const base::Match& m) {
      const bool is_item = m.matched(1);
      const std::string_view kind = is_item ? m.group(1) : m.group(3);
      const std::string_view value = is_item ? m.group(2) : m.group(4);
      const bool date = kind == "d" || kind == "minDate" || kind == "maxDate";
      if (date) {
        const auto serial = date_serial(value, date1904);
        found = serial && zone.dates.contains(*serial);
      } else {
        const auto number = detail::read_number(value);
        found = number && zone.numbers.contains(*number);
      }
      return !found;
    });
  };
  for (;;) {
    std::string piece = part.read(kChunk);
    if (piece.empty()) break;
    held += piece;
    // Cut at the last tag start so that no element is split.
    const std::size_t cut = held.rfind('<');
    if (cut == std::string::npos || cut == 0) {
      // No tag in sight: what is held is text, scanned and let go but for a
      // short tail, so that memory stays bounded.
      if (held.size() > 2 * kChunk) {
        scan(held);
        if (found) return true;
        held.erase(0, held.size() - kKeep);
      }
      continue;
    }
    scan(std::string_view(held).substr(0, cut));
    if (found) return true;
    held.erase(0, cut);
  }
  scan(held);
  return found;
}

}  // namespace morva::core::formats::sheets

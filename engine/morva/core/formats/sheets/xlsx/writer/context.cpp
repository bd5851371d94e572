/*
 * Reads a stored cell token into the three things the passes share: its key, its Value and its
 * located value. cell_value() picks a path by the cell's type, then by its number format, and
 * falls back to to_python() for the rest. cache_key() makes a borrowed key for lookups, and
 * keep_key() copies it when it has to be stored. located() wraps a finished value with its place,
 * group and label, filling the context's group map as it goes.
 */
#include "morva/core/formats/sheets/xlsx/writer/context.hpp"

#include <cmath>
#include <functional>
#include <ostream>

#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/convert.hpp"
#include "morva/core/formats/sheets/xlsx/reasons.hpp"
#include "morva/core/formats/sheets/xlsx/writer/shared_strings.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace {

// 2^53: integral numbers below it in magnitude are exact integers.
constexpr double kIntegerLimit = 9007199254740992.0;

Value empty_value() {
  return Value(std::monostate{}, ValueKind::EMPTY);
}

// For number cells of these kinds cell_value() parses the stored text itself; a number cell of
// another kind goes through to_python().
bool is_plain_number_format(FormatKind kind) {
  return kind == FormatKind::GENERAL || kind == FormatKind::NUMBER || kind == FormatKind::TEXT ||
         kind == FormatKind::FRACTION;
}

[[noreturn]] void bad_index() {
  raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_SHARED_STRING_INDEX, {{"part", "worksheet"}});
}

// Stripping only serves the test for blankness: " a " is kept with its spaces, while "   " becomes
// EMPTY.
Value text_value(std::string_view text) {
  if (base::strip(text).empty()) return empty_value();
  return Value(std::string(text), ValueKind::UNKNOWN_TEXT);
}

// A number cell under a plain format, read from its stored text. Only finite
// decimal numbers are numbers: "nan", "inf" or a magnitude past the double
// range would give a fake for a value no cell can show.
Value plain_number(const std::string& raw) {
  std::optional<double> x = detail::read_number(raw);
  if (!x || !std::isfinite(*x)) return Value(raw, ValueKind::UNKNOWN_TEXT);
  // The magnitude test also guards the cast, since converting a double outside the int64 range is
  // undefined. So "3.0" gives the integer 3, "2.5" stays a double, and 9007199254740992 itself
  // stays a double because the limit is exclusive.
  if (std::trunc(*x) == *x && std::fabs(*x) < kIntegerLimit) {
    return Value(static_cast<std::int64_t>(*x), ValueKind::NUMBER);
  }
  return Value(*x, ValueKind::NUMBER);
}

// The result depends on the order of the calls, so the same number as column or as style leads to
// different seeds.
void hash_combine(std::size_t& seed, std::size_t h) {
  seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

std::string to_string(const SheetContext& context) {
  std::string zones = context.zones ? to_string(*context.zones) : "None";
  return "SheetContext(sheet_id=" + context.sheet_id + ", part=" + context.part +
         ", zones=" + zones + ", header_row=" + std::to_string(context.header_row) + ")";
}

std::ostream& operator<<(std::ostream& os, const SheetContext& context) {
  return os << to_string(context);
}

std::size_t CacheKeyHash::operator()(const CacheKeyRef& key) const {
  std::size_t seed = std::hash<std::string_view>{}(key.target_id);
  hash_combine(seed, std::hash<std::int64_t>{}(key.col));
  hash_combine(seed, static_cast<std::size_t>(key.type));
  hash_combine(seed, std::hash<std::int64_t>{}(key.style));
  // An absent body gets a fixed hash of its own; equality still tells it from an empty body.
  hash_combine(seed, key.body ? std::hash<std::string_view>{}(*key.body) : 0x5bd1e995u);
  return seed;
}

// The result only views `target_id` and the token's body, so it must not outlive either;
// keep_key() makes the copy that may.
CacheKeyRef cache_key(std::string_view target_id, const CellToken& token) {
  std::optional<std::string_view> body;
  if (token.body) body = *token.body;
  return CacheKeyRef(target_id, token.col, token.type(), token.style(), body);
}

CacheKey keep_key(const CacheKeyRef& key) {
  CacheKey kept{std::string(key.target_id), key.col, key.type, key.style, std::nullopt};
  if (key.body) kept.body.emplace(*key.body);
  return kept;
}

// A missing value and a text that is no index both become -1, so one range test rejects them
// together with indexes past the end. A table of 3 entries accepts 0 to 2.
std::int64_t shared_index(const std::optional<std::string>& raw, const SharedStrings& table) {
  const std::int64_t index = raw ? shared_string_index(*raw).value_or(-1) : -1;
  if (index < 0 || index >= table.size()) bad_index();
  return index;
}

Value shared_string_value(const SharedStrings& table, std::int64_t index) {
  return text_value(table.at(index));
}

// String cells return before the styles are asked for, as their value does not depend on a format.
Value cell_value(const CellToken& token, SheetsFile& sf) {
  const CellType type = token.type();
  if (type == CellType::SHARED_STRING) {
    std::optional<std::string> raw = token.raw_value();
    const SharedStrings& table = sf.shared_strings();
    return shared_string_value(table, shared_index(raw, table));
  }
  if (type == CellType::INLINE_STRING) {
    const std::optional<std::string> text = token.inline_text();
    return text ? text_value(*text) : empty_value();
  }

  const Styles& styles = sf.styles();
  if (type == CellType::NUMBER && is_plain_number_format(styles.kind(token.style()))) {
    std::optional<std::string> raw = token.raw_value();
    // An empty stored text has to be caught here: plain_number() would turn anything it can't read
    // into a text value.
    if (!raw || raw->empty()) return empty_value();
    return plain_number(*raw);
  }

  RawCell cell;
  cell.row = token.row;
  cell.col = token.col;
  cell.type = type;
  cell.style = token.style();
  cell.value = token.raw_value();
  auto [plain, kind] = to_python(cell, styles, sf.inventory().date1904);
  // The general conversion can also yield blank text, which counts as EMPTY just as it does in
  // text_value().
  if (const auto* text = std::get_if<std::string>(&plain); text && base::strip(*text).empty()) {
    return empty_value();
  }
  return to_value(plain, kind, type == CellType::ERROR);
}

LocatedValue located(SheetContext& context, const std::string& target_id, const CellToken& token,
                     Value value) {
  const std::int64_t col = token.col;
  // The group key is built on a column's first located cell and reused after that: column 3 of
  // sheet s1 gives "s1:3".
  auto group = context.groups.find(col);
  if (group == context.groups.end()) {
    group = context.groups.emplace(col, context.sheet_id + ":" + std::to_string(col)).first;
  }
  std::string label;
  // With header_row 1, a cell in row 1 gets no label and one in row 2 gets the column's. With
  // header_row 0, row 1 is already below the header.
  if (token.row > context.header_row) {
    if (auto it = context.labels.find(col); it != context.labels.end()) label = it->second;
  }
  return LocatedValue(target_id, Where{context.sheet_id, token.row, col}, std::move(value),
                      group->second, std::move(label));
}

}  // namespace morva::core::formats::sheets::xlsx

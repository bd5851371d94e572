/*
 * Turns a cell's style index into the kind of number format it shows, such as a date or a
 * currency. load_styles reads the custom format codes and the ordered list of format ids from the
 * styles part and hands both to Styles. Its constructor settles the kind of every style up front,
 * so later lookups are plain vector reads. A custom code is judged by classify from its text, and
 * an id without one goes to the built-in table, so a custom code wins over a built-in id. A style
 * index outside the list acts as format id 0.
 */
#include "morva/core/formats/sheets/xlsx/styles.hpp"

#include <algorithm>
#include <array>
#include <ostream>
#include <stdexcept>

#include "morva/base/text.hpp"
#include "morva/core/enum_text.hpp"
#include "morva/core/formats/sheets/xlsx/package.hpp"
#include "morva/core/formats/sheets/xlsx/reader.hpp"

namespace morva::core::formats::sheets::xlsx {

namespace {

constexpr auto kKindNames = base::enum_texts<FormatKind::FRACTION>({
    "general",
    "number",
    "currency",
    "percent",
    "date",
    "datetime",
    "time",
    "text",
    "scientific",
    "fraction",
});

// Currency signs written as literal text.
constexpr std::string_view kCurrencySymbols[] = {"€", "$", "£", "¥", "₹", "₽", "₩", "₺"};

// A continuation byte or an invalid lead counts as one byte, so the caller still moves forward on
// malformed text.
std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// Removes every `open`...`close` group: an opener without a closer after it
// stays, as a regular expression of the form  open [^close]* close  would.
std::string remove_groups(std::string_view text, char open, char close) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == open) {
      const std::size_t end = text.find(close, i + 1);
      if (end != std::string_view::npos) {
        // Leaves i on the closer, which the loop's increment then steps over. Groups do not nest:
        // with square brackets, "[a[b]c]" leaves "c]".
        i = end;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Removes a backslash and the one character after it (not a line feed).
std::string remove_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] != '\n') {
      // Lands on the last byte of the escaped character, so no stray continuation bytes are left:
      // before "€", whose lead is 0xE2, i moves by 3. A cut-off character takes i past the end,
      // which ends the loop.
      i += utf8_length(static_cast<unsigned char>(text[i + 1]));
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "[$" + one or more of neither "]" nor "-" + optional "-" hex digits + "]".
bool has_currency_bracket(std::string_view text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '[' || text[i + 1] != '$') continue;
    std::size_t j = i + 2;
    while (j < text.size() && text[j] != ']' && text[j] != '-') ++j;
    // Nothing between "[$" and "-" means a bare locale such as "[$-409]", which names no currency.
    // The scan goes on, since a later bracket may still match.
    if (j == i + 2 || j == text.size()) continue;
    if (text[j] == ']') return true;
    std::size_t k = j + 1;
    while (k < text.size() && is_hex(text[k])) ++k;
    if (k > j + 1 && k < text.size() && text[k] == ']') return true;
  }
  return false;
}

bool contains(std::string_view text, std::string_view what) {
  return text.find(what) != std::string_view::npos;
}

// Ids 0 to 58 index the table directly; those not set below stay GENERAL.
std::array<FormatKind, 59> make_builtin() {
  std::array<FormatKind, 59> table{};
  table.fill(FormatKind::GENERAL);
  const auto set = [&table](std::initializer_list<int> ids, FormatKind kind) {
    for (int id : ids) table[static_cast<std::size_t>(id)] = kind;
  };
  set({1, 2, 3, 4, 37, 38, 39, 40, 41, 43}, FormatKind::NUMBER);
  set({5, 6, 7, 8, 42, 44}, FormatKind::CURRENCY);
  set({9, 10}, FormatKind::PERCENT);
  set({11, 48}, FormatKind::SCIENTIFIC);
  set({12, 13}, FormatKind::FRACTION);
  set({14, 15, 16, 17}, FormatKind::DATE);
  set({18, 19, 20, 21, 45, 46, 47}, FormatKind::TIME);
  set({22}, FormatKind::DATETIME);
  set({49}, FormatKind::TEXT);
  for (int id = 27; id <= 36; ++id) table[static_cast<std::size_t>(id)] = FormatKind::DATE;
  for (int id = 50; id <= 58; ++id) table[static_cast<std::size_t>(id)] = FormatKind::DATE;
  return table;
}

}  // namespace

std::string_view to_string(FormatKind kind) {
  return kKindNames.text(kind);
}

FormatKind format_kind_from_string(std::string_view text) {
  return parse_enum_text(kKindNames, text);
}

std::ostream& operator<<(std::ostream& os, FormatKind kind) {
  return os << to_string(kind);
}

FormatKind builtin_kind(std::int64_t numfmt_id) {
  // Ids 23 to 26 are not built in; they stay GENERAL like any unknown id.
  static const std::array<FormatKind, 59> table = make_builtin();
  if (numfmt_id < 0 || numfmt_id >= static_cast<std::int64_t>(table.size())) {
    return FormatKind::GENERAL;
  }
  return table[static_cast<std::size_t>(numfmt_id)];
}

FormatKind classify(std::string_view code) {
  if (code.empty() || base::ascii_lower(code) == "general") return FormatKind::GENERAL;
  // Only the first section decides the kind. Without a semicolon, find gives npos and substr takes
  // the whole code.
  const std::string_view first = code.substr(0, code.find(';'));
  const bool currency = has_currency_bracket(first);
  // Literal text and brackets go first, so that their letters are not taken for date or time
  // fields: both "[Red]0" and "0 \d" must come out as NUMBER despite their "d".
  const std::string plain = remove_groups(remove_escaped(remove_groups(first, '"', '"')), '[', ']');
  if (base::strip(plain) == "@") return FormatKind::TEXT;
  // Quoted and escaped text stays here, because a currency sign is often written that way.
  // Brackets still go, or the "$" of "[$-409]" would count as a dollar sign.
  const std::string literal = remove_groups(first, '[', ']');
  const bool symbol = std::any_of(std::begin(kCurrencySymbols), std::end(kCurrencySymbols),
                                  [&literal](std::string_view s) { return contains(literal, s); });
  if (currency || symbol) return FormatKind::CURRENCY;
  if (contains(plain, "%")) return FormatKind::PERCENT;
  const std::string low = base::ascii_lower(plain);
  if (contains(low, "e+") || contains(low, "e-")) return FormatKind::SCIENTIFIC;
  const bool has_time = contains(low, "h") || contains(low, "s");
  // An "m" is a month or a minute, and counts as a month only when no hour or second is present:
  // "mmm-yy" is a DATE, "mm:ss" a TIME.
  const bool has_date =
      contains(low, "d") || contains(low, "y") || (contains(low, "m") && !has_time);
  if (has_date && has_time) return FormatKind::DATETIME;
  if (has_date) return FormatKind::DATE;
  if (has_time) return FormatKind::TIME;
  // Must come before the NUMBER test, which "# ?/?" would also pass through its "#".
  if (contains(plain, "?/?") || contains(plain, "#/#")) return FormatKind::FRACTION;
  if (contains(plain, "0") || contains(plain, "#")) return FormatKind::NUMBER;
  return FormatKind::GENERAL;
}

Styles::Styles() : outside_kind_(FormatKind::GENERAL) {}

Styles::Styles(std::vector<std::int64_t> xf_numfmt,
               std::map<std::int64_t, std::string> custom_codes)
    : xf_numfmt_(std::move(xf_numfmt)), custom_codes_(std::move(custom_codes)) {
  // One classification per distinct id, shared by every style that uses it.
  std::map<std::int64_t, FormatKind> by_id;
  const auto kind_of = [this, &by_id](std::int64_t id) {
    // The GENERAL stored here is a placeholder, replaced at once when the id is new.
    const auto [it, fresh] = by_id.try_emplace(id, FormatKind::GENERAL);
    if (fresh) it->second = numfmt_kind(id);
    return it->second;
  };
  kinds_.reserve(xf_numfmt_.size());
  for (std::int64_t id : xf_numfmt_) kinds_.push_back(kind_of(id));
  // Matches numfmt_id, which answers 0 for a style outside the list, so a custom code for id 0
  // applies there too.
  outside_kind_ = kind_of(0);
}

std::int64_t Styles::numfmt_id(std::int64_t style) const {
  if (style < 0 || style >= static_cast<std::int64_t>(xf_numfmt_.size())) return 0;
  return xf_numfmt_[static_cast<std::size_t>(style)];
}

// The view points into custom_codes_, so it must not outlive this object. Built-in formats have no
// code here and give nullopt.
std::optional<std::string_view> Styles::code(std::int64_t style) const {
  const auto it = custom_codes_.find(numfmt_id(style));
  if (it == custom_codes_.end()) return std::nullopt;
  return std::string_view(it->second);
}

FormatKind Styles::numfmt_kind(std::int64_t numfmt_id) const {
  if (const auto it = custom_codes_.find(numfmt_id); it != custom_codes_.end()) {
    return classify(it->second);
  }
  return builtin_kind(numfmt_id);
}

FormatKind Styles::kind(std::int64_t style) const {
  if (style < 0 || style >= static_cast<std::int64_t>(kinds_.size())) return outside_kind_;
  return kinds_[static_cast<std::size_t>(style)];
}

std::ostream& operator<<(std::ostream& os, const Styles& styles) {
  return os << "Styles(xfs=" << styles.xf_numfmt().size()
            << ", custom_codes=" << styles.custom_codes().size() << ")";
}

Styles load_styles(const OoxmlPackage& pkg, std::optional<std::string_view> part) {
  if (!part || !pkg.has(*part)) return Styles();
  const auto root = pkg.xml(*part);
  std::map<std::int64_t, std::string> codes;
  if (const container::Element* numfmts = root->find(q("numFmts"))) {
    for (const container::Element* numfmt : numfmts->iter(q("numFmt"))) {
      std::int64_t id = 0;
      if (parse_int_text(numfmt->get("numFmtId", "0"), id) != IntText::OK) continue;
      // When an id is repeated, the last code read wins.
      codes[id] = numfmt->get("formatCode");
    }
  }
  std::vector<std::int64_t> ids;
  if (const container::Element* xfs = root->find(q("cellXfs"))) {
    for (const container::Element* xf : xfs->iter(q("xf"))) {
      std::int64_t id = 0;
      // An unreadable id becomes 0 instead of being skipped: a style is found by its position, so
      // dropping one would shift all the styles after it.
      if (parse_int_text(xf->get("numFmtId", "0"), id) != IntText::OK) id = 0;
      ids.push_back(id);
    }
  }
  return Styles(std::move(ids), std::move(codes));
}

}  // namespace morva::core::formats::sheets::xlsx

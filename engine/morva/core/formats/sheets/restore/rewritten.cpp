// Fakes a tool wrote back otherwise than the copy.
#include "morva/core/formats/sheets/restore/rewritten.hpp"

#include <algorithm>
#include <variant>

#include "morva/base/dates.hpp"
#include "morva/base/text.hpp"
#include "morva/core/detect/text.hpp"
#include "morva/core/formats/sheets/restore/texts.hpp"
#include "morva/core/restore/mapping/display.hpp"
#include "morva/core/restore/text/dates.hpp"

namespace morva::core::formats::sheets::restore {

core::restore::Restored iso_date_fake(std::string_view trimmed,
                                      const core::restore::ReverseMap& reverse) {
  if (reverse.date_count() == 0 || trimmed.size() < 10 || trimmed[4] != '-' || trimmed[7] != '-')
    return {};
  const std::optional<base::DateTime> when = base::parse_iso_datetime(trimmed);
  return when ? reverse.date(*when) : core::restore::Restored{};
}

core::restore::Restored grouped_fake(std::string_view trimmed,
                                     const core::restore::ReverseMap& reverse) {
  for (const auto keying : GROUPINGS) {
    if (!reverse.any_text_keyed(keying)) continue;
    if (const std::optional<std::string> key = keying(trimmed)) {
      core::restore::Restored found = reverse.text_keyed(*key, keying);
      if (found.found) return found;
    }
  }
  return {};
}

std::string grouped_like(std::string_view seen, const Raw& original) {
  std::string shown = core::restore::display(original);
  if (std::optional<std::string> written = core::restore::text::written_like(seen, shown)) {
    base::cleanse_capacity(shown);
    return std::move(*written);
  }
  return shown;
}

namespace {

// Whether a text holds an upper-case and a lower-case ASCII letter: told in
// a byte or two for most texts.
bool mixed_ascii_case(std::string_view text) {
  bool upper = false;
  bool lower = false;
  for (const char c : text) {
    upper = upper || (c >= 'A' && c <= 'Z');
    lower = lower || (c >= 'a' && c <= 'z');
    if (upper && lower) return true;
  }
  return false;
}

// Each word capitalised, the rest in lower case ("o'brien-smith" gives
// "O'Brien-Smith"), as names are written.
std::string words_capitalised(std::string_view text) {
  std::string out;
  bool in_word = false;
  for (std::size_t at = 0; at < text.size();) {
    const auto cp = base::decode_utf8_at(text, at);
    const std::string_view piece = text.substr(at, cp.length);
    const bool letter = base::is_alpha(cp.cp);
    out += letter && !in_word ? base::upper(piece) : base::lower(piece);
    in_word = letter;
    at += cp.length;
  }
  return out;
}

}  // namespace

core::restore::Restored cased_fake(std::string_view trimmed,
                                   const core::restore::ReverseMap& reverse) {
  if (reverse.text_count() == 0 || mixed_ascii_case(trimmed)) return {};
  const bool upper = base::isupper(trimmed);
  if (!upper && !base::islower(trimmed)) return {};
  for (std::string written :
       {words_capitalised(trimmed), upper ? base::lower(trimmed) : base::upper(trimmed)}) {
    const core::restore::Restored found =
        written == trimmed ? core::restore::Restored{} : reverse.text(written);
    base::cleanse_capacity(written);
    if (found.found) return found;
  }
  return {};
}

std::string cased_like(std::string_view seen, const Raw& original) {
  std::string shown = core::restore::display(original);
  if (!base::isupper(seen) && !base::islower(seen)) return shown;
  std::string cased = base::isupper(seen) ? base::upper(shown) : base::lower(shown);
  base::cleanse_capacity(shown);
  return cased;
}

std::string date_written_like(std::string_view field, const Raw& original) {
  std::string shown = core::restore::display(original);
  if (field.size() > 10 && field[10] == ' ' && shown.size() > 10 && shown[10] == 'T')
    shown[10] = ' ';
  return shown;
}

namespace {

std::string date_key(int first, int second, int year) {
  return std::to_string(first) + '|' + std::to_string(second) + '|' + std::to_string(year);
}

}  // namespace

std::optional<std::string> date_text_key(std::string_view text) {
  // Most texts are told by their first byte.
  const std::string_view trimmed = base::strip(text);
  if (trimmed.empty() || trimmed.front() < '0' || trimmed.front() > '9') return std::nullopt;
  // An ISO date, found by its own text, under a key of its own.
  if (const std::optional<base::Date> iso = core::restore::text::iso_date_text(trimmed))
    return "iso|" + base::isoformat(*iso);
  const auto digits = core::restore::text::numeric_date_text(trimmed);
  if (!digits) return std::nullopt;
  const auto [first, second, year, separator] = *digits;
  if (!core::restore::text::valid_date(year, second, first) &&
      !core::restore::text::valid_date(year, first, second))
    return std::nullopt;
  return date_key(first, second, year);
}

core::restore::Restored date_text_fake(const base::Date& d,
                                       const core::restore::ReverseMap& reverse,
                                       bool& month_first) {
  using Order = core::restore::text::DateTexts::Order;
  // A fake in ISO form is that text itself.
  std::string iso = base::isoformat(d);
  core::restore::Restored found = reverse.text(iso);
  base::cleanse_capacity(iso);
  if (found.ambiguous() || !reverse.any_text_keyed(date_text_key)) return found;
  for (const bool first_month : {true, false}) {
    const int first = first_month ? d.month : d.day;
    const int second = first_month ? d.day : d.month;
    // Day and month alike: one key, whose fake reads so either way.
    const bool alike = first == second;
    if (!first_month && alike) break;
    std::string key = date_key(first, second, d.year);
    const core::restore::Restored hit = reverse.text_keyed(key, date_text_key);
    base::cleanse_capacity(key);
    if (!hit.found) continue;
    if (hit.ambiguous()) return hit;
    const auto* original = std::get_if<std::string>(hit.original);
    std::string fake =
        std::to_string(first) + '/' + std::to_string(second) + '/' + std::to_string(d.year);
    const auto told = original ? core::restore::text::date_texts(*original, fake) : std::nullopt;
    base::cleanse_capacity(fake);
    if (!told) continue;
    // A pair whose texts tell the other order of day and month is no
    // writing of this date. Where day and month are alike, the order read
    // is the original's: the pair's, or day first where a full stop joins
    // a pair that tells none.
    bool order = first_month;
    if (alike) {
      if (told->order == Order::EITHER && told->separator != '.') continue;
      order = told->order == Order::MONTH_FIRST;
    } else if (told->order == (first_month ? Order::DAY_FIRST : Order::MONTH_FIRST)) {
      continue;
    }
    if (found.found && *found.original != *hit.original) return {true, nullptr};
    if (!found.found) {
      found = hit;
      month_first = order;
    }
  }
  return found;
}

std::optional<base::Date> date_of_text(const Raw& original, bool month_first) {
  const auto* text = std::get_if<std::string>(&original);
  if (text == nullptr) return std::nullopt;
  const std::string_view trimmed = base::strip(*text);
  if (const std::optional<base::Date> iso = core::restore::text::iso_date_text(trimmed)) return iso;
  const auto digits = core::restore::text::numeric_date_text(trimmed);
  if (!digits) return std::nullopt;
  const auto [first, second, year, separator] = *digits;
  return core::restore::text::valid_date(year, month_first ? first : second,
                                         month_first ? second : first);
}

core::restore::Restored iso_date_text_fake(std::string_view trimmed,
                                           const core::restore::ReverseMap& reverse,
                                           bool& month_first) {
  const std::optional<base::Date> iso = core::restore::text::iso_date_text(trimmed);
  return iso ? date_text_fake(*iso, reverse, month_first) : core::restore::Restored{};
}

std::string iso_date_of(const Raw& original, bool month_first) {
  if (const std::optional<base::Date> date = date_of_text(original, month_first))
    return base::isoformat(*date);
  return core::restore::display(original);
}

Rewritten rewritten_fake(std::string_view trimmed, const core::restore::ReverseMap& reverse) {
  // The fake found, and the original written as `write` writes it.
  const auto answer = [](const core::restore::Restored& found, auto write) {
    Rewritten out{found, {}};
    if (!found.ambiguous()) out.written = write(*found.original);
    return out;
  };
  if (const core::restore::Restored grouped = grouped_fake(trimmed, reverse); grouped.found)
    return answer(grouped,
                  [trimmed](const Raw& original) { return grouped_like(trimmed, original); });
  if (const core::restore::Restored cased = cased_fake(trimmed, reverse); cased.found)
    return answer(cased, [trimmed](const Raw& original) { return cased_like(trimmed, original); });
  core::restore::text::NumStyle style;
  if (const core::restore::Restored number = grouped_number_fake(trimmed, reverse, style);
      number.found)
    return answer(number,
                  [&style](const Raw& original) { return number_written_like(original, style); });
  fake::NumberLayout amount;
  if (const core::restore::Restored number = amount_fake(trimmed, reverse, amount); number.found)
    return answer(number,
                  [&amount](const Raw& original) { return amount_written_like(original, amount); });
  if (const core::restore::Restored date = iso_date_fake(trimmed, reverse); date.found)
    return answer(date,
                  [trimmed](const Raw& original) { return date_written_like(trimmed, original); });
  bool month_first = false;
  if (const core::restore::Restored date = iso_date_text_fake(trimmed, reverse, month_first);
      date.found)
    return answer(
        date, [month_first](const Raw& original) { return iso_date_of(original, month_first); });
  DigitDate written;
  if (const core::restore::Restored date = date_digits_fake(trimmed, reverse, written); date.found)
    return answer(date,
                  [&written](const Raw& original) { return date_written_in(original, written); });
  return {};
}

core::restore::Restored grouped_number_fake(std::string_view trimmed,
                                            const core::restore::ReverseMap& reverse,
                                            core::restore::text::NumStyle& style) {
  namespace free_text = core::restore::text;
  // A number in plain form is looked up as one before.
  if (is_number_form(trimmed)) return {};
  const bool negative = trimmed.starts_with('-');
  const std::string_view body = negative ? trimmed.substr(1) : trimmed;
  // Most texts that get this far are words: told by a byte or two.
  const auto number_byte = [](char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == ',' || c == '\'' ||
           static_cast<unsigned char>(c) >= 0x80;
  };
  if (body.empty() || body.front() < '0' || body.front() > '9' ||
      !std::all_of(body.begin(), body.end(), number_byte) ||
      !free_text::number_pattern().matches_fully(body))
    return {};
  for (const free_text::Reading& reading : free_text::readings(body)) {
    // A reading without a group mark is a plain form, which found nothing.
    if (reading.style.group.empty()) continue;
    const double value = negative ? -reading.value : reading.value;
    core::restore::Restored found = reverse.number(value);
    if (!found.found) found = reverse.text_read_as(value, text_as_number);
    if (!found.found && reading.style.decimals > 0)
      found = reverse.text_read_as(value, decimals_as_number);
    if (found.found) {
      style = reading.style;
      return found;
    }
  }
  return {};
}

std::string number_written_like(const Raw& original, const core::restore::text::NumStyle& style) {
  std::optional<double> value = number_original(original);
  if (const auto* text = std::get_if<std::string>(&original); text && !value)
    value = number_form_value(base::strip(*text));
  if (!value) return core::restore::display(original);
  return core::restore::text::format_number(*value, style);
}

namespace {

// The longest amount text read: 40 code points of up to four bytes.
constexpr std::size_t AMOUNT_MAX_BYTES = 160;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Whether a text holds a percent sign or a currency sign or code.
bool has_amount_sign(std::string_view text) {
  for (const std::string_view sign : {"%", "$", "\u20ac", "\u00a3", "\u00a5", "\u20b9"})
    if (text.find(sign) != std::string_view::npos) return true;
  std::string lower = base::ascii_lower(text);
  bool found = false;
  for (const std::string_view code : {"eur", "usd", "gbp", "chf"})
    found = found || lower.find(code) != std::string::npos;
  base::cleanse_capacity(lower);
  return found;
}

// The layout and the value of a text that writes one amount: with a
// currency sign or code, a percent sign, or in the parentheses of a negative
// amount as accounting writes it. Most texts are told without reading them
// as a number: no digit, or no such sign.
std::optional<std::pair<fake::NumberLayout, double>> amount_reading(std::string_view trimmed) {
  const bool parens = !trimmed.empty() && trimmed.front() == '(';
  if (trimmed.size() > AMOUNT_MAX_BYTES || !std::any_of(trimmed.begin(), trimmed.end(), is_digit) ||
      (!parens && !has_amount_sign(trimmed)))
    return std::nullopt;
  const auto parsed = detect::parse_number_text(trimmed);
  if (!parsed || (parsed->second == ValueKind::NUMBER && !parens)) return std::nullopt;
  const std::optional<fake::NumberLayout> layout = fake::number_layout(trimmed);
  const std::optional<double> value = layout ? fake::layout_value(trimmed, *layout) : std::nullopt;
  if (!value) return std::nullopt;
  return std::pair{*layout, *value};
}

}  // namespace

std::optional<double> amount_as_number(std::string_view text) {
  const auto read = amount_reading(base::strip(text));
  return read ? std::optional<double>(read->second) : std::nullopt;
}

core::restore::Restored amount_fake(std::string_view trimmed,
                                    const core::restore::ReverseMap& reverse,
                                    fake::NumberLayout& layout) {
  // Numbers in plain or grouped form are looked up before.
  const auto read = amount_reading(trimmed);
  if (!read) return {};
  const auto& [written, value] = *read;
  core::restore::Restored found = reverse.number(value);
  // Shown to its decimals, a percentage's two more as a fraction.
  if (!found.found)
    found = reverse.number_shown(value, std::min(10, written.decimals + (written.percent ? 2 : 0)));
  if (!found.found) found = reverse.text_read_as(value, text_as_number);
  if (!found.found && written.decimals > 0) found = reverse.text_read_as(value, decimals_as_number);
  if (!found.found) found = reverse.text_read_as(value, amount_as_number);
  if (found.found) layout = written;
  return found;
}

std::string amount_written_like(const Raw& original, const fake::NumberLayout& layout) {
  std::optional<double> value = number_original(original);
  if (const auto* text = std::get_if<std::string>(&original); text && !value) {
    value = number_form_value(base::strip(*text));
    if (!value) {
      if (const auto parsed = detect::parse_number_text(*text)) value = parsed->first;
    }
  }
  if (!value) return core::restore::display(original);
  fake::NumberLayout out = layout;
  const double shown = layout.percent ? *value * 100.0 : *value;
  out.decimals = std::max(layout.decimals, std::min(10, fake::decimals_of(fake::Number(shown))));
  // A text written without decimals tells no decimal mark: a point, unless
  // points group its thousands.
  if (layout.decimals == 0 && out.decimals > 0)
    out.decimal_mark = layout.group_mark == "." ? "," : ".";
  return fake::render_number(out, *value);
}

core::restore::Restored date_digits_fake(std::string_view trimmed,
                                         const core::restore::ReverseMap& reverse,
                                         DigitDate& written) {
  // Six to ten characters, the first a digit: "1.2.88" to "31/12/1988".
  if (trimmed.size() < 6 || trimmed.size() > 10 || !is_digit(trimmed.front())) return {};
  // Only one reading: a day and a month read the other way round would find
  // another fake. A full stop joins the fields of dates written day first.
  const std::optional<fake::DateText> day_first = fake::parse_date_text(trimmed, "DMY");
  const std::optional<fake::DateText> month_first = fake::parse_date_text(trimmed, "MDY");
  const std::optional<fake::DateText>& either = day_first ? day_first : month_first;
  if (!either || either->order == "ISO") return {};
  std::optional<fake::DateText> read = either;
  if (either->seps.first == ".") {
    read = day_first;
  } else if (day_first && month_first && day_first->value != month_first->value) {
    return {};
  }
  if (!read) return {};
  core::restore::Restored found;
  if (reverse.date_count() != 0) found = reverse.date(base::DateTime{read->value, {}});
  // Or a date the copy held as text, which a tool wrote in its own layout.
  if (!found.found) found = date_text_fake(read->value, reverse, written.month_first);
  if (found.found) written.layout = *read;
  return found;
}

std::string date_written_in(const Raw& original, const DigitDate& written) {
  if (const auto* date = std::get_if<base::Date>(&original))
    return fake::render_date_text(written.layout, *date);
  if (const auto* when = std::get_if<base::DateTime>(&original))
    return fake::render_date_text(written.layout, when->date);
  if (const std::optional<base::Date> date = date_of_text(original, written.month_first))
    return fake::render_date_text(written.layout, *date);
  return core::restore::display(original);
}

}  // namespace morva::core::formats::sheets::restore

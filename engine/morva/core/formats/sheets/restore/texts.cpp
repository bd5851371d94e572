// String and formula restore.
#include "morva/core/formats/sheets/restore/texts.hpp"

#include <algorithm>
#include <cstdint>
#include <variant>

#include "morva/base/numbers.hpp"
#include "morva/base/text.hpp"
#include "morva/core/formats/container/xml.hpp"
#include "morva/core/formats/sheets/restore/rewritten.hpp"
#include "morva/core/formats/sheets/restore/xml_items.hpp"
#include "morva/core/restore/mapping/display.hpp"
#include "morva/core/restore/text/numbers.hpp"
#include "morva/core/restore/text/phones.hpp"
#include "morva/platform/pool.hpp"

namespace morva::core::formats::sheets::restore {
namespace {

// The number of decimal digits from `pos`, moving `pos` past them.
std::size_t digits(std::string_view text, std::size_t& pos) {
  // Counts characters, not bytes: decimal digits of any script count, and `pos` moves by each
  // one's UTF-8 length.
  std::size_t n = 0;
  while (pos < text.size()) {
    const base::Utf8Step step = base::decode_utf8_at(text, pos);
    if (!base::is_decimal(step.cp)) break;
    pos += step.length;
    ++n;
  }
  return n;
}

// The content of a literal with its doubled quotes made single.
std::string undouble(std::string_view content) {
  // Expects quotes only in pairs, as restore_literals cuts the content: it keeps the first of a
  // pair and steps over the second.
  std::string out;
  out.reserve(content.size());
  for (std::size_t i = 0; i < content.size(); ++i) {
    out += content[i];
    if (content[i] == '"') ++i;
  }
  return out;
}

// The reverse of undouble: a lone quote in a restored value would end the literal early and break
// the formula, so a"b is written as a""b.
std::string doubled(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (char c : text) {
    out += c;
    if (c == '"') out += '"';
  }
  return out;
}

// The formula text with each string literal restored; nullopt when no
// literal changes. A literal is a double quote, characters that are no
// quote or two quotes in a row, and a closing quote; one that never closes
// ends at the first quote of its last doubled pair, as a backtracking match
// of that rule would.
std::optional<std::string> restore_literals(std::string_view text,
                                            const core::restore::ReverseMap& reverse,
                                            core::restore::RestoreCounts& counts) {
  // Stays empty until a literal changes; `copied` marks how far the source has been taken over, so
  // unchanged literals travel with the next piece that is appended.
  std::optional<std::string> out;
  std::size_t copied = 0;
  std::size_t pos = text.find('"');
  while (pos != std::string_view::npos) {
    std::size_t i = pos + 1;
    std::size_t close = std::string_view::npos;
    std::size_t last_pair = std::string_view::npos;
    while (i < text.size()) {
      if (text[i] != '"') {
        ++i;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        last_pair = i;
        i += 2;
      } else {
        close = i;
        break;
      }
    }
    // For "ab""cd with no closing quote, the pair at offset 3 becomes the end, the content is ab,
    // and the search goes on from the pair's second quote.
    if (close == std::string_view::npos) close = last_pair;
    // Neither a closing quote nor a pair follows, so no later literal can start; the rest is
    // copied as it stands.
    if (close == std::string_view::npos) break;
    const std::string content = undouble(text.substr(pos + 1, close - pos - 1));
    if (std::optional<std::string> restored = restored_text(content, reverse, counts)) {
      if (!out) out.emplace();
      out->append(text.substr(copied, pos - copied));
      *out += '"';
      *out += doubled(*restored);
      *out += '"';
      copied = close + 1;
    }
    pos = text.find('"', close + 1);
  }
  if (!out) return std::nullopt;
  out->append(text.substr(copied));
  // A whole fake whose original reads the same still yields a text, so the result is compared
  // before the formula counts as changed.
  if (*out == text) return std::nullopt;
  return out;
}

// The -1 for any other character is what ends the digit loop in unescaped_xstring.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text with each spreadsheet escape "_xHHHH_" made the character it
// stands for; nullopt when it holds none. A copy written from a legacy
// workbook carries its carriage returns and controls in that form.
std::optional<std::string> unescaped_xstring(std::string_view text) {
  std::optional<std::string> out;
  std::size_t copied = 0;
  // An escape is seven bytes long, so this bound keeps the read of its closing underscore, six
  // bytes on, inside the text.
  for (std::size_t at = text.find("_x"); at != std::string_view::npos && at + 7 <= text.size();
       at = text.find("_x", at + 1)) {
    if (text[at + 6] != '_') continue;
    char32_t cp = 0;
    bool hex = true;
    for (std::size_t k = at + 2; k < at + 6 && hex; ++k) {
      const int d = hex_digit(text[k]);
      hex = d >= 0;
      cp = cp * 16 + static_cast<char32_t>(d);
    }
    // A surrogate is no character that UTF-8 can hold, so its escape stays as written.
    if (!hex || (cp >= 0xD800 && cp <= 0xDFFF)) continue;
    if (!out) out.emplace();
    out->append(text.substr(copied, at - copied));
    base::append_utf8(*out, cp);
    copied = at + 7;
    // With the loop's own step the search resumes just behind the escape, so decoded text is not
    // decoded twice: "_x005F_x000D_" becomes "_x000D_" and stays so.
    at += 6;
  }
  if (out) out->append(text.substr(copied));
  return out;
}

// A number written as text, trimmed and without a leading plus sign.
std::string_view unsigned_number(std::string_view text) {
  std::string_view trimmed = base::strip(text);
  if (trimmed.starts_with('+')) trimmed.remove_prefix(1);
  return trimmed;
}

}  // namespace

// Accepts an optional minus, digits, and at most one "." or "," with digits on both sides, after
// dropping one line feed at the end. "-12,5" passes; "12.", ".5", "1.234,5" and an empty text do
// not.
bool is_number_form(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  std::size_t pos = 0;
  if (pos < text.size() && text[pos] == '-') ++pos;
  if (digits(text, pos) == 0) return false;
  if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
    ++pos;
    if (digits(text, pos) == 0) return false;
  }
  return pos == text.size();
}

// The comma is a decimal mark here, not a group mark: "1,234" gives 1.234. The dotted copy holds
// user data and is wiped before returning.
std::optional<double> number_form_value(std::string_view text) {
  if (!is_number_form(text)) return std::nullopt;
  std::string dotted(text);
  std::replace(dotted.begin(), dotted.end(), ',', '.');
  std::optional<double> value = base::parse_float(dotted);
  base::cleanse_capacity(dotted);
  return value;
}

// Looks only for a mark and does not check that the text is a number; decimals_as_number leaves
// that to number_form_value.
bool has_decimals(std::string_view text) {
  return text.find_first_of(".,") != std::string_view::npos;
}

// The strictest reading by length: a number with fewer than TEXT_NUMBER_DIGITS significant digits
// gives nothing, whatever its form.
std::optional<double> text_as_number(std::string_view text) {
  const std::string_view trimmed = unsigned_number(text);
  if (core::restore::text::significant_digits(trimmed) < TEXT_NUMBER_DIGITS) return std::nullopt;
  return number_form_value(trimmed);
}

// Asks for a decimal mark instead of a length: "+12,5" gives 12.5, while "12" gives nothing.
std::optional<double> decimals_as_number(std::string_view text) {
  const std::string_view trimmed = unsigned_number(text);
  if (!has_decimals(trimmed)) return std::nullopt;
  return number_form_value(trimmed);
}

// Takes a number of any length, so leading zeros are lost in the value: "007" reads as 7.
std::optional<double> code_as_number(std::string_view text) {
  return number_form_value(unsigned_number(text));
}

// Call this before threads share the map. The readings and keyings named here are the ones whose
// indexes get built, so a restore that starts to look texts up by another one needs it added to
// these lists.
void prepare_cell_lookups(const core::restore::ReverseMap& reverse) {
  static constexpr core::restore::ReverseMap::NumberReading READINGS[] = {
      text_as_number, decimals_as_number, code_as_number, amount_as_number};
  reverse.prepare(READINGS, CELL_KEYINGS, platform::processor_count());
}

// Tries the readings from the strictest to the loosest and stops at the first that finds a fake:
// the exact text, the text with its escapes decoded, a plain number, then a form that a tool
// rewrote. Nullopt means either no fake or an ambiguous one; only the count tells them apart.
std::optional<Raw> restore_text(std::string_view text, const core::restore::ReverseMap& reverse,
                                core::restore::RestoreCounts& counts) {
  // A fake found: counted, and the cell's original written from it, unless
  // it stands for several.
  const auto settled = [&counts](const core::restore::Restored& found,
                                 auto write) -> std::optional<Raw> {
    if (found.ambiguous()) {
      ++counts.ambiguous;
      return std::nullopt;
    }
    ++counts.cells;
    return Raw(write(*found.original));
  };
  core::restore::Restored whole = reverse.text(text);
  if (!whole.found) {
    if (std::optional<std::string> plain = unescaped_xstring(text)) {
      whole = reverse.text(*plain);
      base::cleanse_capacity(*plain);
    }
  }
  // The original is passed on as it is held, so a number or a date keeps its type here; the
  // readings below give text.
  if (whole.found) return settled(whole, [](const Raw& original) { return original; });
  const std::string_view trimmed = base::strip(text);
  // A text with a comma is left to rewritten_fake, as the comma may group digits or mark decimals.
  // The test uses the untrimmed text, so " 125" goes there too.
  if (text.find(',') == std::string_view::npos && is_number_form(text)) {
    const std::optional<double> value = base::parse_float(text);
    if (!value) return std::nullopt;
    if (const core::restore::Restored number = reverse.number(*value); number.found)
      return settled(number, [](const Raw& original) { return core::restore::display(original); });
  }
  if (Rewritten rewritten = rewritten_fake(trimmed, reverse); rewritten.found.found) {
    // The written text is moved out, which is sound because settled calls the writer at most once,
    // and not at all for an ambiguous fake.
    return settled(rewritten.found,
                   [&rewritten](const Raw&) { return std::move(rewritten.written); });
  }
  return std::nullopt;
}

namespace {

// Stops at the digit that completes `count`, which must be at least 1; only ASCII digits count.
bool has_digits(std::string_view text, int count) {
  for (const char c : text)
    if (c >= '0' && c <= '9' && --count == 0) return true;
  return false;
}

}  // namespace

// A text, a date or any other kind of original gives nullopt. Integers beyond 2^53 may be rounded
// on their way to double.
std::optional<double> number_original(const Raw& original) {
  if (const auto* i = std::get_if<std::int64_t>(&original)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&original)) return *d;
  return std::nullopt;
}

std::string restore_numbers_inside(std::string text, const core::restore::ReverseMap& reverse,
                                   core::restore::RestoreCounts& counts) {
  namespace free_text = core::restore::text;
  // Cheap ways out before the pattern runs. A text that is one number as a whole is left alone
  // here, since restore_text looks such texts up.
  if (reverse.number_count() == 0 || !has_digits(text, free_text::MIN_DIGITS) ||
      is_number_form(base::strip(text)))
    return text;
  static const std::size_t body_group = free_text::number_pattern().group_index("body");
  std::string out;
  std::size_t copied = 0;
  free_text::number_pattern().for_each(text, [&](const base::Match& m) {
    const std::string_view body = m.group(body_group);
    // Short numbers and years stay as written, as they could equal a number fake by chance.
    if (free_text::significant_digits(body) < free_text::MIN_DIGITS ||
        free_text::looks_like_year(body))
      return true;
    // One body can be read in several ways, as with "1.234". Each reading is looked up exactly,
    // then rounded, then as shown with its decimals; the first reading that finds a fake decides,
    // even if the number is then left as written.
    for (const free_text::Reading& reading : free_text::readings(body)) {
      core::restore::Restored found = reverse.number(reading.value);
      if (!found.found) found = reverse.number_rounded(reading.value);
      if (!found.found) found = reverse.number_shown(reading.value, reading.style.decimals);
      if (!found.found) continue;
      // Two originals behind the fake, or a text behind it: left as written.
      const std::optional<double> original =
          found.ambiguous() ? std::nullopt : number_original(*found.original);
      if (!original) return true;
      // Only the body group is exchanged, so whatever else the pattern matched around it is copied
      // with the text between.
      out.append(text, copied, m.start(body_group) - copied);
      std::string written = free_text::format_number(*original, reading.style);
      out += written;
      base::cleanse_capacity(written);
      copied = m.end(body_group);
      ++counts.inside;
      return true;
    }
    return true;
  });
  // A replacement sets `copied` to the end of a number, which is above zero, so zero means that
  // nothing was replaced.
  if (copied == 0) return text;
  out.append(text, copied);
  base::cleanse_capacity(text);
  return out;
}

std::string restored_inside(std::string_view text, const core::restore::ReverseMap& reverse,
                            core::restore::RestoreCounts& counts) {
  // The counter runs on over many texts, so only its growth during this call shows that a fake was
  // replaced. `counts` must therefore belong to one thread alone, as the shared strings give each
  // segment its own.
  const std::int64_t before = counts.inside;
  std::string inside = reverse.replace_inside(text, counts);
  // Numbers are looked for only in a text that names a fake, one the AI
  // wrote: a text the copy kept as it was may hold any number, and one that
  // meets a number fake by chance must stay.
  if (counts.inside == before) return inside;
  return restore_numbers_inside(std::move(inside), reverse, counts);
}

// The whole text goes first, so that a fake filling it is not replaced piecemeal. An ambiguous one
// is counted there and then goes through the inside replacement like any other text.
std::optional<std::string> restored_text(std::string_view text,
                                         const core::restore::ReverseMap& reverse,
                                         core::restore::RestoreCounts& counts) {
  if (std::optional<Raw> original = restore_text(text, reverse, counts)) {
    return core::restore::display(*original);
  }
  std::string inside = restored_inside(text, reverse, counts);
  if (inside == text) return std::nullopt;
  return inside;
}

std::optional<std::string> restore_formula(std::string_view body,
                                           const core::restore::ReverseMap& reverse,
                                           core::restore::RestoreCounts& counts) {
  return replace_elements(body, "f", [&](const XmlElement& el) -> std::optional<std::string> {
    if (!el.content) return std::nullopt;
    const std::string text = element_text(*el.content);
    // Only string literals can change, so a formula without a quote is skipped, and references and
    // function names stay as they are.
    if (text.find('"') == std::string::npos) return std::nullopt;
    std::optional<std::string> restored = restore_literals(text, reverse, counts);
    if (!restored) return std::nullopt;
    // The start tag is copied with its attributes, and only the content is written and escaped
    // anew.
    std::string out(body.substr(el.start, el.tag_end - el.start));
    container::append_xml_escaped(out, *restored);
    out += el.end_tag;
    return out;
  });
}

}  // namespace morva::core::formats::sheets::restore

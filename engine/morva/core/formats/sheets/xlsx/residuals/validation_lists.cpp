#include "morva/core/formats/sheets/xlsx/residuals/validation_lists.hpp"

#include <optional>
#include <vector>

#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/xlsx/reader.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/pivots/scanners.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/scanners.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/texts.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/zone_overlap.hpp"
#include "morva/core/replace/leaks.hpp"

namespace morva::core::formats::sheets::xlsx {

namespace {

namespace lex = residual_lex;

// The length LIST_MAX_CHARS limits: UTF-16 units of valid UTF-8.
std::size_t list_length(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++n;
    if (c >= 0xF0) ++n;  // a code point beyond the BMP takes two units
  }
  return n;
}

// The item text as a list item can hold it: no comma (it would split the
// item) and no double quote (it would end the list).
std::string list_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == ',')
      out += ' ';
    else if (c != '"')
      out += c;
  }
  return out;
}

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += items[i];
  }
  return out;
}

// Neutral items by position that fit the limit; empty items stay empty.
std::string neutral_list(const std::vector<std::string>& items) {
  for (const char* stem : {"Item_", ""}) {
    std::vector<std::string> out;
    for (std::size_t k = 0; k < items.size(); ++k)
      out.push_back(items[k].empty() ? std::string() : stem + std::to_string(k + 1));
    std::string list = join(out);
    if (list_length(list) <= LIST_MAX_CHARS) return list;
  }
  // Only a list far beyond the limit already gets here: keep what fits.
  std::string list;
  for (std::size_t k = 0; k < items.size(); ++k) {
    const std::string next =
        (k > 0 ? "," : "") + (items[k].empty() ? std::string() : std::to_string(k + 1));
    if (list.size() + next.size() > LIST_MAX_CHARS) break;
    list += next;
  }
  return list;
}

std::string escape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

}  // namespace

std::string clean_validation_lists(std::string_view tail, const SheetZones* zones,
                                   std::string_view sheet_id, ReplacementSource& fakes,
                                   const std::map<std::int64_t, std::string>& labels) {
  std::string out;
  out.reserve(tail.size());
  std::size_t copied = 0;
  // Made for the first list that meets no zone.
  std::optional<replace::LeakMatcher> matcher;
  lex::each_list_validation(tail, [&](const lex::Span& m) {
    const std::string_view content = m.group(tail);
    const lex::Span f = lex::find_formula1(content);
    if (!f) return;
    const std::string raw = decode_value(f.group(content));
    if (!raw.starts_with('"')) return;
    const std::string_view start_tag = tail.substr(m.begin, m.group_begin - m.begin);
    const std::optional<lex::AttrSpan> sqref = lex::find_attr(start_tag, "sqref");
    if (!sqref) return;
    std::optional<ZoneHit> hit;
    if (zones != nullptr) {
      try {
        hit = sqref_zone(sqref->value(start_tag), *zones);
      } catch (const MorvaError&) {
        return;  // a zone that cannot be told leaves the list as it is
      }
    }

    std::string_view body = raw;
    while (!body.empty() && body.front() == '"') body.remove_prefix(1);
    while (!body.empty() && body.back() == '"') body.remove_suffix(1);
    std::vector<std::string> items;
    for (std::size_t from = 0;;) {
      const std::size_t comma = body.find(',', from);
      items.emplace_back(body.substr(from, comma == std::string_view::npos ? comma : comma - from));
      if (comma == std::string_view::npos) break;
      from = comma + 1;
    }
    const auto write = [&](const std::string& list) {
      const std::size_t formula_at = m.group_begin + f.group_begin;
      const std::size_t formula_end = m.group_begin + f.group_end;
      out.append(tail.substr(copied, formula_at - copied));
      out += escape_text("\"" + list + "\"");
      copied = formula_end;
    };
    if (!hit) {
      // A list for cells outside the zones keeps its own items, but those
      // that mention a zone's original give way to neutral ones.
      const SecretValueSet* originals = fakes.originals();
      if (originals == nullptr || originals->empty()) return;
      if (!matcher) matcher.emplace(*originals);
      bool mentioned = false;
      for (std::size_t k = 0; k < items.size(); ++k) {
        if (items[k].empty() || !matcher->contains(items[k])) continue;
        base::cleanse_capacity(items[k]);
        items[k] = "Item_" + std::to_string(k + 1);
        mentioned = true;
      }
      if (mentioned) write(join(items));
      for (std::string& item : items) base::cleanse_capacity(item);
      return;
    }
    const std::string group = std::string(sheet_id) + ":" + std::to_string(hit->col);
    const auto label_it = labels.find(hit->col);
    const std::string label = label_it == labels.end() ? std::string() : label_it->second;
    std::vector<std::string> texts;
    texts.reserve(items.size());
    for (std::size_t k = 0; k < items.size(); ++k) {
      const std::string& item = items[k];
      if (item.empty() || base::isspace(item)) {  // empty or blank: nothing to ask
        texts.push_back(list_safe(item));
        continue;
      }
      const LocatedValue located(hit->target_id, Where{"list", static_cast<std::int64_t>(k + 1), 0},
                                 Value(item, ValueKind::UNKNOWN_TEXT), group, label);
      const std::optional<Value> fake = fakes.fake_for(located);
      const std::string* text = fake ? fake->text() : nullptr;
      texts.push_back(list_safe(text != nullptr ? *text : item));
    }
    std::string list = join(texts);
    if (list_length(list) > LIST_MAX_CHARS) list = neutral_list(items);
    write(list);
  });
  if (copied == 0) return std::string(tail);
  out.append(tail.substr(copied));
  return out;
}

}  // namespace morva::core::formats::sheets::xlsx

#include "morva/core/formats/sheets/xlsx/residuals/filter_values.hpp"

#include <algorithm>
#include <charconv>
#include <memory>
#include <utility>

#include "morva/base/secure.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/container/xml.hpp"
#include "morva/core/formats/sheets/xlsx/reader.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/edits.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/pivots/scanners.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/ranges.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/scanners.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/texts.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/zone_overlap.hpp"
#include "morva/core/replace/leaks.hpp"

namespace morva::core::formats::sheets::xlsx {

namespace {

namespace lex = residual_lex;

struct Range {
  std::int64_t r1;
  std::int64_t c1;
  std::int64_t r2;
};

// The rows and first column of a plain range, its rows in order.
std::optional<Range> filter_range(std::string_view ref) {
  const auto range = read_range(ref);
  if (!range) return std::nullopt;
  const auto& [r1, c1, r2, c2] = *range;
  return Range{std::min(r1, r2), c1, std::max(r1, r2)};
}

std::optional<std::int64_t> column_number(std::string_view digits) {
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

// The zone a filter column's data rows first meet, if any.
std::optional<ZoneHit> column_zone(const SheetInfo& sheet, const FilterPlace& at) {
  if (!sheet.zones || at.first_row > at.last_row) return std::nullopt;
  return first_zone_cell(*sheet.zones, at.first_row, at.col, at.last_row, at.col);
}

// The value as a cell of the zone column holding the same text is asked about.
LocatedValue located(const SheetInfo& sheet, const ZoneHit& hit, const FilterPlace& at,
                     const std::string& text) {
  return as_zone_cell(sheet, hit.target_id, hit.row, at.col, text);
}

std::optional<std::string> text_of(const std::optional<Value>& fake) {
  const std::string* text = fake ? fake->text() : nullptr;
  if (text == nullptr) return std::nullopt;
  return *text;
}

// `xml` with the items of each sort condition's custom list (the order a
// sort puts a column's values in, "Rossi,Bianchi") that `value_of` replaces
// written anew; its places are the condition's rows and column.
std::string with_sort_lists(std::string_view xml, const FilterValueOf& value_of) {
  lex::Rewrite out(xml);
  lex::each_start_tag(xml, {"sortCondition"}, [&](const lex::Element& condition) {
    const std::string_view attrs =
        xml.substr(condition.name_end, condition.tag_end - condition.name_end);
    const auto ref = lex::find_attr(attrs, "ref");
    const auto list = lex::find_attr(attrs, "customList");
    if (!ref || !list) return;
    const std::optional<Range> range = filter_range(decode_value(ref->value(attrs)));
    if (!range) return;
    std::string items = decode_value(list->value(attrs));
    const base::ScopedCleanse forget(items);
    std::string written;
    const base::ScopedCleanse forget_written(written);
    bool changed = false;
    FilterPlace at{range->r1, range->r2, range->c1, 0};
    for (std::size_t from = 0;; ++at.index) {
      const std::size_t comma = items.find(',', from);
      std::string item = items.substr(from, comma == std::string::npos ? comma : comma - from);
      const base::ScopedCleanse forget_item(item);
      std::optional<std::string> with = item.empty() ? std::nullopt : value_of(at, item);
      if (with && *with != item) {
        // A comma would split the item in two.
        std::replace(with->begin(), with->end(), ',', ' ');
        written += *with;
        changed = true;
      } else {
        written += item;
      }
      if (with) base::cleanse_capacity(*with);
      if (comma == std::string::npos) break;
      written += ',';
      from = comma + 1;
    }
    if (!changed) return;
    std::string escaped = container::xml_escape(written, {.attribute = true, .xstring = true});
    const std::size_t at_value = condition.name_end;
    out.replace(at_value + list->value_begin, at_value + list->value_end, escaped);
    base::cleanse_capacity(escaped);
  });
  return out.finish();
}

}  // namespace

std::string with_filter_values(std::string_view xml, const FilterValueOf& value_of) {
  // Values come left to right: each is replaced as it is met.
  lex::Rewrite out(xml);
  lex::each_element_of(xml, {"autoFilter"}, [&](const lex::Element& filter) {
    if (filter.empty) return;
    const std::string_view attrs = xml.substr(filter.name_end, filter.tag_end - filter.name_end);
    const auto ref = lex::find_attr(attrs, "ref");
    if (!ref) return;
    const std::optional<Range> range = filter_range(decode_value(ref->value(attrs)));
    if (!range) return;
    const std::size_t base = filter.content_begin;
    const std::string_view content = xml.substr(base, filter.content_end - base);
    lex::each_element_of(content, {"filterColumn"}, [&](const lex::Element& column) {
      if (column.empty) return;
      const std::string_view column_attrs =
          content.substr(column.name_end, column.tag_end - column.name_end);
      const auto id = lex::find_digits_attr(column_attrs, "colId");
      if (!id) return;
      const std::optional<std::int64_t> offset = column_number(id->value(column_attrs));
      if (!offset || *offset > MAX_COL) return;
      FilterPlace at{range->r1 + 1, range->r2, range->c1 + *offset, 0};
      const std::size_t inner_base = base + column.content_begin;
      const std::string_view inner =
          content.substr(column.content_begin, column.content_end - column.content_begin);
      lex::each_start_tag(inner, {"filter", "customFilter"}, [&](const lex::Element& item) {
        const std::string_view item_attrs =
            inner.substr(item.name_end, item.tag_end - item.name_end);
        const auto val = lex::find_attr(item_attrs, "val");
        if (!val) return;
        std::string text = decode_value(val->value(item_attrs));
        const base::ScopedCleanse forget(text);
        std::size_t lead = 0;
        std::size_t trail = 0;
        if (item.name(inner) == "customFilter") {
          while (lead < text.size() && text[lead] == '*') ++lead;
          while (trail < text.size() - lead && text[text.size() - 1 - trail] == '*') ++trail;
        }
        std::string core = text.substr(lead, text.size() - lead - trail);
        const base::ScopedCleanse forget_core(core);
        if (!core.empty()) {
          std::optional<std::string> with = value_of(at, core);
          if (with && *with != core) {
            std::string written = text.substr(0, lead) + *with + text.substr(text.size() - trail);
            const std::size_t at_value = inner_base + item.name_end;
            std::string escaped =
                container::xml_escape(written, {.attribute = true, .xstring = true});
            out.replace(at_value + val->value_begin, at_value + val->value_end, escaped);
            base::cleanse_capacity(escaped);
            base::cleanse_capacity(written);
          }
          if (with) base::cleanse_capacity(*with);
        }
        ++at.index;
      });
    });
  });
  return with_sort_lists(out.finish(), value_of);
}

FilterValueOf decided_filter_fakes(const SheetInfo& sheet, ReplacementSource& fakes) {
  // Made when a value first needs it: the matcher of every original is no
  // small thing, and most filters hold only values their cells hold.
  auto matcher = std::make_shared<std::optional<replace::LeakMatcher>>();
  return [sheet, &fakes, matcher](const FilterPlace& at,
                                  const std::string& text) -> std::optional<std::string> {
    const std::optional<ZoneHit> hit = column_zone(sheet, at);
    if (!hit) return std::nullopt;
    if (std::optional<std::string> fake =
            text_of(fakes.decided_fake(located(sheet, *hit, at, text))))
      return fake;
    const SecretValueSet* originals = fakes.originals();
    if (originals == nullptr || originals->empty()) return std::nullopt;
    if (!*matcher) matcher->emplace(*originals);
    if (!(*matcher)->contains(text)) return std::nullopt;
    return "Item_" + std::to_string(at.index + 1);
  };
}

FilterValueOf filter_fakes(const SheetInfo& sheet, ReplacementSource& fakes) {
  return [&sheet, &fakes](const FilterPlace& at,
                          const std::string& text) -> std::optional<std::string> {
    const std::optional<ZoneHit> hit = column_zone(sheet, at);
    if (!hit) return std::nullopt;
    return text_of(fakes.fake_for(located(sheet, *hit, at, text)));
  };
}

}  // namespace morva::core::formats::sheets::xlsx

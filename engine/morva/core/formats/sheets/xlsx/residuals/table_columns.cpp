#include "morva/core/formats/sheets/xlsx/residuals/table_columns.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "morva/base/secure.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/container/xml.hpp"
#include "morva/core/formats/sheets/xlsx/reader.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/edits.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/pivots/scanners.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/scanners.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/texts.hpp"

namespace morva::core::formats::sheets::xlsx {

namespace {

namespace lex = residual_lex;

struct Renamed {
  std::string old_ref;  // "[name]" as the part's formulas write it
  std::string new_ref;
};

// A column name as a structured reference writes it: "'" before each of the
// characters that would end or open one.
std::string structured(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '[' || c == ']' || c == '#' || c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  return out;
}

std::string bracketed(std::string_view name) {
  return container::xml_escape("[" + structured(name) + "]");
}

// The top-left cell of the table's range, or nullopt when `ref` is none.
std::optional<std::pair<std::int64_t, std::int64_t>> top_left(std::string_view ref) {
  const std::size_t colon = ref.find(':');
  try {
    return parse_ref(ref.substr(0, colon));
  } catch (const MorvaError&) {
    return std::nullopt;
  }
}

// Every "old" of `text` replaced by its "new", the names in table order; the
// replaced stretches are never searched again.
std::string with_refs(std::string_view text, const std::vector<Renamed>& renamed) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const Renamed* hit = nullptr;
    for (const Renamed& r : renamed) {
      if (text.substr(at).starts_with(r.old_ref)) {
        hit = &r;
        break;
      }
    }
    if (hit == nullptr) {
      out.push_back(text[at++]);
      continue;
    }
    out += hit->new_ref;
    at += hit->old_ref.size();
  }
  return out;
}

}  // namespace

std::string with_column_names(std::string_view table, const ColumnName& name_of) {
  const auto root = lex::find_start_tag(table, "table");
  if (!root) return std::string(table);
  const std::string_view attrs = table.substr(root->name_end, root->tag_end - root->name_end);
  if (const auto count = lex::find_attr(attrs, "headerRowCount");
      count && decode_value(count->value(attrs)) == "0")
    return std::string(table);
  const auto ref = lex::find_attr(attrs, "ref");
  if (!ref) return std::string(table);
  const auto corner = top_left(decode_value(ref->value(attrs)));
  if (!corner) return std::string(table);
  // Plain copies: a lambda cannot capture structured bindings in C++20.
  const std::int64_t row = corner->first;
  const std::int64_t first_col = corner->second;

  struct Cut {
    std::size_t begin;
    std::size_t end;
    std::string with;
  };
  std::vector<Cut> cuts;
  std::vector<Renamed> renamed;
  std::int64_t col = first_col;
  lex::each_start_tag(table, {"tableColumn"}, [&](const lex::Element& tag) {
    const std::int64_t here = col++;
    const std::size_t at = tag.name_end;
    const std::string_view column_attrs = table.substr(at, tag.tag_end - at);
    const auto name = lex::find_attr(column_attrs, "name");
    if (!name) return;
    std::string original = decode_value(name->value(column_attrs));
    const base::ScopedCleanse forget(original);
    if (original.empty()) return;
    std::optional<std::string> text = name_of(row, here, original);
    if (text && !text->empty() && *text != original) {
      cuts.push_back({at + name->value_begin, at + name->value_end,
                      container::xml_escape(*text, {.attribute = true, .xstring = true})});
      renamed.push_back({bracketed(original), bracketed(*text)});
    }
    if (text) base::cleanse_capacity(*text);
  });
  if (cuts.empty()) return std::string(table);

  lex::each_element_of(
      table, {"calculatedColumnFormula", "totalsRowFormula"}, [&](const lex::Element& formula) {
        if (formula.empty) return;
        const std::string_view body =
            table.substr(formula.content_begin, formula.content_end - formula.content_begin);
        std::string next = with_refs(body, renamed);
        if (next != body)
          cuts.push_back({formula.content_begin, formula.content_end, std::move(next)});
      });
  std::sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) { return a.begin < b.begin; });
  lex::Rewrite out(table);
  for (const Cut& cut : cuts) out.replace(cut.begin, cut.end, cut.with);
  for (Renamed& r : renamed) {
    base::cleanse_capacity(r.old_ref);
    base::cleanse_capacity(r.new_ref);
  }
  return out.finish();
}

std::string table_with_faked_columns(std::string_view table, const SheetInfo& sheet,
                                     ReplacementSource& fakes) {
  if (!sheet.zones) return std::string(table);
  // A header cell is asked about as the zone's cell it is; a header row
  // inside the zone's own rows carries the column's label.
  const auto fake_of = [&](std::int64_t row, std::int64_t col,
                           const std::string& original) -> std::optional<std::string> {
    const std::string* target = sheet.zones->lookup(row, col);
    if (target == nullptr) return std::nullopt;
    std::string label;
    if (row > sheet.header_row) {
      if (auto it = sheet.labels.find(col); it != sheet.labels.end()) label = it->second;
    }
    const LocatedValue located(*target, Where{sheet.sheet_id, row, col},
                               Value(original, ValueKind::UNKNOWN_TEXT),
                               sheet.sheet_id + ":" + std::to_string(col), std::move(label));
    const std::optional<Value> fake = fakes.fake_for(located);
    const std::string* text = fake ? fake->text() : nullptr;
    if (text == nullptr) return std::nullopt;
    return *text;
  };
  return with_column_names(table, fake_of);
}

}  // namespace morva::core::formats::sheets::xlsx

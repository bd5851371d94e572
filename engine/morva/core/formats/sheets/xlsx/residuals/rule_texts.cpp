#include "morva/core/formats/sheets/xlsx/residuals/rule_texts.hpp"

#include <utility>

#include "morva/base/secure.hpp"
#include "morva/base/text.hpp"
#include "morva/core/formats/container/xml.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/edits.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/pivots/scanners.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/scanners.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/texts.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/zone_overlap.hpp"

namespace morva::core::formats::sheets::xlsx {

namespace {

namespace lex = residual_lex;

// The formula with each string literal that `replace` answers written anew
// (quotes doubled); nullopt when none is.
std::optional<std::string> with_literals(
    const std::string& formula,
    const std::function<std::optional<std::string>(const std::string&)>& replace) {
  std::string out;
  bool changed = false;
  std::size_t i = 0;
  while (i < formula.size()) {
    if (formula[i] != '"') {
      out += formula[i++];
      continue;
    }
    // A literal runs to the next quote that is not doubled.
    std::size_t j = i + 1;
    std::string text;
    for (; j < formula.size(); ++j) {
      if (formula[j] != '"') {
        text += formula[j];
      } else if (j + 1 < formula.size() && formula[j + 1] == '"') {
        text += '"';
        ++j;
      } else {
        break;
      }
    }
    if (j >= formula.size()) {  // no closing quote: the rest as it is
      base::cleanse_capacity(text);
      out.append(formula, i, std::string::npos);
      break;
    }
    std::optional<std::string> with = base::strip(text).empty() ? std::nullopt : replace(text);
    out += '"';
    if (with && *with != text) {
      out += base::replace(*with, "\"", "\"\"");
      changed = true;
    } else {
      out.append(formula, i + 1, j - i - 1);
    }
    out += '"';
    if (with) base::cleanse_capacity(*with);
    base::cleanse_capacity(text);
    i = j + 1;
  }
  if (!changed) {
    base::cleanse_capacity(out);
    return std::nullopt;
  }
  return out;
}

}  // namespace

std::string with_rule_texts(std::string_view tail, const RuleTextOf& text_of) {
  // A rule's text comes before its formulas, and formats one after another:
  // each text is replaced as it is met.
  lex::Rewrite out(tail);
  const auto put = [&out](std::size_t begin, std::size_t end, std::string with) {
    out.replace(begin, end, with);
    base::cleanse_capacity(with);
  };
  lex::each_element_of(tail, {"conditionalFormatting"}, [&](const lex::Element& format) {
    if (format.empty) return;
    const std::string_view attrs = tail.substr(format.name_end, format.tag_end - format.name_end);
    const auto sqref_attr = lex::find_attr(attrs, "sqref");
    if (!sqref_attr) return;
    const std::string sqref = decode_value(sqref_attr->value(attrs));
    const auto replace = [&](const std::string& text) { return text_of(sqref, text); };
    const std::size_t base = format.content_begin;
    const std::string_view content = tail.substr(base, format.content_end - base);
    lex::each_element_of(content, {"cfRule"}, [&](const lex::Element& rule) {
      const std::string_view rule_attrs =
          content.substr(rule.name_end, rule.tag_end - rule.name_end);
      if (const auto text = lex::find_attr(rule_attrs, "text")) {
        std::string original = decode_value(text->value(rule_attrs));
        const base::ScopedCleanse forget(original);
        if (!original.empty()) {
          if (std::optional<std::string> with = replace(original); with && *with != original) {
            const std::size_t at = base + rule.name_end;
            put(at + text->value_begin, at + text->value_end,
                container::xml_escape(*with, {.attribute = true, .xstring = true}));
            base::cleanse_capacity(*with);
          }
        }
      }
      if (rule.empty) return;
      const std::size_t inner_base = base + rule.content_begin;
      const std::string_view inner =
          content.substr(rule.content_begin, rule.content_end - rule.content_begin);
      lex::each_element_of(inner, {"formula"}, [&](const lex::Element& formula) {
        if (formula.empty) return;
        std::string text = decode_value(
            inner.substr(formula.content_begin, formula.content_end - formula.content_begin));
        const base::ScopedCleanse forget(text);
        if (std::optional<std::string> with = with_literals(text, replace)) {
          put(inner_base + formula.content_begin, inner_base + formula.content_end,
              container::xml_escape(*with));
          base::cleanse_capacity(*with);
        }
      });
    });
  });
  return out.finish();
}

RuleTextOf decided_rule_fakes(const SheetInfo& sheet, ReplacementSource& fakes) {
  return [sheet, &fakes](std::string_view sqref,
                         const std::string& text) -> std::optional<std::string> {
    if (!sheet.zones) return std::nullopt;
    const std::optional<ZoneHit> hit = sqref_zone(sqref, *sheet.zones);
    if (!hit) return std::nullopt;
    const std::optional<Value> fake =
        fakes.decided_fake(as_zone_cell(sheet, hit->target_id, hit->row, hit->col, text));
    const std::string* written = fake ? fake->text() : nullptr;
    if (written == nullptr) return std::nullopt;
    return *written;
  };
}

}  // namespace morva::core::formats::sheets::xlsx

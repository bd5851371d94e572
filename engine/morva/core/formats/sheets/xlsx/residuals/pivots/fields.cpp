#include "morva/core/formats/sheets/xlsx/residuals/pivots/fields.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "morva/base/dates.hpp"
#include "morva/base/numbers.hpp"
#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/xlsx/package.hpp"
#include "morva/core/formats/sheets/xlsx/reader.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/pivots/scanners.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/ranges.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/scanners.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/texts.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/zone_overlap.hpp"
#include "morva/core/formats/sheets/xlsx/styles.hpp"

namespace morva::core::formats::sheets::xlsx {

namespace {

namespace lex = residual_lex;

constexpr double TWO_53 = 9007199254740992.0;
// The most answers a field remembers.
constexpr std::size_t MAX_ANSWERS = 65536;

std::string fold(std::string_view name) {
  return base::casefold(name);
}

PivotSource resolve(std::string_view sheet, std::string_view ref, const SheetIds& sheet_ids) {
  const auto id = sheet_ids.find(std::string(sheet));
  if (id == sheet_ids.end()) return {};
  const auto range = read_range(ref);
  if (!range) return {};
  return PivotSource{id->second, (*range)[0], (*range)[1], (*range)[2], (*range)[3]};
}

// "Data!$A$1:$C$9" or "'My data'!A1:C9" as (sheet name, range); a table
// reference "Sales[#All]" or "Sales" through the tables.
PivotSource resolve_formula(std::string_view formula, const SheetIds& sheet_ids,
                            const SourceNames& names) {
  std::string_view f = base::strip(formula);
  if (f.starts_with('=')) f.remove_prefix(1);
  std::string sheet;
  std::size_t bang = std::string_view::npos;
  if (f.starts_with('\'')) {
    std::size_t i = 1;
    for (; i < f.size(); ++i) {
      if (f[i] != '\'') {
        sheet += f[i];
      } else if (i + 1 < f.size() && f[i + 1] == '\'') {
        sheet += '\'';
        ++i;
      } else {
        break;
      }
    }
    if (i + 1 < f.size() && f[i + 1] == '!') bang = i + 1;
  } else {
    bang = f.rfind('!');
    if (bang != std::string_view::npos) sheet = std::string(f.substr(0, bang));
  }
  if (bang != std::string_view::npos) return resolve(sheet, f.substr(bang + 1), sheet_ids);
  // A table, whole or with its "[#All]"/"[#Data]" specifier.
  const std::size_t bracket = f.find('[');
  const auto table = names.tables.find(fold(f.substr(0, bracket)));
  if (table == names.tables.end()) return {};
  return resolve(table->second.sheet, table->second.ref, sheet_ids);
}

std::string two(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

std::string iso_date(const base::Date& d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

std::string numbered(std::string_view stem, std::size_t n) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%04zu", n);
  return std::string(stem) + buf;
}

// The text an unresolved cache keeps for `v` in `seen`: made once per text.
template <typename Make>
std::string remembered(std::map<std::string, std::string, std::less<>>& seen, std::string_view v,
                       Make&& make) {
  if (auto it = seen.find(v); it != seen.end()) return it->second;
  std::string text = make(seen.size() + 1);
  seen.emplace(std::string(v), text);
  return text;
}

ValueKind number_kind(const Styles* styles, std::string_view attrs) {
  const auto numfmt = lex::find_digits_attr(attrs, "numFmtId");
  if (!numfmt || styles == nullptr) return ValueKind::NUMBER;
  std::int64_t id = 0;
  if (parse_int_text(numfmt->value(attrs), id) != IntText::OK) return ValueKind::NUMBER;
  switch (styles->numfmt_kind(id)) {
    case FormatKind::CURRENCY:
      return ValueKind::CURRENCY;
    case FormatKind::PERCENT:
      return ValueKind::PERCENT;
    default:
      return ValueKind::NUMBER;
  }
}

}  // namespace

std::string to_string(const PivotSource& source) {
  const std::string sheet = source.sheet_id && is_safe_token(*source.sheet_id)
                                ? *source.sheet_id
                                : std::string(source.sheet_id ? "<redacted>" : "None");
  return "PivotSource(sheet_id=" + sheet + ", first_row=" + std::to_string(source.first_row) +
         ", first_col=" + std::to_string(source.first_col) + ")";
}

std::ostream& operator<<(std::ostream& os, const PivotSource& source) {
  return os << to_string(source);
}

SourceNames source_names(const OoxmlPackage& pkg) {
  SourceNames out;
  std::string workbook = "xl/workbook.xml";
  for (const Relationship& rel : pkg.rels(""))
    if (rel.type == "officeDocument" && !rel.external) {
      workbook = rel.target;
      break;
    }
  if (!pkg.has(workbook)) return out;
  const auto root = pkg.xml(workbook);
  std::map<std::string, std::string> parts;  // relationship id -> part
  for (const Relationship& rel : pkg.rels(workbook))
    if (!rel.external) parts.emplace(rel.id, rel.target);
  if (const auto* sheets = root->find(q("sheets"))) {
    for (const auto* sheet : sheets->findall(q("sheet"))) {
      const std::string* rid = sheet->attr(q("id", NS_REL));
      if (rid == nullptr) continue;
      const auto part = parts.find(*rid);
      if (part == parts.end() || !pkg.has(part->second)) continue;
      for (const Relationship& rel : pkg.rels(part->second)) {
        if (rel.type != "table" || rel.external || !pkg.has(rel.target)) continue;
        const auto table = pkg.xml(rel.target);
        const std::string* ref = table->attr("ref");
        if (ref == nullptr) continue;
        const SourceNames::Range range{sheet->get("name"), *ref};
        for (const char* key : {"name", "displayName"})
          if (const std::string* name = table->attr(key)) out.tables.emplace(fold(*name), range);
      }
    }
  }
  if (const auto* defined = root->find(q("definedNames"))) {
    for (const auto* name : defined->findall(q("definedName"))) {
      // A workbook-wide name wins over a sheet's own one of the same name.
      const bool local = name->attr("localSheetId") != nullptr;
      const std::string key = fold(name->get("name"));
      if (local && out.names.contains(key)) continue;
      out.names[key] = name->text.value_or("");
    }
  }
  return out;
}

PivotSource pivot_source(std::string_view definition, const SheetIds& sheet_ids,
                         const SourceNames* names) {
  const auto tag = lex::find_start_tag(definition, "worksheetSource");
  if (!tag) return {};
  const std::string_view attrs = definition.substr(tag->name_end, tag->tag_end - tag->name_end);
  if (attrs.find(" r:id=") != std::string_view::npos) return {};
  const auto ref = lex::find_attr(attrs, "ref");
  const auto sheet = lex::find_attr(attrs, "sheet");
  if (ref && sheet)
    return resolve(decode_value(sheet->value(attrs)), decode_value(ref->value(attrs)), sheet_ids);
  const auto name = lex::find_attr(attrs, "name");
  if (names == nullptr || !name) return {};
  const std::string key = fold(decode_value(name->value(attrs)));
  if (const auto table = names->tables.find(key); table != names->tables.end())
    return resolve(table->second.sheet, table->second.ref, sheet_ids);
  if (const auto defined = names->names.find(key); defined != names->names.end())
    return resolve_formula(defined->second, sheet_ids, *names);
  return {};
}

std::optional<Raw> FieldFaker::fake(const Value& value) {
  if (!target_id || fakes == nullptr) return std::nullopt;
  const LocatedValue located(*target_id, Where{"pivot", position, 0}, value, group, label);
  std::optional<Value> answer = fakes->fake_for(located);
  if (!answer) return std::nullopt;
  return answer->raw();
}

std::optional<std::string> FieldFaker::item(char tag, std::string_view v) {
  if (!target_id) return std::nullopt;
  std::string key(1, tag);
  key += v;
  if (auto it = answers_.find(key); it != answers_.end()) return it->second;
  std::optional<std::string> answer = ask(tag, v);
  if (answers_.size() < MAX_ANSWERS) answers_.emplace(std::move(key), answer);
  return answer;
}

std::optional<std::string> FieldFaker::ask(char tag, std::string_view v) {
  if (tag == 's') {
    const auto raw = fake(Value(std::string(v), ValueKind::UNKNOWN_TEXT));
    if (raw)
      if (const auto* text = std::get_if<std::string>(&*raw)) return *text;
    return std::nullopt;
  }
  if (tag == 'n') {
    const std::optional<double> x = base::parse_float(v);
    if (!x) return std::nullopt;
    Raw number = *x;
    if (std::isfinite(*x) && std::floor(*x) == *x && std::fabs(*x) < TWO_53)
      number = static_cast<std::int64_t>(*x);
    const auto raw = fake(Value(number, kind));
    if (!raw) return std::nullopt;
    if (const auto* i = std::get_if<std::int64_t>(&*raw)) return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&*raw)) return base::repr_float(*d);
    return std::nullopt;
  }
  if (tag == 'd') {
    const std::optional<Raw> when = read_cache_date(v);
    if (!when) return std::nullopt;
    const auto raw = fake(Value(*when, ValueKind::DATE));
    if (!raw) return std::nullopt;
    if (const auto* dt = std::get_if<base::DateTime>(&*raw))
      return iso_date(dt->date) + "T" + two(dt->time.hour) + ":" + two(dt->time.minute) + ":" +
             two(dt->time.second);
    if (const auto* d = std::get_if<base::Date>(&*raw)) return iso_date(*d) + "T00:00:00";
    return std::nullopt;
  }
  return std::nullopt;
}

std::string FieldFaker::placeholder(std::string_view v) {
  return remembered(placeholders_, v, [](std::size_t n) { return numbered("Item_", n); });
}

std::string FieldFaker::neutral_number(std::string_view v) {
  return remembered(numbers_, v, [](std::size_t n) { return std::to_string(n); });
}

std::string FieldFaker::neutral_date(std::string_view v) {
  return remembered(dates_, v, [](std::size_t n) {
    const auto day = base::add_days(base::Date{2000, 1, 1}, static_cast<std::int64_t>(n) - 1);
    return iso_date(day.value_or(base::Date{2000, 1, 1})) + "T00:00:00";
  });
}

std::string FieldFaker::group_placeholder(std::string_view v) {
  return remembered(groups_, v, [](std::size_t n) { return numbered("Group_", n); });
}

std::string to_string(const FieldFaker& faker) {
  const std::string target = !faker.target_id                  ? std::string("None")
                             : is_safe_token(*faker.target_id) ? *faker.target_id
                                                               : std::string("<redacted>");
  const std::string group = is_safe_token(faker.group) ? faker.group : std::string("<redacted>");
  return "FieldFaker(target_id=" + target + ", group=" + group +
         ", kind=" + std::string(to_string(faker.kind)) +
         ", position=" + std::to_string(faker.position) + ")";
}

std::ostream& operator<<(std::ostream& os, const FieldFaker& faker) {
  return os << to_string(faker);
}

std::vector<FieldFaker> pivot_fields(std::string_view definition, const PivotSource& source,
                                     const SheetZones* zones, ReplacementSource& fakes,
                                     const Styles* styles) {
  std::vector<FieldFaker> out;
  const std::string sheet = source.sheet_id.value_or("None");
  lex::each_element_of(definition, {"cacheField"}, [&](const lex::Element& m) {
    const std::string_view attrs = m.attrs(definition);
    const auto name = lex::find_attr(attrs, "name");
    const std::int64_t position = static_cast<std::int64_t>(out.size());
    const std::int64_t col = source.first_col + position;
    std::optional<std::string> target;
    if (zones != nullptr && source.sheet_id && source.last_row > source.first_row) {
      if (auto hit = first_zone_cell(*zones, source.first_row + 1, col, source.last_row, col))
        target = std::move(hit->target_id);
    }
    out.emplace_back(&fakes, std::move(target), sheet + ":" + std::to_string(col),
                     name ? decode_value(name->value(attrs)) : std::string(),
                     number_kind(styles, attrs), position);
  });
  return out;
}

std::optional<Raw> read_cache_date(std::string_view text) {
  std::string_view t = base::strip(text);
  // Drop a zone: "Z", or a sign and digits (with colons) after the time.
  if (t.size() > 10 && (t.back() == 'Z' || t.back() == 'z')) {
    t.remove_suffix(1);
  } else if (t.size() > 10) {
    const std::size_t sign = t.find_last_of("+-");
    if (sign != std::string_view::npos && sign > 10 &&
        t.find_first_not_of("0123456789:", sign + 1) == std::string_view::npos &&
        sign + 1 < t.size())
      t = t.substr(0, sign);
  }
  const std::optional<base::DateTime> dt = base::parse_iso_datetime(t);
  if (!dt) return std::nullopt;
  if (dt->time == base::Time{}) return Raw(dt->date);
  return Raw(*dt);
}

}  // namespace morva::core::formats::sheets::xlsx

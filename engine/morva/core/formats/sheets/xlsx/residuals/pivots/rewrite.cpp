/*
 * Rewrites the three kinds of pivot parts as text, copying whatever is not replaced byte for byte.
 * Fields are matched purely by position: the n-th cacheField, the n-th item of a record and the
 * n-th pivotField all belong to the n-th faker, so skipped elements must still be counted. The
 * definition and the records draw new values from the fakers, whereas the pivot tables just lose
 * their captions. Items are replaced in place and not removed or reordered, which keeps the
 * indexes that records and tables hold into the shared items valid.
 */
#include "morva/core/formats/sheets/xlsx/residuals/pivots/rewrite.hpp"

#include <algorithm>
#include <optional>

#include "morva/base/regex.hpp"
#include "morva/core/formats/container/xml.hpp"
#include "morva/core/formats/sheets/xlsx/cells/segments.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/edits.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/pivots/scanners.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/scanners.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/texts.hpp"

namespace morva::core::formats::sheets::xlsx {

namespace {

namespace lex = residual_lex;

// Lists the item kinds that hold no replaceable value as well, since a missing value (m) or a
// shared item index (x) also takes up a field's position in a record.
const std::initializer_list<std::string_view> ITEM_NAMES = {"s", "n", "d", "x", "m", "b", "e"};

// Allows a namespace prefix, and the lookahead rejects longer element names that merely begin with
// pivotCacheRecords.
const base::Regex& records_start() {
  static const base::Regex re =
      base::Regex::bytes("<([A-Za-z_][\\w.\\-]*:)?pivotCacheRecords(?=[\\s/>])");
  return re;
}

// In a mapped cache just the fields tied to a zone are changed; in an unmapped one no column can
// be told apart, so all fields that have a faker are. A null faker stands for a position beyond
// the known fields, which is left alone.
bool cleaned(const FieldFaker* faker, bool mapped) {
  return faker != nullptr && (!mapped || faker->target_id);
}

// Replaces every match of `names` in `data` by what `fn` makes of it
// (nullopt: the match as it is).
template <typename Fn>
std::string replace_elements(std::string_view data, std::initializer_list<std::string_view> names,
                             Fn&& fn) {
  lex::Rewrite out(data);
  lex::each_element_of(data, names, [&](const lex::Element& m) {
    if (std::optional<std::string> made = fn(m)) out.replace(m.begin, m.end, *made);
  });
  return out.finish();
}

// A raw attribute value as text: most cache values need no decoding at all.
std::string decoded(std::string_view raw) {
  // Empty text, white space at either end, an ampersand or a non-ASCII byte sends the value to the
  // full decoder; the rest is copied directly.
  const bool plain = !raw.empty() && !lex::is_space(raw.front()) && !lex::is_space(raw.back()) &&
                     std::all_of(raw.begin(), raw.end(), [](char c) {
                       return c != '&' && static_cast<unsigned char>(c) < 0x80;
                     });
  return plain ? std::string(raw) : decode_value(raw);
}

// The item `m` of `body` with its `v` made by `make` (nullopt: unchanged),
// written as an empty element.
template <typename Make>
std::optional<std::string> rewrite_value(std::string_view body, const lex::Element& m,
                                         Make&& make) {
  const std::string_view attrs = m.attrs(body);
  const auto v = lex::find_attr(attrs, "v");
  if (!v) return std::nullopt;
  // The tag is the first letter of the name without its prefix, which is enough because all item
  // names are one letter long. The value is decoded first, so the faker sees "A & B" rather than
  // "A &amp; B", and it is escaped again when written.
  const std::optional<std::string> value = make(m.name(body)[0], decoded(v->value(attrs)));
  if (!value) return std::nullopt;
  std::string out = "<";
  out += m.prefix(body);
  out += m.name(body);
  out += attrs.substr(0, v->begin);
  out += " v=\"" + container::xml_escape(*value, {.attribute = true}) + "\"";
  out += attrs.substr(v->end);
  out += "/>";
  return out;
}

template <typename Make>
std::string rewrite_values(std::string_view body, std::initializer_list<std::string_view> names,
                           Make&& make) {
  return replace_elements(body, names,
                          [&](const lex::Element& m) { return rewrite_value(body, m, make); });
}

// The new `v` of one item of a cleaned field.
std::optional<std::string> new_value(FieldFaker& faker, bool mapped, char tag,
                                     const std::string& v) {
  // Booleans, errors, missing values and shared item indexes stay as they are. An index needs no
  // change, because the shared item it points to has been replaced in the definition.
  if (tag != 's' && tag != 'n' && tag != 'd') return std::nullopt;
  if (mapped) return faker.item(tag, v);
  if (tag == 's') return faker.placeholder(v);
  if (tag == 'n') return faker.neutral_number(v);
  return faker.neutral_date(v);
}

// attrs follows the name directly, so it must bring its own leading space.
std::string element(const lex::Element& m, std::string_view d, std::string_view attrs,
                    std::string_view content) {
  std::string out = "<";
  out += m.prefix(d);
  out += m.name(d);
  out += attrs;
  out += '>';
  out += content;
  out += "</";
  out += m.prefix(d);
  out += m.name(d);
  out += '>';
  return out;
}

std::string empty_element(const lex::Element& m, std::string_view d, std::string_view attrs) {
  std::string out = "<";
  out += m.prefix(d);
  out += m.name(d);
  out += attrs;
  out += "/>";
  return out;
}

// A field's grouping: the range bounds and the group names reveal the
// field's real minimum, maximum and values.
std::string clean_field_group(std::string_view content, FieldFaker& faker) {
  // Takes no mapped flag: group names and bounds are not cell values, so they get neutral
  // replacements even when the field's own items get the fakes of its cells. Number and date items
  // use the same placeholder methods as the items of an unmapped field, while texts go through
  // group_placeholder. Children other than rangePr and groupItems are copied as they are.
  return replace_elements(
      content, {"rangePr", "groupItems"}, [&](const lex::Element& m) -> std::optional<std::string> {
        if (m.name(content) == "rangePr") {
          const std::string attrs = lex::remove_attributes(
              m.attrs(content), {"startNum", "endNum", "startDate", "endDate"});
          return m.empty ? empty_element(m, content, attrs)
                         : element(m, content, attrs, m.content(content));
        }
        if (m.empty) return std::nullopt;
        const std::string items =
            rewrite_values(m.content(content), ITEM_NAMES, [&](char tag, const std::string& v) {
              std::optional<std::string> out;
              if (tag == 's') out = faker.group_placeholder(v);
              if (tag == 'n') out = faker.neutral_number(v);
              if (tag == 'd') out = faker.neutral_date(v);
              return out;
            });
        return element(m, content, m.attrs(content), items);
      });
}

std::string clean_field_content(std::string_view content, FieldFaker& faker, bool mapped) {
  return replace_elements(
      content, {"sharedItems", "fieldGroup"},
      [&](const lex::Element& m) -> std::optional<std::string> {
        if (m.name(content) == "fieldGroup") {
          if (m.empty) return std::nullopt;
          return element(m, content, m.attrs(content),
                         clean_field_group(m.content(content), faker));
        }
        // The minimum and maximum would give away real values. The old count goes too, so that the
        // one added below does not appear twice.
        const std::string attrs = lex::remove_attributes(
            m.attrs(content), {"minValue", "maxValue", "minDate", "maxDate", "count"});
        if (m.empty) return empty_element(m, content, attrs);
        const std::string items = rewrite_items(m.content(content), faker, mapped);
        // Counts the rewritten items of all seven kinds, so two texts and one missing value give
        // count="3".
        std::size_t n = 0;
        lex::each_element_of(items, ITEM_NAMES, [&](const lex::Element&) { ++n; });
        return element(m, content, attrs + " count=\"" + std::to_string(n) + "\"", items);
      });
}

}  // namespace

std::string rewrite_items(std::string_view body, FieldFaker& faker, bool mapped) {
  return rewrite_values(body, ITEM_NAMES,
                        [&](char tag, const std::string& v) -> std::optional<std::string> {
                          if (tag != 's' && tag != 'n' && tag != 'd') return std::nullopt;
                          if (mapped) return faker.item(tag, v);
                          if (tag == 's') return faker.placeholder(v);
                          if (tag == 'n') return faker.neutral_number(v);
                          return faker.neutral_date(v);
                        });
}

// Cleans the fields first and the root tag second. The root is looked up in the rewritten text,
// because offsets into the input no longer fit once fields have changed length.
std::string clean_pivot_definition(std::string_view data, Fakers& fakers, bool mapped) {
  std::size_t counter = 0;
  std::string out = replace_elements(
      data, {"cacheField"}, [&](const lex::Element& m) -> std::optional<std::string> {
        FieldFaker* faker = counter < fakers.size() ? &fakers[counter] : nullptr;
        // Counted before the test below, so an empty or uncleaned cacheField still uses up its
        // position.
        ++counter;
        if (m.empty || !cleaned(faker, mapped)) return std::nullopt;
        return element(m, data, m.attrs(data),
                       clean_field_content(m.content(data), *faker, mapped));
      });
  const auto root = lex::find_start_tag(out, "pivotCacheDefinition");
  if (!root) return out;
  // refreshedBy holds a user's name. Removing refreshOnLoad lets it be set again below without a
  // duplicate attribute; with it on, the spreadsheet program rebuilds the cache from its source
  // when the file is opened.
  std::string attrs = lex::remove_attributes(
      std::string_view(out).substr(root->name_end, root->tag_end - root->name_end),
      {"refreshOnLoad", "refreshedBy", "saveData"});
  while (!attrs.empty() && attrs.back() == '/') attrs.pop_back();
  // The tag is put together as an opening tag, which is why trailing slashes were cut from the
  // attributes.
  std::string tag = "<";
  tag += root->qname(out);
  tag += attrs + " refreshOnLoad=\"1\">";
  return out.substr(0, root->begin) + tag + out.substr(root->end);
}

std::string rewrite_records(std::string_view piece, Fakers& fakers, bool mapped) {
  bool any = false;
  for (const FieldFaker& f : fakers) any = any || cleaned(&f, mapped);
  // With no field to clean, the piece is returned unparsed, which saves work on large record
  // parts.
  if (!any) return std::string(piece);
  return replace_elements(piece, {"r"}, [&](const lex::Element& r) -> std::optional<std::string> {
    if (r.empty) return std::nullopt;
    const std::string_view content = r.content(piece);
    // Starts again at 0 for each record. In a record of the items s, m, n, the number is matched
    // to fakers[2], because the missing value in between is counted.
    std::size_t counter = 0;
    std::string items = replace_elements(
        content, ITEM_NAMES, [&](const lex::Element& m) -> std::optional<std::string> {
          FieldFaker* faker = counter < fakers.size() ? &fakers[counter] : nullptr;
          ++counter;
          if (!cleaned(faker, mapped)) return std::nullopt;
          return rewrite_value(content, m, [&](char tag, const std::string& v) {
            return new_value(*faker, mapped, tag, v);
          });
        });
    // The record's own start and end tags are copied unchanged around the new items.
    std::string out(piece.substr(r.begin, r.content_begin - r.begin));
    out += items;
    out += piece.substr(r.content_end, r.end - r.content_end);
    return out;
  });
}

// The returned stream owns a share of the fakers, so it may run after the caller is gone. Records
// are handled piece by piece instead of being loaded whole, and since the fakers outlive a piece,
// a value met again later gets the same replacement.
Stream records_stream(std::shared_ptr<Fakers> fakers, bool mapped, std::size_t chunk) {
  return [fakers = std::move(fakers), mapped, chunk](io::ByteSource& input, io::ByteSink& output) {
    SegmentReader reader(input, records_start(), "r>", chunk);
    while (std::optional<std::string> piece = reader.next())
      output.write(rewrite_records(*piece, *fakers, mapped));
  };
}

// Needs no fakes, hence the const fakers: they just decide which fields to clean. Removing the
// name of a pivotField and the n of its items drops captions typed by users, and the spreadsheet
// program then shows the cache's names and values, which are already replaced there.
std::string clean_pivot_table(std::string_view data, const Fakers& fakers, bool mapped) {
  std::size_t counter = 0;
  return replace_elements(
      data, {"pivotField"}, [&](const lex::Element& m) -> std::optional<std::string> {
        const FieldFaker* faker = counter < fakers.size() ? &fakers[counter] : nullptr;
        ++counter;
        if (!cleaned(faker, mapped)) return std::nullopt;
        const std::string attrs = lex::remove_attributes(m.attrs(data), {"name"});
        if (m.empty) return empty_element(m, data, attrs);
        const std::string_view content = m.content(data);
        const std::string items = replace_elements(
            content, {"item"}, [&](const lex::Element& item) -> std::optional<std::string> {
              // Items without a caption are left untouched; those with one keep their other
              // attributes, among them the index x of the shared item they show.
              if (!lex::find_attr(item.attrs(content), "n")) return std::nullopt;
              const std::string a = lex::remove_attributes(item.attrs(content), {"n"});
              return item.empty ? empty_element(item, content, a)
                                : element(item, content, a, item.content(content));
            });
        return element(m, data, attrs, items);
      });
}

}  // namespace morva::core::formats::sheets::xlsx

/*
 * Rebuilds a pivot table's rows from its cache: the definition gives each field's shared items and
 * its place in a record, then the records are streamed and grouped by their key texts. Each group
 * holds one running fold per data field, fed record by record and turned into text once the stream
 * has ended. Sorting comes last and works on the case-folded keys, while the rows show the keys as
 * first met. The definition must be read before the records, since a record may hold mere indexes
 * into the shared items.
 */
#include "morva/core/formats/sheets/xlsx/residuals/pivots/view.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <ostream>

#include "morva/base/numbers.hpp"
#include "morva/base/text.hpp"
#include "morva/core/formats/sheets/xlsx/package.hpp"

namespace morva::core::formats::sheets::xlsx {

namespace {

using container::Element;

// Below this bound a whole double is exact and its cast to int64 in shown_number cannot overflow.
constexpr double TWO_53 = 9007199254740992.0;

// A cache item, as much of it as a key or a fold reads.
struct Item {
  char kind = 0;  // the local name's letter when it is one letter, else '?'
  std::string v;
};

// Cuts a "{namespace}local" tag after its last brace, so "{ns}n" gives 'n'. A longer local name
// gives '?', which is neither empty nor a number: it is counted but not summed.
char kind_of(const Element& el) {
  const std::size_t brace = el.tag.rfind('}');
  const std::string_view local = brace == std::string::npos
                                     ? std::string_view(el.tag)
                                     : std::string_view(el.tag).substr(brace + 1);
  return local.size() == 1 ? local[0] : '?';
}

Item item_of(const Element& el) {
  return Item{kind_of(el), el.get("v")};
}

// Missing ('m') and error ('e') items give an empty key text and are left out of the folds, so
// even "count" passes over them.
bool is_empty_item(const Item& item) {
  return item.kind == 'm' || item.kind == 'e';
}

// Dates lose their time, so "2024-03-05T08:00:00" and "2024-03-05T17:30:00" fall into one group,
// "2024-03-05".
std::string key_text(const Item& item) {
  if (is_empty_item(item)) return {};
  if (item.kind == 'd') {
    // The date without its time: the first ten characters.
    std::size_t at = 0;
    // Counts characters, not bytes: the inner loop steps over UTF-8 continuation bytes, so the cut
    // does not split a character.
    for (int n = 0; n < 10 && at < item.v.size(); ++n) {
      ++at;
      while (at < item.v.size() && (static_cast<unsigned char>(item.v[at]) & 0xC0) == 0x80) ++at;
    }
    return item.v.substr(0, at);
  }
  return item.v;
}

// `folded` runs parallel to `key`, and `folds` parallel to the table's data fields.
struct Group {
  std::vector<std::string> key;
  std::vector<std::string> folded;  // the key texts case-folded, for the order
  std::vector<PivotFold> folds;
};

}  // namespace

void PivotView::wipe() {
  rows.clear();
}

std::string to_string(const PivotView&) {
  return "PivotView()";
}

std::ostream& operator<<(std::ostream& os, const PivotView& view) {
  return os << to_string(view);
}

void PivotFold::add(std::optional<double> number) {
  ++count_;
  if (!number) return;
  const double v = *number;
  // The first number sets both extremes; starting from the initial 0 would give a group holding
  // just -5 a maximum of 0.
  if (numbers_ == 0) {
    max_ = min_ = v;
  } else {
    if (v > max_) max_ = v;
    if (v < min_) min_ = v;
  }
  ++numbers_;
  // Neumaier's compensated sum: 1e16 + 1 - 1e16 gives 1.
  const double t = sum_ + v;
  // The rounding error is taken from the larger operand's side. Adding 1 to 1e16 leaves t at 1e16
  // and puts the lost 1 in compensation_; adding -1e16 then brings sum_ to 0, and text() returns 0
  // + 1.
  if (std::fabs(sum_) >= std::fabs(v))
    compensation_ += (sum_ - t) + v;
  else
    compensation_ += (v - t) + sum_;
  sum_ = t;
}

std::string PivotFold::text(std::string_view how) const {
  if (how == "count") return std::to_string(count_);
  if (how == "countNums") return std::to_string(numbers_);
  // A group without numbers shows an empty text rather than 0, and the average below never divides
  // by zero.
  if (numbers_ == 0) return {};
  double sum = sum_;
  // Once the sum meets an infinity the compensation can become NaN; adding it would turn a shown
  // "inf" into "nan".
  if (compensation_ != 0.0 && std::isfinite(compensation_)) sum += compensation_;
  if (how == "sum") return shown_number(sum);
  if (how == "average") return shown_number(sum / static_cast<double>(numbers_));
  if (how == "max") return shown_number(max_);
  if (how == "min") return shown_number(min_);
  return {};
}

std::string shown_number(double x) {
  if (std::isfinite(x) && std::floor(x) == x && std::fabs(x) < TWO_53) {
    if (x == 0.0) return "0";
    return std::to_string(static_cast<std::int64_t>(x));
  }
  std::string text = base::format_fixed(x, 2);
  // Zeros are stripped only behind a point, so 2.5 goes from "2.50" to "2.5" and 0.001 from "0.00"
  // to "0".
  if (text.find('.') != std::string::npos) {
    while (text.ends_with('0')) text.pop_back();
    if (text.ends_with('.')) text.pop_back();
  }
  return text;
}

std::optional<PivotView> read_view(const OoxmlPackage& pkg, std::string_view part,
                                   const PivotMap& table, CancelToken* cancel) {
  const std::optional<std::string> cache = related_part(pkg, part, "pivotCacheDefinition");
  const std::optional<std::string> records =
      cache ? related_part(pkg, *cache, "pivotCacheRecords") : std::nullopt;
  if (!cache || !records || table.keys.empty()) return std::nullopt;

  std::vector<std::vector<Item>> shared;
  std::vector<std::int64_t> position;  // by field index: its place in a record, -1 when none
  {
    const auto definition = pkg.xml(*cache);
    std::int64_t stored = 0;
    for (const Element* fields : definition->findall(q("cacheFields"))) {
      for (const Element* field : fields->findall(q("cacheField"))) {
        std::vector<Item> items;
        if (const Element* si = field->find(q("sharedItems")))
          for (const auto& child : si->children()) items.push_back(item_of(*child));
        shared.push_back(std::move(items));
        const std::string* db = field->attr("databaseField");
        // A field marked databaseField="0" or "false" has no cell in the records, so it takes no
        // position: three fields with the second so marked get 0, -1, 1. `shared` still gets an
        // entry for it, which keeps both lists indexed by field.
        const bool in_records = db == nullptr || (*db != "0" && *db != "false");
        position.push_back(in_records ? stored++ : -1);
      }
    }
  }

  const std::string x_tag = q("x");
  // The item of field `fld` in a record, or nullopt.
  const auto value = [&](const std::vector<const Element*>& cells,
                         std::int64_t fld) -> std::optional<Item> {
    if (fld < 0 || fld >= static_cast<std::int64_t>(position.size())) return std::nullopt;
    const std::int64_t p = position[static_cast<std::size_t>(fld)];
    if (p < 0 || p >= static_cast<std::int64_t>(cells.size())) return std::nullopt;
    const Element& cell = *cells[static_cast<std::size_t>(p)];
    // A cell other than x carries its value itself; an x cell holds an index into its field's
    // shared items. A missing or out-of-range index gives no item, while one that is no integer
    // raises the error of pivot_int.
    if (cell.tag != x_tag) return item_of(cell);
    const std::string* v = cell.attr("v");
    const std::int64_t index = v == nullptr ? -1 : pivot_int(*v, *records);
    const auto& items = shared[static_cast<std::size_t>(fld)];
    if (index < 0 || index >= static_cast<std::int64_t>(items.size())) return std::nullopt;
    return items[static_cast<std::size_t>(index)];
  };

  std::vector<Group> groups;
  std::map<std::vector<std::string>, std::size_t> index;
  std::vector<const Element*> cells;
  for (const container::XmlItem& record : pkg.iterparse(*records, {q("r")})) {
    if (cancel != nullptr) cancel->check(1);
    // The pointers belong to the current record's element, so the list is refilled for each
    // record.
    cells.clear();
    for (const auto& child : record.element->children()) cells.push_back(child.get());
    std::vector<std::string> key;
    key.reserve(table.keys.size());
    for (std::int64_t f : table.keys) {
      const std::optional<Item> item = value(cells, f);
      // A field without an item gets the same empty text as a missing or error item, so such
      // records share a group.
      key.push_back(item ? key_text(*item) : std::string());
    }
    // groups.size() is the index the new group gets from the push_back below. The map takes its
    // own copy of the key, which leaves `key` free to be folded and then moved into the group.
    auto [it, fresh] = index.try_emplace(key, groups.size());
    if (fresh) {
      Group g;
      for (const std::string& text : key) g.folded.push_back(base::casefold(text));
      g.key = std::move(key);
      g.folds.resize(table.data.size());
      groups.push_back(std::move(g));
    }
    Group& group = groups[it->second];
    for (std::size_t n = 0; n < table.data.size(); ++n) {
      const std::optional<Item> item = value(cells, table.data[n].fld);
      if (!item || is_empty_item(*item)) continue;
      // Texts, dates and other kinds are added without a number: they raise "count" but not
      // "countNums" or the sum.
      group.folds[n].add(item->kind == 'n' ? base::parse_float(item->v) : std::nullopt);
    }
  }

  // Indexes are sorted instead of the groups themselves; they start in order of first appearance,
  // which the stable sort keeps for equal folded keys.
  std::vector<std::size_t> order(groups.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // UTF-8 bytes compare in code point order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return groups[a].folded < groups[b].folded;
  });
  PivotView view;
  view.rows.reserve(groups.size());
  for (std::size_t g : order) {
    // The key can be moved out because sorting is over and each group occurs once in `order`.
    std::vector<std::string> row = std::move(groups[g].key);
    for (std::size_t n = 0; n < table.data.size(); ++n)
      row.push_back(groups[g].folds[n].text(table.data[n].subtotal));
    view.rows.push_back(std::move(row));
  }
  return view;
}

}  // namespace morva::core::formats::sheets::xlsx

// Pivot cache field fakes: ties every field of one pivot cache definition to
// the sheet column it is drawn from and to the zone that owns that column,
// and gives, for each value the cache keeps of such a field, the very fake
// the cells of that column get, so pivot tables keep working on the copy.
// Where the cache's source cannot be tied to a range of this workbook, the
// field's values get neutral, stable placeholders instead (texts "Item_0001",
// numbers 1, 2, ..., dates from 2000-01-01 on, per field in order of first
// sight), so no value of the source survives either way.
//
// Everything runs on the writer's thread; a FieldFaker belongs to the edits
// and the stream of one cache. Cached texts and labels are user data: they
// live in memory only and never reach a printed form or an error.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "morva/core/formats/base.hpp"
#include "morva/core/formats/sheets/zones.hpp"
#include "morva/core/values.hpp"

namespace morva::core::formats::sheets::xlsx {

class OoxmlPackage;
class Styles;

// Sheet name (as the workbook lists it) -> sheet id.
using SheetIds = std::map<std::string, std::string>;

// The rows a range of a whole column ("A:D") reaches.
inline constexpr std::int64_t SHEET_ROWS = 1'048'576;

// Where a cache's fields come from: a range of a sheet of this workbook, its
// first row holding the field names. `sheet_id` is nullopt (and the numbers
// 0) when the source is no such range: the source is unresolved.
struct PivotSource {
  std::optional<std::string> sheet_id;
  std::int64_t first_row = 0;
  std::int64_t first_col = 0;
  std::int64_t last_row = 0;
  std::int64_t last_col = 0;
  friend bool operator==(const PivotSource&, const PivotSource&) = default;
};

std::string to_string(const PivotSource& source);
std::ostream& operator<<(std::ostream& os, const PivotSource& source);

// The names a cache source may be given by instead of a range: tables (by
// name and display name, letter case folded) and defined names of the
// workbook. User text: memory only, never printed.
struct SourceNames {
  struct Range {
    std::string sheet;  // the sheet's name
    std::string ref;    // an A1 range
  };
  std::map<std::string, Range> tables;
  std::map<std::string, std::string> names;  // folded name -> formula text
};

// The tables of every worksheet (through its relationships) and the
// workbook's defined names. Errors of the package reader pass through.
SourceNames source_names(const OoxmlPackage& pkg);

// The cache's source: a worksheetSource with `ref` and `sheet` (a range of a
// whole column counts from row 1), or with `name` naming a table or a defined
// name that `names` resolves to a range of a known sheet. Another workbook's
// range (an r:id), other sources, unknown sheets and refs that are no A1
// range give the unresolved source. Never fails.
PivotSource pivot_source(std::string_view definition, const SheetIds& sheet_ids,
                         const SourceNames* names = nullptr);

// The fakes of one cache field.
class FieldFaker {
 public:
  FieldFaker(ReplacementSource* fakes, std::optional<std::string> target_id, std::string group,
             std::string label, ValueKind kind, std::int64_t position)
      : fakes(fakes),
        target_id(std::move(target_id)),
        group(std::move(group)),
        label(std::move(label)),
        kind(kind),
        position(position) {}

  ReplacementSource* fakes;  // shared, not owned
  std::optional<std::string> target_id;
  std::string group;
  std::string label;  // not printed
  ValueKind kind = ValueKind::NUMBER;
  std::int64_t position = 0;

  // The raw value of the fake of `value`, or nullopt to keep it.
  std::optional<Raw> fake(const Value& value);
  // The new `v` text of an item of element `tag` ('s', 'n', 'd') whose
  // decoded `v` is `v`, or nullopt to leave the item as it is.
  std::optional<std::string> item(char tag, std::string_view v);
  // The stable placeholder of a text of a cache whose source is unresolved.
  std::string placeholder(std::string_view v);
  // The same for numbers ("1", "2", ...) and dates (2000-01-01T00:00:00 and
  // the days after), so that an unresolved cache keeps none of them either.
  std::string neutral_number(std::string_view v);
  std::string neutral_date(std::string_view v);
  // The placeholder of a group name of the field's grouping ("Group_0001").
  std::string group_placeholder(std::string_view v);

 private:
  std::optional<std::string> ask(char tag, std::string_view v);

  std::map<std::string, std::string, std::less<>> placeholders_;
  std::map<std::string, std::string, std::less<>> numbers_;
  std::map<std::string, std::string, std::less<>> dates_;
  std::map<std::string, std::string, std::less<>> groups_;
  // Answers of item() by tag and text: a cache repeats its values in every
  // record. Bounded; past the bound values are asked again.
  std::unordered_map<std::string, std::optional<std::string>> answers_;
};

// "FieldFaker(target_id=z1, group=s1:2, kind=number, position=1)": no label,
// no placeholder.
std::string to_string(const FieldFaker& faker);
std::ostream& operator<<(std::ostream& os, const FieldFaker& faker);

// One FieldFaker per cacheField element, in document order. A field is tied
// to the zone that owns the first zone cell of its source column among the
// source's data rows (below the row of field names). `zones` null: no zone on
// the source sheet (or the sheet is not rewritten); `styles` null: every
// number item is a plain number.
std::vector<FieldFaker> pivot_fields(std::string_view definition, const PivotSource& source,
                                     const SheetZones* zones, ReplacementSource& fakes,
                                     const Styles* styles);

// An ISO date or date and time as a cache item writes it: the date alone
// (time of day exactly midnight) or the date and time. A "Z" or a UTC offset
// after the time is accepted and dropped: caches keep wall-clock times.
std::optional<Raw> read_cache_date(std::string_view text);

}  // namespace morva::core::formats::sheets::xlsx

// The list validation cleanup: a drop-down whose items are written inline in
// its formula ("Rossi,Bianchi") copies the values of the cells it serves.
// When those cells meet a zone, every item is replaced by the fake that a
// cell of that zone column with the same text gets, so the copy's drop-down
// offers the values its cells now hold. Lists taken from a range, a name or
// another formula hold no data of their own and stay byte for byte, and so
// does the extension form of list validations.
//
// It runs on a worksheet's tail (the bytes after its cell data) as one step
// of the cleanup plan's tail transform, and changes nothing but the formula
// text of a rewritten list. Runs on the writer's thread; pure apart from the
// replacement source it asks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "morva/core/formats/base.hpp"
#include "morva/core/formats/sheets/zones.hpp"

namespace morva::core::formats::sheets::xlsx {

// The most characters (UTF-16 units, separators included, the enclosing
// quotes not) that spreadsheet applications accept in an inline list: a
// longer one makes the file fail to open or loses the validation.
inline constexpr std::size_t LIST_MAX_CHARS = 255;

// The tail with every inline list validation of a zoned range rewritten.
// A list belongs to the zone of the first cell (first column, then first row)
// where any range of its `sqref` meets one; that cell's column gives the
// group (sheet id ":" column) and the label of every item. Fakes with commas
// or quotes lose them so the list keeps its items; when the fakes would make
// the list longer than LIST_MAX_CHARS, neutral items ("Item_1", ... by
// position, else the bare positions, else as many of those as fit) take their
// place. A list that meets no zone keeps its items, except that each one
// mentioning an original of `fakes` becomes the neutral item of its
// position. `zones` may be null (no zone on the sheet). Reports nothing;
// errors of `fakes` pass through.
std::string clean_validation_lists(std::string_view tail, const SheetZones* zones,
                                   std::string_view sheet_id, ReplacementSource& fakes,
                                   const std::map<std::int64_t, std::string>& labels);

}  // namespace morva::core::formats::sheets::xlsx

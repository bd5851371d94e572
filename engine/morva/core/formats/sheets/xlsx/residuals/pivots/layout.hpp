// Pivot table layout: where a pivot table stands on its sheet, what each of
// its row, column and data fields stands for (the source column it comes
// from and the table's own columns that show it), and how many items its
// filters hide. The spreadsheet adapter lists the tables with these maps so
// that a zone can cover both a source column and the table columns that show
// it.
//
// The workbook is only read. Maps hold captions (user text): they live in
// memory only and their printed forms leave them out. Runs on the caller's
// thread; nothing survives a call.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morva/core/formats/sheets/xlsx/residuals/pivots/fields.hpp"

namespace morva::core::formats::sheets::xlsx {

class OoxmlPackage;

// One row, column or data field of a table.
struct PivotColumn {
  std::string label;                 // the caption; not printed
  std::optional<std::string> sheet;  // the source range's sheet id, nullopt when unresolved
  std::int64_t col = 0;              // the source column (1-based), 0 when unresolved
  std::int64_t real1 = 0;            // the table's first and last sheet column
  std::int64_t real2 = 0;            // showing the field (inclusive)
  bool is_data = false;
  friend bool operator==(const PivotColumn&, const PivotColumn&) = default;
};

struct PivotDataField {
  std::int64_t fld = 0;
  std::string subtotal = "sum";
  std::string caption;  // not printed
  friend bool operator==(const PivotDataField&, const PivotDataField&) = default;
};

struct PivotMap {
  std::int64_t hidden = 0;           // items the filters hide
  std::int64_t head_row = 0;         // the table's first row and column on its sheet
  std::int64_t first_col = 0;        //
  std::vector<PivotColumn> columns;  // row fields, column fields, data fields
  std::vector<std::int64_t> keys;    // field indexes of the row, then column fields
  std::vector<PivotDataField> data;
  friend bool operator==(const PivotMap&, const PivotMap&) = default;
};

std::string to_string(const PivotColumn& column);
std::ostream& operator<<(std::ostream& os, const PivotColumn& column);
std::string to_string(const PivotMap& map);
std::ostream& operator<<(std::ostream& os, const PivotMap& map);

// The pivot table parts of a worksheet, in relationship order (internal
// relationships whose target the package holds).
std::vector<std::string> sheet_pivots(const OoxmlPackage& pkg, std::string_view sheet_part);

// The target of the first internal relationship of `part` of type `kind`
// whose target the package holds.
std::optional<std::string> related_part(const OoxmlPackage& pkg, std::string_view part,
                                        std::string_view kind);

// The layout of one table, or nullopt when it cannot be placed (no location,
// no cache definition, a location ref that is not two cells, a firstDataCol
// that is no integer). A field index (`x` of a row or column field, `fld` of
// a data field) that is no integer is a damaged file: MorvaError
// FILE_CORRUPT "bad_integer" with the part's folder. Errors of the package
// reader pass through. `names` resolves sources given by a table or a
// defined name.
std::optional<PivotMap> read_map(const OoxmlPackage& pkg, std::string_view part,
                                 const SheetIds& sheet_ids, const SourceNames* names = nullptr);

// The maps of every table of a worksheet, by table part. A table that is a
// damaged file (FILE_CORRUPT) is left out, so the others are still listed;
// every other error ends the call.
std::vector<std::pair<std::string, PivotMap>> sheet_pivot_maps(const OoxmlPackage& pkg,
                                                               std::string_view sheet_part,
                                                               const SheetIds& sheet_ids,
                                                               const SourceNames* names = nullptr);

// An integer attribute of a pivot part: optional white space and sign, ASCII
// digits. Anything else is FILE_CORRUPT "bad_integer" with `part`'s folder.
std::int64_t pivot_int(std::string_view text, std::string_view part);

}  // namespace morva::core::formats::sheets::xlsx

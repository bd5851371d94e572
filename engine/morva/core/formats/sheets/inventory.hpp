// The inventory of an opened spreadsheet: its sheets (id, kind, visibility,
// extent), its tables, the workbook-wide features that matter for
// anonymisation, and the warnings the user is to see. Stage: adapter — built
// once per opened file (the adapter keeps it) and read by the zone lookup,
// the report's descriptions, previews, column analysis and the HTTP API.
//
// Structure and counts only: no cell value is read. A worksheet's extent is
// measured by one byte-level scan of its part; the stored dimension is kept
// only for a worksheet without cells. Everything else names sheets and
// tables by the ids given here ("s1"..., "t1"...), which are safe to log; the
// names users chose (sheets, tables, table columns, defined names) are kept
// for the interface and the report, and are hidden from every printed form.
//
// The records are immutable once built and may be read from any thread.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morva/core/formats/base.hpp"
#include "morva/core/formats/sheets/csv/dialect.hpp"
#include "morva/core/formats/sheets/detect.hpp"
#include "morva/core/formats/sheets/preview/resume_points.hpp"
#include "morva/core/formats/sheets/source.hpp"
#include "morva/core/formats/sheets/xls/biff_workbook.hpp"
#include "morva/core/formats/sheets/xls/values.hpp"
#include "morva/core/formats/sheets/xlsx/package.hpp"
#include "morva/core/formats/sheets/xlsx/workbook.hpp"

namespace morva::core::formats::sheets {

struct SheetInfo {
  std::string id;  // "s" + index
  std::int64_t index = 0;
  std::string state;  // "visible", "hidden", "veryHidden" (or as stored)
  std::string kind;   // "worksheet", "chartsheet", "dialogsheet", "macrosheet"
  std::int64_t rows = 0;
  std::int64_t cols = 0;
  std::string name;  // hidden
  std::vector<std::string> tables{};
  std::int64_t pivot_tables = 0;
  std::int64_t charts = 0;
  std::int64_t comments = 0;
  std::int64_t hidden_cols = 0;
  friend bool operator==(const SheetInfo&, const SheetInfo&) = default;
};

struct TableInfo {
  std::string id;  // "t" + number
  std::string sheet_id;
  std::string ref;                     // as stored; may be empty
  std::string name;                    // hidden
  std::vector<std::string> columns{};  // hidden
  friend bool operator==(const TableInfo&, const TableInfo&) = default;
};

struct SheetsInventory : Inventory {
  SheetsInventory() : Inventory("sheets") {}

  SheetKind kind = SheetKind::UNKNOWN;
  std::vector<SheetInfo> sheets;
  std::vector<TableInfo> tables;
  std::vector<std::string> defined_names;  // hidden
  bool date1904 = false;
  std::int64_t pivot_caches = 0;
  std::int64_t external_links = 0;
  bool has_vba = false;
  bool has_doc_properties = false;
  bool has_connections = false;
  bool has_data_model = false;
  std::optional<csv::CsvDialect> csv;

  // The sheet with exactly this id; MorvaError(INTERNAL, reason
  // "no_such_sheet", which does not repeat the id) when none has it.
  const SheetInfo& sheet(std::string_view sheet_id) const;

  friend bool operator==(const SheetsInventory& a, const SheetsInventory& b);
};

std::string to_string(const SheetInfo& sheet);
std::string to_string(const TableInfo& table);
std::string to_string(const SheetsInventory& inventory);
std::ostream& operator<<(std::ostream& os, const SheetInfo& sheet);
std::ostream& operator<<(std::ostream& os, const TableInfo& table);
std::ostream& operator<<(std::ostream& os, const SheetsInventory& inventory);

// How far a worksheet's cells reach, as the extent scan measures it: the
// greatest row and the greatest column, (0, 0) without cells.
struct MeasuredExtent {
  std::int64_t rows = 0;
  std::int64_t cols = 0;
  friend bool operator==(const MeasuredExtent&, const MeasuredExtent&) = default;
};
using MeasuredExtents = std::map<std::string, MeasuredExtent, std::less<>>;

// A workbook package (.xlsx, .xlsm) read through `pkg`, opened on the
// source's bytes. Returns the structure read on the way too. Failures of the
// package reader and of the extent scan pass unchanged (FILE_CORRUPT). With
// `resume`, the resume points of every worksheet the scan passes through are
// kept there by part, for pages asked for before a page index is ready.
// With `measured`, a worksheet part found there is not scanned again (an
// earlier scan of the same bytes measured it), and every part scanned now is
// added to it.
std::pair<SheetsInventory, xlsx::WorkbookStructure> inventory_xlsx(
    const SheetSource& source, const xlsx::OoxmlPackage& pkg,
    std::map<std::string, std::shared_ptr<const ResumePoints>, std::less<>>* resume = nullptr,
    MeasuredExtents* measured = nullptr);
// A legacy workbook; every sheet is loaded once for its used range. Failures
// of the reader pass unchanged.
SheetsInventory inventory_xls(const SheetSource& source, const xls::LegacyWorkbook& wb);
// Delimited text: one sheet "s1" named after the file, extent from the
// detected dialect (kept in `csv`).
SheetsInventory inventory_csv(const SheetSource& source);

namespace detail {

// The bottom-right cell of a stored dimension ("A1:D20" -> (20, 4)); (0, 0)
// when absent, empty or not an A1 reference.
std::pair<std::int64_t, std::int64_t> dims(const std::optional<std::string>& dimension);
// "hidden", "veryHidden" or "visible".
std::string state(xls::SheetVisibility visibility);
// The sheet kind of a legacy sheet type.
std::string kind(xls::BiffSheetType type);

}  // namespace detail

}  // namespace morva::core::formats::sheets

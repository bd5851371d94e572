// Workbook structure: sheets (kind, visibility, part, header, tables, counts
// of pivot tables, charts and comments), defined names, the 1904 date system
// and which special parts the package holds. Reader stage.
//
// Only structure and counts are read: worksheets up to the start of their cell
// data (read_header), drawings through their relationships only, and the
// workbook, table and comments parts whole (each under MAX_READ_BYTES).
//
// Names chosen by the user (sheets, tables, table columns, defined names) are
// kept for the interface but never printed: the printed forms leave them out.
// The records are immutable values and may be shared between threads.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "morva/core/formats/sheets/xlsx/reader.hpp"

namespace morva::core::formats::sheets::xlsx {

class OoxmlPackage;

inline const SheetHeader EMPTY_HEADER{};

struct TablePart {
  std::string part;
  std::string name;  // not printed
  std::string ref;
  std::vector<std::string> columns;  // not printed
  friend bool operator==(const TablePart&, const TablePart&) = default;
};

struct SheetPart {
  std::int64_t index = 0;  // 1-based
  std::string name;        // not printed
  std::string state = "visible";
  std::string kind = "worksheet";
  std::string part;
  SheetHeader header;
  std::vector<TablePart> tables;
  std::int64_t pivot_tables = 0;
  std::int64_t charts = 0;
  std::int64_t comments = 0;
  friend bool operator==(const SheetPart&, const SheetPart&) = default;
};

struct DefinedName {
  std::string name;  // not printed
  bool hidden = false;
  std::optional<std::int64_t> local_sheet;  // 0-based, as stored
  friend bool operator==(const DefinedName&, const DefinedName&) = default;
};

struct WorkbookStructure {
  std::vector<SheetPart> sheets;
  std::vector<DefinedName> defined_names;
  bool date1904 = false;
  std::int64_t pivot_caches = 0;
  std::int64_t external_links = 0;
  bool has_vba = false;
  bool has_doc_properties = false;
  bool has_custom_properties = false;
  bool has_connections = false;
  bool has_data_model = false;
  std::optional<std::string> styles_part;
  std::optional<std::string> shared_strings_part;
  std::string workbook_part = "xl/workbook.xml";
  std::optional<std::string> calc_chain_part;
  friend bool operator==(const WorkbookStructure&, const WorkbookStructure&) = default;
};

std::ostream& operator<<(std::ostream& os, const TablePart& table);
std::ostream& operator<<(std::ostream& os, const SheetPart& sheet);
std::ostream& operator<<(std::ostream& os, const DefinedName& name);
std::ostream& operator<<(std::ostream& os, const WorkbookStructure& structure);
std::string to_string(const TablePart& table);
std::string to_string(const SheetPart& sheet);
std::string to_string(const DefinedName& name);
std::string to_string(const WorkbookStructure& structure);

// Reads the structure of the workbook in `pkg`. Throws MorvaError FILE_CORRUPT
// "missing_workbook" / "missing_sheet_part" (no other params); failures of the
// package and of read_header pass unchanged.
WorkbookStructure load_structure(const OoxmlPackage& pkg);

}  // namespace morva::core::formats::sheets::xlsx

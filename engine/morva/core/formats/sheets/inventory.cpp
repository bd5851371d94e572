/*
 * Builds the inventory of a spreadsheet, its sheets, tables, warnings and workbook flags, from an
 * OOXML package, a legacy workbook or a delimited text file, and prints inventories for people to
 * read. The three builders fill the same structure with the same words for sheet state and kind,
 * so callers need not know the format. The package and legacy builders first collect the sheets,
 * then derive the hidden-sheet warning and the part ids from the finished list. Row and column
 * counts for a package worksheet come from scanning its cells, which can also fill two maps that
 * the caller owns.
 */
#include "morva/core/formats/sheets/inventory.hpp"

#include <algorithm>
#include <ostream>
#include <stdexcept>

#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/reasons.hpp"
#include "morva/core/formats/sheets/xlsx/cells/extent.hpp"
#include "morva/core/io/overlap.hpp"

namespace morva::core::formats::sheets {
namespace {

// A text that fails is_safe_token is replaced whole, so the printed form keeps its shape but shows
// nothing of the value.
std::string token(const std::string& s) {
  return "'" + (is_safe_token(s) ? s : std::string("<redacted>")) + "'";
}

// Prints in Python list style: the ids s1 and s2 give ['s1', 's2'], and an empty list gives [].
// Each item is filtered on its own, so one redacted item leaves its neighbours readable.
std::string token_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += token(items[i]);
  }
  return out + "]";
}

// The printed forms follow Python spelling throughout; an absent csv dialect likewise prints as
// None.
const char* py_bool(bool b) {
  return b ? "True" : "False";
}

// Appends `code` unless it is there already (first occurrence wins).
void add_warning(std::vector<std::string>& warnings, const std::string& code) {
  if (std::find(warnings.begin(), warnings.end(), code) == warnings.end()) {
    warnings.push_back(code);
  }
}

// Copies through add_warning, so repeated codes collapse in order of first appearance: a, b, a
// becomes a, b.
std::vector<std::string> source_warnings(const SheetSource& source) {
  std::vector<std::string> out;
  for (const std::string& code : source.warnings) add_warning(out, code);
  return out;
}

// Any state other than the exact text "visible" counts as hidden, "veryHidden" included. The
// builders must therefore set the state before this is asked.
bool any_hidden(const std::vector<SheetInfo>& sheets) {
  return std::any_of(sheets.begin(), sheets.end(),
                     [](const SheetInfo& s) { return s.state != "visible"; });
}

// Keeps the order of the sheets, so entry i of the result is the id of sheet i.
std::vector<std::string> sheet_ids(const std::vector<SheetInfo>& sheets) {
  std::vector<std::string> ids;
  ids.reserve(sheets.size());
  for (const SheetInfo& s : sheets) ids.push_back(s.id);
  return ids;
}

}  // namespace

// Returns the first match. The reference points into `sheets`, so it dangles once that vector is
// regrown or the inventory is destroyed.
const SheetInfo& SheetsInventory::sheet(std::string_view sheet_id) const {
  for (const SheetInfo& s : sheets) {
    if (s.id == sheet_id) return s;
  }
  // The id may come from a request: it is not repeated here.
  raise_error(ErrorCode::INTERNAL, reason::NO_SUCH_SHEET);
}

// Compared field by field by hand: a field added to the struct is ignored here until it is added
// to this list.
bool operator==(const SheetsInventory& a, const SheetsInventory& b) {
  return a.family == b.family && a.parts == b.parts && a.warnings == b.warnings &&
         a.kind == b.kind && a.sheets == b.sheets && a.tables == b.tables &&
         a.defined_names == b.defined_names && a.date1904 == b.date1904 &&
         a.pivot_caches == b.pivot_caches && a.external_links == b.external_links &&
         a.has_vba == b.has_vba && a.has_doc_properties == b.has_doc_properties &&
         a.has_connections == b.has_connections && a.has_data_model == b.has_data_model &&
         a.csv == b.csv;
}

// The sheet's name is not printed, so two sheets that differ only in name give the same text.
std::string to_string(const SheetInfo& sheet) {
  return "SheetInfo(id=" + token(sheet.id) + ", index=" + std::to_string(sheet.index) +
         ", state=" + token(sheet.state) + ", kind=" + token(sheet.kind) +
         ", rows=" + std::to_string(sheet.rows) + ", cols=" + std::to_string(sheet.cols) +
         ", tables=" + token_list(sheet.tables) +
         ", pivot_tables=" + std::to_string(sheet.pivot_tables) +
         ", charts=" + std::to_string(sheet.charts) +
         ", comments=" + std::to_string(sheet.comments) +
         ", hidden_cols=" + std::to_string(sheet.hidden_cols) + ")";
}

// Leaves out the table's name and columns; only the ids and the cell range appear.
std::string to_string(const TableInfo& table) {
  return "TableInfo(id=" + token(table.id) + ", sheet_id=" + token(table.sheet_id) +
         ", ref=" + token(table.ref) + ")";
}

// Defined names are not printed at all, although operator== compares them.
std::string to_string(const SheetsInventory& inventory) {
  std::string sheets = "[";
  for (std::size_t i = 0; i < inventory.sheets.size(); ++i) {
    if (i) sheets += ", ";
    sheets += to_string(inventory.sheets[i]);
  }
  sheets += "]";
  std::string tables = "[";
  for (std::size_t i = 0; i < inventory.tables.size(); ++i) {
    if (i) tables += ", ";
    tables += to_string(inventory.tables[i]);
  }
  tables += "]";
  // The kind is a string_view, which operator+ does not join to a string, hence the explicit
  // conversion. It prints without quotes, unlike the tokens.
  return "SheetsInventory(family=" + token(inventory.family) +
         ", parts=" + token_list(inventory.parts) + ", warnings=" + token_list(inventory.warnings) +
         ", kind=" + std::string(to_string(inventory.kind)) + ", sheets=" + sheets +
         ", tables=" + tables + ", date1904=" + py_bool(inventory.date1904) +
         ", pivot_caches=" + std::to_string(inventory.pivot_caches) +
         ", external_links=" + std::to_string(inventory.external_links) +
         ", has_vba=" + py_bool(inventory.has_vba) +
         ", has_doc_properties=" + py_bool(inventory.has_doc_properties) +
         ", has_connections=" + py_bool(inventory.has_connections) +
         ", has_data_model=" + py_bool(inventory.has_data_model) +
         ", csv=" + (inventory.csv ? to_string(*inventory.csv) : std::string("None")) + ")";
}

std::ostream& operator<<(std::ostream& os, const SheetInfo& sheet) {
  return os << to_string(sheet);
}
std::ostream& operator<<(std::ostream& os, const TableInfo& table) {
  return os << to_string(table);
}
std::ostream& operator<<(std::ostream& os, const SheetsInventory& inventory) {
  return os << to_string(inventory);
}

// Returns the parsed structure along with the inventory. `resume` and `measured` may each be null,
// which turns that map off. If a later sheet fails, the error passes through and entries already
// stored for earlier parts stay in the maps.
std::pair<SheetsInventory, xlsx::WorkbookStructure> inventory_xlsx(
    const SheetSource& source, const xlsx::OoxmlPackage& pkg,
    std::map<std::string, std::shared_ptr<const ResumePoints>, std::less<>>* resume,
    MeasuredExtents* measured) {
  xlsx::WorkbookStructure structure = xlsx::load_structure(pkg);
  SheetsInventory inv;
  for (const xlsx::SheetPart& part : structure.sheets) {
    SheetInfo info;
    info.id = "s" + std::to_string(part.index);
    info.index = part.index;
    info.state = part.state;
    info.kind = part.kind;
    info.name = part.name;
    // For a sheet that is not a worksheet these figures are final, as nothing is scanned for it.
    auto [rows, cols] = detail::dims(part.header.dimension);
    if (part.kind == "worksheet") {
      // The stored dimension is often missing or stale: measure, and fall
      // back on it only for a worksheet without any cell. The member stream
      // closes with its source, also when the scan fails.
      std::pair<std::int64_t, std::int64_t> extent;
      // An extent already in `measured` spares the scan altogether, so such a part gets no new
      // entry in `resume` either.
      const MeasuredExtent* known = nullptr;
      if (measured != nullptr) {
        if (const auto found = measured->find(part.part); found != measured->end())
          known = &found->second;
      }
      if (known != nullptr) {
        extent = {known->rows, known->cols};
      } else if (resume != nullptr) {
        // The recorder serves as the scan's input and is also told of each segment, so a single
        // pass gives both the extent and the resume points. The points are taken only after the
        // scan has returned; a scan that throws stores nothing for this part.
        ResumeRecorder recorder(pkg.open(part.part));
        extent = xlsx::scan_extent(
            recorder, 0, [&recorder](const xlsx::ScannedSegment& s) { recorder.seen(s); });
        (*resume)[part.part] = shared_resume_points(recorder.finish());
      } else {
        container::MemberSource member(pkg.open(part.part));
        extent = xlsx::scan_extent(member);
      }
      // Only a fresh measurement is stored, under the part name, so a later call given the same
      // map finds it.
      if (measured != nullptr && known == nullptr)
        measured->emplace(part.part, MeasuredExtent{extent.first, extent.second});
      auto [last_row, widest] = extent;
      // Zero for both means the scan found nothing, and the stored dimension stands.
      if (last_row != 0 || widest != 0) {
        rows = last_row;
        // Rows may exist without any cell in them: a scan result of 5 rows and width 0 is reported
        // as 5 rows by 1 column.
        cols = std::max<std::int64_t>(widest, 1);
      }
    }
    info.rows = rows;
    info.cols = cols;
    for (const xlsx::TablePart& table : part.tables) {
      // Numbered across the whole workbook, not per sheet: two tables on the first sheet and one
      // on the second become t1, t2 and t3.
      std::string id = "t" + std::to_string(inv.tables.size() + 1);
      // The id is copied here before the next line moves it away; the order of the two must stay.
      inv.tables.push_back(TableInfo{id, info.id, table.ref, table.name, table.columns});
      info.tables.push_back(std::move(id));
    }
    info.pivot_tables = part.pivot_tables;
    info.charts = part.charts;
    info.comments = part.comments;
    info.hidden_cols = part.header.hidden_cols;
    inv.sheets.push_back(std::move(info));
  }

  // The source's codes come first, and a code it already carries is not added again below.
  inv.warnings = source_warnings(source);
  if (any_hidden(inv.sheets)) add_warning(inv.warnings, "hidden_sheets");
  if (structure.pivot_caches > 0) add_warning(inv.warnings, "pivot_cache");
  if (structure.external_links > 0) add_warning(inv.warnings, "external_links");
  if (structure.has_data_model || structure.has_connections) {
    add_warning(inv.warnings, "data_model_or_connections");
  }

  inv.parts = sheet_ids(inv.sheets);
  inv.kind = source.kind;
  for (const xlsx::DefinedName& name : structure.defined_names) {
    inv.defined_names.push_back(name.name);
  }
  inv.date1904 = structure.date1904;
  inv.pivot_caches = structure.pivot_caches;
  inv.external_links = structure.external_links;
  inv.has_vba = structure.has_vba;
  inv.has_doc_properties = structure.has_doc_properties;
  inv.has_connections = structure.has_connections;
  inv.has_data_model = structure.has_data_model;
  return {std::move(inv), std::move(structure)};
}

// Tables, charts, comments and the other counts are not filled in for this format; they keep their
// defaults.
SheetsInventory inventory_xls(const SheetSource& source, const xls::LegacyWorkbook& wb) {
  SheetsInventory inv;
  for (std::size_t i = 0; i < wb.sheet_count(); ++i) {
    const auto index = static_cast<std::int64_t>(i + 1);
    SheetInfo info;
    info.id = "s" + std::to_string(index);
    info.index = index;
    // `i` counts from 0 while the ids count from 1, so entry 0 becomes s1. The lookup is
    // bounds-checked and throws if the entry list is shorter than the sheet count.
    const xls::BiffSheetEntry& entry = wb.biff().sheets().at(i);
    info.state = detail::state(entry.visibility);
    info.kind = detail::kind(entry.type);
    xls::LegacySheet sheet = wb.sheet(i);
    // The last cell is counted from 0: row 9, column 2 gives 10 rows and 3 columns. A sheet
    // without a last cell keeps the default counts.
    if (auto last = sheet.last_cell()) {
      info.rows = last->first + 1;
      info.cols = last->second + 1;
    }
    info.name = wb.sheet_name(i);
    inv.sheets.push_back(std::move(info));
  }
  inv.warnings = source_warnings(source);
  if (any_hidden(inv.sheets)) add_warning(inv.warnings, "hidden_sheets");
  inv.parts = sheet_ids(inv.sheets);
  inv.kind = source.kind;
  inv.date1904 = wb.date1904();
  return inv;
}

SheetsInventory inventory_csv(const SheetSource& source) {
  // The dialect also supplies the row and column counts and the grounds for both warnings, so it
  // has to be detected first.
  csv::CsvDialect dialect = csv::detect_dialect(source.path);
  SheetsInventory inv;
  inv.warnings = source_warnings(source);
  if (dialect.ragged_rows != 0) add_warning(inv.warnings, "csv_ragged_rows");
  if (!dialect.ambiguous_date_columns.empty()) add_warning(inv.warnings, "csv_ambiguous_dates");
  // Delimited text is presented as a workbook with one visible worksheet, s1.
  SheetInfo info;
  info.id = "s1";
  info.index = 1;
  info.state = "visible";
  info.kind = "worksheet";
  info.rows = dialect.rows;
  info.cols = dialect.cols;
  // The file name without its last extension ("report.2024.csv" ->
  // "report.2024"), as Path.stem gives it.
  info.name = source.path.stem().string();
  inv.sheets.push_back(std::move(info));
  inv.parts = {"s1"};
  inv.kind = source.kind;
  // Moved last, since the counts and warnings above are read from it.
  inv.csv = std::move(dialect);
  return inv;
}

namespace detail {

std::string kind(xls::BiffSheetType type) {
  // The names the package inventory gives the same sheets, so that zones,
  // analysis and pages treat both formats alike.
  switch (type) {
    case xls::BiffSheetType::CHART:
      return "chartsheet";
    case xls::BiffSheetType::MACRO_SHEET:
      return "macrosheet";
    case xls::BiffSheetType::WORKSHEET:
    case xls::BiffSheetType::VBA_MODULE:
    case xls::BiffSheetType::OTHER:
      break;
  }
  // The switch has no default, so a compiler can warn about a new sheet type; an unlisted value
  // ends here as a worksheet.
  return "worksheet";
}

// Only the corner after the last colon is parsed: "A1:C10" is cut to "C10", and a single reference
// without a colon is used whole. The callers take the result as rows, then columns.
std::pair<std::int64_t, std::int64_t> dims(const std::optional<std::string>& dimension) {
  if (!dimension || dimension->empty()) return {0, 0};
  std::string_view text = *dimension;
  auto colon = text.rfind(':');
  if (colon != std::string_view::npos) text = text.substr(colon + 1);
  try {
    return xlsx::parse_ref(text);
  } catch (const MorvaError&) {
    // An unreadable dimension counts as a missing one, so it cannot fail the whole inventory.
    return {0, 0};
  }
}

// "visible" must be spelled exactly so, because any_hidden compares against it.
std::string state(xls::SheetVisibility visibility) {
  switch (visibility) {
    case xls::SheetVisibility::HIDDEN:
      return "hidden";
    case xls::SheetVisibility::VERY_HIDDEN:
      return "veryHidden";
    case xls::SheetVisibility::VISIBLE:
      break;
  }
  return "visible";
}

}  // namespace detail

}  // namespace morva::core::formats::sheets

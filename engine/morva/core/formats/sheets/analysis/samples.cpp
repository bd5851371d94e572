/*
 * Turns the first rows of a sheet into numbered rows of values and finds the header row among
 * them. Three pull readers, one per kind of file, hand out one non-empty row per request and keep
 * their position in a shared state object. The header functions drain such a reader into an
 * ordered map and look the row up there by number. A header row the plan chose comes before a
 * table's top row, and that before the search through the rows, where 0 means no header.
 */
#include "morva/core/formats/sheets/analysis/samples.hpp"

#include <algorithm>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "morva/core/detect/headers.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/csv/reader.hpp"
#include "morva/core/formats/sheets/reasons.hpp"
#include "morva/core/formats/sheets/xlsx/reader.hpp"

namespace morva::core::formats::sheets {

// The generic lambda returns whichever alternative is held as a CellValue, so an alternative that
// CellValue cannot take fails to compile instead of being lost at run time.
CellValue cell_value_of(const xls::XlsValue& value) {
  return std::visit([](const auto& v) -> CellValue { return v; }, value);
}

CellValue cell_value_of(const Raw& raw) {
  return std::visit([](const auto& v) -> CellValue { return v; }, raw);
}

namespace {

// The state of one workbook sample, made at its first request.
struct XlsxRows {
  // Members are destroyed in reverse order, so `cells` goes before the part name and the package
  // it was opened on. Keep both declared above it.
  std::shared_ptr<const xlsx::OoxmlPackage> pkg;
  std::string part;
  const xlsx::Styles* styles = nullptr;
  bool date1904 = false;
  base::Pull<xlsx::RawCell> cells;
  // Row being collected. The initial 0 differs from every 1-based row number, so the first cell
  // always takes the row-change branch, where the still empty row yields nothing.
  std::int64_t current = 0;
  Row row;
  bool done = false;
};

}  // namespace

// A row is complete only when a cell of another row arrives or the cells run out, so the reader
// works one cell ahead. With cells A1, B1, A3 and limit 2, A3 makes it return row 1 with two
// values and sets `done`, and the next request ends the sample. The open file is captured by
// reference and must outlive the sample.
RowSample rows_xlsx(SheetsFile& sf, std::string part, std::int64_t limit) {
  auto state = std::make_shared<XlsxRows>();
  state->part = std::move(part);
  bool started = false;
  return RowSample(
      [&sf, state, limit, started]() mutable -> std::optional<std::pair<std::int64_t, Row>> {
        XlsxRows& s = *state;
        if (s.done) return std::nullopt;
        // Styles, date system, package and shared strings are fetched at the first request, not
        // when the sample is made, so their errors surface there.
        if (!started) {
          started = true;
          s.styles = &sf.styles();
          s.date1904 = sf.inventory().date1904;
          s.pkg = sf.shared_package();
          s.cells = xlsx::iter_cells(*s.pkg, s.part, sf.shared_strings());
        }
        while (std::optional<xlsx::RawCell> cell = s.cells.next()) {
          if (cell->row != s.current) {
            std::optional<std::pair<std::int64_t, Row>> out;
            // Empty when the row held formulas only or when this is the first cell. In that case
            // no row is returned and the loop goes on with the current cell.
            if (!s.row.empty()) out.emplace(s.current, std::move(s.row));
            // A moved-from map has no guaranteed content, so it is replaced before the next row's
            // cells go in.
            s.row = Row();
            // The row finished just before is still returned. The cell past the limit is dropped,
            // and closing the reader ends the reading early.
            if (cell->row > limit) {
              s.done = true;
              s.cells.close();
              return out;
            }
            s.current = cell->row;
            if (out) {
              // The cell that ended the row still belongs to the next one.
              if (!cell->formula) {
                auto [value, kind] = to_python(*cell, *s.styles, s.date1904);
                s.row[cell->col] = to_value(value, kind, cell->type == xlsx::CellType::ERROR);
              }
              return out;
            }
          }
          // Skipped only after the row change was handled, so a formula cell still ends the row
          // before it and still counts against the limit.
          if (cell->formula) continue;
          auto [value, kind] = to_python(*cell, *s.styles, s.date1904);
          s.row[cell->col] = to_value(value, kind, cell->type == xlsx::CellType::ERROR);
        }
        // No further cell will come to end the last row, so it is handed out here. `done` makes
        // the request after it return nothing.
        s.done = true;
        if (s.row.empty()) return std::nullopt;
        return std::pair<std::int64_t, Row>(s.current, std::move(s.row));
      });
}

// Walks the loaded cell list with one index. It relies on cells being grouped by ascending row: a
// run of equal row numbers becomes one row, and the first row past the limit ends the sample.
RowSample rows_legacy(SheetsFile& sf, std::int64_t index, std::int64_t limit) {
  struct State {
    std::optional<xls::LegacySheet> sheet;
    std::size_t next = 0;
    std::int64_t first_row = 0;
  };
  auto state = std::make_shared<State>();
  return RowSample(
      [&sf, state, index, limit]() mutable -> std::optional<std::pair<std::int64_t, Row>> {
        State& s = *state;
        if (!s.sheet) {
          s.sheet.emplace(sf.legacy_workbook().sheet(static_cast<std::size_t>(index - 1)));
          const auto start = s.sheet->first_cell();
          // Rows are 0-based here. With a used range starting at 4 and limit 25, `end_row` is 29,
          // so the last row read is 28, handed out as row 29.
          s.first_row = start ? start->first : 0;
        }
        const std::vector<xls::BiffCell>& cells = s.sheet->cells();
        // Rows are counted from the first row of the used range, empty ones too.
        const std::int64_t end_row = s.first_row + limit;  // 0-based, exclusive
        while (s.next < cells.size()) {
          const std::int64_t row0 = cells[s.next].row;
          if (row0 >= end_row) {
            // Moving the index to the end makes later requests end at once.
            s.next = cells.size();
            break;
          }
          Row row;
          // The first cell always matches `row0`, so the index advances at least once per pass. A
          // row whose cells are all empty is passed over without a return.
          for (; s.next < cells.size() && cells[s.next].row == row0; ++s.next) {
            const xls::XlsValue v = s.sheet->value(cells[s.next]);
            if (std::holds_alternative<std::monostate>(v)) continue;
            if (const auto* text = std::get_if<std::string>(&v); text && text->empty()) continue;
            row[static_cast<std::int64_t>(cells[s.next].col) + 1] = to_value(cell_value_of(v));
          }
          if (!row.empty()) return std::pair<std::int64_t, Row>(row0 + 1, std::move(row));
        }
        return std::nullopt;
      });
}

// Unlike the two readers above, the record reader is created at the call, so `path` and `encoding`
// are not captured for later requests.
RowSample rows_csv(const std::filesystem::path& path, std::string_view encoding, bool bom,
                   char delimiter, std::int64_t limit) {
  struct State {
    base::Pull<std::vector<std::string>> records;
    std::int64_t number = 0;
  };
  auto state = std::make_shared<State>();
  state->records = csv::iter_rows(path, encoding, bom, delimiter);
  return RowSample([state, limit]() -> std::optional<std::pair<std::int64_t, Row>> {
    State& s = *state;
    while (s.number < limit) {
      std::optional<std::vector<std::string>> fields = s.records.next();
      if (!fields) break;
      // Counted before the blank test, so blank records use up the limit and later rows keep their
      // true numbers.
      ++s.number;
      Row row;
      for (std::size_t c = 0; c < fields->size(); ++c) {
        std::string& text = (*fields)[c];
        if (csv::csv_blank(text)) continue;
        row[static_cast<std::int64_t>(c) + 1] = Value(std::move(text), ValueKind::UNKNOWN_TEXT);
      }
      if (!row.empty()) return std::pair<std::int64_t, Row>(s.number, std::move(row));
    }
    s.records.close();
    return std::nullopt;
  });
}

Rows gather(RowSample sample) {
  Rows rows;
  while (auto pair = sample.next()) rows[pair->first] = std::move(pair->second);
  return rows;
}

namespace {

bool is_text(const Value& v) {
  return v.kind() == ValueKind::UNKNOWN_TEXT && v.text() != nullptr;
}

// The text cells of one gathered row.
HeaderLabels text_labels(const Rows& rows, std::int64_t row) {
  HeaderLabels labels;
  if (row == 0) return labels;
  auto it = rows.find(row);
  if (it == rows.end()) return labels;
  for (const auto& [col, value] : it->second) {
    if (const std::string* text = value.text()) labels[col] = *text;
  }
  return labels;
}

// The reference points into the open file's structure. An index of 0 would wrap to a huge position
// in the cast, so the test of `info.index` itself belongs to the guard.
const std::string& part_of(SheetsFile& sf, const SheetInfo& info) {
  const xlsx::WorkbookStructure& structure = sf.structure();
  const auto at = static_cast<std::size_t>(info.index - 1);
  if (info.index < 1 || at >= structure.sheets.size()) {
    raise_error(ErrorCode::INTERNAL, reason::NO_SUCH_SHEET);
  }
  return structure.sheets[at].part;
}

// The decimal mark of numbers written as text: the dialect's, for delimited
// text only (the column analysis reads them the same way).
std::optional<std::string_view> decimal_of(SheetsFile& sf) {
  const SheetsInventory& inv = sf.inventory();
  if (sf.src().kind != SheetKind::CSV || !inv.csv) return std::nullopt;
  return std::string_view(inv.csv->decimal);
}

RowSample csv_sample(SheetsFile& sf, std::int64_t limit, const char* where) {
  const SheetsInventory& inv = sf.inventory();
  if (!inv.csv) raise_error(ErrorCode::INTERNAL, nullptr, {{"where", std::string(where)}});
  return rows_csv(sf.src().path, inv.csv->encoding, inv.csv->bom, inv.csv->delimiter, limit);
}

}  // namespace

namespace {

// Whether the guessed header row `number` reads like the values below it.
bool reads_like_data(const Rows& rows, std::int64_t number,
                     std::optional<std::string_view> decimal) {
  // The caller must have checked that every cell of this row is text, because the titles are
  // dereferenced below without a test.
  const Row& header = rows.at(number);
  std::vector<detect::TitleLook> looks;
  for (const auto& [col, title] : header) {
    std::vector<Value> below;
    // The cut at HEADER_READ_ROWS keeps the verdict the same for a 25-row sample and for the
    // longer one of the column analysis. Without it the two could disagree about the header.
    for (auto it = rows.upper_bound(number); it != rows.end() && it->first <= HEADER_READ_ROWS;
         ++it) {
      if (auto cell = it->second.find(col); cell != it->second.end()) below.push_back(cell->second);
    }
    if (below.empty()) continue;
    looks.push_back(detect::title_look(*title.text(), below, decimal));
  }
  return detect::header_is_data(looks);
}

}  // namespace

// The first pass finds the widest row among the scan rows, the second takes the first row that
// passes the tests. With a widest row of 7 cells, a row of 3 is too narrow (3 < 3.5) and a row of
// 4 qualifies. Both loops may break early because the map is ordered by row number.
std::int64_t find_header_row(const Rows& rows, std::optional<std::string_view> decimal) {
  std::size_t width = 0;
  for (const auto& [number, row] : rows) {
    if (number > HEADER_SCAN_ROWS) break;
    width = std::max(width, row.size());
  }
  for (const auto& [number, row] : rows) {
    if (number > HEADER_SCAN_ROWS) break;
    if (row.size() < 2) continue;
    if (static_cast<double>(row.size()) < 0.5 * static_cast<double>(width)) continue;
    bool all_text = true;
    for (const auto& [col, value] : row) all_text = all_text && is_text(value);
    if (!all_text) continue;
    // A candidate with nothing after it heads no data.
    if (rows.upper_bound(number) == rows.end()) continue;
    // The rows below a row of data are data too: no lower row is a header.
    return reads_like_data(rows, number, decimal) ? 0 : number;
  }
  return 0;
}

// For a range "B3:F20" the part before the colon is "B3", which gives row 3. A single-cell range
// has no colon and is parsed whole. Only the first table of the sheet is asked, even when its
// range is empty.
std::optional<std::int64_t> table_header_row(SheetsFile& sf, std::string_view sheet_id) {
  for (const TableInfo& table : sf.inventory().tables) {
    if (table.sheet_id != sheet_id) continue;
    if (table.ref.empty()) return std::nullopt;
    const std::string_view ref(table.ref);
    return xlsx::parse_ref(ref.substr(0, ref.find(':'))).first;
  }
  return std::nullopt;
}

std::pair<std::int64_t, HeaderLabels> sheet_headers(SheetsFile& sf, const SheetInfo& info) {
  if (auto chosen = sf.header_rows.find(info.id); chosen != sf.header_rows.end()) {
    // A chosen 0 is an answer too: the sheet has no header, and nothing is read or searched.
    const std::int64_t row = chosen->second;
    return {row, row > 0 ? read_row(sf, info, row) : HeaderLabels{}};
  }
  const SheetKind kind = sf.src().kind;
  std::optional<std::int64_t> table_row;
  Rows rows;
  if (kind == SheetKind::CSV) {
    rows = gather(csv_sample(sf, HEADER_READ_ROWS, "headers_csv"));
  } else if (kind == SheetKind::XLS) {
    rows = gather(rows_legacy(sf, info.index, HEADER_READ_ROWS));
  } else {
    table_row = table_header_row(sf, info.id);
    const std::string& part = part_of(sf, info);
    // A table starting at row 40 raises the limit to 42, while one at row 10 leaves it at 25.
    rows = gather(rows_xlsx(sf, part, std::max(HEADER_READ_ROWS, table_row.value_or(0) + 2)));
  }
  const std::int64_t header = table_row ? *table_row : find_header_row(rows, decimal_of(sf));
  // When the table's top row holds no stored values it is missing from `rows`: the row number is
  // still returned, with no labels.
  return {header, text_labels(rows, header)};
}

HeaderLabels read_row(SheetsFile& sf, const SheetInfo& info, std::int64_t row) {
  const SheetKind kind = sf.src().kind;
  Rows rows;
  if (kind == SheetKind::CSV) {
    rows = gather(csv_sample(sf, row, "row_csv"));
  } else if (kind == SheetKind::XLS) {
    rows = gather(rows_legacy(sf, info.index, row));
  } else {
    rows = gather(rows_xlsx(sf, part_of(sf, info), row));
  }
  return text_labels(rows, row);
}

HeaderReader header_reader() {
  return HeaderReader{[](SheetsFile& sf, const SheetInfo& info) { return sheet_headers(sf, info); },
                      [](SheetsFile& sf, const SheetInfo& info, std::int64_t row) {
                        return read_row(sf, info, row);
                      }};
}

}  // namespace morva::core::formats::sheets

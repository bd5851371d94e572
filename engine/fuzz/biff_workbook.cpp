// Fuzz target: the legacy workbook reader over a hostile workbook stream (the
// bytes of the "Workbook" stream; the compound-file container around it has
// its own target, compound_file). Every sheet is loaded and every cell
// converted, so the record layer, the sheet parser and the date rule all see
// the input; the new package's styles are made from its cell formats and
// format codes, and every cell's element is written.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/xls/values.hpp"
#include "morva/core/formats/sheets/xls/writer.hpp"

using morva::core::MorvaError;
using morva::core::formats::sheets::xls::BiffWorkbook;
using morva::core::formats::sheets::xls::LegacyWorkbook;
using morva::core::formats::sheets::xls::StyleTable;
using morva::core::formats::sheets::xls::XlsCell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  try {
    LegacyWorkbook wb(BiffWorkbook::from_stream({bytes.begin(), bytes.end()}));
    const StyleTable styles(wb);
    (void)styles.xml();
    for (std::size_t i = 0; i < wb.sheet_count(); ++i) {
      (void)wb.sheet_state(i);
      auto sheet = wb.sheet(i);
      for (const auto& cell : sheet.cells()) {
        const XlsCell written{cell.row + 1, cell.col + 1, sheet.value(cell),
                              cell.xf,      cell.type,    cell.number};
        (void)stored_cell_xml("A1", written, styles.style_of(cell.xf), wb.date1904());
      }
      (void)sheet.first_cell();
      (void)sheet.merged();
    }
  } catch (const MorvaError&) {
    // The documented outcome for a malformed workbook.
  }
  return 0;
}

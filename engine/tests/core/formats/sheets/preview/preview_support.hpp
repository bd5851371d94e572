// What the grid's page and find tests share: a worksheet part written from
// rows of cells, the strings and formats its cells refer to, and the page
// read from those bytes.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "morva/core/formats/sheets/preview/pages.hpp"
#include "morva/core/formats/sheets/xlsx/sharedstrings.hpp"
#include "morva/core/formats/sheets/xlsx/styles.hpp"
#include "morva/core/io/source.hpp"

namespace morva::core::formats::sheets::testing {

inline std::string sheet_xml(const std::string& rows, const std::string& head = "") {
  return "<?xml version=\"1.0\"?><worksheet "
         "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" +
         head + "<sheetData>" + rows + "</sheetData></worksheet>";
}

// Style 0 general, 1 a date, 2 a date and time, 3 a time of day.
inline xlsx::Styles grid_styles() {
  return xlsx::Styles({0, 14, 22, 21}, {});
}

inline xlsx::SharedStrings strings(std::vector<std::string> values) {
  return xlsx::SharedStrings(std::move(values), std::unordered_set<std::int64_t>{});
}

// `count` rows of one inline-string cell each in column A, numbered 1.. and
// written with or without "r"; cell text "row <n>".
inline std::string numbered_rows(std::int64_t count, bool with_r) {
  std::string rows;
  rows.reserve(static_cast<std::size_t>(count) * 64);
  for (std::int64_t r = 1; r <= count; ++r) {
    const std::string n = std::to_string(r);
    rows += with_r ? "<row r=\"" + n + "\">" : std::string("<row>");
    rows += "<c t=\"inlineStr\"><is><t>row " + n + "</t></is></c></row>";
  }
  return rows;
}

inline PreviewPage page_of(const std::string& part, const xlsx::SharedStrings& sst,
                           const PreviewRequest& request, std::int64_t width = 0,
                           std::size_t chunk = 0) {
  io::StringSource src(part);
  const xlsx::Styles styles = grid_styles();
  return preview_xlsx_source(src, "s1", WorkbookTexts{sst, styles, false}, request, width, chunk);
}

}  // namespace morva::core::formats::sheets::testing

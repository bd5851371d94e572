// Test helpers of the cell tokenizer: worksheets generated in memory and the
// cells an XML parser finds.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "morva/core/formats/container/xml.hpp"
#include "morva/core/formats/sheets/xlsx/package.hpp"

namespace morva::core::formats::sheets::xlsx::testing {

// A worksheet with the usual and the awkward forms of cells: `p` is the
// prefix of every element ("x:" or ""), rows of six cells (shared and plain
// formulas, rich inline strings with phonetic runs, self-closing and empty
// cells, cells without "r", attributes split by tabs and line feeds). With
// `straddle` > 0 rows are added until the text passes that offset, and one
// row end tag is padded to start 3 bytes before it.
inline std::string generate_sheet(const std::string& p, std::size_t min_size,
                                  std::size_t straddle = 0) {
  const std::string ns = p.empty() ? "xmlns" : "xmlns:" + p.substr(0, p.size() - 1);
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<" + p +
                    "worksheet " + ns + "=\"" + std::string(NS_MAIN) + "\"><" + p +
                    "dimension ref=\"A1:F9\"/><" + p + "cols><" + p +
                    "col min=\"1\" max=\"2\" width=\"9\"/></" + p + "cols><" + p + "sheetData>";
  const std::string end_row = "</" + p + "row>";
  std::int64_t r = 0;
  const auto row_text = [&](std::int64_t n, std::size_t pad) {
    const std::string rs = std::to_string(n);
    std::string row = "<" + p + "row\tr=\"" + rs + "\"\nspans=\"1:6\">";
    row += "<" + p + "c r=\"A" + rs + "\" s=\"1\"\tt=\"s\"><" + p + "v>" + std::to_string(n % 97) +
           "</" + p + "v></" + p + "c>";
    row += "<" + p + "c\nr=\"B" + rs + "\" t=\"inlineStr\"><" + p + "is><" + p + "r><" + p +
           "t>a &amp; b</" + p + "t></" + p + "r><" + p + "r><" + p +
           "t xml:space=\"preserve\"> \xC3\xA9</" + p + "t></" + p + "r><" + p +
           "rPh sb=\"0\" eb=\"1\"><" + p + "t>ph</" + p + "t></" + p + "rPh></" + p + "is></" + p +
           "c>";
    row += "<" + p + "c r=\"C" + rs + "\" s=\"2\" />";
    row += "<" + p + "c r=\"D" + rs + "\"></" + p + "c>";
    if (n % 5 == 1) {
      row += "<" + p + "c r=\"E" + rs + "\"><" + p + "f t=\"shared\" ref=\"E" + rs + ":E" +
             std::to_string(n + 4) + "\" si=\"" + std::to_string(n / 5) + "\">A" + rs + "*2</" + p +
             "f><" + p + "v>" + std::to_string(2 * n) + "</" + p + "v></" + p + "c>";
    } else {
      row += "<" + p + "c r=\"E" + rs + "\"><" + p + "f t=\"shared\" si=\"" +
             std::to_string(n / 5) + "\"/><" + p + "v>" + std::to_string(2 * n) + "</" + p +
             "v></" + p + "c>";
    }
    row += "<" + p + "c t=\"b\"><" + p + "v>1</" + p + "v></" + p + "c>";
    row += std::string(pad, ' ');
    row += end_row;
    return row;
  };
  bool padded = straddle == 0;
  while (out.size() < min_size || !padded) {
    std::string row = row_text(++r, 0);
    if (!padded && out.size() + row.size() > straddle - 2000) {
      // Pad this row so that its end tag starts 3 bytes before `straddle`.
      const std::size_t want_end = straddle - 3 + end_row.size();
      const std::size_t pad = want_end - (out.size() + row.size());
      row = row_text(r, pad);
      padded = true;
    }
    out += row;
    out += "\n";
  }
  out += "</" + p + "sheetData><" + p + "pageMargins left=\"0.7\" right=\"0.7\"/><" + p +
         "headerFooter><" + p + "oddHeader>&amp;Lsecret</" + p + "oddHeader></" + p +
         "headerFooter></" + p + "worksheet>";
  return out;
}

// The number of cell elements an XML parser finds.
inline std::int64_t parser_cell_count(const std::string& xml) {
  auto events = container::xml_events(std::make_unique<io::StringSource>(xml), "xl/worksheets/x",
                                      {{q("c")}, false, true});
  std::int64_t count = 0;
  while (events.next()) ++count;
  return count;
}

}  // namespace morva::core::formats::sheets::xlsx::testing

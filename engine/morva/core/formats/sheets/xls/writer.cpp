#include "morva/core/formats/sheets/xls/writer.hpp"

#include <cmath>

#include "morva/base/dates.hpp"
#include "morva/base/numbers.hpp"
#include "morva/base/text.hpp"
#include "morva/core/formats/container/xml.hpp"
#include "morva/core/formats/container/zipwriter.hpp"
#include "morva/core/formats/sheets/xlsx/namespaces.hpp"
#include "morva/core/formats/sheets/xlsx/reader.hpp"

namespace morva::core::formats::sheets::xls {

namespace {

constexpr std::string_view kDecl =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// Cell texts and sheet names: what XML cannot carry takes the spreadsheet escape.
constexpr container::XmlEscape kText{.xstring = true};
constexpr container::XmlEscape kAttribute{.attribute = true, .xstring = true};

std::string whole_number(double x) {
  // |x| < 2^63 here: serials of the years 1..9999 are far below.
  return std::to_string(static_cast<std::int64_t>(x));
}

bool is_midnight(const base::Time& t) {
  return t.hour == 0 && t.minute == 0 && t.second == 0 && t.microsecond == 0;
}

std::string cell_open(std::string_view ref, std::string_view extra) {
  std::string s = "<c r=\"";
  s += ref;
  s += '"';
  s += extra;
  s += '>';
  return s;
}

std::string value_cell(std::string_view ref, std::string_view extra, std::string_view v) {
  std::string s = cell_open(ref, extra);
  s += "<v>";
  s += v;
  s += "</v></c>";
  return s;
}

std::string content_types(std::size_t n) {
  std::string s(kDecl);
  s += "<Types xmlns=\"";
  s += xlsx::NS_CT;
  s += "\"><Default Extension=\"rels\" "
       "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
       "<Override PartName=\"/xl/workbook.xml\" ContentType=\"";
  s += xlsx::CT_SPREADSHEETML;
  s += ".sheet.main+xml\"/>";
  for (std::size_t i = 1; i <= n; ++i) {
    s += "<Override PartName=\"/xl/worksheets/sheet";
    s += std::to_string(i);
    s += ".xml\" ContentType=\"";
    s += xlsx::CT_SPREADSHEETML;
    s += ".worksheet+xml\"/>";
  }
  s += "<Override PartName=\"/xl/styles.xml\" ContentType=\"";
  s += xlsx::CT_SPREADSHEETML;
  s += ".styles+xml\"/></Types>";
  return s;
}

std::string root_rels() {
  std::string s(kDecl);
  s += "<Relationships xmlns=\"";
  s += xlsx::NS_PKG_REL;
  s += "\"><Relationship Id=\"rId1\" Type=\"";
  s += xlsx::NS_REL;
  s += "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
  return s;
}

std::string workbook_xml(const std::vector<XlsSheet>& sheets) {
  std::string s(kDecl);
  s += "<workbook xmlns=\"";
  s += xlsx::NS_MAIN;
  s += "\" xmlns:r=\"";
  s += xlsx::NS_REL;
  s += "\"><sheets>";
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    std::string n = std::to_string(i + 1);
    s += "<sheet name=\"";
    container::append_xml_escaped(s, sheets[i].name, kAttribute);
    s += "\" sheetId=\"";
    s += n;
    s += "\" r:id=\"rId";
    s += n;
    s += '"';
    if (sheets[i].state == "hidden") s += " state=\"hidden\"";
    if (sheets[i].state == "veryHidden") s += " state=\"veryHidden\"";
    s += "/>";
  }
  s += "</sheets><calcPr fullCalcOnLoad=\"1\"/></workbook>";
  return s;
}

std::string workbook_rels(std::size_t n) {
  std::string s(kDecl);
  s += "<Relationships xmlns=\"";
  s += xlsx::NS_PKG_REL;
  s += "\">";
  for (std::size_t i = 1; i <= n; ++i) {
    std::string k = std::to_string(i);
    s += "<Relationship Id=\"rId";
    s += k;
    s += "\" Type=\"";
    s += xlsx::NS_REL;
    s += "/worksheet\" Target=\"worksheets/sheet";
    s += k;
    s += ".xml\"/>";
  }
  s += "<Relationship Id=\"rId";
  s += std::to_string(n + 1);
  s += "\" Type=\"";
  s += xlsx::NS_REL;
  s += "/styles\" Target=\"styles.xml\"/></Relationships>";
  return s;
}

void write_sheet(container::ZipWriter& zip, const LegacyWorkbook& wb, const XlsSheet& s,
                 const ReplacementFor& replacements, CancelToken* cancel) {
  std::string head(kDecl);
  head += "<worksheet xmlns=\"";
  head += xlsx::NS_MAIN;
  head += "\" xmlns:r=\"";
  head += xlsx::NS_REL;
  head += "\"><sheetData>";
  zip.write(head);

  std::int64_t current = 0;
  std::string pending;
  base::Pull<XlsCell> cells = iter_xls_cells(wb, s, cancel);
  while (auto cell = cells.next()) {
    if (cell->row != current) {
      if (!pending.empty()) {
        pending += "</row>";
        zip.write(pending);
        pending.clear();
      }
      current = cell->row;
      pending += "<row r=\"";
      pending += std::to_string(current);
      pending += "\">";
    }
    XlsValue v = std::move(cell->value);
    if (s.zones) {
      if (const std::string* tid = s.zones->lookup(cell->row, cell->col)) {
        Value value = as_value(v);
        if (!value.is_empty()) {
          if (auto fake = replacements(located(s, *tid, cell->row, cell->col, std::move(value)))) {
            v = from_raw(fake->raw());
          }
        }
      }
    }
    std::string ref = xlsx::index_to_col(cell->col);
    ref += std::to_string(cell->row);
    pending += cell_xml(ref, v);
  }
  if (!pending.empty()) {
    pending += "</row>";
    zip.write(pending);
  }
  std::string tail = "</sheetData>";
  // The merged ranges come from a fresh read of the sheet.
  LegacySheet sheet = wb.sheet(static_cast<std::size_t>(s.index - 1));
  if (!sheet.merged().empty()) {
    tail += "<mergeCells count=\"";
    tail += std::to_string(sheet.merged().size());
    tail += "\">";
    for (const xls::BiffRange& r : sheet.merged()) {
      tail += "<mergeCell ref=\"";
      tail += xlsx::index_to_col(r.first_col + 1);
      tail += std::to_string(std::int64_t{r.first_row} + 1);
      tail += ':';
      tail += xlsx::index_to_col(r.last_col + 1);
      tail += std::to_string(std::int64_t{r.last_row} + 1);
      tail += "\"/>";
    }
    tail += "</mergeCells>";
  }
  tail += "</worksheet>";
  zip.write(tail);
}

}  // namespace

const std::string_view STYLES_XML =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
    "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
    "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
    "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
    "</cellStyleXfs>"
    "<cellXfs count=\"4\">"
    "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
    "<xf numFmtId=\"14\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
    "applyNumberFormat=\"1\"/>"
    "<xf numFmtId=\"22\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
    "applyNumberFormat=\"1\"/>"
    "<xf numFmtId=\"21\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
    "applyNumberFormat=\"1\"/>"
    "</cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
    "</styleSheet>";

std::string number_text(const XlsValue& number) {
  if (const auto* i = std::get_if<std::int64_t>(&number)) return std::to_string(*i);
  std::string s = base::repr_float(std::get<double>(number));
  if (s.size() >= 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  return s;
}

XlsValue from_raw(const Raw& raw) {
  return std::visit([](const auto& v) -> XlsValue { return v; }, raw);
}

std::string cell_xml(std::string_view ref, const XlsValue& value) {
  if (const auto* b = std::get_if<bool>(&value)) {
    return value_cell(ref, " t=\"b\"", *b ? "1" : "0");
  }
  if (const auto* d = std::get_if<double>(&value); d && !std::isfinite(*d)) {
    return value_cell(ref, " t=\"e\"", "#NUM!");
  }
  if (std::holds_alternative<std::int64_t>(value) || std::holds_alternative<double>(value)) {
    return value_cell(ref, "", number_text(value));
  }
  if (const auto* dt = std::get_if<base::DateTime>(&value)) {
    double serial = datetime_to_serial(*dt, false);
    double rounded = base::round_half_even(serial, 10).value_or(serial);
    std::string text =
        std::trunc(rounded) == rounded ? whole_number(rounded) : base::repr_float(rounded);
    return value_cell(ref, is_midnight(dt->time) ? " s=\"1\"" : " s=\"2\"", text);
  }
  if (const auto* date = std::get_if<base::Date>(&value)) {
    double serial = datetime_to_serial(base::DateTime{*date, {}}, false);
    return value_cell(ref, " s=\"1\"", whole_number(std::nearbyint(serial)));
  }
  if (const auto* t = std::get_if<base::Time>(&value)) {
    double fraction =
        (t->hour * 3600.0 + t->minute * 60.0 + t->second + t->microsecond / 1000000.0) / 86400.0;
    return value_cell(ref, " s=\"3\"", base::repr_float(fraction));
  }
  if (const auto* d = std::get_if<base::Duration>(&value)) {
    return value_cell(ref, "", base::repr_float(base::total_seconds(*d) / 86400.0));
  }
  std::string text = text_form(value);
  bool space = !text.empty() && (base::lstrip(text).size() != text.size() ||
                                 base::rstrip(text).size() != text.size());
  std::string s = cell_open(ref, " t=\"inlineStr\"");
  s += space ? "<is><t xml:space=\"preserve\">" : "<is><t>";
  container::append_xml_escaped(s, text, kText);
  s += "</t></is></c>";
  return s;
}

void write_xls_as_xlsx(const LegacyWorkbook& wb, const std::vector<XlsSheet>& sheets,
                       const ReplacementFor& replacements, const std::filesystem::path& out,
                       CancelToken* cancel) {
  std::size_t n = sheets.size();
  std::string types = content_types(n);
  std::string rels = root_rels();
  std::string workbook = workbook_xml(sheets);
  std::string wb_rels = workbook_rels(n);

  container::ZipWriter zip(out);
  zip.add("[Content_Types].xml", types);
  zip.add("_rels/.rels", rels);
  zip.add("xl/workbook.xml", workbook);
  zip.add("xl/_rels/workbook.xml.rels", wb_rels);
  zip.add("xl/styles.xml", STYLES_XML);
  for (std::size_t i = 0; i < n; ++i) {
    std::string name = "xl/worksheets/sheet";
    name += std::to_string(i + 1);
    name += ".xml";
    zip.begin(name, container::ZipMethod::DEFLATED, 6, true);
    write_sheet(zip, wb, sheets[i], replacements, cancel);
    zip.end();
  }
  zip.close();
}

}  // namespace morva::core::formats::sheets::xls

/*
 * Builds the package's fixed members as strings, then streams one worksheet member per XlsSheet
 * from the cell sequence. write_sheet pulls each cell, asks the replacement source about those in
 * a zone, and sends it to stored_cell_xml when the value stays or to cell_xml when a fake takes
 * its place. One StyleTable, made before any sheet, gives every worksheet its style indexes and
 * supplies styles.xml, so both sides number the formats alike. Sheet numbers, relationship ids and
 * member names all come from the position in the sheet list; the helpers that write them must keep
 * counting the same way.
 */
#include "morva/core/formats/sheets/xls/writer.hpp"

#include <cmath>
#include <map>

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
// Used for sheet names, which sit inside a quoted attribute and so need quotes escaped as well as
// what kText covers.
constexpr container::XmlEscape kAttribute{.attribute = true, .xstring = true};

std::string whole_number(double x) {
  // |x| < 2^63 here: serials of the years 1..9999 are far below.
  return std::to_string(static_cast<std::int64_t>(x));
}

bool is_midnight(const base::Time& t) {
  return t.hour == 0 && t.minute == 0 && t.second == 0 && t.microsecond == 0;
}

// `ref` and `extra` go in unescaped, so callers pass generated text. `extra` is either empty or
// starts with its own space, as style_attr returns it, because nothing here separates it from the
// closing quote of `r`.
std::string cell_open(std::string_view ref, std::string_view extra) {
  std::string s = "<c r=\"";
  s += ref;
  s += '"';
  s += extra;
  s += '>';
  return s;
}

// `v` is not escaped either: it suits digits, "1"/"0" and "#NUM!". Text taken from the workbook
// has to go through text_cell or the error branch of stored_cell_xml.
std::string value_cell(std::string_view ref, std::string_view extra, std::string_view v) {
  std::string s = cell_open(ref, extra);
  s += "<v>";
  s += v;
  s += "</v></c>";
  return s;
}

// The overrides name sheet1.xml to sheetN.xml, which must be the names write_xls_as_xlsx gives the
// members; a part without its override would fall back to the plain XML type and not be recognised
// as a worksheet.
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

// Sheet i (from 0) gets sheetId i+1 and relationship rId(i+1), which workbook_rels resolves to
// sheet(i+1).xml. With two sheets, the second is rId2 and points to sheet2.xml.
std::string workbook_xml(const std::vector<XlsSheet>& sheets, bool date1904) {
  std::string s(kDecl);
  s += "<workbook xmlns=\"";
  s += xlsx::NS_MAIN;
  s += "\" xmlns:r=\"";
  s += xlsx::NS_REL;
  s += "\">";
  if (date1904) s += "<workbookPr date1904=\"1\"/>";
  s += "<sheets>";
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    std::string n = std::to_string(i + 1);
    s += "<sheet name=\"";
    container::append_xml_escaped(s, sheets[i].name, kAttribute);
    s += "\" sheetId=\"";
    s += n;
    s += "\" r:id=\"rId";
    s += n;
    s += '"';
    // Visible is the format's default, so that state is expressed by leaving the attribute out.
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
  // The styles relationship takes the first id after the sheets, n + 1, so it cannot collide with
  // an id that workbook_xml refers to.
  s += "<Relationship Id=\"rId";
  s += std::to_string(n + 1);
  s += "\" Type=\"";
  s += xlsx::NS_REL;
  s += "/styles\" Target=\"styles.xml\"/></Relationships>";
  return s;
}

// Whether `fake`, written under `style`, reads back as the same kind of value.
bool style_keeps(const StyleTable& table, std::int64_t style, const XlsValue& fake, bool date1904) {
  const xlsx::Styles& styles = table.styles();
  const bool elapsed = is_elapsed_style(styles, style);
  const xlsx::FormatKind kind = styles.kind(style);
  // Asks the same typing function the reader uses, on the copy's own styles, so the answer is what
  // a later read of the package will give.
  const auto reads = [&](double serial) { return typed_number(serial, kind, elapsed, date1904); };
  if (std::holds_alternative<std::int64_t>(fake) || std::holds_alternative<double>(fake)) {
    // Under an elapsed format a number reads as a duration, which is what a
    // zone number of such a cell stood for.
    if (elapsed) return true;
    const double x = std::holds_alternative<double>(fake)
                         ? std::get<double>(fake)
                         : static_cast<double>(std::get<std::int64_t>(fake));
    // The answer can depend on the number and not just on the format. Under a time format 0.5
    // reads back as a time of day, so the fake drops that format, while 1.5 lies outside 0 <=
    // serial < 1, reads as a number and keeps it.
    const XlsValue back = reads(x);
    return std::holds_alternative<std::int64_t>(back) || std::holds_alternative<double>(back);
  }
  if (std::holds_alternative<base::Date>(fake) || std::holds_alternative<base::DateTime>(fake)) {
    // The kind alone decides here; the serial is not tried. Either kind will do for either type,
    // since a whole serial and a fractional one are both dates in some form.
    return !elapsed && (kind == xlsx::FormatKind::DATE || kind == xlsx::FormatKind::DATETIME);
  }
  if (std::holds_alternative<base::Time>(fake)) return !elapsed && kind == xlsx::FormatKind::TIME;
  // Texts and booleans read the same under any number format; a duration
  // fake is written as its number of days and asks for an elapsed format.
  if (std::holds_alternative<base::Duration>(fake)) return elapsed;
  return true;
}

// Holds one row in memory at a time: a row is flushed when the next one starts, and the last after
// the loop. This relies on iter_xls_cells giving cells row by row; a row that came back later
// would be written as a second row element with the same number.
void write_sheet(container::ZipWriter& zip, const LegacyWorkbook& wb, const StyleTable& table,
                 const XlsSheet& s, const ReplacementFor& replacements, CancelToken* cancel) {
  std::string head(kDecl);
  head += "<worksheet xmlns=\"";
  head += xlsx::NS_MAIN;
  head += "\" xmlns:r=\"";
  head += xlsx::NS_REL;
  head += "\"><sheetData>";
  zip.write(head);

  // Rows are 1-based, so 0 matches none and the first cell opens a row.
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
    std::optional<XlsValue> fake;
    if (s.zones) {
      if (const std::string* tid = s.zones->lookup(cell->row, cell->col)) {
        Value value = zone_value(*cell);
        // A text of white space gives the empty value: no replacement is asked for, and the stored
        // text is written as it is.
        if (!value.is_empty()) {
          if (auto f = replacements(located(s, *tid, cell->row, cell->col, std::move(value)))) {
            fake = from_raw(f->raw());
          }
        }
      }
    }
    std::string ref = xlsx::index_to_col(cell->col);
    ref += std::to_string(cell->row);
    const std::int64_t style = table.style_of(cell->xf);
    const bool date1904 = wb.date1904();
    // Three outcomes: the stored value under its own format; a fake under the cell's format when
    // that reads it back as the same kind; otherwise a fake without a style argument, so cell_xml
    // picks the style of the fake's type.
    if (!fake) {
      pending += stored_cell_xml(ref, *cell, style, date1904);
    } else if (style_keeps(table, style, *fake, date1904)) {
      pending += cell_xml(ref, *fake, date1904, style);
    } else {
      pending += cell_xml(ref, *fake, date1904);
    }
  }
  if (!pending.empty()) {
    pending += "</row>";
    zip.write(pending);
  }
  std::string tail = "</sheetData>";
  // The merged ranges come from a fresh read of the sheet.
  LegacySheet sheet = wb.sheet(static_cast<std::size_t>(s.index - 1));
  // mergeCells has to follow sheetData in a worksheet, and the element is left out when there are
  // no ranges, since an empty one is not valid.
  if (!sheet.merged().empty()) {
    tail += "<mergeCells count=\"";
    tail += std::to_string(sheet.merged().size());
    tail += "\">";
    for (const xls::BiffRange& r : sheet.merged()) {
      tail += "<mergeCell ref=\"";
      // BIFF ranges are zero-based and references 1-based, so every bound gets + 1: rows 0 to 1
      // and columns 0 to 2 become A1:C2.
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

namespace {

// Ids below this are reserved for built-in formats, so a custom code numbered from here cannot
// change the meaning of one.
constexpr std::int64_t kFirstCustom = 164;

// The cell formats every copy has, in style order: General, then the
// built-in date, date-time and time of STYLE_DATE, STYLE_DATETIME, STYLE_TIME.
constexpr std::int64_t kFixedFormats[] = {0, 14, 22, 21};

// Built-in ids that mean the same number format in a legacy workbook and in
// a package.
bool shared_builtin(std::int64_t id) {
  return (id >= 0 && id <= 4) || (id >= 9 && id <= 22) || (id >= 37 && id <= 40) ||
         (id >= 45 && id <= 49);
}

// A format code without what XML 1.0 cannot carry: the controls other than
// tab and line feed (a carriage return would read back as a space), U+FFFE
// and U+FFFF.
std::string xml_safe_code(std::string_view code) {
  std::string out;
  out.reserve(code.size());
  for (std::size_t i = 0; i < code.size(); ++i) {
    const auto c = static_cast<unsigned char>(code[i]);
    if (c < 0x20 && c != '\t' && c != '\n') continue;
    // U+FFFE and U+FFFF are EF BF BE and EF BF BF in UTF-8; the mask ignores the last bit and so
    // matches both. Skipping two bytes here and one in the loop header drops the whole sequence.
    if (c == 0xEF && i + 2 < code.size() && static_cast<unsigned char>(code[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(code[i + 2]) & 0xFE) == 0xBE) {
      i += 2;
      continue;
    }
    out += code[i];
  }
  return out;
}

}  // namespace

// The views point at string literals, so they stay valid for the whole run.
std::optional<std::string_view> legacy_builtin_code(std::int64_t id) {
  switch (id) {
    case 5:
      return R"("$"#,##0_);\("$"#,##0\))";
    case 6:
      return R"("$"#,##0_);[Red]\("$"#,##0\))";
    case 7:
      return R"("$"#,##0.00_);\("$"#,##0.00\))";
    case 8:
      return R"("$"#,##0.00_);[Red]\("$"#,##0.00\))";
    case 41:
      return R"(_(* #,##0_);_(* \(#,##0\);_(* "-"_);_(@_))";
    case 42:
      return R"(_("$"* #,##0_);_("$"* \(#,##0\);_("$"* "-"_);_(@_))";
    case 43:
      return R"(_(* #,##0.00_);_(* \(#,##0.00\);_(* "-"??_);_(@_))";
    case 44:
      return R"(_("$"* #,##0.00_);_("$"* \(#,##0.00\);_("$"* "-"??_);_(@_))";
    default:
      break;
  }
  // The dates of East Asian locales (era, year-month, month-day forms): the
  // package has no fixed code for them and a reader without that locale shows
  // a bare number, so they become a date every reader shows. Ids 32 and 33,
  // times there, keep their ids.
  if ((id >= 27 && id <= 31) || (id >= 34 && id <= 36) || (id >= 50 && id <= 58)) {
    return "yyyy-mm-dd";
  }
  return std::nullopt;
}

// Suppose the XFs use ids 0, 14, 5 and 164, and the workbook defines a code just for 164, "0.000".
// Ids 0 and 14 find fixed styles 0 and 1. Id 5 becomes custom 164 with style 4, and "0.000"
// becomes custom 165 with style 5. A custom id in the copy is thus unrelated to the legacy id, and
// by_xf_ is the sole link between the two.
StyleTable::StyleTable(const LegacyWorkbook& wb) {
  // The fixed formats come first so that their positions equal STYLE_DATE, STYLE_DATETIME and
  // STYLE_TIME; cell_xml writes those constants without consulting the table.
  std::vector<std::int64_t> xf_numfmt(std::begin(kFixedFormats), std::end(kFixedFormats));
  std::map<std::int64_t, std::int64_t> style_by_id;
  for (std::size_t i = 0; i < xf_numfmt.size(); ++i) {
    style_by_id.emplace(xf_numfmt[i], static_cast<std::int64_t>(i));
  }
  std::map<std::string, std::int64_t> id_by_code;
  // Equal codes share one id. The candidate id is computed before the insertion but used just when
  // the code is new, and custom_ grows only then, so ids run on without gaps.
  const auto custom_id = [&](std::string code) {
    auto [it, added] = id_by_code.emplace(std::move(code),
                                          kFirstCustom + static_cast<std::int64_t>(custom_.size()));
    if (added) custom_.emplace_back(it->second, it->first);
    return it->second;
  };
  const auto& codes = wb.biff().format_codes();
  by_xf_.reserve(wb.biff().xf_formats().size());
  for (const std::uint16_t legacy : wb.biff().xf_formats()) {
    std::int64_t id = legacy;
    // The workbook's own code is looked up before the built-in rules, because a FORMAT record may
    // redefine a built-in id. "General" in any letter case maps to id 0 and so to style 0.
    if (const auto own = codes.find(legacy); own != codes.end()) {
      std::string code = xml_safe_code(own->second);
      id = base::lower(code) == "general" ? 0 : custom_id(std::move(code));
    } else if (!shared_builtin(legacy)) {
      if (const auto stands_for = legacy_builtin_code(legacy))
        id = custom_id(std::string(*stands_for));
    }
    // Cell formats that differ in font or fill but share a number format end up in one style.
    auto [it, added] = style_by_id.emplace(id, static_cast<std::int64_t>(xf_numfmt.size()));
    if (added) xf_numfmt.push_back(id);
    by_xf_.push_back(it->second);
  }
  std::map<std::int64_t, std::string> custom_codes;
  for (const auto& [id, code] : custom_) custom_codes.emplace(id, code);
  styles_ = xlsx::Styles(std::move(xf_numfmt), std::move(custom_codes));
}

std::int64_t StyleTable::style_of(std::uint16_t xf) const {
  return xf < by_xf_.size() ? by_xf_[xf] : 0;
}

// The order of the children (numFmts, fonts, fills, borders, cellStyleXfs, cellXfs, cellStyles) is
// fixed by the schema, and spreadsheets reject a styles part that breaks it.
std::string StyleTable::xml() const {
  std::string s(kDecl);
  s += "<styleSheet xmlns=\"";
  s += xlsx::NS_MAIN;
  s += "\">";
  if (!custom_.empty()) {
    s += "<numFmts count=\"";
    s += std::to_string(custom_.size());
    s += "\">";
    for (const auto& [id, code] : custom_) {
      s += "<numFmt numFmtId=\"";
      s += std::to_string(id);
      s += "\" formatCode=\"";
      // No spreadsheet escape here: xml_safe_code has already removed the characters that would
      // need it.
      container::append_xml_escaped(s, code, container::XmlEscape{.attribute = true});
      s += "\"/>";
    }
    s += "</numFmts>";
  }
  // Spreadsheets reserve the first two fills for none and gray125, hence two fills although the
  // cell formats refer to the first alone.
  s += "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
       "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
       "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
       "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
       "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
       "</cellStyleXfs><cellXfs count=\"";
  s += std::to_string(styles_.xf_numfmt().size());
  s += "\">";
  // A cell's `s` attribute is a position in this list, so the order must stay that of the table's
  // style indexes.
  for (const std::int64_t id : styles_.xf_numfmt()) {
    s += "<xf numFmtId=\"";
    s += std::to_string(id);
    s += "\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"";
    if (id != 0) s += " applyNumberFormat=\"1\"";
    s += "/>";
  }
  s +=
      "</cellXfs>"
      "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
      "</styleSheet>";
  return s;
}

// Accepts just the two number alternatives; any other makes std::get throw. Stored numbers arrive
// as doubles, so dropping ".0" is what makes 3.0 come out as "3"; "1e+16" has no such ending and
// stays.
std::string number_text(const XlsValue& number) {
  if (const auto* i = std::get_if<std::int64_t>(&number)) return std::to_string(*i);
  std::string s = base::repr_float(std::get<double>(number));
  if (s.size() >= 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  return s;
}

// Compiles only while each alternative of Raw converts to XlsValue, so a new alternative there
// needs a counterpart here.
XlsValue from_raw(const Raw& raw) {
  return std::visit([](const auto& v) -> XlsValue { return v; }, raw);
}

namespace {

// A given style wins even when it is 0: a date passed with style 0 gets no attribute, while one
// passed without a style gets STYLE_DATE. Index 0 is the default and is omitted.
std::string style_attr(std::optional<std::int64_t> style, int own) {
  const std::int64_t s = style.value_or(own);
  if (s == 0) return {};
  return " s=\"" + std::to_string(s) + "\"";
}

// XML readers may trim outer white space unless told to preserve it, so the attribute is added
// when stripping either end would shorten the text. Inner spaces alone do not trigger it.
std::string text_cell(std::string_view ref, std::string_view extra, const std::string& text) {
  bool space = !text.empty() && (base::lstrip(text).size() != text.size() ||
                                 base::rstrip(text).size() != text.size());
  std::string s = cell_open(ref, extra);
  s += space ? "<is><t xml:space=\"preserve\">" : "<is><t>";
  container::append_xml_escaped(s, text, kText);
  s += "</t></is></c>";
  return s;
}

}  // namespace

std::string cell_xml(std::string_view ref, const XlsValue& value, bool date1904,
                     std::optional<std::int64_t> style) {
  if (const auto* b = std::get_if<bool>(&value)) {
    return value_cell(ref, style_attr(style, 0) + " t=\"b\"", *b ? "1" : "0");
  }
  // Must come before the general number branch, which would print the infinity or not-a-number as
  // a numeric value.
  if (const auto* d = std::get_if<double>(&value); d && !std::isfinite(*d)) {
    return value_cell(ref, style_attr(style, 0) + " t=\"e\"", "#NUM!");
  }
  if (std::holds_alternative<std::int64_t>(value) || std::holds_alternative<double>(value)) {
    return value_cell(ref, style_attr(style, 0), number_text(value));
  }
  if (const auto* dt = std::get_if<base::DateTime>(&value)) {
    double serial = datetime_to_serial(*dt, date1904);
    // Ten decimals of a day are about 9 microseconds, enough to remove the noise of the division.
    // Noon on 2024-01-01 in the 1900 system gives 45292.5; midnight gives 45292, written without a
    // decimal point.
    double rounded = base::round_half_even(serial, 10).value_or(serial);
    std::string text =
        std::trunc(rounded) == rounded ? whole_number(rounded) : base::repr_float(rounded);
    // At midnight the own style is a date, matching the whole serial, so it reads back as a date
    // rather than a date-time.
    return value_cell(ref, style_attr(style, is_midnight(dt->time) ? STYLE_DATE : STYLE_DATETIME),
                      text);
  }
  if (const auto* date = std::get_if<base::Date>(&value)) {
    // Rounds before the cast in whole_number, which truncates: a serial a hair below the integer
    // would otherwise land on the previous day.
    double serial = datetime_to_serial(base::DateTime{*date, {}}, date1904);
    return value_cell(ref, style_attr(style, STYLE_DATE), whole_number(std::nearbyint(serial)));
  }
  if (const auto* t = std::get_if<base::Time>(&value)) {
    // The double factors keep this out of integer division. 18:00 gives 64800 / 86400 = 0.75, and
    // any time of day stays below 1, as the time rule needs when reading.
    double fraction =
        (t->hour * 3600.0 + t->minute * 60.0 + t->second + t->microsecond / 1000000.0) / 86400.0;
    return value_cell(ref, style_attr(style, STYLE_TIME), base::repr_float(fraction));
  }
  if (const auto* d = std::get_if<base::Duration>(&value)) {
    // A duration is its number of days: 36 hours become 1.5. Without an elapsed style it gets
    // style 0 and reads back as that plain number.
    return value_cell(ref, style_attr(style, 0),
                      base::repr_float(base::total_seconds(*d) / 86400.0));
  }
  // The text is stored inline because the package has no shared string table, and its explicit
  // type keeps a text such as "007" from being read as a number.
  return text_cell(ref, style_attr(style, 0) + " t=\"inlineStr\"", text_form(value));
}

std::string stored_cell_xml(std::string_view ref, const XlsCell& cell, std::int64_t style,
                            bool date1904) {
  // Passes the stored double and not cell.value, which may be a date or time; that keeps a date
  // cell out of the serial conversion and its rounding.
  if (cell.type == BiffCellType::NUMBER)
    return cell_xml(ref, XlsValue(cell.number), date1904, style);
  // The error's value is held as text, so cell_xml would write it as an ordinary string; this
  // branch marks it as an error and escapes it, since it comes from the reader.
  if (cell.type == BiffCellType::ERROR) {
    std::string s = cell_open(ref, style_attr(style, 0) + " t=\"e\"");
    s += "<v>";
    container::append_xml_escaped(s, text_form(cell.value), kText);
    s += "</v></c>";
    return s;
  }
  return cell_xml(ref, cell.value, date1904, style);
}

// A member's number follows the position in `sheets`, while its cells are loaded by
// XlsSheet::index. Sheets without zones are copied too, with every value kept. `cancel` goes to
// the cell enumeration alone, so cancellation takes effect while a sheet's cells are being read.
void write_xls_as_xlsx(const LegacyWorkbook& wb, const std::vector<XlsSheet>& sheets,
                       const ReplacementFor& replacements, const std::filesystem::path& out,
                       CancelToken* cancel) {
  std::size_t n = sheets.size();
  std::string types = content_types(n);
  std::string rels = root_rels();
  std::string workbook = workbook_xml(sheets, wb.date1904());
  const StyleTable table(wb);
  const std::string styles = table.xml();
  std::string wb_rels = workbook_rels(n);

  container::ZipWriter zip(out);
  zip.add("[Content_Types].xml", types);
  zip.add("_rels/.rels", rels);
  zip.add("xl/workbook.xml", workbook);
  zip.add("xl/_rels/workbook.xml.rels", wb_rels);
  zip.add("xl/styles.xml", styles);
  for (std::size_t i = 0; i < n; ++i) {
    std::string name = "xl/worksheets/sheet";
    name += std::to_string(i + 1);
    name += ".xml";
    // Each worksheet is streamed between begin and end, as its size is unknown beforehand; end
    // must run before the next member begins.
    zip.begin(name, container::ZipMethod::DEFLATED, 6, true);
    write_sheet(zip, wb, table, sheets[i], replacements, cancel);
    zip.end();
  }
  // The archive's directory comes at its end, so the package cannot be opened until this has
  // succeeded.
  zip.close();
}

}  // namespace morva::core::formats::sheets::xls

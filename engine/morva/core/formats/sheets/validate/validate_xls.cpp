// The validation of the .xlsx written for an .xls input.
#include "morva/core/formats/sheets/validate/validate_xls.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>
#include <variant>

#include "morva/base/dates.hpp"
#include "morva/base/datetime_types.hpp"
#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/container/zipread.hpp"
#include "morva/core/formats/sheets/convert.hpp"
#include "morva/core/formats/sheets/validate/integrity.hpp"
#include "morva/core/formats/sheets/validate/report.hpp"
#include "morva/core/formats/sheets/xls/values.hpp"
#include "morva/core/formats/sheets/xlsx/package.hpp"
#include "morva/core/formats/sheets/xlsx/reader.hpp"
#include "morva/core/formats/sheets/xlsx/sharedstrings.hpp"
#include "morva/core/formats/sheets/xlsx/styles.hpp"
#include "morva/core/formats/sheets/xlsx/workbook.hpp"
#include "morva/core/io/source.hpp"
#include "morva/core/replace/leaks.hpp"

namespace morva::core::formats::sheets {

namespace {

// A cell value as the comparison sees it; the empty cell is the empty text.
using Plain = std::variant<std::string, std::int64_t, double, bool, base::Date, base::DateTime,
                           base::Time, base::Duration>;

struct PlacedValue {
  std::int64_t row;  // 0-based
  std::int64_t col;
  Plain value;
};

bool midnight(const base::Time& t) {
  return t.hour == 0 && t.minute == 0 && t.second == 0 && t.microsecond == 0;
}

// The plain form: a midnight date-time is its date, a duration its number
// of days (the copy has no duration type and stores exactly that number), an
// integral floating number its integer.
Plain plain(Plain v) {
  if (const auto* d = std::get_if<base::Duration>(&v)) v = base::total_seconds(*d) / 86400.0;
  if (const auto* dt = std::get_if<base::DateTime>(&v); dt && midnight(dt->time)) {
    return dt->date;
  }
  if (const auto* d = std::get_if<double>(&v)) {
    if (std::isfinite(*d) && std::trunc(*d) == *d && std::fabs(*d) < 9.2e18) {
      return static_cast<std::int64_t>(*d);
    }
  }
  return v;
}

template <typename T>
bool same_as(const T& a, const Plain& b) {
  const T* other = std::get_if<T>(&b);
  return other && *other == a;
}

// Equality after plain(): numbers by value across integer and floating
// number, everything else only within its own kind.
bool equal(const Plain& a, const Plain& b) {
  const auto as_number = [](const Plain& v) -> std::optional<long double> {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<long double>(*i);
    if (const auto* d = std::get_if<double>(&v)) return static_cast<long double>(*d);
    return std::nullopt;
  };
  const auto x = as_number(a);
  const auto y = as_number(b);
  if (x || y) return x && y && *x == *y;
  return std::visit([&](const auto& value) { return same_as(value, b); }, a);
}

Plain from_legacy(const xls::XlsValue& v) {
  return std::visit(
      [](const auto& value) -> Plain {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return std::string();
        } else {
          return value;
        }
      },
      v);
}

Plain from_package(const CellValue& v) {
  return std::visit(
      [](const auto& value) -> Plain {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return std::string();
        } else if constexpr (std::is_same_v<T, OffsetDateTime>) {
          return value.value;
        } else {
          return value;
        }
      },
      v);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A stored text with its spreadsheet escapes (_xHHHH_) read back: the legacy
// writer writes the characters XML cannot carry that way, so the copy's text
// is compared as the user sees it.
std::string unescape_xstring(std::string_view text) {
  if (text.find("_x") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && text[i + 6] == '_') {
      int cp = 0;
      bool hex = true;
      for (std::size_t k = 2; k < 6 && hex; ++k) {
        const int v = hex_value(text[i + k]);
        hex = v >= 0;
        cp = cp * 16 + v;
      }
      if (hex) {
        base::append_utf8(out, static_cast<char32_t>(cp));
        i += 7;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

bool is_text_cell(xlsx::CellType type) {
  return type == xlsx::CellType::SHARED_STRING || type == xlsx::CellType::INLINE_STRING ||
         type == xlsx::CellType::FORMULA_STRING;
}

bool before(const PlacedValue& a, const PlacedValue& b) {
  return std::tie(a.row, a.col) < std::tie(b.row, b.col);
}

// The input sheet's cells, in row-major order.
std::vector<PlacedValue> input_cells(const xls::LegacyWorkbook& wb, std::size_t index) {
  const xls::LegacySheet sheet = wb.sheet(index);
  std::vector<PlacedValue> out;
  out.reserve(sheet.cells().size());
  for (const xls::BiffCell& cell : sheet.cells()) {
    out.push_back({cell.row, cell.col, plain(from_legacy(sheet.value(cell)))});
  }
  std::stable_sort(out.begin(), out.end(), before);
  return out;
}

// The copy's cells of one part, in row-major order; a later cell at the same
// place stands. A stored number is typed by its number format exactly as the
// legacy reader types the input's (elapsed-time formats included): the copy
// keeps each number and its format, so like is compared with like.
std::vector<PlacedValue> output_cells(const xlsx::OoxmlPackage& pkg, const std::string& part,
                                      const xlsx::SharedStrings& sst, const xlsx::Styles& styles,
                                      bool date1904) {
  std::vector<PlacedValue> out;
  for (const xlsx::RawCell& cell : xlsx::iter_cells(pkg, part, sst)) {
    Plain value;
    std::optional<double> number;
    if (cell.type == xlsx::CellType::NUMBER && cell.value)
      number = detail::read_number(*cell.value);
    if (number) {
      value = from_legacy(xls::typed_number(*number, styles.kind(cell.style),
                                            xls::is_elapsed_style(styles, cell.style), date1904));
    } else {
      value = from_package(to_python(cell, styles, date1904).first);
    }
    if (auto* text = std::get_if<std::string>(&value); text && is_text_cell(cell.type)) {
      *text = unescape_xstring(*text);
    }
    out.push_back({cell.row - 1, cell.col - 1, plain(std::move(value))});
  }
  std::stable_sort(out.begin(), out.end(), before);
  std::vector<PlacedValue> unique;
  for (PlacedValue& v : out) {
    if (!unique.empty() && unique.back().row == v.row && unique.back().col == v.col) {
      unique.back() = std::move(v);
    } else {
      unique.push_back(std::move(v));
    }
  }
  return unique;
}

bool is_text_original(const Plain& v, const replace::LeakMatcher& matcher) {
  const auto* text = std::get_if<std::string>(&v);
  return text && !text->empty() && matcher.is_original(*text);
}

// The first cells of one sheet that fail with one code.
struct FailedCells {
  const char* code;
  std::vector<std::string> refs;
};

void note(std::vector<FailedCells>& failed, const char* code, const PlacedValue& at) {
  auto it = std::find_if(failed.begin(), failed.end(),
                         [&](const FailedCells& f) { return f.code == code; });
  if (it == failed.end()) it = failed.insert(failed.end(), FailedCells{code, {}});
  if (it->refs.size() < PLACE_CELLS) {
    std::string ref = xlsx::index_to_col(at.col + 1);
    ref += std::to_string(at.row + 1);
    it->refs.push_back(std::move(ref));
  }
}

// Compares one sheet: every place that either side fills, the other side's
// empty text standing in where it has nothing. Each failure names the copy's
// part, the sheet's position and the first cells that fail.
void compare_sheet(const std::vector<PlacedValue>& in, const std::vector<PlacedValue>& out,
                   const ZoneLookup* zones, const replace::LeakMatcher& matcher,
                   const std::string& part, std::int64_t position, ValidationReport& report) {
  static const Plain kEmpty = std::string();
  std::vector<FailedCells> failed;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < in.size() || j < out.size()) {
    const PlacedValue* a = i < in.size() ? &in[i] : nullptr;
    const PlacedValue* b = j < out.size() ? &out[j] : nullptr;
    if (a && b && !before(*a, *b) && !before(*b, *a)) {
      ++i;
      ++j;
    } else if (a && (!b || before(*a, *b))) {
      b = nullptr;
      ++i;
    } else {
      a = nullptr;
      ++j;
    }
    const PlacedValue& at = a ? *a : *b;
    const std::string* owner = zones ? zones->lookup(at.row + 1, at.col + 1) : nullptr;
    const Plain& before_value = a ? a->value : kEmpty;
    const Plain& after_value = b ? b->value : kEmpty;
    if (!owner) {
      if (!equal(before_value, after_value)) note(failed, code::NON_TARGET_CHANGED, at);
    } else if (is_text_original(after_value, matcher)) {
      note(failed, code::LEAK_IN_ZONE, at);
    }
  }
  for (FailedCells& f : failed) report.fail(f.code, part, position, std::move(f.refs));
}

}  // namespace

ValidationResult validate_xls(const xls::LegacyWorkbook& legacy_in,
                              const std::filesystem::path& out,
                              const std::vector<XlsValidationSheet>& sheets,
                              const SecretValueSet& originals) {
  ValidationReport report;
  const replace::LeakMatcher matcher(originals);

  std::optional<xlsx::OoxmlPackage> pkg;
  xlsx::WorkbookStructure structure;
  xlsx::SharedStrings sst;
  xlsx::Styles styles;
  try {
    std::error_code ec;
    if (std::filesystem::is_directory(out, ec)) return failed_alone(code::PACKAGE_INVALID);
    auto file = io::FileSource::open(out);
    {
      container::ZipReader zip(file);
      for (const container::ZipInfo& info : zip.entries()) {
        if (!has_xml_extension(info.filename)) continue;
        container::MemberSource member(zip.open(info));
        if (!well_formed(member)) report.fail(code::XML_NOT_WELL_FORMED, info.filename);
      }
    }
    pkg.emplace(file);
    structure = xlsx::load_structure(*pkg);
    sst = xlsx::load_shared_strings(*pkg, structure.shared_strings_part);
    styles = xlsx::load_styles(*pkg, structure.styles_part);
  } catch (const MorvaError&) {
    return failed_alone(code::PACKAGE_INVALID);
  }

  bool names_match = structure.sheets.size() == sheets.size();
  for (std::size_t i = 0; names_match && i < sheets.size(); ++i) {
    names_match = structure.sheets[i].name == sheets[i].name;
  }
  if (!names_match) {
    report.fail(code::STRUCTURE_CHANGED);
    return report.result();
  }
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const std::vector<PlacedValue> in = input_cells(legacy_in, i);
    const std::vector<PlacedValue> copy =
        output_cells(*pkg, structure.sheets[i].part, sst, styles, structure.date1904);
    const ZoneLookup* zones =
        sheets[i].zones && !sheets[i].zones->empty() ? sheets[i].zones.get() : nullptr;
    compare_sheet(in, copy, zones, matcher, structure.sheets[i].part,
                  static_cast<std::int64_t>(i + 1), report);
  }
  sst.wipe();
  return report.result();
}

}  // namespace morva::core::formats::sheets

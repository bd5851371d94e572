// The scan for content that runs or reaches outside once a workbook opens.
#include "morva/core/formats/sheets/restore/live_content.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "morva/core/errors.hpp"
#include "morva/core/formats/container/zipread.hpp"
#include "morva/core/formats/sheets/restore/xml_items.hpp"
#include "morva/core/formats/sheets/xlsx/cells/scanner.hpp"
#include "morva/core/formats/sheets/xlsx/reader.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/codes.hpp"

namespace morva::core::formats::sheets::restore {
namespace {

// Functions that fetch from the network, start or call other programs, or
// query an outside data source when they are calculated.
constexpr std::array<std::string_view, 15> OUTSIDE_FUNCTIONS = {
    "WEBSERVICE",       "IMAGE",         "HYPERLINK",         "RTD",       "CALL",       "REGISTER",
    "REGISTER.ID",      "EXEC",          "STOCKHISTORY",      "CUBEVALUE", "CUBEMEMBER", "CUBESET",
    "CUBERANKEDMEMBER", "CUBEKPIMEMBER", "CUBEMEMBERPROPERTY"};

// The residual codes whose parts are live content.
constexpr std::array<std::string_view, 5> LIVE_CODES = {
    xlsx::code::EXTERNAL_LINKS, xlsx::code::CONNECTIONS, xlsx::code::DATA_MODEL,
    xlsx::code::VBA_CODE, xlsx::code::EMBEDDED_OBJECTS};

// Every byte of a non-ASCII character counts as part of a name, so a UTF-8 name stays in one piece
// and its ASCII tail is not looked up as a function by itself. The cast is needed because char may
// be signed, which would make those bytes negative.
bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '\\' || static_cast<unsigned char>(c) >= 0x80;
}

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 characters pass through
// untouched.
char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), upper);
  return out;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The offset just past the string literal that opens at `pos`; the text's
// end for a literal that never closes.
std::size_t skip_literal(std::string_view text, std::size_t pos) {
  // `pos` must stand on the opening quote. In "a""b" the quotes at 2 and 3 are stepped over as a
  // pair, the one at 5 closes the literal, and 6 is returned.
  std::size_t i = pos + 1;
  while (i < text.size()) {
    if (text[i] != '"') {
      ++i;
    } else if (i + 1 < text.size() && text[i + 1] == '"') {
      i += 2;
    } else {
      return i + 1;
    }
  }
  return i;
}

// A formula element's text, decoded when it can be; a formula whose bytes
// do not decode is still searched as it stands.
std::string formula_text(std::string_view bytes) {
  try {
    return element_text(bytes);
  } catch (const MorvaError&) {
    return std::string(bytes);
  }
}

// The part code of a live part, or nullopt.
std::optional<std::string_view> live_code(std::string_view name) {
  std::string low(name);
  std::transform(low.begin(), low.end(), low.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  // The ActiveX folder is judged by its path before part_code is asked. Relationship parts in that
  // folder are left to part_code like any other name.
  if (low.find("_rels/") == std::string::npos && low.starts_with("xl/activex/")) {
    return xlsx::code::EMBEDDED_OBJECTS;
  }
  std::optional<std::string_view> code = xlsx::part_code(name);
  if (!code) return std::nullopt;
  // Custom XML parts hold data for the document's own use; they run nothing.
  if (*code == xlsx::code::CONNECTIONS && low.starts_with("customxml/")) return std::nullopt;
  if (std::find(LIVE_CODES.begin(), LIVE_CODES.end(), *code) == LIVE_CODES.end()) {
    return std::nullopt;
  }
  return code;
}

}  // namespace

// Walks the text once, left to right: literals are skipped whole, a bar outside a literal settles
// the answer, and a name counts only when an opening parenthesis follows it.
bool reaches_outside(std::string_view formula) {
  std::size_t i = 0;
  while (i < formula.size()) {
    const char c = formula[i];
    if (c == '"') {
      i = skip_literal(formula, i);
      continue;
    }
    // A DDE reference: program|topic!item.
    if (c == '|') return true;
    // A digit or a dot can continue a name but not begin one, so it is stepped over alone.
    if (!is_name_char(c) || (c >= '0' && c <= '9') || c == '.') {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < formula.size() && is_name_char(formula[end])) ++end;
    std::string name = ascii_upper(formula.substr(i, end - i));
    i = end;
    // The combined marker has to come first, since only one marker is removed. Were "_XLFN." tried
    // before it, "_XLFN._XLWS.IMAGE" would keep "_XLWS." and match no entry of the table.
    for (std::string_view marker : {"_XLFN._XLWS.", "_XLFN.", "_XLUDF.", "_XLWS."}) {
      if (name.starts_with(marker)) {
        name.erase(0, marker.size());
        break;
      }
    }
    std::size_t j = end;
    while (j < formula.size() && is_blank(formula[j])) ++j;
    // `i` already stands past the name, so each `continue` from here on resumes the walk right
    // behind it.
    if (j >= formula.size() || formula[j] != '(') continue;
    // The whole name must match: "MYCALL" is not CALL, and "REGISTER.ID" is found as one entry
    // because the dot is a name character.
    if (std::find(OUTSIDE_FUNCTIONS.begin(), OUTSIDE_FUNCTIONS.end(), name) ==
        OUTSIDE_FUNCTIONS.end()) {
      continue;
    }
    if (name == "HYPERLINK") {
      // A link to a place in this workbook goes nowhere outside.
      std::size_t k = j + 1;
      while (k < formula.size() && is_blank(formula[k])) ++k;
      // HYPERLINK("#Sheet2!A1") is passed over, while a first argument that starts any other way,
      // a cell reference for instance, counts as outside. The walk goes on inside the parentheses,
      // so a WEBSERVICE call among the same arguments is still found.
      if (formula.substr(k, 2) == "\"#") continue;
    }
    return true;
  }
  return false;
}

bool cell_reaches_outside(std::string_view body) {
  ElementScanner f(body, "f");
  const std::optional<XmlElement> el = f.next();
  // A body without an f element, or whose first one has no content, answers false.
  return el && el->content && reaches_outside(formula_text(*el->content));
}

std::vector<LiveFinding> scan_live_parts(const xlsx::OoxmlPackage& pkg,
                                         const xlsx::WorkbookStructure& structure) {
  std::vector<LiveFinding> out;

  std::map<std::string_view, std::int64_t> parts;
  for (const std::string& name : pkg.names()) {
    // A name ending in a slash is a folder entry of the archive, not a part.
    if (name.ends_with('/')) continue;
    if (std::optional<std::string_view> code = live_code(name)) ++parts[*code];
  }
  // The counts are gathered first and written out in ORDER, so the findings do not depend on the
  // order of the names in the package.
  for (std::string_view code : xlsx::ORDER) {
    if (auto it = parts.find(code); it != parts.end()) {
      out.push_back({std::string(code), "", it->second, {}});
    }
  }

  if (pkg.has(structure.workbook_part)) {
    const std::string workbook = pkg.read(structure.workbook_part);
    // All matching defined names share one finding, whose count is the number of names and not of
    // calls.
    std::int64_t names = 0;
    ElementScanner scanner(workbook, "definedName");
    while (std::optional<XmlElement> el = scanner.next()) {
      if (el->content && reaches_outside(formula_text(*el->content))) ++names;
    }
    if (names > 0) out.push_back({std::string(OUTSIDE_FORMULA), "", names, {}});
  }
  return out;
}

std::vector<LiveFinding> scan_live_content(const xlsx::OoxmlPackage& pkg,
                                           const xlsx::WorkbookStructure& structure,
                                           const std::map<std::string, std::string>& titles,
                                           CancelToken* cancel) {
  std::vector<LiveFinding> out = scan_live_parts(pkg, structure);
  for (const xlsx::SheetPart& sheet : structure.sheets) {
    if (sheet.kind != "worksheet" || sheet.part.empty() || !pkg.has(sheet.part)) continue;
    LiveFinding found{std::string(OUTSIDE_FORMULA), "", 0, {}};
    if (auto title = titles.find(sheet.part); title != titles.end()) found.sheet = title->second;
    // `src` is declared before `tokens` so that it outlives the pull that was made from it.
    container::MemberSource src(pkg.open(sheet.part));
    base::Pull<xlsx::CellToken> tokens = xlsx::iter_formula_cells(src, cancel);
    while (std::optional<xlsx::CellToken> token = tokens.next()) {
      if (!cell_reaches_outside(*token->body)) continue;
      // Only the references are capped, not the count: ten matching cells give six references and
      // a count of 10.
      if (found.cells.size() < LIVE_REFS) {
        found.cells.push_back(xlsx::index_to_col(token->col) + std::to_string(token->row));
      }
      ++found.count;
    }
    // A worksheet without a match adds nothing, so an empty result means that no finding was made
    // at all.
    if (found.count > 0) out.push_back(std::move(found));
  }
  return out;
}

}  // namespace morva::core::formats::sheets::restore

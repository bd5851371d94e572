#include "morva/core/formats/sheets/xlsx/workbook.hpp"

#include <algorithm>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <unordered_map>

#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/xlsx/package.hpp"
#include "morva/core/formats/sheets/xlsx/reasons.hpp"

namespace morva::core::formats::sheets::xlsx {

namespace {

std::string sheet_kind(const std::string& type) {
  static const std::map<std::string, std::string, std::less<>> kinds = {
      {"worksheet", "worksheet"},         {"chartsheet", "chartsheet"},
      {"dialogsheet", "dialogsheet"},     {"xlMacrosheet", "macrosheet"},
      {"xlIntlMacrosheet", "macrosheet"},
  };
  const auto it = kinds.find(type);
  return it == kinds.end() ? type : it->second;
}

bool is_true_flag(const std::string* value) {
  return value && (*value == "1" || *value == "true");
}

std::optional<std::int64_t> ascii_index(const std::string* value) {
  if (!value || value->empty()) return std::nullopt;
  std::int64_t n = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') return std::nullopt;
    if (n > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

TablePart read_table(const OoxmlPackage& pkg, const std::string& part) {
  const auto root = pkg.xml(part);
  TablePart table;
  table.part = part;
  if (const container::Element* columns = root->find(q("tableColumns"))) {
    for (const container::Element* column : columns->iter(q("tableColumn"))) {
      table.columns.push_back(column->get("name"));
    }
  }
  const std::string* display = root->attr("displayName");
  const std::string* name = root->attr("name");
  if (display && !display->empty()) {
    table.name = *display;
  } else if (name && !name->empty()) {
    table.name = *name;
  }
  table.ref = root->get("ref");
  return table;
}

std::int64_t count_charts(const OoxmlPackage& pkg, const std::string& drawing) {
  const auto rels = pkg.rels(drawing);
  return std::count_if(rels.begin(), rels.end(),
                       [](const Relationship& r) { return r.type == "chart"; });
}

std::int64_t count_comments(const OoxmlPackage& pkg, const std::string& part) {
  const auto root = pkg.xml(part);
  const container::Element* list = root->find(q("commentList"));
  return list ? static_cast<std::int64_t>(list->children().size()) : 0;
}

// Python-like quoting of the few texts the printed forms show.
void quoted(std::ostream& os, const std::string& text) {
  os << '\'' << text << '\'';
}

void optional_text(std::ostream& os, const std::optional<std::string>& text) {
  if (text) {
    quoted(os, *text);
  } else {
    os << "None";
  }
}

const char* boolean(bool b) {
  return b ? "True" : "False";
}

template <typename T>
std::string print(const T& value) {
  std::ostringstream os;
  os << value;
  return os.str();
}

}  // namespace

WorkbookStructure load_structure(const OoxmlPackage& pkg) {
  WorkbookStructure out;
  const auto root_rels = pkg.rels("");
  for (const Relationship& rel : root_rels) {
    if (rel.type == "officeDocument") {
      out.workbook_part = rel.target;
      break;
    }
  }
  if (!pkg.has(out.workbook_part)) raise_error(ErrorCode::FILE_CORRUPT, reason::MISSING_WORKBOOK);
  const auto book = pkg.xml(out.workbook_part);

  // Relationships by id: first position, last record.
  std::vector<Relationship> book_rels;
  std::unordered_map<std::string, std::size_t> by_id;
  for (Relationship& rel : pkg.rels(out.workbook_part)) {
    const auto [it, fresh] = by_id.try_emplace(rel.id, book_rels.size());
    if (fresh) {
      book_rels.push_back(std::move(rel));
    } else {
      book_rels[it->second] = std::move(rel);
    }
  }

  if (const container::Element* pr = book->find(q("workbookPr")))
    out.date1904 = is_true_flag(pr->attr("date1904"));

  const std::string r_id = q("id", NS_REL);
  if (const container::Element* sheets = book->find(q("sheets"))) {
    std::int64_t number = 0;
    for (const container::Element* sheet : sheets->iter(q("sheet"))) {
      SheetPart entry;
      entry.index = ++number;
      const auto it = by_id.find(sheet->get(r_id));
      if (it == by_id.end()) raise_error(ErrorCode::FILE_CORRUPT, reason::MISSING_SHEET_PART);
      const Relationship& rel = book_rels[it->second];
      if (!pkg.has(rel.target)) raise_error(ErrorCode::FILE_CORRUPT, reason::MISSING_SHEET_PART);
      entry.kind = sheet_kind(rel.type);
      entry.part = rel.target;
      entry.name = sheet->get("name");
      entry.state = sheet->get("state", "visible");
      if (entry.kind == "worksheet") entry.header = read_header(pkg, entry.part);
      for (const Relationship& sheet_rel : pkg.rels(entry.part)) {
        if (sheet_rel.external || !pkg.has(sheet_rel.target)) continue;
        if (sheet_rel.type == "table") {
          entry.tables.push_back(read_table(pkg, sheet_rel.target));
        } else if (sheet_rel.type == "pivotTable") {
          ++entry.pivot_tables;
        } else if (sheet_rel.type == "drawing") {
          entry.charts += count_charts(pkg, sheet_rel.target);
        } else if (sheet_rel.type == "comments") {
          entry.comments += count_comments(pkg, sheet_rel.target);
        }
      }
      out.sheets.push_back(std::move(entry));
    }
  }

  if (const container::Element* names = book->find(q("definedNames"))) {
    for (const container::Element* name : names->iter(q("definedName"))) {
      DefinedName entry;
      entry.name = name->get("name");
      entry.hidden = is_true_flag(name->attr("hidden"));
      entry.local_sheet = ascii_index(name->attr("localSheetId"));
      out.defined_names.push_back(std::move(entry));
    }
  }

  if (const container::Element* caches = book->find(q("pivotCaches"))) {
    out.pivot_caches = static_cast<std::int64_t>(caches->children().size());
  }

  std::map<std::string, std::vector<std::string>, std::less<>> targets;
  for (const Relationship& rel : book_rels) targets[rel.type].push_back(rel.target);
  const auto first = [&targets](std::string_view type) -> std::optional<std::string> {
    const auto it = targets.find(type);
    if (it == targets.end() || it->second.empty()) return std::nullopt;
    return it->second.front();
  };
  const auto count = [&targets](std::string_view type) -> std::int64_t {
    const auto it = targets.find(type);
    return it == targets.end() ? 0 : static_cast<std::int64_t>(it->second.size());
  };

  std::set<std::string, std::less<>> root_types;
  for (const Relationship& rel : pkg.rels("")) root_types.insert(rel.type);

  out.has_data_model = std::any_of(pkg.names().begin(), pkg.names().end(),
                                   [](const std::string& n) { return n.starts_with("xl/model/"); });
  out.external_links = count("externalLink");
  out.has_vba = count("vbaProject") > 0 || pkg.has("xl/vbaProject.bin");
  out.has_doc_properties =
      root_types.contains("core-properties") || root_types.contains("extended-properties");
  out.has_custom_properties = root_types.contains("custom-properties");
  out.has_connections = count("connections") > 0;
  out.styles_part = first("styles");
  out.shared_strings_part = first("sharedStrings");
  out.calc_chain_part = first("calcChain");
  return out;
}

// ---- printed forms ---------------------------------------------------------------

std::ostream& operator<<(std::ostream& os, const TablePart& table) {
  os << "TablePart(part=";
  quoted(os, table.part);
  os << ", ref=";
  quoted(os, table.ref);
  return os << ")";
}

std::ostream& operator<<(std::ostream& os, const SheetPart& sheet) {
  os << "SheetPart(index=" << sheet.index << ", state=";
  quoted(os, sheet.state);
  os << ", kind=";
  quoted(os, sheet.kind);
  os << ", part=";
  quoted(os, sheet.part);
  os << ", header=" << sheet.header << ", tables=[";
  for (std::size_t i = 0; i < sheet.tables.size(); ++i) os << (i ? ", " : "") << sheet.tables[i];
  return os << "], pivot_tables=" << sheet.pivot_tables << ", charts=" << sheet.charts
            << ", comments=" << sheet.comments << ")";
}

std::ostream& operator<<(std::ostream& os, const DefinedName& name) {
  os << "DefinedName(hidden=" << boolean(name.hidden) << ", local_sheet=";
  if (name.local_sheet) {
    os << *name.local_sheet;
  } else {
    os << "None";
  }
  return os << ")";
}

std::ostream& operator<<(std::ostream& os, const WorkbookStructure& s) {
  os << "WorkbookStructure(sheets=[";
  for (std::size_t i = 0; i < s.sheets.size(); ++i) os << (i ? ", " : "") << s.sheets[i];
  os << "], defined_names=[";
  for (std::size_t i = 0; i < s.defined_names.size(); ++i) {
    os << (i ? ", " : "") << s.defined_names[i];
  }
  os << "], date1904=" << boolean(s.date1904) << ", pivot_caches=" << s.pivot_caches
     << ", external_links=" << s.external_links << ", has_vba=" << boolean(s.has_vba)
     << ", has_doc_properties=" << boolean(s.has_doc_properties)
     << ", has_custom_properties=" << boolean(s.has_custom_properties)
     << ", has_connections=" << boolean(s.has_connections)
     << ", has_data_model=" << boolean(s.has_data_model) << ", styles_part=";
  optional_text(os, s.styles_part);
  os << ", shared_strings_part=";
  optional_text(os, s.shared_strings_part);
  os << ", workbook_part=";
  quoted(os, s.workbook_part);
  os << ", calc_chain_part=";
  optional_text(os, s.calc_chain_part);
  return os << ")";
}

std::string to_string(const TablePart& table) {
  return print(table);
}
std::string to_string(const SheetPart& sheet) {
  return print(sheet);
}
std::string to_string(const DefinedName& name) {
  return print(name);
}
std::string to_string(const WorkbookStructure& structure) {
  return print(structure);
}

}  // namespace morva::core::formats::sheets::xlsx

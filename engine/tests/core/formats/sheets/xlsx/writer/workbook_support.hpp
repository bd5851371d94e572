// Small workbook packages for the writer's tests: hand-written XML zipped
// into a file, opened as the spreadsheet family opens it, a replacement
// source that answers from a table and counts what it was asked, and the
// members of a written package read back.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "morva/base/dates.hpp"
#include "morva/core/formats/base.hpp"
#include "morva/core/formats/container/zipread.hpp"
#include "morva/core/formats/container/zipwriter.hpp"
#include "morva/core/formats/sheets/convert.hpp"
#include "morva/core/formats/sheets/open_file.hpp"
#include "morva/core/formats/sheets/xlsx/writer/context.hpp"
#include "morva/core/io/source.hpp"
#include "tests/core/formats/sheets/xlsx/test_support.hpp"

namespace morva::core::formats::sheets::xlsx::testing {

inline constexpr const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr const char* kRel =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

using Members = std::vector<std::pair<std::string, std::string>>;

inline std::string shared_strings(const std::vector<std::string>& entries) {
  std::string xml = std::string("<?xml version=\"1.0\"?>\n<sst xmlns=\"") + kMain + "\" count=\"" +
                    std::to_string(entries.size()) + "\" uniqueCount=\"" +
                    std::to_string(entries.size()) + "\">";
  for (const std::string& e : entries) xml += "<si><t>" + e + "</t></si>";
  return xml + "</sst>";
}

// The styles of every test workbook: 0 general, 1 a date, 2 a time, 3 currency.
inline std::string styles_xml() {
  return std::string("<styleSheet xmlns=\"") + kMain +
         "\"><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd\"/></numFmts>"
         "<cellXfs count=\"4\"><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"21\"/>"
         "<xf numFmtId=\"7\"/></cellXfs></styleSheet>";
}

// A workbook of the given worksheets (named Sheet1, Sheet2, ...), with a
// shared-string table when `sst` is given, the 1904 date system when asked.
inline Members workbook(const std::vector<std::string>& sheets,
                        const std::optional<std::vector<std::string>>& sst = std::nullopt,
                        bool date1904 = false, const std::string& calc_chain = {}) {
  std::string types =
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/"
      "vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
      "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
  std::string wb = std::string("<workbook xmlns=\"") + kMain + "\" xmlns:r=\"" + kRel + "\">" +
                   (date1904 ? "<workbookPr date1904=\"1\"/>" : "") + "<sheets>";
  std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  Members parts;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    std::string n = std::to_string(i + 1);
    types += "<Override PartName=\"/xl/worksheets/sheet" + n +
             ".xml\" ContentType=\"application/"
             "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    wb += "<sheet name=\"Sheet" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + kRel +
            "/worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
  }
  wb += "</sheets><calcPr calcId=\"191029\"/></workbook>";
  rels +=
      std::string("<Relationship Id=\"rIdS\" Type=\"") + kRel + "/styles\" Target=\"styles.xml\"/>";
  if (sst) {
    types +=
        "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/"
        "vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>";
    rels += std::string("<Relationship Id=\"rIdT\" Type=\"") + kRel +
            "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
  }
  if (!calc_chain.empty()) {
    types +=
        "<Override PartName=\"/xl/calcChain.xml\" ContentType=\"application/"
        "vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml\"/>";
    rels += std::string("<Relationship Id=\"rIdC\" Type=\"") + kRel +
            "/calcChain\" Target=\"calcChain.xml\"/>";
  }
  types += "</Types>";
  rels += "</Relationships>";
  parts.emplace_back("[Content_Types].xml", types);
  parts.emplace_back("_rels/.rels",
                     std::string("<Relationships "
                                 "xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                                 "relationships\"><Relationship Id=\"rId1\" Type=\"") +
                         kRel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
  parts.emplace_back("xl/workbook.xml", wb);
  parts.emplace_back("xl/_rels/workbook.xml.rels", rels);
  parts.emplace_back("xl/styles.xml", styles_xml());
  if (sst) parts.emplace_back("xl/sharedStrings.xml", shared_strings(*sst));
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    parts.emplace_back("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml", sheets[i]);
  }
  if (!calc_chain.empty()) parts.emplace_back("xl/calcChain.xml", calc_chain);
  return parts;
}

// Writes `members` as a package at `path`; names ending in "/" become folder
// entries, names ending in ".bin" are stored. Every entry gets `stamp`.
inline void write_package(const std::filesystem::path& path, const Members& members,
                          const container::ZipStamp& stamp = {}) {
  container::ZipWriter zip(path);
  for (const auto& [name, data] : members) {
    auto method = name.ends_with(".bin") || name.ends_with("/") ? container::ZipMethod::STORED
                                                                : container::ZipMethod::DEFLATED;
    zip.add(name, data, method, 6, stamp);
  }
  zip.close();
}

inline std::unique_ptr<SheetsFile> open_workbook(const std::filesystem::path& path) {
  return std::make_unique<SheetsFile>(open_source(path), path.parent_path());
}

// A one-rectangle zone lookup (1-based, inclusive) for target `tid`.
inline SheetZones zone(const std::string& sheet_id, std::int64_t r1, std::int64_t c1,
                       std::int64_t r2, std::int64_t c2, const std::string& tid = "z1") {
  SheetZones z(sheet_id);
  z.add(0, tid, r1, c1, r2, c2);
  z.finish();
  return z;
}

inline std::vector<SheetContext> contexts_for(std::size_t sheets,
                                              std::map<std::size_t, SheetZones> zones = {}) {
  std::vector<SheetContext> out;
  for (std::size_t i = 0; i < sheets; ++i) {
    SheetContext c{"s" + std::to_string(i + 1),
                   "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml",
                   std::nullopt,
                   0,
                   {}};
    if (auto it = zones.find(i); it != zones.end()) c.zones = it->second;
    out.push_back(std::move(c));
  }
  return out;
}

// One context per worksheet, macro sheet and dialog sheet of an open
// workbook, as the spreadsheet adapter makes them, with the zones given by
// sheet id.
inline std::vector<SheetContext> contexts_of(SheetsFile& sf,
                                             const std::map<std::string, SheetZones>& zones = {}) {
  std::vector<SheetContext> out;
  for (const SheetPart& sheet : sf.structure().sheets) {
    if (sheet.kind == "chartsheet") continue;
    SheetContext c{"s" + std::to_string(sheet.index), sheet.part, std::nullopt, 0, {}};
    if (auto it = zones.find(c.sheet_id); it != zones.end()) c.zones = it->second;
    out.push_back(std::move(c));
  }
  return out;
}

// Answers from a table keyed by the value's text form; a value not in the
// table is kept. Counts what it is asked.
class TableSource final : public ReplacementSource {
 public:
  std::map<std::string, std::optional<Value>> fakes;
  std::vector<LocatedValue> asked;
  std::map<std::string, int> repeats;  // "tid:replaced|kept"

  std::optional<Value> replacement_for(const LocatedValue& located) override {
    asked.push_back(located);
    return answer(located);
  }
  std::optional<Value> fake_for(const LocatedValue& located) override { return answer(located); }
  void repeat(const std::string& target_id, bool replaced) override {
    ++repeats[target_id + (replaced ? ":replaced" : ":kept")];
  }

 private:
  std::optional<Value> answer(const LocatedValue& located) const {
    auto it = fakes.find(key_of(located.value()));
    return it == fakes.end() ? std::nullopt : it->second;
  }
  static std::string key_of(const Value& v) {
    return std::visit([](const auto& raw) { return text_form(CellValue(raw)); }, v.raw());
  }
};

// Fakes by rule, the same rule check_with_openpyxl.py applies: a text t
// becomes "F" + t, a number n becomes 2n + 1, a date or date-time the next
// day; anything else is kept.
class RuleSource final : public ReplacementSource {
 public:
  std::optional<Value> replacement_for(const LocatedValue& located) override {
    return fake_for(located);
  }
  std::optional<Value> fake_for(const LocatedValue& located) override {
    const Value& v = located.value();
    if (const auto* t = std::get_if<std::string>(&v.raw())) return Value("F" + *t, v.kind());
    if (const auto* n = std::get_if<std::int64_t>(&v.raw())) return Value(2 * *n + 1, v.kind());
    if (const auto* x = std::get_if<double>(&v.raw())) return Value(2 * *x + 1, v.kind());
    if (const auto* d = std::get_if<base::Date>(&v.raw())) {
      return Value(*base::add_days(*d, 1), v.kind());
    }
    if (const auto* dt = std::get_if<base::DateTime>(&v.raw())) {
      return Value(base::DateTime{*base::add_days(dt->date, 1), dt->time}, v.kind());
    }
    return std::nullopt;
  }
  void repeat(const std::string&, bool) override {}
};

// Every member of a package: name -> uncompressed bytes, and its entries.
struct ReadBack {
  std::vector<container::ZipInfo> entries;
  std::map<std::string, std::string> members;
};

inline ReadBack read_package(const std::filesystem::path& path) {
  auto src = io::FileSource::open(path);
  container::ZipReader reader(src);
  ReadBack back;
  for (const container::ZipInfo& info : reader.entries()) {
    back.entries.push_back(info);
    back.members[info.filename] = reader.open(info)->read_all();
  }
  return back;
}

}  // namespace morva::core::formats::sheets::xlsx::testing

// A small package holding one pivot table on sheet "Report", drawn from a
// cache on sheet "Data", for the layout and view tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/core/formats/sheets/xlsx/test_support.hpp"

namespace morva::core::formats::sheets::xlsx::testing {

// Each pair is the last segment of the relationship type and the target. Ids follow list order
// from rId1, so one pair gives one Relationship with Id "rId1". Nothing is escaped, so callers
// must pass text that is already valid inside an attribute. A target starting with "http" is also
// marked External.
inline std::string rels(const std::vector<std::pair<std::string, std::string>>& targets) {
  std::string out =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  int n = 0;
  for (const auto& [type, target] : targets) {
    out += "<Relationship Id=\"rId" + std::to_string(++n) +
           "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" + type +
           "\" Target=\"" + target + "\"" +
           (target.starts_with("http") ? " TargetMode=\"External\"" : "") + "/>";
  }
  return out + "</Relationships>";
}

// The default source spans four columns, A to D. A caller that passes `source` replaces the whole
// child of cacheSource, not just its range. `fields` goes in verbatim and no count attribute is
// written.
inline std::string cache_definition(const std::string& fields,
                                    const std::string& source =
                                        "<worksheetSource "
                                        "ref=\"A1:D9\" sheet=\"Data\"/>") {
  return std::string("<pivotCacheDefinition xmlns=\"") + kMainNs +
         "\"><cacheSource type=\"worksheet\">" + source + "</cacheSource><cacheFields>" + fields +
         "</cacheFields></pivotCacheDefinition>";
}

inline std::string pivot_table(const std::string& body) {
  return std::string("<pivotTableDefinition xmlns=\"") + kMainNs + "\" name=\"P\">" + body +
         "</pivotTableDefinition>";
}

// The rows are not checked, so a test can pass broken markup such as an unclosed record and see
// how the reader reacts.
inline std::string records(const std::string& rows) {
  return std::string("<pivotCacheRecords xmlns=\"") + kMainNs + "\">" + rows +
         "</pivotCacheRecords>";
}

// The members of the package; `with_records` false leaves the records part
// and its relationship out.
inline std::vector<std::pair<std::string, std::string>> pivot_members(const std::string& table,
                                                                      const std::string& definition,
                                                                      const std::string& recs,
                                                                      bool with_records = true) {
  // The parts form a chain: sheet2 to pivotTable1 to pivotCacheDefinition1 to the records. Targets
  // are relative to the folder of the part that owns them, hence "../" between folders.
  std::vector<std::pair<std::string, std::string>> out = {
      {"xl/worksheets/sheet2.xml", worksheet("")},
      {"xl/worksheets/_rels/sheet2.xml.rels",
       rels({{"pivotTable", "../pivotTables/pivotTable1.xml"}})},
      {"xl/pivotTables/pivotTable1.xml", table},
      {"xl/pivotTables/_rels/pivotTable1.xml.rels",
       rels({{"pivotCacheDefinition", "../pivotCache/pivotCacheDefinition1.xml"}})},
      {"xl/pivotCache/pivotCacheDefinition1.xml", definition},
  };
  // The relationship and its part are added together, so the definition never points at a member
  // that is absent. Both lie in xl/pivotCache, so the target is a bare file name.
  if (with_records) {
    out.emplace_back("xl/pivotCache/_rels/pivotCacheDefinition1.xml.rels",
                     rels({{"pivotCacheRecords", "pivotCacheRecords1.xml"}}));
    out.emplace_back("xl/pivotCache/pivotCacheRecords1.xml", recs);
  }
  return out;
}

// Must stay equal to the table's member name in pivot_members, since the view tests look the table
// up by it.
inline constexpr const char* kTablePart = "xl/pivotTables/pivotTable1.xml";

}  // namespace morva::core::formats::sheets::xlsx::testing

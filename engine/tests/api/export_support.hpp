// Small workbooks for the export-side tests: named worksheets of a given
// extent, numbers everywhere except an optional row of header texts.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "morva/api/routes/export_plan.hpp"
#include "morva/base/text.hpp"
#include "morva/core/formats/sheets/open_file.hpp"
#include "tests/core/formats/sheets/xlsx/writer/workbook_support.hpp"
#include "tests/support/files.hpp"

namespace morva::api::testing {

namespace sheets = core::formats::sheets;
namespace wt = sheets::xlsx::testing;

struct SheetSpec {
  std::string name;
  int rows = 0;
  int cols = 0;
  int header_row = 0;                  // 0: no row of texts
  std::vector<std::string> headers{};  // texts of the header row, from column A ("" = number)
};

inline std::string sheet_xml(const SheetSpec& spec) {
  std::string xml;
  for (int r = 1; r <= spec.rows; ++r) {
    xml += "<row r=\"" + std::to_string(r) + "\">";
    for (int c = 1; c <= spec.cols; ++c) {
      const std::string ref = sheets::xlsx::index_to_col(c) + std::to_string(r);
      const bool text = r == spec.header_row &&
                        static_cast<std::size_t>(c) <= spec.headers.size() &&
                        !spec.headers[static_cast<std::size_t>(c - 1)].empty();
      if (text) {
        xml += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" +
               spec.headers[static_cast<std::size_t>(c - 1)] + "</t></is></c>";
      } else {
        xml += "<c r=\"" + ref + "\"><v>" + std::to_string(r * 100 + c) + "</v></c>";
      }
    }
    xml += "</row>";
  }
  return wt::worksheet(xml);
}

// Opens a workbook of these sheets (ids s1, s2, ... in order).
class Workbooks {
 public:
  sheets::SheetsFile& open(const std::vector<SheetSpec>& specs) {
    std::vector<std::string> parts;
    for (const SheetSpec& spec : specs) parts.push_back(sheet_xml(spec));
    wt::Members members = wt::workbook(parts);
    for (auto& [member, data] : members) {
      if (member != "xl/workbook.xml") continue;
      for (std::size_t i = 0; i < specs.size(); ++i) {
        data = base::replace(data, "name=\"Sheet" + std::to_string(i + 1) + "\"",
                             "name=\"" + specs[i].name + "\"", -1);
      }
    }
    const auto path = dir_.path("book" + std::to_string(files_.size()) + ".xlsx");
    wt::write_package(path, members);
    files_.push_back(wt::open_workbook(path));
    return *files_.back();
  }

 private:
  morva::testing::ScratchDir dir_;
  std::vector<std::unique_ptr<sheets::SheetsFile>> files_;
};

// Header rows as a table says, by sheet id; counts how often each sheet is
// asked.
struct FakeHeaders {
  std::map<std::string, std::pair<std::int64_t, sheets::HeaderLabels>> rows;
  std::map<std::string, int> asked;

  SheetHeaders reader() {
    return [this](sheets::SheetsFile&, const sheets::SheetInfo& info) {
      ++asked[info.id];
      const auto it = rows.find(info.id);
      return it == rows.end() ? std::pair<std::int64_t, sheets::HeaderLabels>{0, {}} : it->second;
    };
  }
};

}  // namespace morva::api::testing

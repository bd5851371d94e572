// What several fuzz targets share: a one-sheet workbook package built in
// memory around the bytes under test, a replacement source that answers by
// one rule, a scratch path of this process and a small file opened there. A
// header, not a .cpp: every .cpp of this folder is a fuzz target of its own.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "morva/core/formats/base.hpp"
#include "morva/core/formats/container/zipwriter.hpp"
#include "morva/core/io/sink.hpp"

namespace morva::fuzz {

inline constexpr const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr const char* kRel =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// The members of a workbook with one sheet "S" at xl/worksheets/sheet1.xml.
struct OneSheetWorkbook {
  std::string content_types;   // the children of <Types>
  std::string styles;          // xl/styles.xml; no styles part when empty
  std::string shared_strings;  // xl/sharedStrings.xml
  std::string sheet;           // xl/worksheets/sheet1.xml
};

inline std::string one_sheet_package(const OneSheetWorkbook& w) {
  constexpr const char* kRels = "http://schemas.openxmlformats.org/package/2006/relationships";
  constexpr const char* kTypes = "http://schemas.openxmlformats.org/package/2006/content-types";
  const auto relationship = [](const char* id, const char* type, const char* target) {
    return std::string("<Relationship Id=\"") + id + "\" Type=\"" + kRel + "/" + type +
           "\" Target=\"" + target + "\"/>";
  };
  std::string out;
  core::io::StringSink sink(out);
  core::formats::container::ZipWriter zip(sink, {.threads = 1});
  zip.add("[Content_Types].xml",
          w.content_types.empty()
              ? std::string("<Types xmlns=\"") + kTypes + "\"/>"
              : std::string("<Types xmlns=\"") + kTypes + "\">" + w.content_types + "</Types>");
  zip.add("_rels/.rels", std::string("<Relationships xmlns=\"") + kRels + "\">" +
                             relationship("r1", "officeDocument", "xl/workbook.xml") +
                             "</Relationships>");
  zip.add("xl/workbook.xml", std::string("<workbook xmlns=\"") + kMain + "\" xmlns:r=\"" + kRel +
                                 "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"r1\"/>"
                                 "</sheets></workbook>");
  std::string rels = std::string("<Relationships xmlns=\"") + kRels + "\">" +
                     relationship("r1", "worksheet", "worksheets/sheet1.xml") +
                     relationship("r2", "sharedStrings", "sharedStrings.xml");
  if (!w.styles.empty()) rels += relationship("r3", "styles", "styles.xml");
  zip.add("xl/_rels/workbook.xml.rels", rels + "</Relationships>");
  if (!w.styles.empty()) zip.add("xl/styles.xml", w.styles);
  zip.add("xl/sharedStrings.xml", w.shared_strings);
  zip.add("xl/worksheets/sheet1.xml", w.sheet);
  zip.close();
  return out;
}

// Answers every value by `rule`, cells and copies outside cells alike, and
// counts nothing.
class RuleFakes final : public core::formats::ReplacementSource {
 public:
  using Rule = std::function<std::optional<core::Value>(const core::Value&)>;
  explicit RuleFakes(Rule rule) : rule_(std::move(rule)) {}
  std::optional<core::Value> replacement_for(const core::LocatedValue& located) override {
    return rule_(located.value());
  }
  std::optional<core::Value> fake_for(const core::LocatedValue& located) override {
    return rule_(located.value());
  }
  std::optional<core::Value> decided_fake(const core::LocatedValue& located) override {
    return rule_(located.value());
  }
  void repeat(const std::string&, bool) override {}

 private:
  Rule rule_;
};

// A path in the temporary folder that no other fuzzing process uses. The
// file there goes when the process ends (a fuzzer's runs end with exit()).
inline std::filesystem::path scratch_path(const std::string& name) {
  struct Made {
    std::vector<std::filesystem::path> paths;
    ~Made() {
      for (const std::filesystem::path& path : paths) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
      }
    }
  };
  static Made made;
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("morva-fuzz-" + std::to_string(::getpid()) + "-" + name);
  if (std::find(made.paths.begin(), made.paths.end(), path) == made.paths.end())
    made.paths.push_back(path);
  return path;
}

// `content` written to the scratch file `name`, opened by `adapter` without a
// password and inventoried: the small file a target reads its input against.
inline std::unique_ptr<core::formats::OpenFile> open_scratch_file(
    const core::formats::FormatAdapter& adapter, const std::string& name,
    std::string_view content) {
  const auto path = scratch_path(name);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  auto f = adapter.open(path, std::nullopt, path.parent_path());
  adapter.inventory(*f);
  return f;
}

}  // namespace morva::fuzz

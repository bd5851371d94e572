#include "morva/core/formats/sheets/open_file.hpp"

#include <gtest/gtest.h>

#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets {
namespace {

namespace fs = std::filesystem;
using morva::testing::NO_PART;

SheetsFile open_fixture(const std::string& name) {
  return SheetsFile(open_source(morva::testing::fixture("core/formats/sheets", "open/" + name)),
                    fs::temp_directory_path());
}

TEST(SheetsFileTest, ReadersAreBuiltOnceAndShared) {
  SheetsFile f = open_fixture("book.xlsx");
  EXPECT_EQ(f.family, "sheets");
  const SheetsInventory& inventory = f.inventory();
  EXPECT_EQ(&inventory, &f.inventory());
  EXPECT_EQ(&f.package(), &f.package());
  EXPECT_FALSE(f.structure().sheets.empty());
  EXPECT_EQ(&f.shared_strings(), &f.shared_strings());
  EXPECT_EQ(&f.styles(), &f.styles());
  EXPECT_EQ(to_string(f), "SheetsFile(file_id=" + f.file_id +
                              ", family=sheets, kind=xlsx, parallel=False, use_index=False)");
}

TEST(SheetsFileTest, CloseKeepsWhatNoLongerNeedsTheInput) {
  SheetsFile f = open_fixture("book.xlsx");
  const std::size_t sheets = f.inventory().sheets.size();
  f.styles();
  f.shared_strings();
  f.digests["xl/worksheets/sheet1.xml"] = std::string(16, '\x01');
  f.close();
  EXPECT_MORVA_ERROR(f.src(), ErrorCode::INTERNAL, "file_closed", NO_PART);
  EXPECT_MORVA_ERROR(f.package(), ErrorCode::INTERNAL, "file_closed", NO_PART);
  EXPECT_MORVA_ERROR(f.shared_strings(), ErrorCode::INTERNAL, "file_closed", NO_PART);
  EXPECT_EQ(f.inventory().sheets.size(), sheets);
  EXPECT_FALSE(f.structure().sheets.empty());
  f.styles();
  EXPECT_EQ(f.digests.size(), 1u);
  f.close();  // a second close changes nothing
  EXPECT_EQ(to_string(f).find("kind=closed") != std::string::npos, true);
}

TEST(SheetsFileTest, DelimitedTextHasNoWorkbookStructure) {
  SheetsFile f = open_fixture("clients.csv");
  EXPECT_MORVA_ERROR(f.structure(), ErrorCode::INTERNAL, "no_workbook_structure", NO_PART);
  // The inventory built on the way stays.
  EXPECT_EQ(f.inventory().sheets.size(), 1u);
  EXPECT_MORVA_ERROR(f.structure(), ErrorCode::INTERNAL, "no_workbook_structure", NO_PART);
}

TEST(SheetsFileTest, ClosedBeforeAnyReader) {
  SheetsFile f = open_fixture("book.xlsx");
  f.close();
  EXPECT_MORVA_ERROR(f.inventory(), ErrorCode::INTERNAL, "file_closed", NO_PART);
}

}  // namespace
}  // namespace morva::core::formats::sheets

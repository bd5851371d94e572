#include "morva/core/formats/sheets/xlsx/writer/cell_texts.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "morva/core/formats/sheets/xlsx/index_set.hpp"
#include "morva/core/formats/sheets/xlsx/writer/collect_pass.hpp"
#include "morva/core/formats/sheets/xlsx/writer/shard_codec.hpp"
#include "morva/platform/pool.hpp"
#include "tests/core/formats/sheets/xlsx/writer/parallel_support.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

using ::morva::testing::ScratchDir;

constexpr int kRows = 3000;
const std::string kPart = "xl/worksheets/sheet1.xml";

// `rows` rows over many of the test switch's chunks: A a shared string (the
// zone), B an inline string, C a number, a text stored as a number, an
// error, a boolean or a plain "str" cell, D a shared string only a formula
// holds, E a shared string or nothing; `odd(row)` may replace row's E cell.
std::string sheet(int rows, const std::function<std::string(int)>& odd = {}) {
  std::string x;
  for (int r = 1; r <= rows; ++r) {
    const std::string n = std::to_string(r);
    x += "<row r=\"" + n + "\">";
    x += "<c r=\"A" + n + "\" t=\"s\"><v>" + std::to_string(r % 4) + "</v></c>";
    x += "<c r=\"B" + n + "\" t=\"inlineStr\"><is><t>Inline " + std::to_string(r % 300) +
         "</t></is></c>";
    switch (r % 5) {
      case 0:
        x += "<c r=\"C" + n + "\"><v>" + std::to_string(r) + ".25</v></c>";
        break;
      case 1:
        x += "<c r=\"C" + n + "\"><v>abc " + std::to_string(r % 7) + "</v></c>";
        break;
      case 2:
        x += "<c r=\"C" + n + "\" t=\"e\"><v>#N/A</v></c>";
        break;
      case 3:
        x += "<c r=\"C" + n + "\" t=\"b\"><v>1</v></c>";
        break;
      default:
        x += "<c r=\"C" + n + "\" t=\"str\"><v>plain " + std::to_string(r % 11) + "</v></c>";
    }
    x += "<c r=\"D" + n + "\" t=\"s\"><f>A1</f><v>5</v></c>";
    const std::string e = odd ? odd(r) : std::string();
    x += !e.empty() ? e : r % 3 == 0 ? "<c r=\"E" + n + "\" t=\"s\"><v>4</v></c>" : "";
    x += "</row>";
  }
  return testing::worksheet(x);
}

const std::vector<std::string> kStrings{"Anna Rossi",   "Luca",           "  ",        "Via Roma",
                                        "outside only", "only a formula", "never used"};

// The texts each_cell_text visits over the whole sheet, with how often each came.
std::map<std::string, int> texts_of(SheetsFile& sf) {
  const SheetInfo& info = sf.inventory().sheets.at(0);
  std::vector<SheetContext> whole =
      testing::contexts_for(1, {{0, testing::zone("s1", 1, 1, info.rows, info.cols, "w1")}});
  std::map<std::string, int> out;
  each_cell_text(sf, whole, [&out](std::string_view text) { ++out[std::string(text)]; });
  return out;
}

// The collect pass over the zone on column A, in parallel or not.
void collect(SheetsFile& sf, bool parallel) {
  sf.parallel = parallel;
  std::vector<SheetContext> zone =
      testing::contexts_for(1, {{0, testing::zone("s1", 1, 1, kRows, 1)}});
  auto values = iter_xlsx_values(sf, zone);
  while (values.next()) {
  }
}

class CellTextsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (platform::processor_count() < 2) GTEST_SKIP() << "one processor: no pool";
  }
  std::filesystem::path write(const std::string& name, const std::string& worksheet) {
    const std::filesystem::path path = dir_.path(name);
    testing::write_package(path, testing::workbook({worksheet}, kStrings));
    return path;
  }
  ScratchDir dir_;
};

TEST_F(CellTextsTest, ANotedSheetGivesTheTextsOfItsOwnRead) {
  const std::filesystem::path path = write("texts.xlsx", sheet(kRows));
  auto plain = testing::open_workbook(path);
  const std::map<std::string, int> want = texts_of(*plain);
  EXPECT_TRUE(want.contains("Inline 299"));
  EXPECT_TRUE(want.contains("abc 6"));
  EXPECT_TRUE(want.contains("plain 10"));
  EXPECT_TRUE(want.contains("outside only"));
  EXPECT_FALSE(want.contains("only a formula"));
  EXPECT_FALSE(want.contains("never used"));
  for (const auto& [text, times] : want) EXPECT_EQ(times, 1);

  auto noted = testing::open_workbook(path);
  collect(*noted, true);
  ASSERT_EQ(noted->cell_texts.count(kPart), 1u);
  EXPECT_EQ(texts_of(*noted), want);
  EXPECT_TRUE(testing::no_children_left());

  // Without the pool nothing is noted, and the read is its own.
  auto sequential = testing::open_workbook(path);
  collect(*sequential, false);
  EXPECT_TRUE(sequential->cell_texts.empty());
  EXPECT_EQ(texts_of(*sequential), want);
}

TEST_F(CellTextsTest, ANoteBeyondTheTableIsABrokenMessage) {
  // The processes note indexes within the table alone: one beyond it names
  // no string, and is never read past the table's end.
  auto sf = testing::open_workbook(write("beyond.xlsx", sheet(3)));
  sf->cell_texts[kPart] = std::make_shared<const CellTexts>(
      CellTexts{IndexSet{0, static_cast<std::int64_t>(kStrings.size())}, {}, true});
  EXPECT_MORVA_ERROR(texts_of(*sf), ErrorCode::INTERNAL, "bad_message");
}

TEST_F(CellTextsTest, ABadCellOutsideTheZoneFailsOnlyTheReadOfTexts) {
  struct Case {
    const char* name;
    std::string cell;  // at E1500, outside the zone
    bool noted;        // whether the notes could still be made whole
    ErrorCode code;
    const char* reason;
  };
  const Case cases[] = {
      {"index past the table", "<c r=\"E1500\" t=\"s\"><v>7</v></c>", false,
       ErrorCode::FILE_CORRUPT, "bad_shared_string_index"},
      {"index no number", "<c r=\"E1500\" t=\"s\"><v>x</v></c>", false, ErrorCode::FILE_CORRUPT,
       "bad_shared_string_index"},
      {"no such type", "<c r=\"E1500\" t=\"zz\"><v>1</v></c>", false, ErrorCode::FILE_CORRUPT,
       "bad_cell_type"},
      {"a number no text holds", "<c r=\"E1500\"><v>&#xD800;</v></c>", false,
       ErrorCode::FILE_CORRUPT, "bad_char_ref"},
      // Converted only where the texts are read, from the record.
      {"a text no text holds", "<c r=\"E1500\" t=\"str\"><v>&#xD800;</v></c>", true,
       ErrorCode::FILE_CORRUPT, "bad_char_ref"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path =
        write(std::string(c.name) + ".xlsx",
              sheet(kRows, [&c](int r) { return r == 1500 ? c.cell : std::string(); }));
    auto sf = testing::open_workbook(path);
    // The zone's own pass is untouched by the cell.
    collect(*sf, true);
    EXPECT_EQ(sf->cell_texts.size(), c.noted ? 1u : 0u);
    EXPECT_MORVA_ERROR(texts_of(*sf), c.code, c.reason);
    EXPECT_TRUE(testing::no_children_left());
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx

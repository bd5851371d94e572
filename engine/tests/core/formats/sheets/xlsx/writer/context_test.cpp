#include "morva/core/formats/sheets/xlsx/writer/context.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/core/formats/sheets/xlsx/writer/workbook_support.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

using namespace testing;

CellToken cell(std::string attrs, std::optional<std::string> body) {
  return CellToken(2, 3, "", std::move(attrs), std::move(body));
}

class CellValueTest : public ::testing::Test {
 protected:
  void open(bool date1904) {
    write_package(
        dir_.path() / "book.xlsx",
        workbook({worksheet("")}, std::vector<std::string>{"alpha", "  ", "", " b "}, date1904));
    sf_ = open_workbook(dir_.path() / "book.xlsx");
  }
  Value value(const std::string& attrs, std::optional<std::string> body) {
    return cell_value(cell(attrs, std::move(body)), *sf_);
  }

  morva::testing::ScratchDir dir_;
  std::unique_ptr<SheetsFile> sf_;
};

TEST_F(CellValueTest, ValuesOfStoredCells) {
  open(false);
  const Value empty(std::monostate{}, ValueKind::EMPTY);
  struct Case {
    const char* attrs;
    std::optional<std::string> body;
    Value expected;
  };
  const Case cases[] = {
      // Texts, exactly as stored; nothing, or blanks only, is empty.
      {" t=\"s\"", "<v>0</v>", Value("alpha", ValueKind::UNKNOWN_TEXT)},
      {" t=\"s\"", "<v> 3 </v>", Value(" b ", ValueKind::UNKNOWN_TEXT)},
      {" t=\"s\"", "<v>1</v>", empty},
      {" t=\"s\"", "<v>2</v>", empty},
      {" t=\"inlineStr\"", "<is><t>x y</t></is>", Value("x y", ValueKind::UNKNOWN_TEXT)},
      {" t=\"inlineStr\"", "<is><t> \t</t></is>", empty},
      {" t=\"inlineStr\"", std::nullopt, empty},
      {" s=\"3\"", std::nullopt, empty},
      // Numbers under a plain format, read from their text.
      {"", "<v>42</v>", Value(std::int64_t{42}, ValueKind::NUMBER)},
      {"", "<v>4.2E1</v>", Value(std::int64_t{42}, ValueKind::NUMBER)},
      {"", "<v>0.1</v>", Value(0.1, ValueKind::NUMBER)},
      {"", "<v>9007199254740992</v>", Value(9007199254740992.0, ValueKind::NUMBER)},
      {"", "<v>-0</v>", Value(std::int64_t{0}, ValueKind::NUMBER)},
      {"", "<v></v>", empty},
      {"", "<v>abc</v>", Value("abc", ValueKind::UNKNOWN_TEXT)},
      // No non-finite number and no Python-only digit grouping becomes a number.
      {"", "<v>nan</v>", Value("nan", ValueKind::UNKNOWN_TEXT)},
      {"", "<v>inf</v>", Value("inf", ValueKind::UNKNOWN_TEXT)},
      {"", "<v>1e400</v>", Value("1e400", ValueKind::UNKNOWN_TEXT)},
      {"", "<v>1_000</v>", Value("1_000", ValueKind::UNKNOWN_TEXT)},
      // Everything else goes the general way.
      {" s=\"1\"", "<v>45366</v>", Value(base::Date{2024, 3, 15}, ValueKind::DATE)},
      {" s=\"2\"", "<v>0.25</v>", Value(base::Time{6, 0, 0, 0}, ValueKind::TIME)},
      {" s=\"3\"", "<v>12.5</v>", Value(12.5, ValueKind::CURRENCY)},
      {" t=\"e\"", "<v>#DIV/0!</v>", Value("#DIV/0!", ValueKind::ERROR)},
      {" t=\"b\"", "<v>1</v>", Value(true, ValueKind::BOOLEAN)},
      {" t=\"str\"", "<f>A1</f><v>  </v>", empty},
      {" t=\"d\"", "<v>2024-03-15T10:30:00</v>",
       Value(base::DateTime{{2024, 3, 15}, {10, 30, 0, 0}}, ValueKind::DATETIME)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.attrs) + " " + c.body.value_or("(none)"));
    EXPECT_EQ(value(c.attrs, c.body), c.expected);
  }
}

TEST_F(CellValueTest, DatesInTheWorkbooksDateSystem) {
  open(true);
  EXPECT_EQ(value(" s=\"1\"", "<v>43904</v>"), Value(base::Date{2024, 3, 15}, ValueKind::DATE));
}

TEST_F(CellValueTest, BadSharedStringIndices) {
  open(false);
  for (std::optional<std::string> body :
       {std::optional<std::string>(), std::optional<std::string>("<v></v>"),
        std::optional<std::string>("<v>1.0</v>"), std::optional<std::string>("<v>-1</v>"),
        std::optional<std::string>("<v>4</v>"),
        std::optional<std::string>("<v>99999999999999999999</v>")}) {
    SCOPED_TRACE(body.value_or("(none)"));
    EXPECT_MORVA_ERROR(value(" t=\"s\"", body), ErrorCode::FILE_CORRUPT, "bad_shared_string_index",
                       "worksheet");
  }
}

TEST(CacheKeyTest, SameTypeStyleAndBytesMakeOneKey) {
  const CellToken a(1, 3, "", " r=\"C1\" s=\"3\"", "<v>5</v>");
  const CellToken b(9, 3, "x:", " r=\"C9\" s=\"3\"", "<v>5</v>");
  const CellToken other_style(2, 3, "", " r=\"C2\" s=\"0\"", "<v>5</v>");
  const CellToken other_col(2, 4, "", " r=\"D2\" s=\"3\"", "<v>5</v>");
  const CellToken no_body(2, 3, "", " r=\"C2\" s=\"3\"", std::nullopt);
  const CellToken empty_body(2, 3, "", " r=\"C2\" s=\"3\"", "");
  CacheKeyHash hash;
  EXPECT_EQ(cache_key("z1", a), cache_key("z1", b));
  EXPECT_EQ(hash(cache_key("z1", a)), hash(cache_key("z1", b)));
  EXPECT_NE(cache_key("z1", a), cache_key("z2", a));
  EXPECT_NE(cache_key("z1", a), cache_key("z1", other_style));
  EXPECT_NE(cache_key("z1", a), cache_key("z1", other_col));
  // An empty element and an empty body are two stored values.
  EXPECT_NE(cache_key("z1", no_body), cache_key("z1", empty_body));

  CacheKeySet seen;
  seen.insert(keep_key(cache_key("z1", a)));
  EXPECT_TRUE(seen.contains(cache_key("z1", b)));
  EXPECT_FALSE(seen.contains(cache_key("z1", no_body)));
  // A key's stored type is read: an unknown one fails.
  EXPECT_MORVA_ERROR(cache_key("z1", CellToken(1, 1, "", " t=\"q\"", "<v>1</v>")),
                     ErrorCode::FILE_CORRUPT, "bad_cell_type", morva::testing::NO_PART);
}

TEST(LocatedTest, GroupsAndLabels) {
  SheetContext ctx{"s3", "xl/worksheets/sheet3.xml", std::nullopt, 4, {{12, "Name"}}};
  auto at = [&](std::int64_t row, std::int64_t col) {
    return located(ctx, "z1", CellToken(row, col, "", "", std::nullopt),
                   Value("v", ValueKind::UNKNOWN_TEXT));
  };
  LocatedValue below = at(5, 12);
  EXPECT_EQ(below.target_id(), "z1");
  EXPECT_EQ(below.where(), (Where{"s3", 5, 12}));
  EXPECT_EQ(below.group(), "s3:12");
  EXPECT_EQ(below.label(), "Name");
  EXPECT_EQ(at(4, 12).label(), "");  // the header row itself
  EXPECT_EQ(at(1, 12).label(), "");
  EXPECT_EQ(at(9, 2).label(), "");  // a column without header text
  EXPECT_EQ(at(9, 2).group(), "s3:2");
  EXPECT_EQ(ctx.groups, (std::map<std::int64_t, std::string>{{2, "s3:2"}, {12, "s3:12"}}));

  ctx.header_row = 0;
  EXPECT_EQ(at(1, 12).label(), "Name");

  // The printed form leaves labels and groups out.
  std::ostringstream os;
  os << ctx;
  EXPECT_EQ(os.str(),
            "SheetContext(sheet_id=s3, part=xl/worksheets/sheet3.xml, zones=None, "
            "header_row=0)");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx

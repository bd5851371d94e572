// The worksheets of a file to restore read ahead of its map: the restore
// that takes what was read writes the same file, counts and issues as one
// that reads the sheets with the map, whatever the read ahead could hold.
#include "morva/core/formats/sheets/restore/cells_ahead.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "morva/core/formats/sheets/restore/workbook.hpp"
#include "morva/core/formats/sheets/xlsx/cells/rewrite.hpp"
#include "morva/core/io/source.hpp"
#include "tests/core/formats/sheets/restore/restore_support.hpp"
#include "tests/core/formats/sheets/xlsx/writer/workbook_support.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets::restore {
namespace MORVA_TEST_FILE {

namespace book = xlsx::testing;
using core::restore::RestoreCounts;
using testing::sample_map;
using testing::text;

constexpr const char* kSheet = "xl/worksheets/sheet1.xml";

// A map of texts alone: a fake, an ambiguous one and a kept header.
core::restore::ReverseMap text_map() {
  core::restore::ReverseMap m;
  m.add(text("Anna Rossi"), text("Lena Vogt"));
  m.add(text("Maria"), text("Max"));
  m.add(text("Moritz"), text("Max"));
  m.add(text("Customer"), text("Customer"));
  return m;
}

// A sheet of `rows` rows whose column A mixes shared strings (restored,
// ambiguous, missed, blank, past the table, past the integers) with numbers
// (some that read as none), whose column B holds numbers and whose column C
// is headed by a number above texts: the notes' order within a column
// decides which cells the issues name, and whether a column's first missed
// text is its header. Shared strings: 0 "Customer", 1 "Lena Vogt", 2 "Max",
// 3 "Nobody", 4 " ".
std::string mixed_rows(int rows) {
  std::string out = "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"C1\"><v>7</v></c></row>";
  for (int r = 2; r <= rows; ++r) {
    const std::string n = std::to_string(r);
    std::string a;
    if (r % 7 == 0) {
      a = r % 14 == 0 ? "<c r=\"A" + n + "\"><v>" + n + "</v></c>"
                      : "<c r=\"A" + n + "\"><v>x" + n + "</v></c>";
    } else {
      const char* index = r % 1'001 == 0    ? "4"
                          : r % 997 == 0    ? "99999999999999999999"
                          : r % 499 == 0    ? "17"
                          : r % 31 == 0     ? "3"
                          : r % 20'000 == 0 ? "2"
                                            : "1";
      a = "<c r=\"A" + n + "\" t=\"s\"><v>" + index + "</v></c>";
    }
    const char* c = r == 2 || r % 5'003 == 0 ? "3" : "1";
    out += "<row r=\"" + n + "\">" + a + "<c r=\"B" + n + "\"><v>" + std::to_string(r % 250) +
           ".5</v></c><c r=\"C" + n + "\" t=\"s\"><v>" + c + "</v></c></row>";
  }
  return out;
}

std::string with_tail(const std::string& sheet, const std::string& tail) {
  std::string out = sheet;
  const std::string end = "</sheetData>";
  out.insert(out.find(end) + end.size(), tail);
  return out;
}

struct Outcome {
  book::ReadBack back;
  RestoreCounts counts;
  bool logged = false;
};

Outcome restore(const book::Members& members, const core::restore::ReverseMap& map, bool ahead) {
  ::morva::testing::ScratchDir dir;
  book::write_package(dir.path("in.xlsx"), members);
  auto sf = book::open_workbook(dir.path("in.xlsx"));
  Outcome out;
  std::optional<CellsAhead> read;
  if (ahead) read.emplace(*sf);
  if (read) out.logged = read->log(kSheet) != nullptr;
  restore_xlsx(*sf, map, dir.path("out.xlsx"), out.counts);
  out.back = book::read_package(dir.path("out.xlsx"));
  return out;
}

TEST(CellsAheadTest, ARestoreFromWhatWasReadAheadIsTheRestoreWithTheMap) {
  const std::vector<std::string> strings = {"Customer", "Lena Vogt", "Max", "Nobody", " "};
  const std::string big = book::worksheet(mixed_rows(160'000));
  ASSERT_GT(big.size(), 2 * xlsx::CHUNK);
  const std::string small = book::worksheet(mixed_rows(40));
  struct Case {
    const char* label;
    book::Members members;
    core::restore::ReverseMap map;
    bool logged;
  };
  const Case cases[] = {
      {"many segments", book::workbook({big}, strings), text_map(), true},
      {"a map with numbers and dates", book::workbook({big}, strings), sample_map(), true},
      {"a fake in the filter after the cells",
       book::workbook(
           {with_tail(small,
                      "<autoFilter ref=\"A1:A40\"><filterColumn colId=\"0\"><filters>"
                      "<filter val=\"Lena Vogt\"/></filters></filterColumn></autoFilter>")},
           strings),
       text_map(), true},
      {"a formula",
       book::workbook({book::worksheet(mixed_rows(40) +
                                       "<row r=\"41\"><c r=\"A41\"><f>A2&amp;\"Lena Vogt\"</f>"
                                       "<v>x</v></c></row>")},
                      strings),
       text_map(), false},
      {"an inline string",
       book::workbook(
           {book::worksheet(mixed_rows(40) + "<row r=\"41\"><c r=\"A41\" t=\"inlineStr\"><is><t>"
                                             "Lena Vogt</t></is></c></row>")},
           strings),
       text_map(), false},
      {"an ISO date",
       book::workbook(
           {book::worksheet(mixed_rows(40) + "<row r=\"41\"><c r=\"A41\" t=\"d\"><v>2024-01-01</v>"
                                             "</c></row>")},
           strings),
       text_map(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Outcome read = restore(c.members, c.map, false);
    const Outcome ahead = restore(c.members, c.map, true);
    EXPECT_EQ(ahead.logged, c.logged);
    EXPECT_EQ(ahead.back.members, read.back.members);
    ASSERT_EQ(ahead.back.entries.size(), read.back.entries.size());
    for (std::size_t i = 0; i < read.back.entries.size(); ++i) {
      EXPECT_EQ(ahead.back.entries[i].filename, read.back.entries[i].filename);
      EXPECT_EQ(ahead.back.entries[i].compress_type, read.back.entries[i].compress_type);
    }
    EXPECT_EQ(ahead.counts.cells, read.counts.cells);
    EXPECT_EQ(ahead.counts.inside, read.counts.inside);
    EXPECT_EQ(ahead.counts.ambiguous, read.counts.ambiguous);
    EXPECT_EQ(ahead.counts.formulas, read.counts.formulas);
    EXPECT_EQ(ahead.counts.issues, read.counts.issues);
  }
  // The big sheet's issues name its cells in their order; column C's first
  // missed text is no header, a number came before it.
  const Outcome out = restore(book::workbook({big}, strings), text_map(), true);
  ASSERT_EQ(out.counts.issues.size(), 3u);
  EXPECT_EQ(out.counts.issues[0].kind, "ambiguous");
  EXPECT_EQ(out.counts.issues[0].cells.front(), "A20000");
  EXPECT_EQ(out.counts.issues[2].col, 3);
  EXPECT_EQ(out.counts.issues[2].cells.front(), "C2");
}

TEST(CellsAheadTest, ASheetThatFailsItsReadAheadFailsItsRestoreAsBefore) {
  ::morva::testing::ScratchDir dir;
  book::write_package(
      dir.path("bad.xlsx"),
      book::workbook({book::worksheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\" t=\"zz\">"
                                      "<v>1</v></c></row>")},
                     std::vector<std::string>{"Lena Vogt"}));
  auto sf = book::open_workbook(dir.path("bad.xlsx"));
  CellsAhead ahead(*sf);
  EXPECT_EQ(ahead.log(kSheet), nullptr);
  RestoreCounts counts;
  EXPECT_MORVA_ERROR(restore_xlsx(*sf, text_map(), dir.path("out.xlsx"), counts),
                     ErrorCode::FILE_CORRUPT, "bad_cell_type");
  EXPECT_FALSE(std::filesystem::exists(dir.path("out.xlsx")));
}

TEST(CellsAheadTest, ALogHoldsNoMoreWordsThanItMay) {
  const std::string sheet = book::worksheet(mixed_rows(40));
  for (const std::size_t most : {std::size_t{1'000}, std::size_t{20}}) {
    SCOPED_TRACE(most);
    io::StringSource input(sheet);
    CellLog log;
    const auto read = [&] { xlsx::read_sheet_threads(input, log_passes(log, most), 2); };
    if (most == 20) {
      EXPECT_THROW(read(), CellsNotLogged);
    } else {
      read();
      EXPECT_GT(log.words, 20u);
      EXPECT_LE(log.words, most);
    }
  }
}

TEST(CellsAheadTest, OnlyWorkbookPackagesAreReadAhead) {
  ::morva::testing::ScratchDir dir;
  const std::filesystem::path csv = dir.write("in.csv", "a,b\n1,2\n");
  auto sf = std::make_unique<SheetsFile>(open_source(csv), dir.path());
  EXPECT_EQ(read_cells_ahead(*sf), nullptr);
  EXPECT_EQ(sf->restore_ahead, nullptr);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::restore

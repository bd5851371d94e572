/*
 * Covers the choice of a header row from a sample of rows, and the readers that draw such samples
 * from xlsx and delimited files. The header tests build their rows directly, as maps from row
 * number to cells by column number, both counted from 1; a result of 0 means no header. The xlsx
 * tests write a real package into a scratch directory and open it. Readers are lazy: nothing is
 * read until rows are requested, by gather or next, so the file must still be open then.
 */
#include "morva/core/formats/sheets/analysis/samples.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "morva/core/formats/sheets/xlsx/reader.hpp"
#include "tests/core/formats/sheets/xlsx/writer/workbook_support.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets {
namespace MORVA_TEST_FILE {

namespace wt = xlsx::testing;

// The kind that text cells get from the readers, so that expected values compare equal to what
// gather returns.
Value text(const std::string& t) {
  return Value(t, ValueKind::UNKNOWN_TEXT);
}
Value number(std::int64_t n) {
  return Value(n, ValueKind::NUMBER);
}

// A row of `width` titles.
Row texts(int width) {
  static const char* const titles[] = {"Nome", "Cognome", "Città", "Importo",
                                       "Note", "Codice",  "Stato", "Data"};
  Row row;
  // Columns count from 1, and the titles repeat after the eighth.
  for (int c = 1; c <= width; ++c) row[c] = text(titles[(c - 1) % 8]);
  return row;
}

// The cases pin the limits. A candidate needs at least half the cells of the widest row: 3 of 6
// passes, 2 of 6 and 3 of 7 don't. Row 20 is still looked at and row 21 isn't, but the data that
// must follow a header may lie further down, as in row 24.
TEST(FindHeaderRowTest, TheTopmostWideAllTextRowFollowedByDataWins) {
  Row mixed = texts(4);
  mixed[2] = number(2024);
  Row with_empty = texts(4);
  // The entry stays in the row and holds an empty value, which is not the same as a missing
  // column. It rules the row out as a header.
  with_empty[3] = Value();
  Row wide = texts(6);
  struct Case {
    const char* name;
    Rows rows;
    std::int64_t want;
  };
  const Case cases[] = {
      {"title, blank row, header, data", {{1, texts(1)}, {3, texts(4)}, {4, {{1, number(1)}}}}, 3},
      {"3 of 6 is wide enough", {{1, texts(3)}, {2, wide}}, 1},
      {"2 of 6 is not", {{1, texts(2)}, {2, wide}, {3, wide}}, 2},
      {"3 of 7 is not", {{1, texts(3)}, {2, texts(7)}}, 0},
      {"a number disqualifies", {{1, mixed}, {2, texts(4)}, {3, {{1, number(1)}}}}, 2},
      {"an empty value disqualifies", {{1, with_empty}, {2, {{1, number(1)}}}}, 0},
      {"the last text row is never the header", {{1, texts(3)}}, 0},
      {"a row past the scan rows follows", {{20, texts(4)}, {24, {{1, number(1)}}}}, 20},
      {"no candidate within the scan rows", {{21, texts(4)}, {24, {{1, number(1)}}}}, 0},
      {"nothing", {}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(find_header_row(c.rows), c.want) << c.name;
}

// Rows of delimited text: every field a text, as the reader gives them.
Rows records(std::initializer_list<std::vector<std::string>> lines) {
  Rows rows;
  std::int64_t n = 0;
  for (const auto& fields : lines) {
    Row row;
    for (std::size_t c = 0; c < fields.size(); ++c) {
      // An empty field leaves no entry, but the fields after it keep their own column numbers.
      if (!fields[c].empty()) row[static_cast<std::int64_t>(c + 1)] = text(fields[c]);
    }
    // Each record takes a number, counted from 1, so even one with only empty fields keeps its
    // place and the rows below don't move up.
    rows[++n] = std::move(row);
  }
  return rows;
}

// A first row that reads like the rows below it is data: the sheet has no
// header row. Titles in any of the six languages stay titles, also with one
// title that looks like a number.
TEST(FindHeaderRowTest, AFirstRowOfDataIsNoHeader) {
  struct Case {
    const char* name;
    Rows rows;
    std::int64_t want;
  };
  // Being all text is not enough, since delimited files give text for each field. In the cases
  // that want 0, the first row has the same make-up as those below: names over names, dates over
  // dates, codes over codes. "names and surnames" has no digit to go by at all. In the last case,
  // "2024" stands above amounts and looks like data, yet the other three titles keep the row a
  // header.
  const Case cases[] = {
      {"names and years",
       records({{"\"Hacksaw\" Jim Duggan", "1987"},
                {"Bret \"Hit Man\" Hart", "1984"},
                {"# We're not sure when Rafael started, so omit the year."},
                {"Rafael Halperin"},
                {"\"Big Cat\" Ernie Ladd", "1964"},
                {"\"Macho Man\" Randy Savage", "1985"},
                {"Jake \"The Snake\" Roberts", "1986"}}),
       0},
      {"names and surnames",
       records({{"Mario", "Rossi", "Milano"},
                {"Giulia", "Bianchi", "Roma"},
                {"Luca", "Ferrari", "Torino"},
                {"Anna", "Esposito", "Napoli"},
                {"Paolo", "Colombo", "Bologna"}}),
       0},
      {"postcodes with leading zeros",
       records({{" 08075", "Malgrat de Mar"},
                {"00184", "Roma"},
                {"20121", "Milano"},
                {"10121", "Torino"},
                {"40121", "Bologna"}}),
       0},
      {"identifiers",
       records({{"RSSMRA85T10A562S", "IT60X0542811101000000123456"},
                {"BNCGLI90A41F205X", "IT02L1234512345123456789012"},
                {"VRDLCU77C12H501W", "IT40S0542811101000000123456"}}),
       0},
      {"dates and amounts",
       records({{"03/01/2025", "1.250,40", "Affitto"},
                {"10/01/2025", "1.153,10", "Stipendio"},
                {"17/01/2025", "-97,30", "Spesa"},
                {"24/01/2025", "958,50", "Canone"}}),
       0},
      {"Italian titles",
       records({{"Nome", "Cognome", "Codice fiscale", "Data di nascita", "Importo"},
                {"Mario", "Rossi", "RSSMRA85T10A562S", "10/12/1985", "1.250,40"},
                {"Giulia", "Bianchi", "BNCGLI90A41F205X", "01/01/1990", "958,50"}}),
       1},
      {"English titles",
       records({{"First name", "Last name", "Email", "Phone"},
                {"Mary", "Smith", "mary.smith@example.com", "+44 20 7946 0958"},
                {"John", "Brown", "john.brown@example.com", "+44 20 7946 0321"}}),
       1},
      {"Spanish titles",
       records({{"Nombre", "Apellidos", "DNI", "Fecha"},
                {"Lucía", "García López", "12345678Z", "03/01/2025"},
                {"Javier", "Martínez Ruiz", "87654321X", "10/01/2025"}}),
       1},
      {"French titles",
       records({{"Prénom", "Nom", "Ville", "Montant"},
                {"Camille", "Dubois", "Lyon", "1 250,40"},
                {"Julien", "Moreau", "Lille", "958,50"}}),
       1},
      {"Portuguese titles",
       records({{"Nome", "Apelido", "Cidade", "Valor"},
                {"Ana", "Silva", "Lisboa", "1.250,40"},
                {"João", "Santos", "Porto", "958,50"}}),
       1},
      {"German titles",
       records({{"Vorname", "Nachname", "PLZ", "Ort"},
                {"Anna", "Müller", "10115", "Berlin"},
                {"Lukas", "Schmidt", "80331", "München"}}),
       1},
      {"one title that looks like a number",
       records({{"Cliente", "Descrizione", "Importo", "2024"},
                {"Mario Rossi", "Canone annuo", "1.250,40", "1.100,00"},
                {"Giulia Bianchi", "Consulenza", "958,50", "870,00"},
                {"Luca Ferrari", "Manutenzione", "410,00", "395,20"}}),
       1},
  };
  // The second argument is the delimiter; the table above calls the function without one.
  for (const Case& c : cases) EXPECT_EQ(find_header_row(c.rows, ","), c.want) << c.name;
}

// `sf_` is declared after `dir_` and is therefore destroyed first, so the open workbook goes
// before the directory it lies in.
class RowsXlsxTest : public ::testing::Test {
 protected:
  // Returns a reference to the workbook held in `sf_`, so a second call in the same test would
  // leave the first reference dangling. By default the shared strings hold just "a", at index 0.
  SheetsFile& open(const std::string& cells, const std::vector<std::string>& sst = {"a"}) {
    const auto path = dir_.path("book.xlsx");
    wt::write_package(path, wt::workbook({wt::worksheet(cells)}, sst));
    sf_ = wt::open_workbook(path);
    return *sf_;
  }
  morva::testing::ScratchDir dir_;
  std::unique_ptr<SheetsFile> sf_;
};

// `body` and `attrs` are pasted in unescaped, and `attrs` must begin with a space to stand apart
// from the r attribute.
std::string cell(int row, int col, const std::string& body, const std::string& attrs = {}) {
  return "<c r=\"" + xlsx::index_to_col(col) + std::to_string(row) + "\"" + attrs + ">" + body +
         "</c>";
}

TEST_F(RowsXlsxTest, StopsPastTheLimitAndLeavesFormulasOut) {
  std::string xml;
  for (int r = 1; r <= 30; ++r) {
    xml += "<row r=\"" + std::to_string(r) + "\">" + cell(r, 1, "<v>" + std::to_string(r) + "</v>");
    // B2 has a stored result and C2 has none. Both have to stay out, so a stored result does not
    // turn a formula into a sample value.
    if (r == 2) xml += cell(r, 2, "<f>A1</f><v>1</v>") + cell(r, 3, "<f>A1</f>");
    xml += "</row>";
  }
  xml += "<row r=\"31\">" + cell(31, 1, "<f>A1</f><v>1</v>") + "</row>";
  SheetsFile& sf = open(xml);
  const Rows rows = gather(rows_xlsx(sf, "xl/worksheets/sheet1.xml", 25));
  // Thirty rows of values are there, and the limit of 25 is inclusive: row 25 is the last one in.
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(rows.rbegin()->first, 25);
  EXPECT_EQ(rows.at(2).size(), 1u);  // the formulas of B2 and C2 stay out
  EXPECT_EQ(rows.at(7).at(1), number(7));
}

TEST_F(RowsXlsxTest, ErrorsEmptyTextsAndFormulaOnlyRows) {
  SheetsFile& sf = open("<row r=\"1\">" + cell(1, 1, "<v>#N/A</v>", " t=\"e\"") +
                        cell(1, 2, "<is><t></t></is>", " t=\"inlineStr\"") + "</row>" +
                        "<row r=\"2\">" + cell(2, 1, "<f>1+1</f><v>2</v>") + "</row>" +
                        "<row r=\"3\">" + cell(3, 1, "<v>0</v>", " t=\"s\"") + "</row>");
  const Rows rows = gather(rows_xlsx(sf, "xl/worksheets/sheet1.xml", 25));
  // Row 2 holds nothing but a formula, so it has no entry at all. Row 3 keeps its number and does
  // not move up.
  ASSERT_EQ(rows.size(), 2u);
  // An error and an empty inline text are both kept as cells of their own kind; they are not
  // dropped as formulas are.
  EXPECT_EQ(rows.at(1).at(1).kind(), ValueKind::ERROR);
  EXPECT_EQ(rows.at(1).at(2).kind(), ValueKind::EMPTY);
  // The cell stores 0, the index of "a" in the shared strings, and the reader gives the text.
  EXPECT_EQ(rows.at(3).at(1), text("a"));
}

// A serial past the year 9999 under a date format stays the number it is:
// the sample goes on.
TEST_F(RowsXlsxTest, ADateSerialOutOfRangeStaysANumber) {
  SheetsFile& sf = open("<row r=\"1\">" + cell(1, 1, "<v>10000000</v>", " s=\"1\"") +
                        cell(1, 2, "<v>45000</v>", " s=\"1\"") + "</row>");
  const Rows rows = gather(rows_xlsx(sf, "xl/worksheets/sheet1.xml", 25));
  ASSERT_EQ(rows.size(), 1u);
  // Either number type will do; what matters is that no date was made and nothing was thrown.
  EXPECT_TRUE(std::holds_alternative<std::int64_t>(rows.at(1).at(1).raw()) ||
              std::holds_alternative<double>(rows.at(1).at(1).raw()));
  // 45000 has the same style but lies within range, so it does become a date. This shows that the
  // style was applied to both cells.
  EXPECT_EQ(rows.at(1).at(2).kind(), ValueKind::DATE);
  EXPECT_FALSE(std::holds_alternative<double>(rows.at(1).at(2).raw()));
}

// The limit is on row numbers, not on the count of rows found: row 40 is the first row present,
// but it lies past 25.
TEST_F(RowsXlsxTest, NothingWhenTheFirstRowLiesPastTheLimit) {
  SheetsFile& sf = open("<row r=\"40\">" + cell(40, 1, "<v>1</v>") + "</row>");
  EXPECT_TRUE(gather(rows_xlsx(sf, "xl/worksheets/sheet1.xml", 25)).empty());
}

TEST_F(RowsXlsxTest, ReadersFailOnAClosedFileAtTheirFirstRequest) {
  SheetsFile& sf = open("<row r=\"1\">" + cell(1, 1, "<v>1</v>") + "</row>");
  // Closed before the sample is made. Making it must still succeed, and the error comes only from
  // next().
  sf.close();
  RowSample sample = rows_xlsx(sf, "xl/worksheets/sheet1.xml", 25);  // nothing read yet
  EXPECT_MORVA_ERROR(sample.next(), ErrorCode::INTERNAL, "file_closed", morva::testing::NO_PART);
}

TEST(RowsCsvTest, BlankRecordsCountAndBlankFieldsStayOut) {
  morva::testing::ScratchDir dir;
  const auto path = dir.path("t.csv");
  // The temporary stream is destroyed at the end of this statement, which writes out and closes
  // the file before it is read.
  std::ofstream(path) << "a,b\n\n x ,   ,c\n";
  const Rows rows = gather(rows_csv(path, "utf-8", false, ',', 25));
  // The blank line is record 2: it has no entry, but "c" still lies in row 3. The field made of
  // spaces is left out, while " x " keeps the spaces around it.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows.at(3).at(1), text(" x "));
  EXPECT_FALSE(rows.at(3).contains(2));
  EXPECT_EQ(rows.at(3).at(3), text("c"));
  // With a limit of 2, only record 1 is left, as the blank record uses up the second place.
  EXPECT_EQ(gather(rows_csv(path, "utf-8", false, ',', 2)).size(), 1u);
}

// The printed forms show that no type is turned into another: an integer has no decimals, a double
// of whole value keeps its ".0", and a boolean prints as True, not 1. Both value types, Raw and
// XlsValue, go through cell_value_of.
TEST(CellValueTest, EveryRawAlternativeKeepsItsType) {
  EXPECT_EQ(text_form(cell_value_of(Raw(std::int64_t{2024}))), "2024");
  EXPECT_EQ(text_form(cell_value_of(Raw(base::Date{2024, 1, 5}))), "2024-01-05");
  EXPECT_EQ(text_form(cell_value_of(xls::XlsValue(3.0))), "3.0");
  EXPECT_EQ(text_form(cell_value_of(xls::XlsValue(true))), "True");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets

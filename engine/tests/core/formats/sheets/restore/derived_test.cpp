// The restore of what an AI service might hand back: a real export made by
// our writer, reworked by ai_derived.py (sheets reordered and one renamed
// after a customer, new rows, a fake inside a longer text, a formula that
// counts a fake, a pivot cache), restored with the export's pairs and read
// back by python3-openpyxl.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "morva/core/formats/sheets/restore/workbook.hpp"
#include "morva/core/formats/sheets/xlsx/writer/package_writer.hpp"
#include "morva/core/formats/sheets/zones.hpp"
#include "tests/core/formats/sheets/xlsx/writer/workbook_support.hpp"
#include "tests/support/files.hpp"

namespace morva::core::formats::sheets::restore {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;
using namespace xlsx::testing;

// An inline string keeps its text in the cell itself, so these sheets need no shared string table.
// The text goes into the XML unescaped, so it must not hold markup characters such as & or <.
std::string inline_cell(const std::string& ref, const std::string& text) {
  return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

// Without a t attribute a cell is numeric by default, so the number must be spelled as XML expects
// it, with a point as in 1234.5.
std::string number_cell(const std::string& ref, const std::string& number) {
  return "<c r=\"" + ref + "\"><v>" + number + "</v></c>";
}

// Clienti: Nome, Citta, Importo for six customers; Fatture: invoices of three.
Members original_workbook() {
  const std::vector<std::pair<std::string, std::string>> customers = {
      {"Anna Rossi", "1234.5"}, {"Marco Bianchi", "980"}, {"Giulia Verdi", "50.25"},
      {"Luca Neri", "7"},       {"Sara Galli", "2000"},   {"Paolo Conti", "310"}};
  std::string clienti = "<row r=\"1\">" + inline_cell("A1", "Nome") + inline_cell("B1", "Nome") +
                        inline_cell("C1", "Importo") + "</row>";
  // Index 0 lands on row 2, below the header, so the six customers fill rows 2 to 7. The zones in
  // the test name these rows, so a change in the number of customers must be carried over there.
  for (std::size_t i = 0; i < customers.size(); ++i) {
    const std::string r = std::to_string(i + 2);
    clienti += "<row r=\"" + r + "\">" + inline_cell("A" + r, "c" + r) +
               inline_cell("B" + r, customers[i].first) +
               number_cell("C" + r, customers[i].second) + "</row>";
  }
  std::string fatture = "<row r=\"1\">" + inline_cell("A1", "Numero") +
                        inline_cell("B1", "Cliente") + inline_cell("C1", "Totale") + "</row>";
  const char* billed[] = {"Anna Rossi", "Marco Bianchi", "Paolo Conti"};
  // Gives F-002 to F-004 with totals 100, 200 and 300. None of these totals is in pairs(), so they
  // must come through the round trip unchanged.
  for (int i = 0; i < 3; ++i) {
    const std::string r = std::to_string(i + 2);
    fatture += "<row r=\"" + r + "\">" + inline_cell("A" + r, "F-00" + r) +
               inline_cell("B" + r, billed[i]) +
               number_cell("C" + r, std::to_string(100 * (i + 1))) + "</row>";
  }
  Members members = workbook({worksheet(clienti), worksheet(fatture)});
  for (auto& [name, data] : members) {
    if (name != "xl/workbook.xml") continue;
    // 13 is the length of name="Sheet1" with its quotes. The second title is searched for afresh,
    // since this replacement lengthens the text before it.
    data.replace(data.find("name=\"Sheet1\""), 13, "name=\"Clienti\"");
    data.replace(data.find("name=\"Sheet2\""), 13, "name=\"Fatture\"");
  }
  return members;
}

// Original text form -> fake. Two customers share a fake, which makes it
// ambiguous.
const std::vector<std::pair<Raw, Raw>>& pairs() {
  // The same list feeds the export and the reverse map, so both directions agree. Whole numbers
  // are held as std::int64_t and the others as double.
  static const std::vector<std::pair<Raw, Raw>> p = {
      {Raw(std::string("Anna Rossi")), Raw(std::string("Lena Vogt"))},
      {Raw(std::string("Marco Bianchi")), Raw(std::string("Ben Kurz"))},
      {Raw(std::string("Giulia Verdi")), Raw(std::string("Ida Moll"))},
      {Raw(std::string("Luca Neri")), Raw(std::string("Nora Klee"))},
      {Raw(std::string("Sara Galli")), Raw(std::string("Nora Klee"))},
      {Raw(std::string("Paolo Conti")), Raw(std::string("Tim Rau"))},
      {Raw(1234.5), Raw(12.5)},
      {Raw(std::int64_t{980}), Raw(std::int64_t{77})},
      {Raw(50.25), Raw(3.75)},
      {Raw(std::int64_t{7}), Raw(std::int64_t{11})},
      {Raw(std::int64_t{2000}), Raw(std::int64_t{1999})},
      {Raw(std::int64_t{310}), Raw(std::int64_t{31})},
  };
  return p;
}

int run(const std::string& command) {
  // The command runs through the shell, which the dump's output redirection relies on. Death by a
  // signal gives -1, so it can't be mistaken for a script's exit code.
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each stage hands its result to the next as a file in the scratch directory: original, export,
// derived, restored, then the JSON dump. The stages can't be reordered.
TEST(AiDerivedWorkbookTest, RestoreGivesTheOriginalsBackAndFlagsTheColumns) {
  const fs::path script = morva::testing::test_dir("core/formats/sheets/restore") / "ai_derived.py";
  ::morva::testing::ScratchDir dir;
  write_package(dir.path("original.xlsx"), original_workbook());

  // The export, by our writer.
  {
    auto sf = open_workbook(dir.path("original.xlsx"));
    TableSource source;
    for (const auto& [original, fake] : pairs()) {
      // The export looks up fakes by the text form of the original, so numbers and texts share one
      // map with string keys.
      source.fakes[std::visit([](const auto& v) { return text_form(CellValue(v)); }, original)] =
          Value(fake);
    }
    auto contexts = contexts_of(*sf, {{"s1",
                                       [] {
                                         SheetZones z("s1");
                                         // The bounds run first row, first column, last row, last
                                         // column: B2:B7 for the names and C2:C7 for the amounts.
                                         // The header row stays outside and keeps its real text.
                                         z.add(0, "names", 2, 2, 7, 2);
                                         z.add(1, "amounts", 2, 3, 7, 3);
                                         z.finish();
                                         return z;
                                       }()},
                                      {"s2", zone("s2", 2, 2, 4, 2, "billed")}});
    xlsx::write_xlsx(*sf, contexts, source, dir.path("export.xlsx"));
  }

  const std::string py = "/usr/bin/python3 '" + script.string() + "' ";
  const int derived = run(py + "derive '" + dir.path("export.xlsx").string() + "' '" +
                          dir.path("derived.xlsx").string() + "'");
  // Exit code 77 is the script's sign that openpyxl is absent. It has to be tested before the
  // assertion below, which would turn the skip into a failure.
  if (derived == 77) GTEST_SKIP() << "no python3-openpyxl";
  ASSERT_EQ(derived, 0);

  core::restore::ReverseMap reverse;
  // Nora Klee is added twice with different originals, Luca Neri and Sara Galli, so the map can't
  // choose between them.
  for (const auto& [original, fake] : pairs()) reverse.add(original, fake);
  core::restore::RestoreCounts counts;
  {
    auto sf = open_workbook(dir.path("derived.xlsx"));
    restore_xlsx(*sf, reverse, dir.path("restored.xlsx"), counts);
  }

  ASSERT_EQ(run(py + "dump '" + dir.path("restored.xlsx").string() + "' > '" +
                dir.path("dump.json").string() + "'"),
            0);
  const auto dump = nlohmann::json::parse(::morva::testing::read_file(dir.path("dump.json")));
  EXPECT_EQ(dump["titles"], nlohmann::json({"Per Anna Rossi", "Clienti"}));
  const nlohmann::json& cells = dump["cells"];
  // Rows 5 and 6 show that cells are restored one by one: the shared name stays a fake, while the
  // amounts 11 and 1999 are unique and return to 7 and 2000. Totale in B8 and 4242.42 in C9 match
  // no fake and stay as they are.
  const std::map<std::string, nlohmann::json> expected = {
      {"Clienti!B2", "Anna Rossi"},
      {"Clienti!B3", "Marco Bianchi"},
      {"Clienti!B4", "Giulia Verdi"},
      {"Clienti!B5", "Nora Klee"},  // ambiguous: left as it was
      {"Clienti!B6", "Nora Klee"},
      {"Clienti!B7", "Paolo Conti"},
      {"Clienti!B8", "Totale"},
      {"Clienti!C2", 1234.5},
      {"Clienti!C3", 980},
      {"Clienti!C4", 50.25},
      {"Clienti!C5", 7},
      {"Clienti!C6", 2000},
      {"Clienti!C7", 310},
      {"Clienti!C8", "=SUM(C2:C7)"},
      {"Clienti!C9", 4242.42},
      {"Clienti!D2", "Chiamare Anna Rossi domani"},
      {"Clienti!E2", "=COUNTIF(B:B,\"Marco Bianchi\")"},
      {"Per Anna Rossi!B2", "Anna Rossi"},
      {"Per Anna Rossi!B3", "Marco Bianchi"},
      {"Per Anna Rossi!B4", "Paolo Conti"},
      {"Per Anna Rossi!C2", 100},
  };
  // A cell absent from the dump reads as null, so it fails with its reference and the loop goes
  // on.
  for (const auto& [ref, value] : expected)
    EXPECT_EQ(cells.value(ref, nlohmann::json()), value) << ref;

  // B8 and C9 are reported because other values in their columns were restored. The Totale column
  // of the invoices gives no issue, as nothing in it was restored.
  EXPECT_EQ(counts.issues,
            (std::vector<core::restore::RestoreIssue>{{"Clienti", 2, "ambiguous", 2, {"B5", "B6"}},
                                                      {"Clienti", 2, "partial", 1, {"B8"}},
                                                      {"Clienti", 3, "partial", 1, {"C9"}}}));
  EXPECT_EQ(counts.formulas, 2);

  const ReadBack back = read_package(dir.path("restored.xlsx"));
  // Cached formula results may still come from fake values, so the workbook has to ask for a full
  // recalculation when opened.
  EXPECT_NE(back.members.at("xl/workbook.xml").find("fullCalcOnLoad=\"1\""), std::string::npos);
  const std::string& pivot = back.members.at("xl/pivotCache/pivotCacheDefinition1.xml");
  EXPECT_NE(pivot.find("refreshOnLoad=\"1\""), std::string::npos);
  // The old setting must be replaced, not joined by a second one: XML forbids repeating an
  // attribute on an element.
  EXPECT_EQ(pivot.find("refreshOnLoad=\"0\""), std::string::npos);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::restore

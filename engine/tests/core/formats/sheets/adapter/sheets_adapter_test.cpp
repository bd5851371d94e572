/*
 * Drives the spreadsheet adapter through its public operations, from recognising a file and
 * analysing its columns to suggesting zones, renaming sheets and restoring values. Most tests open
 * a fixture, or a file placed in a scratch directory, and pass the open file back to the adapter
 * for each question. The analysis is kept on that open file until it is closed, so later calls
 * depend on earlier ones. Restore goes through writers handed to the adapter, either a fake one or
 * those that registration supplies. The closing tests check that files of another family are
 * refused, for lazy passes only at the first value.
 */
#include "morva/core/formats/sheets/adapter/sheets_adapter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "morva/core/formats/sheets/locators.hpp"
#include "morva/core/restore/mapping/reverse_map.hpp"
#include "tests/core/formats/sheets/adapter/adapter_support.hpp"
#include "tests/core/formats/sheets/xlsx/writer/workbook_support.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;
using testing::open_fixture;

// Joins signature bytes and readable text into one file head, so a case can pair a real container
// signature with a chosen entry name.
std::vector<std::uint8_t> bytes(std::initializer_list<std::uint8_t> head, std::string tail = {}) {
  std::vector<std::uint8_t> out(head);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

TEST(SheetsAdapterTest, SniffReadsContentFirstAndTheNameSecond) {
  const SheetsAdapter a;
  const auto zip_xl = bytes({0x50, 0x4B, 0x03, 0x04}, "....xl/workbook.xml");
  const auto zip_plain = bytes({0x50, 0x4B, 0x03, 0x04}, "....word/document.xml");
  const auto ole = bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1});
  const auto text = bytes({}, "a,b\n1,2\n");
  struct Case {
    // Points at the vectors above, which must outlive the table.
    const std::vector<std::uint8_t>* head;
    const char* name;
    bool want;
  };
  const std::vector<std::uint8_t> empty;
  // A ZIP head with an xl/ entry is accepted even as book.zip. Without that entry the name
  // decides: book.XLSM passes, while book.xls does not, since its extension belongs to the other
  // container. An OLE head needs .xls, and text or an empty head needs a fitting extension. Letter
  // case in the name does not matter.
  const Case cases[] = {
      {&zip_xl, "book.zip", true}, {&zip_plain, "book.XLSM", true}, {&zip_plain, "book.xls", false},
      {&ole, "OLD.XLS", true},     {&ole, "report.doc", false},     {&text, "data.TSV", true},
      {&text, "notes.txt", true},  {&text, "data.json", false},     {&empty, "x.Csv", true},
      {&empty, "x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(a.sniff(*c.head, c.name), c.want) << c.name;
}

TEST(SheetsAdapterTest, FamilyAndExtensions) {
  const SheetsAdapter a;
  EXPECT_EQ(a.family(), "sheets");
  // The comparison is ordered, so moving an extension within the list fails the test too.
  EXPECT_EQ(std::vector<std::string_view>(a.extensions().begin(), a.extensions().end()),
            (std::vector<std::string_view>{".xlsx", ".xlsm", ".xls", ".csv", ".txt", ".tsv"}));
}

TEST(SheetsAdapterTest, OutputSuffixFollowsTheKindAndForTextTheName) {
  const SheetsAdapter a;
  morva::testing::ScratchDir dir;
  struct Case {
    const char* fixture;
    const char* name;
    const char* want;
  };
  // For workbooks the kind decides, and an .xls is written as .xlsx. For delimited text the name's
  // own extension is kept in lower case, so Data.TSV gives .tsv. The standard library sees no
  // extension in ".hidden" and a bare dot in "trailing.", and both fall back to .csv, as "noext"
  // does.
  const Case cases[] = {
      {"clienti.xls", "old.xls", ".xlsx"},    {"clienti.xlsm", "book.xlsm", ".xlsm"},
      {"clienti.xlsx", "BOOK.XLSX", ".xlsx"}, {"clienti.tsv", "Data.TSV", ".tsv"},
      {"clienti.csv", "export.dat", ".dat"},  {"clienti.csv", "noext", ".csv"},
      {"clienti.csv", ".hidden", ".csv"},     {"clienti.csv", "trailing.", ".csv"},
  };
  for (const Case& c : cases) {
    const fs::path path = dir.path() / c.name;
    // The fixture is copied under the case's name because the suffix of delimited text comes from
    // the path that was opened.
    fs::copy_file(testing::adapter_fixture(c.fixture), path, fs::copy_options::overwrite_existing);
    auto f = a.open(path, std::nullopt, dir.path());
    EXPECT_EQ(a.output_suffix(*f), c.want) << c.name;
  }
}

TEST(SheetsAdapterTest, ContainerNamesListEverySheetButNoneOfDelimitedText) {
  const SheetsAdapter a;
  auto xls = open_fixture(a, "clienti.xls");
  // All four sheets are listed, including the two that the residual scan counts as hidden.
  EXPECT_EQ(a.container_names(*xls),
            (NameMap{{"s1", "Clienti"}, {"s2", "Fatture"}, {"s3", "Nascosto"}, {"s4", "Segreto"}}));
  auto xlsx = open_fixture(a, "clienti.xlsx");
  EXPECT_EQ(a.container_names(*xlsx),
            (NameMap{{"s1", "Clienti"}, {"s2", "Grafico"}, {"s3", "Fatture"}}));
  auto csv = open_fixture(a, "clienti.csv");
  // The single sheet of delimited text still has the id s1 in its locators, but it has no name
  // that could be changed in the file.
  EXPECT_TRUE(a.container_names(*csv).empty());
}

TEST(SheetsAdapterTest, RegisterOnceThenReturnsTheSameAdapter) {
  // A registry of its own keeps this test independent of the process-wide one.
  AdapterRegistry reg;
  auto first = register_sheets_adapter(reg);
  auto second = register_sheets_adapter(reg);
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(reg.families(), std::vector<std::string>{"sheets"});
  EXPECT_NE(dynamic_cast<SheetsAdapter*>(first.get()), nullptr);
}

// The process has one spreadsheet adapter: the one its registry holds, the
// same object on every call, whichever of the two ways asks first.
TEST(SheetsAdapterTest, TheProcessAdapterIsTheRegistrysOneInstance) {
  // The checks compare addresses, since an equal but separate adapter would not do.
  const SheetsAdapter& adapter = sheets_adapter();
  EXPECT_EQ(&sheets_adapter(), &adapter);
  EXPECT_EQ(register_sheets_adapter().get(), &adapter);
  EXPECT_EQ(registry().get(FAMILY).get(), &adapter);
  EXPECT_EQ(registry().families(), std::vector<std::string>{"sheets"});
}

// The workbook of the acceptance case: Clienti (Nome, IBAN, Importo; 50
// rows), a chart sheet, Fatture (Numero, Data, Totale).
TEST(SheetsAdapterTest, AnalysisOfTheClientWorkbookSuggestsItsSensitiveColumns) {
  const SheetsAdapter a;
  auto f = open_fixture(a, "clienti.xlsx");
  const std::vector<ColumnAnalysis> analyses = a.analyze(*f);
  // Three columns from Clienti and three from Fatture.
  ASSERT_EQ(analyses.size(), 6u);
  for (const ColumnAnalysis& c : analyses) EXPECT_NE(c.sheet_id, "s2");  // the chart sheet
  EXPECT_EQ(analyses[0].label, "Nome");
  EXPECT_EQ(analyses[0].header_row, 1);
  EXPECT_EQ(analyses[0].first_row, 2);
  // The header is in row 1, so 50 data rows end at row 51.
  EXPECT_EQ(analyses[0].last_row, 51);

  const std::vector<Suggestion> s = a.suggest(*f);
  ASSERT_EQ(s.size(), 4u);
  // Zone ids are numbered across the whole workbook and do not restart on each sheet: z1 to z3 lie
  // on s1, z4 on s3.
  const std::vector<std::string> ids = {"z1", "z2", "z3", "z4"};
  const std::vector<std::string> kinds = {"person_name", "iban", "currency", "currency"};
  for (std::size_t i = 0; i < s.size(); ++i) {
    EXPECT_EQ(s[i].target.id(), ids[i]);
    EXPECT_EQ(s[i].kind, kinds[i]);
  }
  EXPECT_EQ(s[1].id_type, "iban");
  EXPECT_EQ(s[0].id_type, std::nullopt);
  EXPECT_EQ(s[0].label, "Nome");
  EXPECT_TRUE(s[0].target.options().empty());
  // The group name carries the sheet id, so amounts on different sheets fall into different scale
  // groups.
  EXPECT_EQ(s[2].target.options(), (nlohmann::ordered_json{{"scale_group", "money_s1"}}));
  EXPECT_EQ(s[3].target.options(), (nlohmann::ordered_json{{"scale_group", "money_s3"}}));
  EXPECT_TRUE(s[3].target.locators()[0]->equals(CellRange("s3", 2, 3, 21, 3)));
  // Neither record prints its user text.
  EXPECT_EQ(to_string(s[0]).find("Nome"), std::string::npos);
  EXPECT_EQ(to_string(analyses[0]).find("Nome"), std::string::npos);
}

// Payments whose descriptions quote the surnames of the name columns: the
// description column is suggested for what it names, the category column,
// which names nobody, is not.
TEST(SheetsAdapterTest, AColumnThatNamesThePeopleOfANameColumnIsSuggested) {
  const SheetsAdapter a;
  morva::testing::ScratchDir dir;
  const std::vector<std::pair<std::string, std::string>> people = {
      {"Davide", "Colombo"}, {"Roberto", "Ricci"},  {"Simone", "Esposito"}, {"Giulia", "Lombardi"},
      {"Anna", "Bianchi"},   {"Paolo", "Moretti"},  {"Chiara", "Ferrari"},  {"Marco", "Galli"},
      {"Elena", "Conti"},    {"Luca", "Marchetti"}, {"Sara", "Fontana"},    {"Giorgio", "Santoro"}};
  const std::vector<std::string> kinds = {"Stipendio", "Affitto", "Rimborso spese", "Rata mutuo"};
  std::string csv = "Nome;Cognome;Causale;Categoria\n";
  for (std::size_t i = 0; i < people.size(); ++i) {
    // Rows with i = 2, 5, 8 and 11 get a description without a surname, so only 8 of 12 quote one.
    // Row i = 4 gives "Stipendio Bianchi". The column must be suggested although not every cell
    // names a person.
    const std::string causale =
        i % 3 == 2 ? "Canone luce e gas" : kinds[i % kinds.size()] + " " + people[i].second;
    csv += people[i].first + ";" + people[i].second + ";" + causale + ";" +
           (i % 2 == 0 ? "Casa" : "Lavoro") + "\n";
  }
  auto f = a.open(dir.write("movimenti.csv", csv), std::nullopt, dir.path());
  const std::vector<Suggestion> s = a.suggest(*f);
  std::map<std::string, const Suggestion*> by_label;
  // The map points into s, so s must stay unchanged while the map is used.
  for (const Suggestion& one : s) by_label[one.label] = &one;
  // These assertions also guard the lookups below: operator[] on a missing label would insert a
  // null pointer.
  ASSERT_TRUE(by_label.contains("Cognome"));
  ASSERT_TRUE(by_label.contains("Causale"));
  EXPECT_FALSE(by_label.contains("Categoria"));
  const std::vector<std::string>& reasons = by_label["Causale"]->reasons;
  EXPECT_NE(std::find(reasons.begin(), reasons.end(), "values:mentions_people"), reasons.end());
  EXPECT_EQ(by_label["Causale"]->sensitivity, "medium");
  // Twelve data rows under the header occupy rows 2 to 13 of the third column.
  EXPECT_TRUE(by_label["Causale"]->target.locators()[0]->equals(CellRange("s1", 2, 3, 13, 3)));
}

TEST(SheetsAdapterTest, TheAnalysisIsComputedOnceAndHandedOutAsCopies) {
  const SheetsAdapter a;
  morva::testing::ScratchDir dir;
  // A private copy is opened because the test deletes the file later.
  const fs::path path = dir.path() / "clienti.csv";
  fs::copy_file(testing::adapter_fixture("clienti.csv"), path);
  auto f = a.open(path, std::nullopt, dir.path());
  std::vector<ColumnAnalysis> first = a.analyze(*f);
  const std::vector<ColumnAnalysis> kept = first;
  ASSERT_EQ(kept.size(), 3u);
  // Emptying the caller's list must not reach the one kept on the open file.
  first.clear();
  // Delimited text is read again from disk by every analysis: with the file
  // gone, only the kept list can answer.
  fs::remove(path);
  EXPECT_EQ(a.analyze(*f), kept);
  EXPECT_EQ(a.suggest(*f).size(), 3u);
  f->close();
  // Closing ends the use of the kept list: the call is refused instead of answering from memory.
  EXPECT_MORVA_ERROR(a.analyze(*f), ErrorCode::INTERNAL, "file_closed", morva::testing::NO_PART);
}

TEST(SheetsAdapterTest, WholeCoversEveryWorksheetWithRows) {
  const SheetsAdapter a;
  auto f = open_fixture(a, "clienti.xlsx");
  const std::vector<Target> w = a.whole(*f);
  // The chart sheet gets no target and leaves no gap in the ids, so w2 stands for s3. Unlike the
  // suggested zones, these ranges start at row 1 and include the header.
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].id(), "w1");
  EXPECT_TRUE(w[0].locators()[0]->equals(CellRange("s1", 1, 1, 51, 3)));
  EXPECT_EQ(w[1].id(), "w2");
  EXPECT_TRUE(w[1].locators()[0]->equals(CellRange("s3", 1, 1, 21, 3)));
  EXPECT_EQ(a.describe(*f, w[1]), "Fatture!A1:C21");
}

TEST(SheetsAdapterTest, ResolveRenamesCleansNumbersAndDropsUnknownIds) {
  const SheetsAdapter a;
  auto f = open_fixture(a, "clienti.xls");
  // "nuovo" clashes with "Nuovo" because case is ignored, and gets a number. "Nascosto" is already
  // the name of s3, so that entry drops out, as does the unknown s9. The slash in "a/b" becomes a
  // space.
  EXPECT_EQ(
      a.resolve_renames(
          *f, {{"s1", "Nuovo"}, {"s2", "nuovo"}, {"s3", "Nascosto"}, {"s9", "X"}, {"s4", "a/b"}}),
      (NameMap{{"s1", "Nuovo"}, {"s2", "nuovo (2)"}, {"s4", "a b"}}));
  auto csv = open_fixture(a, "clienti.csv");
  EXPECT_TRUE(a.resolve_renames(*csv, {{"s1", "Altro"}}).empty());
}

TEST(SheetsAdapterTest, RestoreOfAnXlsIsRefusedAndOthersNeedTheirWriter) {
  const SheetsAdapter a;
  morva::testing::ScratchDir dir;
  auto xls = open_fixture(a, "clienti.xls");
  // The map is handed on unread: an empty one stands in for it.
  const restore::ReverseMap empty_map;
  const restore::ReverseMap* reverse = &empty_map;
  EXPECT_MORVA_ERROR(a.restore(*xls, *reverse, dir.path() / "r.xlsx"),
                     ErrorCode::UNSUPPORTED_FORMAT, "restore_xls", morva::testing::NO_PART);
  // The refusal must come before an output file is created.
  EXPECT_FALSE(fs::exists(dir.path() / "r.xlsx"));
  // An adapter built without writers can open this workbook but has nothing to restore it with,
  // which is reported as an internal error.
  auto xlsx = open_fixture(a, "clienti.xlsm");
  EXPECT_MORVA_ERROR(a.restore(*xlsx, *reverse, dir.path() / "r.xlsm"), ErrorCode::INTERNAL,
                     "no_restore", morva::testing::NO_PART);

  int asked = 0;
  RestoreWriters writers;
  // Stands in for the real writer and checks that the dialect found on opening, here a tab,
  // reaches it. The null result is enough because the test ignores what restore returns.
  writers.csv = [&](const fs::path&, const csv::CsvDialect& d, const restore::ReverseMap&,
                    const fs::path&, CancelToken*) {
    ++asked;
    EXPECT_EQ(d.delimiter, '\t');
    return std::shared_ptr<restore::RestoreCounts>();
  };
  const SheetsAdapter with(writers);
  // Opened and restored through the adapter that holds the fake writer; the first adapter has
  // none.
  auto tsv = open_fixture(with, "clienti.tsv");
  with.restore(*tsv, *reverse, dir.path() / "r.tsv");
  EXPECT_EQ(asked, 1);
}

TEST(SheetsAdapterTest, RegisteredAdapterCarriesTheRestoreWriters) {
  AdapterRegistry reg;
  auto adapter = register_sheets_adapter(reg);
  morva::testing::ScratchDir dir;
  restore::ReverseMap reverse;
  for (const char* name : {"clienti.xlsm", "clienti.csv"}) {
    std::unique_ptr<OpenFile> f =
        adapter->open(testing::adapter_fixture(name), std::nullopt, dir.path());
    const fs::path out = dir.path() / (std::string("restored-") + name);
    // The map is empty, so no cell is counted, yet the output must still be written.
    std::shared_ptr<restore::RestoreCounts> counts = adapter->restore(*f, reverse, out);
    ASSERT_NE(counts, nullptr) << name;
    EXPECT_EQ(counts->cells, 0) << name;
    EXPECT_TRUE(fs::exists(out)) << name;
  }
  // With nothing to restore, delimited text comes back byte for byte.
  EXPECT_EQ(morva::testing::read_file(dir.path() / "restored-clienti.csv"),
            morva::testing::read_file(testing::adapter_fixture("clienti.csv")));
}

// Another family's open file.
class OtherFile final : public OpenFile {
 public:
  // The family differs from "sheets", so the name alone is enough to refuse it. The paths are
  // placeholders.
  OtherFile() : OpenFile("abc", "docs", "/tmp", "/tmp/x") {}
};
// A file that claims the family without being one of its open files.
class Impostor final : public OpenFile {
 public:
  // Comparing family names would let this one through; the check must also look at the object's
  // actual type.
  Impostor() : OpenFile("abc", "sheets", "/tmp", "/tmp/x") {}
};

TEST(SheetsAdapterTest, EveryOperationRefusesAnotherFamilysFile) {
  const SheetsAdapter a;
  OtherFile other;
  Impostor impostor;
  xlsx::testing::RuleSource rule;
  SecretValueSet none;
  const std::vector<Target> no_targets;
  for (OpenFile* f : {static_cast<OpenFile*>(&other), static_cast<OpenFile*>(&impostor)}) {
    // The two passes over values are lazy, so next() is called to make them reach the check. The
    // output paths cannot be written, but the family error has to come first.
    const std::vector<std::function<void()>> ops = {
        [&] { a.inventory(*f); },
        [&] { a.analyze(*f); },
        [&] { a.suggest(*f); },
        [&] { a.targets_from_zones(*f, {}); },
        [&] { a.zones_from_suggestions(*f, {}); },
        [&] { a.whole(*f); },
        [&] { a.iter_values(*f, no_targets).next(); },
        [&] { a.iter_values_any_order(*f, no_targets).next(); },
        [&] { a.cross_outside(*f, {}, {}, {}); },
        [&] { a.scan_residuals(*f, no_targets); },
        [&] { a.write(*f, no_targets, rule, "/nonexistent/out.xlsx"); },
        [&] { a.container_names(*f); },
        [&] { a.resolve_renames(*f, {}); },
        [&] { a.decode_targets(*f, nlohmann::ordered_json::array()); },
        [&] { a.validate(*f, no_targets, "/nonexistent/out.xlsx", none); },
        [&] { a.output_suffix(*f); },
    };
    for (const auto& op : ops) {
      EXPECT_MORVA_ERROR(op(), ErrorCode::INTERNAL, "wrong_family", morva::testing::NO_PART);
    }
  }
}

TEST(SheetsAdapterTest, CollectPassChecksNothingBeforeItsFirstValue) {
  const SheetsAdapter a;
  OtherFile other;
  // Creating the pass runs none of its checks, so a caller must expect the error from next().
  base::Pull<LocatedValue> pass = a.iter_values(other, {});  // no error yet
  EXPECT_MORVA_ERROR(pass.next(), ErrorCode::INTERNAL, "wrong_family", morva::testing::NO_PART);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets

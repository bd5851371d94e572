// A whole export through the registry, for every kind of spreadsheet input:
// open, analyse, suggest, targets, the collect pass, the residual scan, renames, the rewrite
// pass, validation; then the copy is opened again and the same zones must find
// the same cells in it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "morva/core/formats/sheets/adapter/sheets_adapter.hpp"
#include "morva/core/formats/sheets/locators.hpp"
#include "morva/core/replace/keyed_secret.hpp"
#include "tests/core/formats/sheets/adapter/adapter_support.hpp"
#include "tests/core/formats/sheets/xlsx/writer/workbook_support.hpp"
#include "tests/support/files.hpp"

namespace morva::core::formats::sheets {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;

std::vector<std::uint8_t> head_of(const fs::path& path) {
  std::vector<std::uint8_t> bytes = morva::testing::read_bytes(path);
  if (bytes.size() > 4096) bytes.resize(4096);
  return bytes;
}

std::unique_ptr<OpenFile> open_through(const AdapterRegistry& reg, const fs::path& path,
                                       std::shared_ptr<FormatAdapter>& adapter) {
  adapter = reg.detect(head_of(path), path.filename().string());
  return adapter->open(path, std::nullopt, path.parent_path());
}

std::vector<Target> targets_of(const std::vector<Suggestion>& suggestions) {
  std::vector<Target> out;
  for (const Suggestion& s : suggestions) out.push_back(s.target);
  return out;
}

// Whether python3-openpyxl opens the workbook; 77 when it is not installed.
int openpyxl_reads(const fs::path& path) {
  const std::string command =
      "/usr/bin/python3 -c 'import importlib.util, sys; sys.exit(77) if "
      "importlib.util.find_spec(\"openpyxl\") is None else "
      "__import__(\"openpyxl\").load_workbook(sys.argv[1])' '" +
      path.string() + "'";
  return std::system(command.c_str());
}

struct Case {
  const char* fixture;
  const char* suffix;            // of the written copy
  std::size_t suggestions;       // the file's suggested columns
  const char* openpyxl_zones{};  // checked cell by cell against the original; none: read only
};

class EndToEndTest : public ::testing::TestWithParam<Case> {};

TEST_P(EndToEndTest, ExportValidatesAndTheCopyHoldsTheSameZones) {
  const Case& c = GetParam();
  AdapterRegistry reg;
  register_sheets_adapter(reg);
  morva::testing::ScratchDir dir;
  const fs::path input = dir.path() / c.fixture;
  fs::copy_file(testing::adapter_fixture(c.fixture), input);

  std::shared_ptr<FormatAdapter> adapter;
  std::unique_ptr<OpenFile> f = open_through(reg, input, adapter);
  auto* sheets = dynamic_cast<SheetsAdapter*>(adapter.get());
  ASSERT_NE(sheets, nullptr);
  ASSERT_EQ(sheets->output_suffix(*f), c.suffix);

  const std::vector<Suggestion> suggestions = adapter->suggest(*f);
  ASSERT_EQ(suggestions.size(), c.suggestions);
  const std::vector<Target> targets = targets_of(suggestions);
  const std::vector<ZoneSpec> zones = adapter->zones_from_suggestions(*f, suggestions);

  // The collect pass: every value of every zone, once per row (the sample never caps
  // these small columns).
  SecretValueSet originals;
  std::size_t values = 0;
  for (base::Pull<LocatedValue> pass = adapter->iter_values(*f, targets); auto v = pass.next();) {
    ++values;
    EXPECT_NE(v->label(), "");
    if (const std::string* text = v->value().text()) originals.add(replace::normalize(*text));
  }
  std::size_t expected = 0;
  for (const Target& t : targets) {
    const auto& r = dynamic_cast<const CellRange&>(*t.locators().front());
    expected += static_cast<std::size_t>(r.row2 - r.row1 + 1);
  }
  EXPECT_EQ(values, expected);

  const std::vector<Finding> findings = adapter->scan_residuals(*f, targets, &originals);
  for (const Finding& finding : findings) EXPECT_NE(finding.code, "sensitive_outside_zones");
  const NameMap renames = adapter->resolve_renames(*f, {});
  EXPECT_TRUE(renames.empty());

  // Named like the input: the one sheet of delimited text takes the file's
  // name, and the zones find sheets by name.
  fs::create_directory(dir.path() / "out");
  const fs::path out = dir.path() / "out" / (input.stem().string() + c.suffix);
  xlsx::testing::RuleSource rule;
  adapter->write(*f, targets, rule, out, {}, &renames);
  const ValidationResult result = adapter->validate(*f, targets, out, originals, {}, &renames);
  EXPECT_TRUE(result.ok) << result;

  // The copy, opened like any input, holds the zones where the input did.
  std::shared_ptr<FormatAdapter> again;
  std::unique_ptr<OpenFile> copy = open_through(reg, out, again);
  EXPECT_EQ(again.get(), adapter.get());
  auto [found, unmatched] = again->targets_from_zones(*copy, zones);
  for (const Unmatched& u : unmatched) ADD_FAILURE() << u;
  ASSERT_EQ(found.size(), targets.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].id(), targets[i].id());
    ASSERT_EQ(found[i].locators().size(), 1u);
    EXPECT_TRUE(found[i].locators()[0]->equals(*targets[i].locators()[0]))
        << found[i].locators()[0]->repr();
  }
  // No value of the input's zones is left in the copy's.
  for (base::Pull<LocatedValue> pass = again->iter_values(*copy, found); auto v = pass.next();) {
    if (const std::string* text = v->value().text()) {
      EXPECT_FALSE(originals.contains(replace::normalize(*text)));
    }
  }
  copy->close();
  f->close();

  if (std::string(c.suffix) == ".csv" || std::string(c.suffix) == ".tsv") return;
  int status = 0;
  if (c.openpyxl_zones != nullptr) {
    const fs::path checker = morva::testing::source_dir() /
                             "engine/tests/core/formats/sheets/xlsx/writer/check_with_openpyxl.py";
    const std::string command = "/usr/bin/python3 '" + checker.string() + "' '" + input.string() +
                                "' '" + out.string() + "' " + c.openpyxl_zones;
    status = std::system(command.c_str());
  } else {
    status = openpyxl_reads(out);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no python3-openpyxl";
  EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, EndToEndTest,
    ::testing::Values(Case{"clienti.xlsx", ".xlsx", 4, "Clienti:A2:C51 Fatture:C2:C21"},
                      Case{"clienti.xlsm", ".xlsm", 4, "Clienti:A2:C51 Fatture:C2:C21"},
                      Case{"clienti.xls", ".xlsx", 4, nullptr},
                      Case{"clienti.csv", ".csv", 3, nullptr},
                      Case{"clienti.tsv", ".tsv", 3, nullptr}),
    [](const ::testing::TestParamInfo<Case>& info) {
      std::string name = info.param.fixture;
      for (char& ch : name) {
        if (ch == '.') ch = '_';
      }
      return name;
    });

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets

// Filters and conditional formats that pick zone values, through an export
// with a Key and back: the copy's filters and formats pick the fakes its
// cells hold, with no original left in the sheet or table part, and the
// restore of the unmodified copy gives them their originals back. The
// fixture is made by fixtures/make_filter_fixtures.py.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "morva/core/formats/sheets/adapter/sheets_adapter.hpp"
#include "morva/core/formats/sheets/xlsx/package.hpp"
#include "morva/core/io/source.hpp"
#include "morva/jobs/restore/restore.hpp"
#include "tests/jobs/restore/keyed_export.hpp"

namespace morva::core::restore::run {
namespace MORVA_TEST_FILE {

using testing::KeyedExport;
namespace fs = std::filesystem;

std::string member(const fs::path& package, std::string_view part) {
  return formats::sheets::xlsx::OoxmlPackage(io::FileSource::open(package)).read(part);
}

// The values of every filter and custom filter of a part, and the custom
// lists of its sort conditions, in order.
std::vector<std::string> filter_values(const std::string& xml) {
  static const std::regex val(
      R"re(<(?:filter|customFilter)\b[^>]*\sval="([^"]*)"|<sortCondition\b[^>]*\scustomList="([^"]*)")re");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), val); it != std::sregex_iterator();
       ++it)
    out.push_back((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
  return out;
}

// The texts of every conditional format rule of a part, and the string
// literals of its formulas, in order.
std::vector<std::string> rule_texts(const std::string& xml) {
  static const std::regex piece(R"re(<cfRule\b[^>]*\stext="([^"]*)"|<formula>([^<]*)</formula>)re");
  static const std::regex literal(R"re("([^"]*)")re");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), piece); it != std::sregex_iterator();
       ++it) {
    if ((*it)[1].matched) {
      out.push_back((*it)[1]);
      continue;
    }
    const std::string formula = (*it)[2];
    for (auto lit = std::sregex_iterator(formula.begin(), formula.end(), literal);
         lit != std::sregex_iterator(); ++lit)
      out.push_back((*lit)[1]);
  }
  return out;
}

// Each original text of the file to the text its cell holds in `copy`.
std::map<std::string, std::string> fakes_of(KeyedExport& job, formats::OpenFile& copy) {
  std::map<std::string, std::string> out;
  base::Pull<LocatedValue> real = job.bench.adapter().iter_values(*job.original, job.targets);
  base::Pull<LocatedValue> fake = job.bench.adapter().iter_values(copy, job.targets);
  while (std::optional<LocatedValue> r = real.next()) {
    const std::optional<LocatedValue> f = fake.next();
    EXPECT_TRUE(f.has_value());
    const std::string* original = r->value().text();
    const std::string* faked = f ? f->value().text() : nullptr;
    if (original != nullptr && faked != nullptr) out.emplace(*original, *faked);
  }
  return out;
}

TEST(FilterRoundTripTest, FiltersPickTheFakesAndComeBack) {
  KeyedExport job("filters.xlsx");
  constexpr std::string_view kSheet = "xl/worksheets/sheet1.xml";
  constexpr std::string_view kTable = "xl/tables/table1.xml";
  const fs::path source = morva::testing::fixture("jobs/restore", "filters.xlsx");
  ASSERT_EQ(filter_values(member(source, kSheet)),
            (std::vector<std::string>{"Luca Verdi", "Anna Rossi", "Paolo Conti,Sara Gallo"}));
  ASSERT_EQ(filter_values(member(source, kTable)), (std::vector<std::string>{"*Giulia Neri*"}));

  formats::OpenFile& derived = job.bench.open_path(job.copy);
  const std::map<std::string, std::string> fake = fakes_of(job, derived);
  for (const char* name :
       {"Luca Verdi", "Anna Rossi", "Giulia Neri", "Marco Bianchi", "Paolo Conti", "Sara Gallo"}) {
    ASSERT_TRUE(fake.contains(name));
    ASSERT_NE(fake.at(name), name);
  }
  const std::string copy_sheet = member(job.copy, kSheet);
  const std::string copy_table = member(job.copy, kTable);
  EXPECT_EQ(filter_values(copy_sheet),
            (std::vector<std::string>{fake.at("Luca Verdi"), fake.at("Anna Rossi"),
                                      fake.at("Paolo Conti") + "," + fake.at("Sara Gallo")}));
  EXPECT_EQ(filter_values(copy_table),
            (std::vector<std::string>{"*" + fake.at("Giulia Neri") + "*"}));
  ASSERT_EQ(rule_texts(member(source, kSheet)),
            (std::vector<std::string>{"Marco Bianchi", "Marco Bianchi", "Sara Gallo"}));
  EXPECT_EQ(rule_texts(copy_sheet),
            (std::vector<std::string>{fake.at("Marco Bianchi"), fake.at("Marco Bianchi"),
                                      fake.at("Sara Gallo")}));
  for (const std::string& part : {copy_sheet, copy_table}) {
    for (const char* name : {"Luca Verdi", "Giulia Neri", "Marco Bianchi", "Paolo Conti"})
      EXPECT_EQ(part.find(name), std::string::npos) << name;
  }

  const formats::sheets::SheetsAdapter writer(formats::sheets::restore_writers());
  const fs::path dest = job.bench.out("restored.xlsx");
  const RestoreCounts counts =
      restore_file(writer, {job.original}, derived, job.key, job.suffix(), dest);
  EXPECT_TRUE(counts.issues.empty());
  EXPECT_EQ(filter_values(member(dest, kSheet)), filter_values(member(source, kSheet)));
  EXPECT_EQ(rule_texts(member(dest, kSheet)), rule_texts(member(source, kSheet)));
  EXPECT_EQ(member(dest, kTable), member(source, kTable));
  EXPECT_TRUE(job.bench.leftovers().empty());
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::restore::run

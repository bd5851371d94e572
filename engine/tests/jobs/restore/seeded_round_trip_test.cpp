// Files drawn from a table of seeds, rich in the shapes real data has (close
// decimals, amounts a cent apart, values repeated across zones, case
// variants, date-times with seconds, dates, texts over several lines, edge
// spaces, small integers with the same integers outside the zones, a column
// with no header, empty cells, negative amounts, decimal commas), in .xlsx, .xls and .csv (UTF-8
// and cp1252), under one zone and under one zone a column. Exported with a Key, the unmodified copy
// must restore to the original, every value with its type and delimited text byte for byte; a
// delimited copy changed as an AI changes it (rows reordered, a column of texts quoting fakes
// added) must restore every fake, in the cells and inside the added texts. The files are made by
// fixtures/make_property_fixtures.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "morva/base/dates.hpp"
#include "tests/core/formats/sheets/xlsx/writer/workbook_support.hpp"
#include "tests/jobs/pipeline/pipeline_support.hpp"
#include "tests/support/files.hpp"
#include "tests/support/round_trip.hpp"

namespace morva::core::restore::run {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;
using morva::testing::raw_values;

struct SeededCase {
  std::string file;
  std::vector<std::pair<int, int>> zones;  // first and last column of each zone
  std::string name;
};

void PrintTo(const SeededCase& c, std::ostream* os) {
  *os << c.name;
}

// Columns A to I are zones, under one zone for one seed and under one zone
// a column for the other; J holds small integers no zone covers.
std::vector<SeededCase> cases() {
  std::vector<std::pair<int, int>> several;
  for (int col = 1; col <= 9; ++col) several.emplace_back(col, col);
  const std::vector<std::pair<const char*, std::vector<std::pair<int, int>>>> seeds = {
      {"11", {{1, 9}}}, {"29", several}};
  std::vector<SeededCase> out;
  for (const auto& [seed, zones] : seeds) {
    for (const char* suffix : {".xlsx", ".xls", "-utf8.csv", "-cp1252.csv"}) {
      std::string tag = std::string(suffix).substr(1);
      std::replace(tag.begin(), tag.end(), '.', '_');
      std::replace(tag.begin(), tag.end(), '-', '_');
      out.push_back({std::string("property-") + seed + suffix, zones,
                     std::string("seed") + seed + "_" + tag +
                         (zones.size() == 1 ? "_one_zone" : "_several_zones")});
    }
  }
  return out;
}

// The cases of several zones whose file is delimited text or not: the
// changed copies, each costing a Key of its own, are checked on those.
std::vector<SeededCase> changed_cases(bool delimited) {
  std::vector<SeededCase> out;
  for (const SeededCase& c : cases()) {
    if (c.zones.size() > 1 && (fs::path(c.file).extension() == ".csv") == delimited) {
      out.push_back(c);
    }
  }
  return out;
}

// One seeded file exported with a Key over its case's zones.
struct SeededExport {
  pipeline::testing::Bench bench;
  formats::sheets::SheetsAdapter adapter{formats::sheets::restore_writers()};
  fs::path input;
  formats::OpenFile* original = nullptr;
  std::vector<Target> targets;
  morva::testing::KeyedCopy exported;

  explicit SeededExport(const SeededCase& c) {
    input = bench.in(c.file);
    fs::copy_file(morva::testing::fixture("jobs/restore", c.file), input);
    original = &bench.open_path(input);
    targets = adapter.decode_targets(*original, morva::testing::column_zones("s1", c.zones));
    exported = morva::testing::export_with_key(adapter, *original, targets,
                                               bench.out("copy" + extension()), 0x47);
  }

  bool delimited() const { return input.extension() == ".csv"; }
  std::string extension() const { return delimited() ? ".csv" : ".xlsx"; }
};

class SeededRoundTripTest : public ::testing::TestWithParam<SeededCase> {};

TEST_P(SeededRoundTripTest, TheUnmodifiedCopyGivesTheOriginalBack) {
  SeededExport job(GetParam());
  formats::OpenFile& derived = job.bench.open_path(job.exported.copy);
  ASSERT_NE(raw_values(job.adapter, derived, job.targets),
            raw_values(job.adapter, *job.original, job.targets))
      << "the export faked nothing";

  const fs::path dest = job.bench.out("restored" + job.extension());
  const RestoreCounts counts = morva::testing::restore_as_product(job.adapter, {job.original},
                                                                  derived, job.exported.key, dest);
  EXPECT_GT(counts.cells, 0);
  EXPECT_TRUE(restored_all(counts)) << counts;

  formats::OpenFile& restored = job.bench.open_path(dest);
  const std::vector<Raw> want =
      raw_values(job.adapter, *job.original, job.adapter.whole(*job.original));
  const std::vector<Raw> got = raw_values(job.adapter, restored, job.adapter.whole(restored));
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(got[i] == want[i]) << "value " << i;
  if (job.delimited()) {
    EXPECT_TRUE(morva::testing::read_file(dest) == morva::testing::read_file(job.input))
        << "the restored file differs from the original's bytes";
  }
  EXPECT_TRUE(job.bench.leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(Seeds, SeededRoundTripTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<SeededCase>& info) {
                           return info.param.name;
                         });

// Delimited records: each record's bytes without its line end, the fields of
// a record unquoted, and the line end the file uses.
struct Records {
  std::vector<std::string> lines;
  std::string end;
  char delimiter = ',';

  explicit Records(const std::string& bytes) {
    bool quoted = false;
    std::string line;
    for (char ch : bytes) {
      if (ch == '"') quoted = !quoted;
      if (ch == '\n' && !quoted) {
        if (!line.empty() && line.back() == '\r') {
          line.pop_back();
          end = "\r\n";
        } else {
          end = "\n";
        }
        lines.push_back(line);
        line.clear();
        continue;
      }
      line += ch;
    }
    if (!line.empty()) lines.push_back(line);
    delimiter = lines.front().find(';') != std::string::npos ? ';' : ',';
  }

  std::vector<std::string> fields(std::size_t row) const {
    std::vector<std::string> out(1);
    bool quoted = false;
    const std::string& line = lines[row];
    for (std::size_t i = 0; i < line.size(); ++i) {
      const char ch = line[i];
      if (ch == '"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          out.back() += '"';
          ++i;
        } else {
          quoted = !quoted;
        }
      } else if (ch == delimiter && !quoted) {
        out.emplace_back();
      } else {
        out.back() += ch;
      }
    }
    return out;
  }

  // The file with its data rows in `order` and a quoted text added to each:
  // `header` on the first record, `text(row)` on the data records.
  template <typename Text>
  std::string changed(const std::vector<std::size_t>& order, const std::string& header,
                      Text text) const {
    std::string out = lines.front() + delimiter + header + end;
    for (std::size_t row : order) out += lines[row] + delimiter + "\"" + text(row) + "\"" + end;
    return out;
  }
};

// The data rows 1..rows of a table in the order an AI might give them back:
// backwards, every third moved to the front.
std::vector<std::size_t> reordered(std::size_t rows) {
  std::vector<std::size_t> order;
  for (std::size_t row = rows; row >= 1; --row) {
    if (row % 3 == 0) {
      order.insert(order.begin(), row);
    } else {
      order.push_back(row);
    }
  }
  return order;
}

// The text an AI adds to a row, quoting the row's name.
std::string quoting(const std::string& name) {
  return "Scrivere a " + name + " oggi.";
}

class SeededAiChangeTest : public ::testing::TestWithParam<SeededCase> {};

TEST_P(SeededAiChangeTest, ReorderedRowsAndQuotedFakesComeBackReal) {
  SeededExport job(GetParam());
  const Records copy(morva::testing::read_file(job.exported.copy));
  const Records original(morva::testing::read_file(job.input));
  ASSERT_EQ(copy.lines.size(), original.lines.size());
  const std::vector<std::size_t> order = reordered(copy.lines.size() - 1);
  // Column C holds the names; the added text quotes each row's name.
  const auto quote = [](const Records& records) {
    return [&records](std::size_t row) { return quoting(records.fields(row)[2]); };
  };
  std::int64_t named = 0;
  for (std::size_t row = 1; row < copy.lines.size(); ++row) {
    if (original.fields(row)[2].empty()) continue;
    ASSERT_NE(copy.fields(row)[2], original.fields(row)[2]) << "row " << row << " kept its name";
    ++named;
  }
  const fs::path changed = job.bench.out("changed.csv");
  std::ofstream(changed, std::ios::binary) << copy.changed(order, "Commento", quote(copy));
  formats::OpenFile& derived = job.bench.open_path(changed);

  const fs::path dest = job.bench.out("restored.csv");
  const RestoreCounts counts = morva::testing::restore_as_product(job.adapter, {job.original},
                                                                  derived, job.exported.key, dest);
  EXPECT_TRUE(morva::testing::read_file(dest) ==
              original.changed(order, "Commento", quote(original)))
      << "the restored file is not the original reordered with the texts quoting originals";
  EXPECT_EQ(counts.inside, named) << "one fake inside each added text that quotes a name";
  EXPECT_GT(counts.cells, 0);
  EXPECT_TRUE(restored_all(counts)) << counts;
  EXPECT_TRUE(job.bench.leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(Seeds, SeededAiChangeTest, ::testing::ValuesIn(changed_cases(true)),
                         [](const ::testing::TestParamInfo<SeededCase>& info) {
                           return info.param.name;
                         });

// A sheet's values by (row, column), as the engine's reader gives them.
using Grid = std::map<std::pair<std::int64_t, std::int64_t>, Raw>;

Grid grid(const formats::FormatAdapter& adapter, formats::OpenFile& f) {
  Grid out;
  base::Pull<LocatedValue> pull = adapter.iter_values(f, adapter.whole(f));
  while (std::optional<LocatedValue> v = pull.next()) {
    out[{v->where().row, v->where().col}] = v->value().raw();
  }
  return out;
}

// `g` with its data rows in `order` and column K added: "Commento" in the
// header row, the text quoting column C's name in every data row.
Grid changed(const Grid& g, const std::vector<std::size_t>& order) {
  Grid out;
  for (const auto& [at, raw] : g) {
    if (at.first == 1) out[at] = raw;
  }
  out[{1, 11}] = std::string("Commento");
  for (std::size_t i = 0; i < order.size(); ++i) {
    const auto row = static_cast<std::int64_t>(order[i]) + 1;
    const auto to = static_cast<std::int64_t>(i) + 2;
    for (const auto& [at, raw] : g) {
      if (at.first == row) out[{to, at.second}] = raw;
    }
    const auto name = g.find({row, 3});
    out[{to, 11}] = quoting(name == g.end() ? std::string() : std::get<std::string>(name->second));
  }
  return out;
}

std::string xml_text(const std::string& text) {
  std::string out;
  for (char ch : text) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        out += ch;
    }
  }
  return out;
}

std::string serial(const base::DateTime& t) {
  const std::int64_t days = base::to_ordinal(t.date) - base::to_ordinal(base::Date{1899, 12, 30});
  const double seconds =
      t.time.hour * 3600 + t.time.minute * 60 + t.time.second + t.time.microsecond / 1e6;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", static_cast<double>(days) + seconds / 86400.0);
  return buf;
}

// A workbook of one sheet named "Ordini" holding `g`, as a program that
// writes workbooks anew (an AI's tools) would: inline texts, dates and
// date-times as serial numbers with a date format.
void write_workbook(const fs::path& path, const Grid& g) {
  std::string cells;
  std::int64_t open_row = 0;
  for (const auto& [at, raw] : g) {
    if (at.first != open_row) {
      if (open_row != 0) cells += "</row>";
      open_row = at.first;
      cells += "<row r=\"" + std::to_string(open_row) + "\">";
    }
    std::string ref(1, static_cast<char>('A' + at.second - 1));
    ref += std::to_string(at.first);
    char buf[40];
    if (const auto* text = std::get_if<std::string>(&raw)) {
      cells += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" +
               xml_text(*text) + "</t></is></c>";
    } else if (const auto* whole = std::get_if<std::int64_t>(&raw)) {
      cells += "<c r=\"" + ref + "\"><v>" + std::to_string(*whole) + "</v></c>";
    } else if (const auto* number = std::get_if<double>(&raw)) {
      std::snprintf(buf, sizeof buf, "%.17g", *number);
      cells += "<c r=\"" + ref + "\"><v>" + buf + "</v></c>";
    } else if (const auto* day = std::get_if<base::Date>(&raw)) {
      cells += "<c r=\"" + ref + "\" s=\"1\"><v>" + serial({*day, {}}) + "</v></c>";
    } else if (const auto* stamp = std::get_if<base::DateTime>(&raw)) {
      cells += "<c r=\"" + ref + "\" s=\"2\"><v>" + serial(*stamp) + "</v></c>";
    } else {
      FAIL() << "a value of another kind at " << ref;
    }
  }
  if (open_row != 0) cells += "</row>";
  namespace xt = formats::sheets::xlsx::testing;
  xt::Members members = xt::workbook({xt::worksheet(cells)});
  for (auto& [name, data] : members) {
    if (name == "xl/workbook.xml") {
      data.replace(data.find("name=\"Sheet1\""), 13, "name=\"Ordini\"");
    } else if (name == "xl/styles.xml") {
      data = std::string("<styleSheet xmlns=\"") + xt::kMain +
             "\"><numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd\"/>"
             "<numFmt numFmtId=\"165\" formatCode=\"yyyy-mm-dd hh:mm:ss\"/></numFmts>"
             "<cellXfs count=\"3\"><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/>"
             "<xf numFmtId=\"165\"/></cellXfs></styleSheet>";
    }
  }
  xt::write_package(path, members);
}

class SeededWorkbookAiChangeTest : public ::testing::TestWithParam<SeededCase> {};

TEST_P(SeededWorkbookAiChangeTest, ReorderedRowsAndQuotedFakesComeBackReal) {
  SeededExport job(GetParam());
  formats::OpenFile& copy = job.bench.open_path(job.exported.copy);
  const Grid fakes = grid(job.adapter, copy);
  const Grid originals = grid(job.adapter, *job.original);
  ASSERT_EQ(fakes.size(), originals.size());
  const std::int64_t rows = originals.rbegin()->first.first - 1;
  const std::vector<std::size_t> order = reordered(static_cast<std::size_t>(rows));
  const fs::path made = job.bench.out("changed.xlsx");
  write_workbook(made, changed(fakes, order));
  formats::OpenFile& derived = job.bench.open_path(made);
  ASSERT_EQ(grid(job.adapter, derived), changed(fakes, order)) << "the workbook reads back whole";

  const fs::path dest = job.bench.out("restored.xlsx");
  const RestoreCounts counts = morva::testing::restore_as_product(job.adapter, {job.original},
                                                                  derived, job.exported.key, dest);
  formats::OpenFile& restored = job.bench.open_path(dest);
  const Grid want = changed(originals, order);
  ASSERT_NE(want, changed(fakes, order));
  const Grid got = grid(job.adapter, restored);
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [at, raw] : want) {
    EXPECT_TRUE(got.at(at) == raw) << "row " << at.first << " column " << at.second;
  }
  const auto named = std::count_if(originals.begin(), originals.end(), [](const auto& cell) {
    return cell.first.first > 1 && cell.first.second == 3;
  });
  EXPECT_EQ(counts.inside, named) << "one fake inside each added text that quotes a name";
  EXPECT_GT(counts.cells, 0);
  EXPECT_TRUE(restored_all(counts)) << counts;
  EXPECT_TRUE(job.bench.leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(Seeds, SeededWorkbookAiChangeTest,
                         ::testing::ValuesIn(changed_cases(false)),
                         [](const ::testing::TestParamInfo<SeededCase>& info) {
                           return info.param.name;
                         });

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::restore::run

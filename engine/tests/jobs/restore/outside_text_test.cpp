// Text fakes that would equal texts standing outside the zones: the export
// draws them clear of those texts, so the restore of the unmodified copy
// gives every cell back, inside the zones and out.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "morva/base/text.hpp"
#include "morva/core/formats/sheets/adapter/sheets_adapter.hpp"
#include "morva/core/replace/keyed_secret.hpp"
#include "morva/jobs/pipeline/driver.hpp"
#include "morva/jobs/restore/keys.hpp"
#include "morva/jobs/restore/restore.hpp"
#include "tests/jobs/pipeline/pipeline_support.hpp"
#include "tests/support/files.hpp"

namespace morva::core::restore::run {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Every value of a file by its column, in the adapter's order.
std::map<std::int64_t, std::vector<Raw>> columns_of(const formats::FormatAdapter& adapter,
                                                    formats::OpenFile& f) {
  std::map<std::int64_t, std::vector<Raw>> out;
  base::Pull<LocatedValue> pull = adapter.iter_values(f, adapter.whole(f));
  while (std::optional<LocatedValue> v = pull.next())
    out[v->where().col].push_back(v->value().raw());
  return out;
}

std::vector<std::string> texts_of(const std::vector<Raw>& values) {
  std::vector<std::string> out;
  for (const Raw& r : values)
    if (const auto* text = std::get_if<std::string>(&r)) out.push_back(*text);
  return out;
}

// One export with a Key of the file at `input`, its zones whole columns of
// the first sheet (column -> text strategy), then the restore of its
// unmodified copy through the family's own writer.
struct RoundTrip {
  pipeline::testing::Bench& bench;
  const formats::sheets::SheetsAdapter adapter{formats::sheets::restore_writers()};
  formats::OpenFile* original = nullptr;
  formats::OpenFile* copy = nullptr;
  formats::OpenFile* restored = nullptr;
  fs::path dest;
  RestoreCounts counts;

  RoundTrip(pipeline::testing::Bench& b, const fs::path& input,
            const std::vector<std::pair<int, std::string>>& zones, std::uint8_t secret)
      : bench(b) {
    original = &bench.open_path(input);
    Json plan = Json::array();
    for (const auto& [col, strategy] : zones) {
      plan.push_back(
          {{"id", "z" + std::to_string(col)},
           {"strategy", "auto"},
           {"options", {{"text", strategy}}},
           {"locators",
            {{{"kind", "whole_columns"}, {"sheet", "s1"}, {"col1", col}, {"col2", col}}}}});
    }
    const std::vector<Target> targets = adapter.decode_targets(*original, plan);
    const std::string ext = input.extension().string();
    const std::string stem = input.stem().string();
    KeyMaterial material;
    replace::KeyedSecret session(std::vector<std::uint8_t>(32, secret));
    pipeline::JobOptions options;
    options.report_lang.reset();
    options.key = &material;
    const pipeline::JobResult result =
        anonymize(adapter, pipeline::Member(*original, targets, bench.out(stem + "-copy" + ext)),
                  session, options);
    const Bytes key =
        build_set_key(adapter, {targets}, session.secret(), material, {result.cleaned}, "it");
    copy = &bench.open_path(result.out);
    dest = bench.out(stem + "-restored" + ext);
    counts = restore_file(adapter, {original}, *copy, key, adapter.output_suffix(*original), dest);
    restored = &bench.open_path(dest);
  }
};

// Placeholders numbered in turn whose numbers a column no zone covers holds
// (whole, in another case, inside sentences, with edge spaces, over two
// lines), beside a zone of names.
class OutsidePlaceholderTest : public ::testing::TestWithParam<const char*> {};

TEST_P(OutsidePlaceholderTest, TheUnmodifiedCopyComesBackWholeAndNoOutsideCellChanges) {
  pipeline::testing::Bench bench;
  const std::string name = GetParam();
  const fs::path input = bench.in(name);
  fs::copy_file(morva::testing::fixture("jobs/restore", name), input);
  RoundTrip job(bench, input, {{1, "placeholder"}, {2, "auto"}}, 0x47);

  const auto original = columns_of(job.adapter, *job.original);
  const auto copy = columns_of(job.adapter, *job.copy);
  const auto restored = columns_of(job.adapter, *job.restored);
  // The placeholders are those the texts outside would have matched, had
  // they not been skipped; the copy holds none of the numbers they hold.
  const std::vector<std::string> fakes = texts_of(copy.at(1));
  ASSERT_GT(fakes.size(), 1u);
  for (std::size_t i = 1; i < fakes.size(); ++i) {
    EXPECT_TRUE(base::lower(fakes[i]).starts_with("codice_")) << i;
    for (int n = 1; n <= 8; ++n)
      EXPECT_NE(base::lower(fakes[i]), "codice_000" + std::to_string(n)) << i;
  }
  EXPECT_EQ(copy.at(3), original.at(3));
  EXPECT_NE(copy.at(2), original.at(2));

  EXPECT_EQ(restored, original);
  EXPECT_EQ(job.counts.ambiguous, 0);
  EXPECT_EQ(job.counts.inside, 0) << "a text outside the zones was changed";
  EXPECT_TRUE(restored_all(job.counts)) << job.counts;
  if (fs::path(name).extension() == ".csv") {
    EXPECT_EQ(morva::testing::read_file(job.dest), morva::testing::read_file(input));
  }
}

INSTANTIATE_TEST_SUITE_P(Files, OutsidePlaceholderTest,
                         ::testing::Values("outside_text.xlsx", "outside_text.csv"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return fs::path(info.param).extension().string().substr(1);
                         });

// Name fakes forced onto texts outside the zones: a first export draws the
// fakes of a column of names; a second file holds the same names and, in a
// column no zone covers, those very fakes (whole, and inside a sentence).
// Under the same secret the second export draws other fakes, and its
// restore gives the file back byte for byte.
TEST(OutsideNameTest, FakesDrawnForTheNamesAreSkippedWhereTheFilesHoldThem) {
  pipeline::testing::Bench bench;
  const std::vector<std::string> names = {"Anna Rossi",   "Marco Bianchi", "Giulia Esposito",
                                          "Luca Romano",  "Sara Colombo",  "Paolo Ricci",
                                          "Elena Marino", "Davide Greco"};
  std::string first = "Cliente\n";
  for (const std::string& n : names) first += n + "\n";
  const fs::path first_path = bench.in("first.csv");
  std::ofstream(first_path, std::ios::binary) << first;
  RoundTrip probe(bench, first_path, {{1, "auto"}}, 0x44);
  const std::vector<std::string> drawn = texts_of(columns_of(probe.adapter, *probe.copy).at(1));
  ASSERT_EQ(drawn.size(), names.size() + 1);  // the header is no zone value

  std::string second = "Cliente,Nota\n";
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& fake = drawn[1 + (i + 1) % names.size()];
    second += names[i] + "," + (i % 2 == 0 ? fake : "\"scrivere a " + fake + ", oggi\"") + "\n";
  }
  const fs::path second_path = bench.in("second.csv");
  std::ofstream(second_path, std::ios::binary) << second;
  RoundTrip job(bench, second_path, {{1, "auto"}}, 0x44);

  const std::vector<std::string> fakes = texts_of(columns_of(job.adapter, *job.copy).at(1));
  ASSERT_EQ(fakes.size(), drawn.size());
  for (std::size_t i = 1; i < fakes.size(); ++i) EXPECT_NE(fakes[i], drawn[i]) << i;
  EXPECT_EQ(morva::testing::read_file(job.dest), second);
  EXPECT_EQ(job.counts.inside, 0);
  EXPECT_TRUE(restored_all(job.counts)) << job.counts;
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::restore::run

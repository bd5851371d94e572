// Values that differ only in case or white space, through an export with a
// Key and back: the restore of the unmodified copy gives every cell its own
// spelling, in .xlsx, .xls and .csv, and the sheet named after a zone value
// comes back with its own name. The AI text round trip over the same Key
// sends each spelling a question quotes as the fake of that spelling and
// brings each back as it was written. The fixtures are made by
// fixtures/make_spelling_fixtures.py.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "morva/core/formats/sheets/adapter/sheets_adapter.hpp"
#include "morva/jobs/restore/restore.hpp"
#include "tests/jobs/restore/keyed_export.hpp"

namespace morva::core::restore::run {
namespace MORVA_TEST_FILE {

using testing::KeyedExport;
namespace fs = std::filesystem;

struct SpelledValue {
  Where where;
  Raw raw;
};

// Pulls values until the adapter returns an empty optional and keeps them in the order it gives
// them. The tests rely on that order: index i in one file's list is compared with index i in
// another's, so the same targets have to be passed for both files.
std::vector<SpelledValue> spelled_values(const formats::FormatAdapter& adapter,
                                         formats::OpenFile& f, const std::vector<Target>& targets) {
  std::vector<SpelledValue> out;
  base::Pull<LocatedValue> pull = adapter.iter_values(f, targets);
  while (std::optional<LocatedValue> v = pull.next()) out.push_back({v->where(), v->value().raw()});
  return out;
}

std::vector<std::string> sheet_names(const formats::FormatAdapter& adapter, formats::OpenFile& f) {
  std::vector<std::string> out;
  for (const auto& [id, name] : adapter.container_names(f)) out.push_back(name);
  return out;
}

class SpellingRoundTripTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SpellingRoundTripTest, EveryCellComesBackWithItsOwnSpelling) {
  KeyedExport job(GetParam());
  const std::vector<SpelledValue> originals =
      spelled_values(job.bench.adapter(), *job.original, job.targets);
  // Keeps the loops below from passing on an empty or nearly empty list.
  ASSERT_GT(originals.size(), 50u);

  // The copy keeps the spellings apart: no fake stands for two of them.
  formats::OpenFile& derived = job.bench.open_path(job.copy);
  const std::vector<SpelledValue> fakes = spelled_values(job.bench.adapter(), derived, job.targets);
  // Has to stop the test on a mismatch, since the loop indexes both lists with one counter.
  ASSERT_EQ(fakes.size(), originals.size());
  std::map<std::string, std::string> original_of;
  for (std::size_t i = 0; i < fakes.size(); ++i) {
    const auto* fake = std::get_if<std::string>(&fakes[i].raw);
    const auto* real = std::get_if<std::string>(&originals[i].raw);
    // Cells that hold no text on either side, or whose text the export left unchanged, say nothing
    // about shared fakes and are skipped.
    if (fake == nullptr || real == nullptr || *fake == *real) continue;
    // emplace leaves an existing entry alone, so the map holds the first original seen for each
    // fake. A repeated original passes, but if Rossi and ROSSI both became X, the second would
    // find Rossi stored under X and the check below would fail.
    const auto [it, inserted] = original_of.emplace(*fake, *real);
    EXPECT_EQ(it->second, *real) << "one fake for two spellings at " << fakes[i].where;
  }

  const formats::sheets::SheetsAdapter writer(formats::sheets::restore_writers());
  const fs::path dest = job.bench.out("restored" + job.copy.extension().string());
  // The restore gets the original, the derived copy and the Key, and writes to a new path, so the
  // original stays available for the comparisons below.
  const RestoreCounts counts =
      restore_file(writer, {job.original}, derived, job.key, job.suffix(), dest);
  EXPECT_EQ(counts.ambiguous, 0);
  EXPECT_TRUE(counts.issues.empty());
  EXPECT_GT(counts.cells, 50);

  formats::OpenFile& restored = job.bench.open_path(dest);
  const std::vector<SpelledValue> back = spelled_values(writer, restored, job.targets);
  ASSERT_EQ(back.size(), originals.size());
  for (std::size_t i = 0; i < back.size(); ++i) {
    // Position and content are checked apart, so a value restored correctly but read from another
    // cell still fails.
    EXPECT_EQ(back[i].where, originals[i].where);
    // The raw values are compared as variants, so the held type has to match too: the number 5
    // would not equal the text "5".
    EXPECT_TRUE(back[i].raw == originals[i].raw) << "cell " << originals[i].where;
  }
  EXPECT_EQ(sheet_names(writer, restored), sheet_names(writer, *job.original));
  // Only the .xlsx case also requires that the copy's sheet names differ from the original's.
  // Without that, the equality above could hold simply because no sheet was ever renamed.
  if (job.copy.extension() == ".xlsx") {
    EXPECT_NE(sheet_names(writer, derived), sheet_names(writer, *job.original))
        << "the sheet named after a zone value was renamed in the copy";
  }
  EXPECT_TRUE(job.bench.leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(Formats, SpellingRoundTripTest,
                         ::testing::Values("spelling.xlsx", "spelling.xls", "spelling.csv"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // extension() returns ".xlsx" with its dot, and GoogleTest accepts only
                           // letters, digits and underscores in a parameter name, so the first
                           // character is dropped.
                           return fs::path(info.param).extension().string().substr(1);
                         });

TEST(SpellingTextRoundTripTest, EachQuotedSpellingTravelsAsItsOwnFake) {
  KeyedExport job("spelling.xlsx");
  formats::OpenFile& derived = job.bench.open_path(job.copy);
  const std::vector<SpelledValue> originals =
      spelled_values(job.bench.adapter(), *job.original, job.targets);
  const std::vector<SpelledValue> fakes = spelled_values(job.bench.adapter(), derived, job.targets);
  ASSERT_EQ(fakes.size(), originals.size());
  std::map<std::string, std::string> fake_of;
  for (std::size_t i = 0; i < fakes.size(); ++i) {
    const auto* fake = std::get_if<std::string>(&fakes[i].raw);
    const auto* real = std::get_if<std::string>(&originals[i].raw);
    // Keyed by the exact original text, so ROSSI and Rossi get separate entries. For an original
    // found in several cells the first fake is kept.
    if (fake != nullptr && real != nullptr) fake_of.emplace(*real, *fake);
  }
  // The last two are the UTF-8 bytes of ÅSA and åsa, a case pair outside ASCII. Neither S nor s is
  // a hex digit, so the escapes end where they should.
  const std::vector<std::string> quoted = {"ROSSI",      "Rossi",      "rossi",
                                           "Anna Rossi", "ANNA ROSSI", "anna rossi",
                                           "McDonald",   "\xc3\x85SA", "\xc3\xa5sa"};
  std::string question = "Compare";
  std::string expected_to_ai = "Compare";
  for (const std::string& q : quoted) {
    // Checked before the lookups below, because operator[] on a missing key would insert an empty
    // fake.
    ASSERT_TRUE(fake_of.contains(q)) << "quoted spelling missing from the fixture";
    // A fake equal to its original would let the text comparison succeed without any replacement.
    ASSERT_NE(fake_of[q], q);
    // Both strings grow in step with the same brackets, so they differ only in the quoted values:
    // "Compare [ROSSI] [Rossi]" against the same text with the two fakes.
    question += " [" + q + "]";
    expected_to_ai += " [" + fake_of[q] + "]";
  }

  // The maps are built from the original and the Key alone; the copy serves only to work out the
  // expected fakes.
  text::TextMaps maps = text_maps(job.bench.adapter(), {job.original}, job.key, job.suffix());
  const text::TextResult sent = maps.to_ai(question);
  EXPECT_EQ(sent.text, expected_to_ai);
  const text::TextResult back = maps.from_ai(sent.text);
  EXPECT_EQ(back.text, question);
  for (const text::Mark& mark : back.marks) EXPECT_EQ(mark.kind, text::MarkKind::VALUE);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::restore::run

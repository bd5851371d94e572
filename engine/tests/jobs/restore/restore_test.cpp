// The restore drivers over real exports: a job exported with a Key from real
// fixtures, then restored from its originals given in any order, and the
// text maps built from the same Key. Restores run through the family's own
// writers and through a test double that looks every zone value of the
// derived file up in the reverse map it is handed (so the chain of matching,
// replay and reverse map is checked value by value) and fails on demand.
#include "morva/jobs/restore/restore.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/adapter/sheets_adapter.hpp"
#include "morva/core/formats/sheets/restore/csv.hpp"
#include "morva/core/replace/keyed_secret.hpp"
#include "morva/jobs/pipeline/driver.hpp"
#include "morva/jobs/restore/keys.hpp"
#include "morva/jobs/restore/maps_from_parts.hpp"
#include "tests/core/formats/sheets/xlsx/writer/workbook_support.hpp"
#include "tests/jobs/pipeline/pipeline_support.hpp"
#include "tests/support/morva_error.hpp"
#include "tests/support/round_trip.hpp"

namespace morva::core::restore::run {
namespace MORVA_TEST_FILE {

using pipeline::testing::Bench;
using pipeline::testing::Events;
using pipeline::testing::ForwardingAdapter;
namespace fs = std::filesystem;

using morva::testing::raw_values;

// A restore writer that, instead of writing a format, looks up every zone
// value of the derived file (read with `targets`) in the reverse map: the
// found originals, or the value itself when the map has none for it.
class LookupAdapter : public ForwardingAdapter {
 public:
  explicit LookupAdapter(const formats::FormatAdapter& real) : ForwardingAdapter(real) {}

  // The test sets this to the zones of the member that the derived file was copied from, before
  // the driver runs; restore reads these zones and no others.
  std::vector<Target> targets;
  // Mutable because restore is const in the adapter interface, yet the tests must see afterwards
  // what it found and whether it was called.
  mutable std::vector<Raw> restored;
  mutable bool reached = false;
  bool fail = false;

  std::shared_ptr<RestoreCounts> restore(formats::OpenFile& f, const ReverseMap& reverse,
                                         const fs::path& out) const override {
    reached = true;
    auto counts = std::make_shared<RestoreCounts>();
    counts->unverified = 99;  // the driver puts the replay's count here
    // A second call on the same adapter starts from an empty list instead of adding to the first.
    restored.clear();
    for (const Raw& fake : raw_values(*this, f, targets)) {
      const Restored r = reverse.lookup(fake);
      // A match without an original counts as no match. One entry is pushed in either branch, so
      // restored keeps the same length and order as the zone values and can be compared with the
      // originals as a whole.
      if (r.found && r.original != nullptr) {
        restored.push_back(*r.original);
        ++counts->cells;
      } else {
        restored.push_back(fake);
      }
    }
    // A marker text instead of a real format, enough for a test to see that what was written to
    // out ended up at the destination.
    std::ofstream(out, std::ios::binary) << "restored";
    // Raised after the file has been written, so a failing run leaves something behind that the
    // driver has to remove.
    if (fail) raise_error(ErrorCode::WRITE_FAILED, "zip_write");
    return counts;
  }
};

// One export with a Key over the named fixtures, each its own member.
struct Exported {
  Bench bench;
  // originals, targets and copies run in parallel, one entry for each member in export order. The
  // indexes derived and given of a test case point into them.
  std::vector<formats::OpenFile*> originals;
  std::vector<std::vector<Target>> targets;
  std::vector<fs::path> copies;
  Bytes key;

  explicit Exported(const std::vector<std::string>& fixtures) {
    // All files are opened before run exports them as one set, so a single Key covers them
    // together.
    for (const std::string& fixture : fixtures) originals.push_back(&bench.open(fixture));
    run(fixtures);
  }

  // A file the test writes from `bytes` under `name`, every value of it a zone.
  struct Written {};
  Exported(Written, const std::string& name, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // open_path reads them.
    std::ofstream(bench.in(name), std::ios::binary) << bytes;
    originals.push_back(&bench.open_path(bench.in(name)));
    run({name}, true);
  }

  // Taken from the first original of the set, whichever member is being restored.
  std::string suffix() { return bench.adapter().output_suffix(*originals.front()); }

 private:
  // names gives the output names and must match originals one to one. With whole set, every value
  // of the file becomes a zone; otherwise the Bench chooses the targets.
  void run(const std::vector<std::string>& names, bool whole = false) {
    std::vector<pipeline::Member> members;
    for (std::size_t i = 0; i < names.size(); ++i) {
      formats::OpenFile& f = *originals[i];
      // The index goes into the ids in both branches, since several files of one set may use the
      // same zone ids.
      targets.push_back(whole ? report::prefixed(bench.adapter().whole(f), i)
                              : bench.targets(f, i));
      // The index in front of the stem keeps copies apart when two fixtures share a name:
      // clienti.xlsx and clienti.csv in a set of three become 0clienti.xlsx and 2clienti.csv.
      const std::string stem = fs::path(names[i]).stem().string();
      // A legacy clienti.xls therefore gets a copy named 0clienti.xlsx.
      const std::string ext = fs::path(names[i]).extension() == ".csv" ? ".csv" : ".xlsx";
      members.emplace_back(f, targets.back(), bench.out(std::to_string(i) + stem + ext));
    }
    KeyMaterial material;
    replace::KeyedSecret session(std::vector<std::uint8_t>(32, 0x21));
    pipeline::JobOptions options;
    options.report_lang.reset();
    // The export fills material through this pointer, so build_set_key can only be called once
    // anonymize_set has returned, and material has to live until then.
    options.key = &material;
    // One list of cleanups for each member, in the same order as targets; build_set_key refuses
    // lists whose lengths differ.
    std::vector<std::vector<std::string>> cleanups;
    for (const pipeline::JobResult& r : anonymize_set(bench.adapter(), members, session, options)) {
      copies.push_back(r.out);
      cleanups.push_back(r.cleaned);
    }
    key = build_set_key(bench.adapter(), targets, session.secret(), material, cleanups, "it");
  }
};

// fixtures is in export order, and both indexes count from zero. In set_shuffled, derived 1 means
// the copy of rossi.xlsx is restored, while the originals arrive as rossi.xlsx, clienti.csv,
// clienti.xlsx.
struct RoundTripCase {
  const char* name;
  std::vector<std::string> fixtures;
  std::size_t derived;             // which member's copy the derived file is
  std::vector<std::size_t> given;  // the order the originals are given in
};

// Failures name the case, not its bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os) {
  *os << c.name;
}

class RestoreRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RestoreRoundTripTest, GivesBackEveryZoneValueOfTheCopy) {
  const RoundTripCase& c = GetParam();
  Exported job(c.fixtures);
  LookupAdapter adapter(job.bench.adapter());
  // The copy is read with the zones of its own original, so value i of one belongs to value i of
  // the other.
  adapter.targets = job.targets[c.derived];
  formats::OpenFile& derived = job.bench.open_path(job.copies[c.derived]);
  std::vector<formats::OpenFile*> given;
  for (std::size_t i : c.given) given.push_back(job.originals[i]);
  Events events;

  const RestoreCounts counts = restore_file(adapter, given, derived, job.key, job.suffix(),
                                            job.bench.out("restored.out"), events.sink());

  // Read through the same adapter with the same zones as the lookup, so both lists run in the same
  // order and the comparison covers the type of each value as well as its content.
  const std::vector<Raw> originals =
      raw_values(adapter, *job.originals[c.derived], job.targets[c.derived]);
  ASSERT_FALSE(originals.empty());
  EXPECT_EQ(adapter.restored, originals);
  EXPECT_GT(counts.cells, 0);
  EXPECT_EQ(counts.unverified, 0) << "the replay's count, not the writer's";
  EXPECT_EQ(morva::testing::read_file(job.bench.out("restored.out")), "restored");
  EXPECT_TRUE(job.bench.leftovers().empty());

  // The replay's events, then the writing and the commit.
  const std::vector<ProgressEvent> seen = events.all();
  // Stops the test here when there are too few events, because end() - 4 below would otherwise
  // step in front of the first one.
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(std::vector<ProgressEvent>(seen.end() - 4, seen.end()),
            (std::vector<ProgressEvent>{{Phase::WRITE, 0, 0, 0},
                                        {Phase::WRITE, 100, 0, 0},
                                        {Phase::COMMIT, 0, 0, 0},
                                        {Phase::COMMIT, 100, 0, 0}}));
  EXPECT_EQ(seen.front().phase, Phase::COLLECT);

  // The family's own restore writer puts every zone value back in the file.
  const formats::sheets::SheetsAdapter writer(formats::sheets::restore_writers());
  // The copy's extension is used and not the original's, so the legacy workbook case writes an
  // .xlsx file here.
  const fs::path dest = job.bench.out("restored" + job.copies[c.derived].extension().string());
  restore_file(writer, given, derived, job.key, job.suffix(), dest);
  formats::OpenFile& restored = job.bench.open_path(dest);
  // The written file is opened again and read with the original's zones, which shows that the
  // values came back at their own positions and not just in the reverse map.
  EXPECT_EQ(raw_values(writer, restored, job.targets[c.derived]), originals);
  EXPECT_TRUE(job.bench.leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Exports, RestoreRoundTripTest,
    ::testing::Values(
        RoundTripCase{"workbook", {"clienti.xlsx"}, 0, {0}},
        RoundTripCase{"legacy_workbook", {"clienti.xls"}, 0, {0}},
        RoundTripCase{"delimited", {"clienti.csv"}, 0, {0}},
        RoundTripCase{"set_in_order", {"clienti.xlsx", "rossi.xlsx", "clienti.csv"}, 0, {0, 1, 2}},
        RoundTripCase{"set_reversed", {"clienti.xlsx", "rossi.xlsx", "clienti.csv"}, 2, {2, 1, 0}},
        RoundTripCase{"set_shuffled", {"clienti.xlsx", "rossi.xlsx", "clienti.csv"}, 1, {1, 2, 0}}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) {
      return std::string(info.param.name);
    });

// Restores the same copy twice. The first run replays the export and collects its pairs in kept;
// the second starts from those pairs alone. Equal counts and equal bytes show that both routes
// lead to the same file.
TEST_P(RestoreRoundTripTest, KeptPairsRestoreTheSameFileWithoutAReplay) {
  const RoundTripCase& c = GetParam();
  Exported job(c.fixtures);
  const formats::sheets::SheetsAdapter writer(formats::sheets::restore_writers());
  // The restore method of an adapter gets the derived file, the reverse map and the path; this
  // form of writer is also handed the originals. It holds writer by reference, so writer has to
  // outlive both restores.
  const RestoreWriter with_originals = [&writer](formats::OpenFile& f,
                                                 const std::vector<formats::OpenFile*>& files,
                                                 const ReverseMap& reverse, const fs::path& out) {
    return formats::sheets::restore::restore_with_originals(writer, f, files, reverse, out);
  };
  formats::OpenFile& derived = job.bench.open_path(job.copies[c.derived]);
  std::vector<formats::OpenFile*> given;
  for (std::size_t i : c.given) given.push_back(job.originals[i]);
  const std::string ext = job.copies[c.derived].extension().string();
  KeptPairs kept;
  const RestoreCounts first =
      restore_file(writer, given, derived, job.key, job.suffix(), job.bench.out("first" + ext),
                   null_sink, with_originals, &kept);
  EXPECT_GT(kept.size(), 0u);
  // One place for each original that was given, so three for the sets of three files.
  EXPECT_EQ(kept.order().size(), given.size());

  // Through the byte form, as the pairs travel between processes; the Key
  // is not even given.
  Events events;
  const KeptPairs back = KeptPairs::parse(kept.bytes());
  const RestoreCounts second = restore_kept(
      writer, back, given, derived, job.bench.out("second" + ext), events.sink(), with_originals);
  EXPECT_EQ(second, first);
  EXPECT_EQ(morva::testing::read_file(job.bench.out("second" + ext)),
            morva::testing::read_file(job.bench.out("first" + ext)));
  EXPECT_TRUE(job.bench.leftovers().empty());
  const std::vector<ProgressEvent> seen = events.all();
  ASSERT_GE(seen.size(), 2u);
  // Collecting and rewriting are reported as finished straight away, since no replay runs to give
  // them steps in between.
  EXPECT_EQ(seen[0], (ProgressEvent{Phase::COLLECT, 100, 0, 0}));
  EXPECT_EQ(seen[1], (ProgressEvent{Phase::REWRITE, 100, 0, 0}));
  EXPECT_EQ(seen.back(), (ProgressEvent{Phase::COMMIT, 100, 0, 0}));
}

// A delimited file in its own conventions: exported with every value a
// zone, the anonymised copy restored unmodified must give the original back
// byte for byte, whatever the copy's own bytes let its detection guess.
struct DelimitedCase {
  // name labels the case in test output; file gives the name, and with it the extension, under
  // which the bytes are written and restored.
  const char* name;
  const char* file;
  std::string bytes;
};

void PrintTo(const DelimitedCase& c, std::ostream* os) {
  *os << c.name;
}

class DelimitedRoundTripTest : public ::testing::TestWithParam<DelimitedCase> {};

TEST_P(DelimitedRoundTripTest, TheUnmodifiedCopyGivesTheOriginalBackByteForByte) {
  const DelimitedCase& c = GetParam();
  Exported job(Exported::Written{}, c.file, c.bytes);
  const std::string copy = morva::testing::read_file(job.copies[0]);
  // With a copy equal to the original, the byte comparison at the end would hold without anything
  // being restored.
  ASSERT_NE(copy, c.bytes) << "the export faked nothing";
  const formats::sheets::SheetsAdapter writer(formats::sheets::restore_writers());
  formats::OpenFile& derived = job.bench.open_path(job.copies[0]);
  const fs::path dest = job.bench.out(std::string("restored-") + c.file);

  const RestoreCounts counts = restore_file(
      writer, {job.originals[0]}, derived, job.key, job.suffix(), dest, null_sink,
      [&writer](formats::OpenFile& f, const std::vector<formats::OpenFile*>& files,
                const ReverseMap& reverse, const fs::path& out) {
        return formats::sheets::restore::restore_with_originals(writer, f, files, reverse, out);
      });

  EXPECT_EQ(morva::testing::read_file(dest), c.bytes);
  EXPECT_GT(counts.cells, 0);
  // Equal bytes alone would not show that the driver also reports the result correctly, so the
  // counts must agree that no value was left over.
  EXPECT_EQ(counts.not_restored, 0);
  EXPECT_TRUE(restored_all(counts)) << counts;
}

// The cases differ in encoding, byte order mark, line ends, delimiter and quoting. Some fields
// carry quotes they do not need, such as 18230,34 between semicolons, and a writer that decided on
// quotes afresh would lose them. One literal is cut in two after the byte 93 because the c of the
// next word is a hex digit and would be read as part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Encodings, DelimitedRoundTripTest,
    ::testing::Values(
        DelimitedCase{"utf8_lf", "clients.csv",
                      "Nome,Email,Citt\xC3\xA0\n"
                      "Anna J\xC3\xB8rgensen,anna.j\xC3\xB8rgensen@example.it,Milano\n"
                      "Elena M\xC3\xBCller,\"elena,m@example.it\",\"Genova \"\"Nord\"\"\"\n"
                      "S\xC3\xB8ren Bianchi,soren@example.it,Bari\n"},
        DelimitedCase{"utf8_bom_crlf_semicolon", "clients.csv",
                      "\xEF\xBB\xBFNome;Importo;Citt\xC3\xA0\r\n"
                      "Anna J\xC3\xB8rgensen;1731,67;Milano\r\n"
                      "Elena M\xC3\xBCller;\"18230,34\";\"Genova; Nord\"\r\n"
                      "S\xC3\xB8ren Bianchi;5975,19;Bari\r\n"},
        DelimitedCase{"cp1252_crlf_semicolon", "clients.csv",
                      "Nome;Email;Citt\xE0\r\n"
                      "Anna J\xF8rgensen;anna.j\xF8rgensen@example.it;Milano\r\n"
                      "Elena M\xFCller;\"elena;m@example.it\";Genova\r\n"
                      "S\xF8ren Bianchi;soren@example.it;Bari\r\n"
                      "Fran\xE7ois L\xE9vy;francois@example.it;\"Torino \x93"
                      "centro\x94\"\r\n"},
        DelimitedCase{"latin1_tab_lf", "clients.tsv",
                      "Nome\tEmail\tCitt\xE0\n"
                      "Anna J\xF8rgensen\tanna@example.it\tMilano\n"
                      "Elena M\xFCller\telena@example.it\t\"Genova\tNord\"\n"
                      "S\xF8ren Bianchi\tsoren@example.it\tBari\n"},
        DelimitedCase{"cp1251_text", "poem.txt",
                      "\xC7\xE8\xEC\xED\xFF\xFF \xED\xEE\xF7\xFC -- Boris Pasternak\r\n"
                      "\r\n"
                      "\xCC\xE5\xEB\xEE, \xEC\xE5\xEB\xEE \xEF\xEE \xE2\xF1\xE5\xE9 "
                      "\xE7\xE5\xEC\xEB\xE5\r\n"
                      "\xC2\xEE \xE2\xF1\xE5 \xEF\xF0\xE5\xE4\xE5\xEB\xFB.\r\n"
                      "\xD1\xE2\xE5\xF7\xE0 \xE3\xEE\xF0\xE5\xEB\xE0 \xED\xE0 "
                      "\xF1\xF2\xEE\xEB\xE5,\r\n"
                      "\xD1\xE2\xE5\xF7\xE0 \xE3\xEE\xF0\xE5\xEB\xE0.\r\n"}),
    [](const ::testing::TestParamInfo<DelimitedCase>& info) {
      return std::string(info.param.name);
    });

// Numbers rich in close decimals, whole amounts among amounts a cent apart,
// date-times with seconds, dates, and small integers beside a column no zone
// covers that holds other small integers: exported with a Key, the unmodified
// copy restored through the family's own writer gives every value of the
// file back, inside the zones and out, with its type.
class NumberRoundTripTest : public ::testing::TestWithParam<const char*> {};

TEST_P(NumberRoundTripTest, TheUnmodifiedCopyComesBackWhole) {
  pipeline::testing::Bench bench;
  const std::string name = GetParam();
  const fs::path input = bench.in(name);
  fs::copy_file(morva::testing::fixture("jobs/restore", name), input);
  const formats::sheets::SheetsAdapter adapter(formats::sheets::restore_writers());
  formats::OpenFile& original = bench.open_path(input);
  // Five zones of one column each. Whatever stands in a further column is outside them and must
  // come through the export and the restore unchanged.
  const std::vector<Target> targets = adapter.decode_targets(
      original, morva::testing::column_zones("s1", {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}));
  const fs::path copy = bench.out(std::string("copy") + fs::path(name).extension().string());
  const morva::testing::KeyedCopy exported =
      morva::testing::export_with_key(adapter, original, targets, copy, 0x35);
  const Bytes& key = exported.key;

  formats::OpenFile& derived = bench.open_path(exported.copy);
  // The zones must really have changed, or the comparison of the restored file with the original
  // would prove nothing.
  EXPECT_NE(raw_values(adapter, derived, targets), raw_values(adapter, original, targets));
  const fs::path dest = bench.out(std::string("restored") + fs::path(name).extension().string());
  const RestoreCounts counts =
      restore_file(adapter, {&original}, derived, key, adapter.output_suffix(original), dest);
  EXPECT_EQ(counts.ambiguous, 0);
  EXPECT_EQ(counts.unverified, 0);

  formats::OpenFile& restored = bench.open_path(dest);
  // whole() covers every value of the file, the columns outside the zones included, unlike the
  // comparison of the copy above.
  const std::vector<Raw> want = raw_values(adapter, original, adapter.whole(original));
  const std::vector<Raw> got = raw_values(adapter, restored, adapter.whole(restored));
  // Checked before the loop, which indexes both lists by the length of want. A lost or added value
  // therefore ends the test instead of reading past the end.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "value " << i;
  // Only delimited text is held to equal bytes. A workbook is a zip package, where the same cells
  // can be stored in different bytes, so its values are compared instead.
  if (fs::path(name).extension() == ".csv") {
    EXPECT_EQ(morva::testing::read_file(dest), morva::testing::read_file(input));
  }
  EXPECT_TRUE(bench.leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(Files, NumberRoundTripTest,
                         ::testing::Values("numbers.xlsx", "numbers.csv"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // The extension starts with a dot, which GoogleTest does not accept in
                           // a test name; dropping the first character turns .xlsx into xlsx.
                           return std::string(fs::path(info.param).extension().string()).substr(1);
                         });

// A legacy workbook's elapsed times (column E, [h]:mm:ss): faked as other
// durations, the unmodified copy restored gives back the numbers they store,
// under the format they had.
TEST(RestoreFileTest, ALegacyWorkbooksElapsedTimesComeBackAsNumbers) {
  // The legacy bytes are exported under a name that does not end in .csv, so the copy is an .xlsx
  // package and its sheet part can be read as XML below.
  Exported job(Exported::Written{}, "hours.xls",
               morva::testing::read_file(
                   morva::testing::fixture("core/formats/sheets", "number_formats.xls")));
  // Returns the raw XML of the two cells and not their values, because the test must also see the
  // style that makes a number show as elapsed time.
  const auto elapsed_cells = [](const fs::path& file) {
    const std::string sheet =
        formats::sheets::xlsx::testing::read_package(file).members.at("xl/worksheets/sheet1.xml");
    std::vector<std::string> cells;
    for (const char* ref : {"E2", "E3"}) {
      const std::size_t at = sheet.find(std::string("<c r=\"") + ref + "\"");
      // The slice runs from the opening of the cell up to its closing tag, which is left out. A
      // missing cell gives an empty text, and the checks below then fail on it.
      cells.push_back(at == std::string::npos ? "" : sheet.substr(at, sheet.find("</c>", at) - at));
    }
    return cells;
  };
  const std::vector<std::string> faked = elapsed_cells(job.copies[0]);
  const formats::sheets::SheetsAdapter writer(formats::sheets::restore_writers());
  formats::OpenFile& derived = job.bench.open_path(job.copies[0]);
  const fs::path dest = job.bench.out("restored.xlsx");
  const RestoreCounts counts =
      restore_file(writer, {job.originals[0]}, derived, job.key, job.suffix(), dest);

  const std::vector<std::string> restored = elapsed_cells(dest);
  ASSERT_EQ(restored.size(), 2u);
  const std::size_t style_end = restored[0].find("><v>");
  ASSERT_NE(style_end, std::string::npos) << restored[0];
  // Nine characters, the opening of the cell with its reference. What stands between them and the
  // value is the cell's attributes, which are taken as found because the style index is not known
  // beforehand.
  const std::size_t style_at = std::string_view("<c r=\"E2\"").size();
  const std::string style = restored[0].substr(style_at, style_end - style_at);
  // Spreadsheets store a duration in days, so 1.75 is 42 hours and 0.5 is 12 hours. Both cells are
  // expected to share the attributes read from E2.
  EXPECT_EQ(restored, (std::vector<std::string>{"<c r=\"E2\"" + style + "><v>1.75</v>",
                                                "<c r=\"E3\"" + style + "><v>0.5</v>"}));
  // Compares the faked and the restored E2 up to the value only: reference and attributes must
  // match, while the numbers behind them differ.
  EXPECT_EQ(faked[0].substr(0, style_end), restored[0].substr(0, style_end)) << "format kept";
  EXPECT_NE(faked, restored);
  EXPECT_TRUE(restored_all(counts)) << counts;
}

// A title, a date line and a header above the zones of a column are texts
// of the original, not fakes: restoring the unmodified copy names no cell.
// A zone value the AI rewrote is still named, and nothing above it is.
TEST(RestoreFileTest, TextsAboveTheZonesAreNoPartialCells) {
  pipeline::testing::Bench bench;
  std::string text = "Report vendite Q3\nGenerato il 2024-10-01\nCliente,Importo\n";
  const std::vector<std::string> names = {"Mario Rossi", "Anna Bianchi", "Luca Verdi", "Sara Neri"};
  // Rows 4 to 11. The names repeat after four rows while the amounts keep rising: row 4 holds
  // Mario Rossi with 100.5, and row 8 holds him again with 104.5.
  for (int i = 0; i < 8; ++i) text += names[i % 4] + "," + std::to_string(100 + i) + ".5\n";
  const fs::path input = bench.in("report.csv");
  std::ofstream(input, std::ios::binary) << text;
  const formats::sheets::SheetsAdapter adapter(formats::sheets::restore_writers());
  formats::OpenFile& original = bench.open_path(input);
  nlohmann::ordered_json plan = nlohmann::ordered_json::array();
  // The zone begins at row 4, below the three lines of title, date and header, and covers both
  // columns of the eight data rows.
  plan.push_back({{"id", "z1"},
                  {"strategy", "auto"},
                  {"options", nlohmann::ordered_json::object()},
                  {"locators",
                   {{{"kind", "cell_range"},
                     {"sheet", "s1"},
                     {"row1", 4},
                     {"col1", 1},
                     {"row2", 11},
                     {"col2", 2}}}}});
  const std::vector<Target> targets = adapter.decode_targets(original, plan);
  const morva::testing::KeyedCopy exported =
      morva::testing::export_with_key(adapter, original, targets, bench.out("copy.csv"), 0x47);

  // Restores any derived file against the same original and Key, so the untouched copy and the
  // edited answer differ in nothing but their own bytes.
  const auto restored = [&](const fs::path& derived_path, const std::string& name) {
    formats::OpenFile& derived = bench.open_path(derived_path);
    return restore_file(adapter, {&original}, derived, exported.key,
                        adapter.output_suffix(original), bench.out(name));
  };
  const RestoreCounts whole = restored(exported.copy, "restored.csv");
  EXPECT_EQ(morva::testing::read_file(bench.out("restored.csv")), text);
  EXPECT_EQ(whole.issues, std::vector<RestoreIssue>{});

  // The AI's answer: the copy with the first zone name rewritten.
  std::string answer = morva::testing::read_file(exported.copy);
  // The header lies outside the zone and so stands unchanged in the copy. Its text is 16
  // characters long with the line break, which puts row4 at the start of the first data row.
  const std::size_t row4 = answer.find("Cliente,Importo\n") + 16;
  // Replaces the text up to the next comma only, so the faked amount beside the name stays as it
  // was.
  answer.replace(row4, answer.find(',', row4) - row4, "Qualcun Altro");
  const fs::path changed = bench.out("answer.csv");
  std::ofstream(changed, std::ios::binary) << answer;
  const RestoreCounts partial = restored(changed, "restored-answer.csv");
  // Just A4, the rewritten cell, is named; the texts in A1 to A3 must not turn up in the list
  // although they are no fakes either.
  EXPECT_EQ(partial.issues, (std::vector<RestoreIssue>{{"", 1, "partial", 1, {"A4"}}}));
  EXPECT_TRUE(bench.leftovers().empty());
}

TEST(RestoreFileTest, AChangedZoneValueOpensNothingAndLeavesNothing) {
  Exported job({"clienti.xlsx", "clienti.csv"});
  // The delimited original, one zone value changed after the export.
  const fs::path changed = job.bench.root() / "changed.csv";
  std::string text = morva::testing::read_file(job.originals[1]->path);
  const std::size_t at = text.find("Mario Rossi");
  ASSERT_NE(at, std::string::npos);
  // Both names have 11 characters, so the file keeps its length and its layout, and only the value
  // differs.
  text.replace(at, 11, "Mario Russo");
  std::ofstream(changed, std::ios::binary) << text;
  formats::OpenFile& other = job.bench.open_path(changed);
  LookupAdapter adapter(job.bench.adapter());
  adapter.targets = job.targets[0];
  formats::OpenFile& derived = job.bench.open_path(job.copies[0]);
  const fs::path dest = job.bench.out("restored.xlsx");

  // The file to restore is the workbook's copy, and the workbook's original is given unchanged.
  // The Key still does not open, because it was sealed over the values of the whole set and one
  // changed member is enough.
  EXPECT_MORVA_ERROR(
      restore_file(adapter, {&other, job.originals[0]}, derived, job.key, job.suffix(), dest),
      ErrorCode::KEY_WRONG_ORIGINAL, "");
  EXPECT_FALSE(adapter.reached) << "nothing was written";
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_TRUE(job.bench.leftovers().empty());
}

TEST(RestoreFileTest, AFailedWriteLeavesTheDestinationAndNoTemporary) {
  Exported job({"clienti.csv"});
  LookupAdapter adapter(job.bench.adapter());
  adapter.targets = job.targets[0];
  adapter.fail = true;
  formats::OpenFile& derived = job.bench.open_path(job.copies[0]);
  const fs::path dest = job.bench.out("restored.csv");
  // A file that already stands at the destination must survive the failure. The adapter writes its
  // marker and then raises, so finding the old text afterwards shows that the writing went to
  // another path first.
  std::ofstream(dest, std::ios::binary) << "before";
  Events events;

  EXPECT_MORVA_ERROR(restore_file(adapter, {job.originals[0]}, derived, job.key, job.suffix(), dest,
                                  events.sink()),
                     ErrorCode::WRITE_FAILED, "zip_write");
  EXPECT_EQ(morva::testing::read_file(dest), "before");
  EXPECT_TRUE(job.bench.leftovers().empty());
  // Shows that the error came from the writer itself and not from an earlier step, such as the
  // opening of the Key.
  EXPECT_TRUE(adapter.reached);
  for (const ProgressEvent& e : events.all()) {
    EXPECT_NE(e.phase, Phase::COMMIT);
  }
  // The writing was announced at 0 but never reported as finished, and nothing was reported after
  // it.
  EXPECT_EQ(events.all().back(), (ProgressEvent{Phase::WRITE, 0, 0, 0}));
}

TEST(TextMapsTest, HoldEveryConfirmedPairOfTheSet) {
  Exported job({"clienti.xlsx", "clienti.csv"});
  Events events;
  // The originals are given in the reverse of the export order. No derived file is passed: the
  // maps come from the originals and the Key alone, and the copy opened below serves only to check
  // them.
  text::TextMaps maps = text_maps(job.bench.adapter(), {job.originals[1], job.originals[0]},
                                  job.key, job.suffix(), events.sink());

  // Every name of the delimited file's copy reads back as its original, and
  // the other way round, in a sentence.
  formats::OpenFile& copy = job.bench.open_path(job.copies[1]);
  const std::vector<Raw> before =
      raw_values(job.bench.adapter(), *job.originals[1], job.targets[1]);
  const std::vector<Raw> after = raw_values(job.bench.adapter(), copy, job.targets[1]);
  ASSERT_EQ(before.size(), after.size());
  std::size_t names = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    const std::string* original = std::get_if<std::string>(&before[i]);
    const std::string* fake = std::get_if<std::string>(&after[i]);
    // A value that is no text, or that the export left as it was, cannot show a conversion and is
    // passed over.
    if (original == nullptr || fake == nullptr || *original == *fake) continue;
    if (original->find(' ') == std::string::npos) continue;  // names only
    EXPECT_NE(maps.from_ai("Scrivi a " + *fake + " oggi.").text.find(*original), std::string::npos)
        << i;
    EXPECT_NE(maps.to_ai("Scrivi a " + *original + " oggi.").text.find(*fake), std::string::npos)
        << i;
    ++names;
  }
  // Guards against a loop that skipped every value and so checked nothing.
  EXPECT_GT(names, 0u);

  const std::vector<ProgressEvent> seen = events.all();
  EXPECT_EQ(seen.back(), (ProgressEvent{Phase::COMMIT, 100, 0, 0}));
  // The progress still ends with a finished commit, but no writing is reported because no file is
  // produced.
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                          [](const ProgressEvent& e) { return e.phase == Phase::WRITE; }),
            0);
}

// The maps hold as many entries as `direct` and convert every pair of the
// delimited file the same both ways, in a sentence.
void expect_maps_alike(text::TextMaps& maps, text::TextMaps& direct, Exported& job) {
  // Equal sizes show that no entry is missing or extra; what the entries do is compared further
  // down by converting sentences.
  EXPECT_EQ(maps.back_texts().size(), direct.back_texts().size());
  EXPECT_EQ(maps.fwd_texts().size(), direct.fwd_texts().size());
  EXPECT_EQ(maps.back_numbers().size(), direct.back_numbers().size());
  EXPECT_EQ(maps.back_dates().size(), direct.back_dates().size());
  EXPECT_EQ(maps.back_parts().size(), direct.back_parts().size());
  EXPECT_EQ(maps.back_spellings().size(), direct.back_spellings().size());
  // Index 1 is the delimited file, so job must have been exported with it as the second member.
  formats::OpenFile& copy = job.bench.open_path(job.copies[1]);
  const std::vector<Raw> before =
      raw_values(job.bench.adapter(), *job.originals[1], job.targets[1]);
  const std::vector<Raw> after = raw_values(job.bench.adapter(), copy, job.targets[1]);
  ASSERT_EQ(before.size(), after.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    const std::string* original = std::get_if<std::string>(&before[i]);
    const std::string* fake = std::get_if<std::string>(&after[i]);
    // Unchanged texts and single words are kept here, unlike in the test above, because all that
    // is asked is that both maps give the same answer, whatever it is.
    if (original == nullptr || fake == nullptr) continue;
    const std::string answer = "Scrivi a " + *fake + " oggi.";
    const std::string question = "Scrivi a " + *original + " oggi.";
    EXPECT_EQ(maps.from_ai(answer).text, direct.from_ai(answer).text) << i;
    EXPECT_EQ(maps.to_ai(question).text, direct.to_ai(question).text) << i;
  }
}

TEST(TextMapsTest, KeptPairsGiveTheMapsAReplayBuilds) {
  Exported job({"clienti.xlsx", "clienti.csv"});
  const std::vector<formats::OpenFile*> given = {job.originals[1], job.originals[0]};
  // The maps built straight from the replay are the standard that the others are measured against.
  text::TextMaps direct = text_maps(job.bench.adapter(), given, job.key, job.suffix());
  Events events;
  const KeptPairs kept =
      replay_pairs(job.bench.adapter(), given, job.key, job.suffix(), events.sink()).pairs;
  EXPECT_EQ(events.all().back(), (ProgressEvent{Phase::COMMIT, 100, 0, 0}));
  // The pairs pass through their byte form first, so the comparison also covers what writing and
  // parsing them keeps.
  text::TextMaps from_kept = text_maps_of(KeptPairs::parse(kept.bytes()));
  expect_maps_alike(from_kept, direct, job);
}

TEST(TextMapsTest, PartsHandedOverAsTheReplayGoesMakeTheSameRecordAndMaps) {
  Exported job({"clienti.xlsx", "clienti.csv"});
  const std::vector<formats::OpenFile*> given = {job.originals[1], job.originals[0]};
  text::TextMaps direct = text_maps(job.bench.adapter(), given, job.key, job.suffix());
  // The record made in one piece, against which the one put together from parts is compared byte
  // for byte.
  const KeptPairs kept = replay_pairs(job.bench.adapter(), given, job.key, job.suffix()).pairs;

  MapsFromParts parts;
  std::size_t handed = 0;
  // Receives the pairs in portions of three while the replay is still running and moves each one
  // on into parts. It captures parts and handed by reference, so both must outlive the replay.
  const PairParts each_three{.take =
                                 [&](KeptPairs&& part) {
                                   EXPECT_EQ(part.size(), 3u);
                                   ++handed;
                                   parts.take(std::move(part));
                                 },
                             .size = 3};
  KeptPairs last =
      replay_pairs(job.bench.adapter(), given, job.key, job.suffix(), null_sink, each_three).pairs;
  EXPECT_GT(handed, 1u);
  // Whatever does not fill a portion comes back as the result of the replay: eight pairs would
  // give two portions of three and a rest of two. The check also allows an empty rest, for a total
  // that three divides.
  EXPECT_LT(last.size(), 3u);
  // Called once the replay has returned, because it adds the rest as the last part. Leaving the
  // rest out would lose up to two pairs.
  MapsFromParts::Made made = parts.finish(std::move(last));
  // Equal bytes mean that the joined record is the same as the one made in one piece, the order of
  // its pairs included.
  EXPECT_EQ(made.pairs.bytes(), kept.bytes());
  expect_maps_alike(made.maps, direct, job);

  // A build dropped halfway (the replay failed) ends and wipes what it made.
  MapsFromParts dropped;
  // No finish follows, so the object is destroyed at the end of the test with its work not handed
  // over. The test passes if that ends without a crash or a hang.
  dropped.take(KeptPairs::parse(kept.bytes()));
}

TEST(TextMapsTest, AKeyThatDoesNotOpenReachesTheCaller) {
  Exported job({"clienti.csv"});
  // Both exports run under the same fixed secret, so the refusal comes from the differing zone
  // values and not from a different secret.
  Exported other({"clienti.xlsx"});
  EXPECT_MORVA_ERROR(text_maps(job.bench.adapter(), {other.originals[0]}, job.key, job.suffix()),
                     ErrorCode::KEY_WRONG_ORIGINAL, "");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::restore::run

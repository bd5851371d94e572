#include "morva/core/formats/sheets/xlsx/writer/parallel_pass.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "morva/core/formats/container/zipread.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/worksheet_scan.hpp"
#include "morva/core/formats/sheets/xlsx/writer/collect_pass.hpp"
#include "morva/core/formats/sheets/xlsx/writer/package_writer.hpp"
#include "morva/core/formats/sheets/xlsx/writer/shard_workers.hpp"
#include "morva/core/progress.hpp"
#include "morva/platform/pool.hpp"
#include "morva/platform/process.hpp"
#include "tests/core/formats/sheets/xlsx/writer/parallel_support.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

using ::morva::testing::ScratchDir;
using testing::big_sheet;
using testing::big_strings;
using testing::big_zones;
using testing::RecordingSource;

constexpr int kRows = 20'000;

// ------------------------------------------------------------ workers_for

struct WorkersCase {
  std::uint64_t size;
  bool test;
  std::size_t processors;
  std::size_t want;
};

class WorkersForTest : public ::testing::TestWithParam<WorkersCase> {};

TEST_P(WorkersForTest, ProcessesForAPartSize) {
  const WorkersCase& c = GetParam();
  EXPECT_EQ(workers_for(c.size, c.test, c.processors), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WorkersForTest,
    ::testing::Values(WorkersCase{0, false, 8, 1}, WorkersCase{33'554'431, false, 8, 1},
                      WorkersCase{33'554'432, false, 2, 2}, WorkersCase{33'554'432, false, 16, 4},
                      WorkersCase{33'554'432, false, 0, 1}, WorkersCase{1, true, 2, 2},
                      WorkersCase{1, true, 16, 4}, WorkersCase{0, true, 16, 1},
                      WorkersCase{1, false, 16, 1}));

TEST(ParallelSwitchTest, OnlyExactlyOneTurnsItOn) {
  EXPECT_TRUE(test_switch("1"));
  for (const char* off : {"", " 1", "1 ", "01", "true", "yes", "2"}) {
    EXPECT_FALSE(test_switch(off)) << off;
  }
  EXPECT_FALSE(test_switch(nullptr));
  // This program runs with the switch on (child_main.cpp).
  EXPECT_TRUE(test_parallel());
  EXPECT_EQ(parallel_chunk(), TEST_CHUNK);
  EXPECT_EQ(workers_for(1), std::min<std::size_t>(4, platform::processor_count()));
}

TEST(ParallelSwitchTest, ProcessorsAreTheAffinitySet) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_EQ(platform::processor_count(), static_cast<std::size_t>(CPU_COUNT(&set)));
}

// ------------------------------------------------------------ the big sheet

class BigSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (platform::processor_count() < 2) GTEST_SKIP() << "one processor: no pool";
    input_ = dir_.path("big.xlsx");
    testing::write_package(input_, testing::workbook({big_sheet(kRows)}, big_strings()));
  }

  struct Export {
    testing::ReadBack back;
    DigestMap digests;
    RecordingSource source;
    std::vector<RecordingSource::Asked> collect_pass;
  };

  // One export to a folder of its own, with the parallel flag as asked and
  // the collect pass run first or not.
  Export run(const std::string& folder, bool parallel, bool collect_pass_first) {
    const std::filesystem::path out_dir = dir_.path(folder);
    std::filesystem::create_directory(out_dir);
    Export e;
    auto sf = testing::open_workbook(input_);
    sf->parallel = parallel;
    auto contexts = testing::contexts_for(1, {{0, big_zones(kRows)}});
    if (collect_pass_first) {
      auto values = iter_xlsx_values(*sf, contexts);
      while (auto v = values.next()) {
        e.collect_pass.push_back({v->target_id(), v->where(), v->value().raw()});
      }
      EXPECT_EQ(sf->collected.size(), parallel ? 1u : 0u);
    }
    write_xlsx(*sf, contexts, e.source, out_dir / "out.xlsx", {.digests = &e.digests});
    EXPECT_TRUE(sf->collected.empty());
    e.back = testing::read_package(out_dir / "out.xlsx");
    EXPECT_TRUE(testing::shard_files_in(out_dir).empty());
    EXPECT_TRUE(testing::no_children_left());
    return e;
  }

  static void expect_same(const Export& seq, const Export& par) {
    ASSERT_EQ(seq.back.members.size(), par.back.members.size());
    for (const auto& [name, bytes] : seq.back.members) {
      auto it = par.back.members.find(name);
      ASSERT_NE(it, par.back.members.end()) << name;
      EXPECT_TRUE(bytes == it->second) << name << " differs";
    }
    EXPECT_EQ(seq.digests, par.digests);
    EXPECT_TRUE(seq.source.asked == par.source.asked);
    EXPECT_EQ(seq.source.repeats, par.source.repeats);
  }

  ScratchDir dir_;
  std::filesystem::path input_;
};

TEST_F(BigSheetTest, ParallelExportEqualsTheSequentialOne) {
  const Export seq = run("seq", false, false);
  const Export par = run("par", true, false);
  expect_same(seq, par);
  // The sheet did change: fakes in, cached formula results out.
  const std::string& sheet = par.back.members.at("xl/worksheets/sheet1.xml");
  EXPECT_NE(sheet.find("Fname0"), std::string::npos);
  EXPECT_EQ(sheet.find("si=\"0\"/><v>"), std::string::npos);
  EXPECT_GT(seq.source.asked.size(), 500u);
  EXPECT_GT(seq.source.repeats.at("z2:replaced"), kRows / 2);
}

TEST_F(BigSheetTest, CollectPassThenRewritePassReusesTheFirstOccurrences) {
  const Export seq = run("seq", false, true);
  const Export par = run("par", true, true);
  EXPECT_TRUE(seq.collect_pass == par.collect_pass);
  EXPECT_GT(seq.collect_pass.size(), 2000u);
  expect_same(seq, par);
}

// A target over two sheets, the second repeating the first's values and
// adding its own (column E counts on): the pools' candidates are taken
// under the one sampling rule of the whole read, the second sheet's first
// cells of a key the first sheet met included; deciding alone from them
// then asks what the sequential write asks, nothing for a key the first
// sheet decided.
TEST(ParallelCollectTest, ATargetOverTwoSheetsTakesTheSequentialValuesAndDecisions) {
  if (platform::processor_count() < 2) GTEST_SKIP() << "one processor: no pool";
  ScratchDir dir;
  const std::filesystem::path input = dir.path("two.xlsx");
  testing::write_package(input,
                         testing::workbook({big_sheet(1500), big_sheet(kRows)}, big_strings()));
  const auto zones = [](const std::string& sheet_id, int rows) {
    SheetZones z(sheet_id);
    z.add(0, "z1", 2, 2, rows + 1, 2);
    z.add(1, "z2", 2, 5, rows + 1, 5);
    z.finish();
    return z;
  };
  using Asked = RecordingSource::Asked;
  struct Read {
    std::vector<Asked> values;
    std::vector<Asked> decided;
  };
  const auto read = [&](bool parallel) {
    auto sf = testing::open_workbook(input);
    sf->parallel = parallel;
    auto contexts = testing::contexts_for(2, {{0, zones("s1", 1500)}, {1, zones("s2", kRows)}});
    Read out;
    auto values = iter_xlsx_values(*sf, contexts);
    while (auto v = values.next()) {
      out.values.push_back({v->target_id(), v->where(), v->value().raw()});
    }
    EXPECT_EQ(sf->collected.size(), parallel ? 2u : 0u);
    const std::filesystem::path out_dir = dir.path(parallel ? "decided" : "written");
    std::filesystem::create_directory(out_dir);
    RecordingSource source;
    write_xlsx(*sf, contexts, source, out_dir / "out.xlsx", {.decisions_only = parallel});
    out.decided = std::move(source.asked);
    return out;
  };
  const Read seq = read(false);
  const Read par = read(true);
  // Each column's first 2000 cells, repeats and all (E's include 500 of the
  // second sheet's repeats of the first's), then only keys new to the read.
  EXPECT_EQ(seq.values.size(), 2000 + std::size_t{kRows} + 500);
  EXPECT_TRUE(seq.values == par.values);
  // The names' 500 keys and every number of E once.
  EXPECT_EQ(seq.decided.size(), 500 + std::size_t{kRows});
  EXPECT_TRUE(seq.decided == par.decided);
  EXPECT_TRUE(testing::no_children_left());
}

// Deciding alone (the replay of an export) asks the very questions the
// write asks, in the same order, on every road a big sheet can take, and
// leaves no file, shard or process behind.
TEST_F(BigSheetTest, DecidingAloneAsksWhatTheWriteAsks) {
  struct Road {
    const char* label;
    bool parallel;
    bool collect_pass_first;
  };
  for (const Road road : {Road{"sequential", false, false}, Road{"pool", true, false},
                          Road{"the collect pass's firsts", true, true}}) {
    SCOPED_TRACE(road.label);
    const Export written =
        run(std::string("w") + road.label, road.parallel, road.collect_pass_first);
    const std::filesystem::path out_dir = dir_.path(std::string("d") + road.label);
    std::filesystem::create_directory(out_dir);
    auto sf = testing::open_workbook(input_);
    sf->parallel = road.parallel;
    auto contexts = testing::contexts_for(1, {{0, big_zones(kRows)}});
    if (road.collect_pass_first) {
      auto values = iter_xlsx_values(*sf, contexts);
      while (values.next()) {
      }
      ASSERT_EQ(sf->collected.size(), 1u);
      const auto kept = sf->collected.begin()->second;
      // A read of every cell in between keeps the collect pass's first occurrences for
      // the rewrite pass (no process is needed to decide), and keeps none of its own.
      auto every = testing::contexts_for(1, {{0, testing::zone("s1", 1, 1, kRows + 1, 6)}});
      auto all = iter_xlsx_values(*sf, every);
      while (all.next()) {
      }
      ASSERT_EQ(sf->collected.size(), 1u);
      EXPECT_EQ(sf->collected.begin()->second, kept);
    }
    RecordingSource decided;
    write_xlsx(*sf, contexts, decided, out_dir / "out.xlsx", {.decisions_only = true});
    EXPECT_TRUE(decided.asked == written.source.asked);
    EXPECT_GT(decided.asked.size(), 500u);
    EXPECT_TRUE(sf->collected.empty());
    EXPECT_TRUE(std::filesystem::is_empty(out_dir));
    EXPECT_TRUE(testing::no_children_left());
  }
}

// A sheet whose residuals spread over many chunks: formulas with texts,
// hidden rows, and header texts after the cells.
TEST(ParallelPrescanTest, CollectPassLeavesThePrescanTheSequentialOneMakes) {
  if (platform::processor_count() < 2) GTEST_SKIP() << "one processor: no pool";
  std::string rows;
  for (int r = 1; r <= 3000; ++r) {
    const std::string n = std::to_string(r);
    rows += "<row r=\"" + n + "\"" + (r % 97 == 0 ? " hidden=\"1\"" : "") + ">";
    rows += "<c r=\"A" + n + "\"><v>" + n + "</v></c>";
    if (r % 13 == 0) {
      rows += "<c r=\"B" + n + "\" t=\"str\"><f>\"Ann " + n + "\"&amp;A" + n + "</f><v>x</v></c>";
    } else if (r % 7 == 0) {
      rows += "<c r=\"B" + n + "\"><f>A" + n + "*2</f><v>2</v></c>";
    }
    rows += "</row>";
  }
  std::string sheet = testing::worksheet(rows);
  sheet.insert(sheet.rfind("</worksheet>"),
               "<headerFooter><oddHeader>&amp;CAnn 13</oddHeader></headerFooter>");
  ScratchDir dir;
  const std::filesystem::path input = dir.path("formulas.xlsx");
  testing::write_package(input, testing::workbook({sheet}, big_strings()));
  const std::string part = "xl/worksheets/sheet1.xml";

  SheetPrescan want;
  {
    auto sf = testing::open_workbook(input);
    container::MemberSource src(sf->package().open(part));
    want = prescan_worksheet(src);
  }
  auto sf = testing::open_workbook(input);
  sf->parallel = true;
  auto contexts = testing::contexts_for(1, {{0, big_zones(3000)}});
  auto values = iter_xlsx_values(*sf, contexts);
  while (values.next()) {
  }
  ASSERT_EQ(sf->prescans.count(part), 1u);
  const SheetPrescan& got = *sf->prescans.at(part);
  EXPECT_EQ(got.formulas, want.formulas);
  EXPECT_EQ(got.hidden, want.hidden);
  EXPECT_GT(want.literals.size(), 200u);
  ASSERT_EQ(got.literals.size(), want.literals.size());
  for (std::size_t i = 0; i < want.literals.size(); ++i) {
    EXPECT_EQ(got.literals[i].strings, want.literals[i].strings) << i;
    EXPECT_EQ(got.literals[i].ref, want.literals[i].ref) << i;
  }
  EXPECT_NE(want.tail.find("Ann 13"), std::string::npos);
  EXPECT_EQ(got.tail, want.tail);

  // A file that wants no residual scan reads the same values and keeps no
  // prescan.
  std::vector<Value> with;
  values = iter_xlsx_values(*sf, contexts);
  while (auto v = values.next()) with.push_back(v->value());
  auto bare = testing::open_workbook(input);
  bare->parallel = true;
  bare->residual_prescans = false;
  std::vector<Value> without;
  values = iter_xlsx_values(*bare, contexts);
  while (auto v = values.next()) without.push_back(v->value());
  EXPECT_TRUE(bare->prescans.empty());
  EXPECT_EQ(bare->collected.size(), 1u);
  EXPECT_GT(with.size(), 2000u);
  EXPECT_TRUE(with == without);
  EXPECT_TRUE(testing::no_children_left());
}

// A token that cancels itself once the job has counted `at` items, and may
// act at its first look (to kill a pool process mid-run).
class ScriptedToken final : public CancelToken {
 public:
  std::int64_t cancel_at = -1;
  bool kill_a_child = false;
  bool killed = false;
  // What was still there when the pass said it had stopped.
  int stops = 0;
  std::vector<pid_t> children_at_stop;

  void check(std::int64_t items) override {
    if (kill_a_child && !killed) {
      const std::vector<pid_t> children = testing::own_children();
      if (!children.empty()) {
        ::kill(children.front(), SIGKILL);
        killed = true;
      }
    }
    if (cancel_at >= 0 && this->items() + items >= cancel_at) cancel();
    CancelToken::check(items);
  }

 protected:
  void on_stopped() override {
    ++stops;
    children_at_stop = testing::own_children();
  }
};

TEST(HugeSheetTest, CancelAtAThirdStopsThePoolAndLeavesNothing) {
  if (platform::processor_count() < 2) GTEST_SKIP() << "one processor: no pool";
  // At least 40 MiB of worksheet, cancelled when about 30 % of its cells
  // have been counted.
  constexpr int kHugeRows = 190'000;
  const std::string sheet = big_sheet(kHugeRows);
  ASSERT_GE(sheet.size(), 40u << 20);
  ScratchDir dir;
  const auto input = dir.path("huge.xlsx");
  testing::write_package(input, testing::workbook({sheet}, big_strings()));
  ScriptedToken token;
  token.cancel_at = std::int64_t{kHugeRows} * 6 * 3 / 10;
  auto sf = testing::open_workbook(input);
  sf->parallel = true;
  sf->cancel = &token;
  auto contexts = testing::contexts_for(1, {{0, big_zones(kHugeRows)}});
  RecordingSource source;
  const std::filesystem::path out = dir.path("out.xlsx");
  EXPECT_MORVA_ERROR(write_xlsx(*sf, contexts, source, out), ErrorCode::CANCELLED, "");
  EXPECT_GE(token.items(), token.cancel_at);
  EXPECT_LT(token.items(), std::int64_t{kHugeRows} * 6 * 6 / 10);
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_TRUE(testing::shard_files_in(dir.path()).empty());
  EXPECT_TRUE(testing::no_children_left());
  EXPECT_EQ(token.stops, 1);
  EXPECT_TRUE(token.children_at_stop.empty());
}

TEST_F(BigSheetTest, CancelDuringParallelCollectPass) {
  ScriptedToken token;
  token.cancel_at = 1;
  auto sf = testing::open_workbook(input_);
  sf->parallel = true;
  sf->cancel = &token;
  auto contexts = testing::contexts_for(1, {{0, big_zones(kRows)}});
  auto values = iter_xlsx_values(*sf, contexts);
  EXPECT_MORVA_ERROR(values.next(), ErrorCode::CANCELLED, "");
  EXPECT_TRUE(sf->collected.empty());
  EXPECT_TRUE(testing::no_children_left());
  EXPECT_EQ(token.stops, 1);
  EXPECT_TRUE(token.children_at_stop.empty());
}

TEST_F(BigSheetTest, APoolProcessKilledFailsTheExportAsOutOfMemory) {
  ScriptedToken token;
  token.kill_a_child = true;
  auto sf = testing::open_workbook(input_);
  sf->parallel = true;
  sf->cancel = &token;
  auto contexts = testing::contexts_for(1, {{0, big_zones(kRows)}});
  RecordingSource source;
  const std::filesystem::path out = dir_.path("out.xlsx");
  EXPECT_MORVA_ERROR(write_xlsx(*sf, contexts, source, out), ErrorCode::OUT_OF_MEMORY,
                     "pool_process_killed");
  EXPECT_TRUE(token.killed);
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_TRUE(testing::shard_files_in(dir_.path()).empty());
  EXPECT_TRUE(testing::no_children_left());
}

// A source whose question number `fail_at` fails: the fakes are decided on
// a thread beside the one that files them, and the failure still ends the
// export there, with nothing asked after it and nothing left behind.
class FailingSource final : public ReplacementSource {
 public:
  explicit FailingSource(std::size_t fail_at) : fail_at_(fail_at) {}
  std::size_t asked = 0;

  std::optional<Value> replacement_for(const LocatedValue& located) override {
    if (++asked == fail_at_) raise_error(ErrorCode::INTERNAL, "scripted_failure");
    return rule_.fake_for(located);
  }
  std::optional<Value> fake_for(const LocatedValue& located) override {
    return rule_.fake_for(located);
  }
  void repeat(const std::string&, bool) override {}

 private:
  std::size_t fail_at_;
  testing::RuleSource rule_;
};

TEST_F(BigSheetTest, ASourceFailingWhileTheRewriteDecidesEndsItThere) {
  for (const bool collect_pass_first : {false, true}) {
    SCOPED_TRACE(collect_pass_first ? "firsts of the collect pass" : "firsts found by the pool");
    auto sf = testing::open_workbook(input_);
    sf->parallel = true;
    auto contexts = testing::contexts_for(1, {{0, big_zones(kRows)}});
    if (collect_pass_first) {
      auto values = iter_xlsx_values(*sf, contexts);
      while (values.next()) {
      }
    }
    FailingSource source(300);
    const std::filesystem::path out = dir_.path("out.xlsx");
    EXPECT_MORVA_ERROR(write_xlsx(*sf, contexts, source, out), ErrorCode::INTERNAL,
                       "scripted_failure");
    EXPECT_EQ(source.asked, 300u);
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_TRUE(testing::shard_files_in(dir_.path()).empty());
    EXPECT_TRUE(testing::no_children_left());
  }
}

// A zone cell halfway down that cannot be read (its shared-string index lies
// past the table): its value is read ahead of its turn, but the export fails
// in its turn, as the sequential one does, after the same questions.
TEST(BigSheetFaultTest, AnUnreadableFirstCellFailsInItsTurn) {
  if (platform::processor_count() < 2) GTEST_SKIP() << "one processor: no pool";
  const std::string row = std::to_string(kRows / 2 + 2);
  std::string sheet = big_sheet(kRows);
  const std::string cell = "<c r=\"A" + row + "\" t=\"s\"><v>";
  const std::size_t at = sheet.find(cell);
  ASSERT_NE(at, std::string::npos);
  const std::size_t value = at + cell.size();
  sheet.replace(value, sheet.find('<', value) - value, "99999");
  ScratchDir dir;
  const auto input = dir.path("bad.xlsx");
  testing::write_package(input, testing::workbook({sheet}, big_strings()));

  std::vector<std::size_t> asked;
  std::vector<std::optional<core::MorvaError>> errors;
  for (const bool parallel : {false, true}) {
    auto sf = testing::open_workbook(input);
    sf->parallel = parallel;
    auto contexts = testing::contexts_for(1, {{0, big_zones(kRows)}});
    RecordingSource source;
    const std::filesystem::path out = dir.path(parallel ? "par.xlsx" : "seq.xlsx");
    errors.push_back(
        ::morva::testing::thrown_error([&] { write_xlsx(*sf, contexts, source, out); }));
    asked.push_back(source.asked.size());
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  ASSERT_TRUE(errors[0].has_value());
  ASSERT_TRUE(errors[1].has_value());
  EXPECT_EQ(errors[1]->repr(), errors[0]->repr());
  EXPECT_EQ(asked[1], asked[0]);
  EXPECT_GT(asked[0], 100u);
  EXPECT_TRUE(testing::shard_files_in(dir.path()).empty());
  EXPECT_TRUE(testing::no_children_left());
}

// ------------------------------------------------------------ small sheets

class SmallSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (platform::processor_count() < 2) GTEST_SKIP() << "one processor: no pool";
  }
  ScratchDir dir_;
};

TEST_F(SmallSheetTest, AWorkerErrorReachesTheParentWithItsCodeAndReason) {
  // A target cell of an unknown type fails the process that meets it.
  std::string rows;
  for (int i = 1; i <= 400; ++i) {
    const std::string r = std::to_string(i);
    rows += "<row r=\"" + r + "\"><c r=\"A" + r + "\"" + (i == 333 ? " t=\"zz\"" : "") + "><v>" +
            r + "</v></c></row>";
  }
  const auto path = dir_.path("bad.xlsx");
  testing::write_package(path, testing::workbook({testing::worksheet(rows)}));
  auto sf = testing::open_workbook(path);
  sf->parallel = true;
  auto contexts = testing::contexts_for(1, {{0, testing::zone("s1", 1, 1, 400, 1)}});
  auto values = iter_xlsx_values(*sf, contexts);
  EXPECT_MORVA_ERROR(
      {
        while (values.next()) {
        }
      },
      ErrorCode::FILE_CORRUPT, "bad_cell_type");
  EXPECT_TRUE(testing::no_children_left());
}

TEST_F(SmallSheetTest, MoreProcessesThanChunks) {
  // One chunk only: the other processes answer empty and their shard files
  // go at once.
  const auto path = dir_.path("one.xlsx");
  testing::write_package(
      path, testing::workbook({testing::worksheet("<row r=\"1\"><c r=\"A1\"><v>5</v></c></row>")}));
  for (bool parallel : {false, true}) {
    const auto out_dir = dir_.path(parallel ? "par" : "seq");
    std::filesystem::create_directory(out_dir);
    auto sf = testing::open_workbook(path);
    sf->parallel = parallel;
    auto contexts = testing::contexts_for(1, {{0, testing::zone("s1", 1, 1, 1, 1)}});
    RecordingSource source;
    write_xlsx(*sf, contexts, source, out_dir / "out.xlsx");
    EXPECT_TRUE(testing::shard_files_in(out_dir).empty());
  }
  EXPECT_EQ(testing::read_package(dir_.path("seq") / "out.xlsx").members,
            testing::read_package(dir_.path("par") / "out.xlsx").members);
}

TEST_F(SmallSheetTest, ARowLongerThanTheParentsCutAllowsIsCutByTheProcesses) {
  // One row far longer than a chunk: the processes take the chunks before
  // it from their parent's ring and cut the rest themselves; the collect
  // pass and the rewrite give what the sequential passes give.
  std::string rows;
  for (int i = 1; i <= 600; ++i) {
    const std::string r = std::to_string(i);
    const std::string text = i == 300 ? std::string(20000, 'q') : "v" + r;
    rows += "<row r=\"" + r + "\"><c r=\"A" + r + "\" t=\"inlineStr\"><is><t>" + text +
            "</t></is></c><c r=\"B" + r + "\"><v>" + r + "</v></c></row>";
  }
  const auto path = dir_.path("long.xlsx");
  testing::write_package(path, testing::workbook({testing::worksheet(rows)}));
  std::vector<std::vector<RecordingSource::Asked>> collected;
  for (bool parallel : {false, true}) {
    const auto out_dir = dir_.path(parallel ? "par" : "seq");
    std::filesystem::create_directory(out_dir);
    auto sf = testing::open_workbook(path);
    sf->parallel = parallel;
    auto contexts = testing::contexts_for(1, {{0, testing::zone("s1", 1, 1, 600, 2)}});
    auto values = iter_xlsx_values(*sf, contexts);
    collected.emplace_back();
    while (auto v = values.next())
      collected.back().push_back({v->target_id(), v->where(), v->value().raw()});
    RecordingSource source;
    write_xlsx(*sf, contexts, source, out_dir / "out.xlsx");
    EXPECT_TRUE(testing::no_children_left());
  }
  EXPECT_EQ(collected[0].size(), 1200u);
  EXPECT_TRUE(collected[0] == collected[1]);
  EXPECT_EQ(testing::read_package(dir_.path("seq") / "out.xlsx").members,
            testing::read_package(dir_.path("par") / "out.xlsx").members);
}

TEST_F(SmallSheetTest, AnEncryptedOrFlaglessFileNeverSplits) {
  const auto path = dir_.path("one.xlsx");
  testing::write_package(
      path, testing::workbook({testing::worksheet("<row r=\"1\"><c r=\"A1\"><v>5</v></c></row>")}));
  auto sf = testing::open_workbook(path);
  const SheetZones zones = testing::zone("s1", 1, 1, 1, 1);
  const std::string part = "xl/worksheets/sheet1.xml";
  EXPECT_FALSE(parallel_ok(*sf, &zones, part));  // flag off
  sf->parallel = true;
  EXPECT_TRUE(parallel_ok(*sf, &zones, part));
  EXPECT_FALSE(parallel_ok(*sf, nullptr, part));
  const SheetZones none("s1");
  EXPECT_FALSE(parallel_ok(*sf, &none, part));
  EXPECT_FALSE(parallel_ok(*sf, &zones, "xl/worksheets/sheet9.xml"));
}

// ------------------------------------------------------------ the parent's end

pid_t read_pid(std::istringstream& in) {
  pid_t pid = -1;
  in >> pid;
  return pid;
}

TEST(PoolParentTest, ChildrenEndWhenTheirParentIsKilled) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const pid_t parent =
      platform::spawn_self({{"role", std::string(testing::PROBE_ROLE)},
                            {std::string(platform::SOCKET_ARG), std::to_string(pair[1])}},
                           {pair[1]});
  ::close(pair[1]);
  const std::optional<std::string> pids = platform::receive_frame(pair[0]);
  ASSERT_TRUE(pids.has_value());
  std::istringstream in(*pids);
  const pid_t holder = read_pid(in);
  ASSERT_GT(holder, 0);
  std::vector<int> watches;
  for (pid_t pid = read_pid(in); pid > 0; pid = read_pid(in)) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    ASSERT_GE(fd, 0);
    watches.push_back(fd);
  }
  ASSERT_EQ(watches.size(), 2u);
  ::kill(parent, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(parent, &status, 0), parent);
  for (int fd : watches) {
    // The pidfd turns readable when its process has ended: within 2 s.
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 2000), 1);
    ::close(fd);
  }
  ::kill(holder, SIGKILL);
  ::close(pair[0]);
}

// ------------------------------------------------------------ the chunk feed

// Appends to a shard file as a process does.
void append(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out << bytes;
}

std::string chunk(std::int64_t index, std::string_view bytes) {
  return encode_chunk_header(index, static_cast<std::int64_t>(bytes.size())) + std::string(bytes);
}

// A descriptor of a folder, closed when it goes.
struct Folder {
  explicit Folder(const std::filesystem::path& path)
      : fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~Folder() { ::close(fd); }
  int fd;
};

TEST(ChunkFeedTest, EachChunkComesInOrderOnceItsProcessWroteItWhole) {
  ScratchDir dir;
  const Folder folder(dir.path(""));
  const std::vector<std::string> names = {"morva-shard-aaaaaaaaaaaa-0",
                                          "morva-shard-aaaaaaaaaaaa-1"};
  ChunkFeed feed(folder.fd, names);
  EXPECT_EQ(feed.take(0), std::nullopt);  // no file yet

  const std::string first = chunk(0, "<row>1</row>");
  append(dir.path(names[0]), first.substr(0, 10));  // half a header
  EXPECT_EQ(feed.take(0), std::nullopt);
  append(dir.path(names[0]), first.substr(10, 12));  // the header and part of the bytes
  EXPECT_EQ(feed.take(0), std::nullopt);
  append(dir.path(names[0]), first.substr(22));
  EXPECT_EQ(feed.take(0), "<row>1</row>");

  EXPECT_EQ(feed.take(1), std::nullopt);
  append(dir.path(names[1]), chunk(1, "<row>2</row></sheetData>"));
  append(dir.path(names[0]), chunk(2, ""));
  EXPECT_EQ(feed.take(1), "<row>2</row></sheetData>");
  EXPECT_EQ(feed.take(2), "");
  EXPECT_EQ(feed.take(4), std::nullopt);
}

TEST(ChunkFeedTest, AHeaderOfAnotherChunkIsABrokenMessage) {
  ScratchDir dir;
  const Folder folder(dir.path(""));
  const std::string name = "morva-shard-bbbbbbbbbbbb-0";
  append(dir.path(name), chunk(3, "<row/>"));
  ChunkFeed feed(folder.fd, {name});
  EXPECT_MORVA_ERROR(feed.take(0), ErrorCode::INTERNAL, "bad_message");
}

TEST(ChunkFeedTest, ALinkInPlaceOfAShardFileIsNotFollowed) {
  ScratchDir dir;
  const Folder folder(dir.path(""));
  const auto target = dir.write("elsewhere", chunk(0, "<row/>"));
  const std::string name = "morva-shard-cccccccccccc-0";
  std::filesystem::create_symlink(target, dir.path(name));
  ChunkFeed feed(folder.fd, {name});
  EXPECT_MORVA_ERROR(feed.take(0), ErrorCode::WRITE_FAILED, "zip_write");
  // A missing file is skipped by the removal.
  EXPECT_NO_THROW(remove_files({dir.path(name), dir.path("never-made")}));
  EXPECT_FALSE(std::filesystem::exists(dir.path(name)));
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx

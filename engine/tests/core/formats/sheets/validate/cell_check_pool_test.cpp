/*
 * Checks that sharing a sheet's cell check among processes or threads gives the same verdict as
 * one pass in one process. The message tests send jobs and results through encoding and decoding
 * and expect broken ones to be refused. The fixture builds one large export and two altered
 * copies, which the road tests run through check_sheet_on, check_cells_in_pool or check_cells and
 * compare with a one-process run. Where a test must act while the pool runs, the progress callback
 * opens a latch on which the other work handed to the pool waits. Several tests also check that no
 * child process outlives the call.
 */
#include "morva/core/formats/sheets/validate/cell_check_pool.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <latch>
#include <thread>

#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/validate/sheet_checks.hpp"
#include "morva/core/formats/sheets/xlsx/writer/shard_codec.hpp"
#include "morva/core/formats/sheets/xlsx/writer/shard_workers.hpp"
#include "morva/core/replace/leaks.hpp"
#include "tests/core/formats/sheets/validate/pool_support.hpp"
#include "tests/core/formats/sheets/validate/validate_support.hpp"
#include "tests/core/formats/sheets/xlsx/writer/parallel_support.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets {
namespace MORVA_TEST_FILE {

using testing::Export;
using xlsx::testing::big_sheet;
using xlsx::testing::big_strings;
using xlsx::testing::big_zones;
using xlsx::testing::Members;

constexpr int kRows = 20000;
constexpr const char* kPart = "xl/worksheets/sheet1.xml";

// The shard, the shard count, the chunk size and collect_allowed differ from a default job's (0 of
// 1, chunk 0, true), so one of them lost on the way would come back with its default and be
// noticed. The key and both digests are 16 bytes long.
CellCheckJob sample_job() {
  CellCheckJob job{"/never/sent",
                   kPart,
                   big_zones(10),
                   base::SecretString("0123456789abcdef"),
                   std::make_shared<const KeyedDigests>(
                       std::vector<std::string_view>{"aaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbb"}),
                   2,
                   3,
                   2048,
                   false,
                   true};
  return job;
}

// The path is the one field that must not arrive: the sample sets it to a non-empty text and the
// decoded job has it empty. Whoever runs a decoded job has to get at the file by other means.
TEST(CellCheckMessages, AJobCrossesWithoutItsPath) {
  const CellCheckJob job = sample_job();
  const CellCheckJob back = decode_cell_job(encode_cell_job(job));
  EXPECT_TRUE(back.path.empty());
  EXPECT_EQ(back.part, job.part);
  ASSERT_TRUE(back.zones.has_value());
  // One position inside a zone and one outside: the zone's name and its bounds must both have
  // crossed.
  EXPECT_EQ(*back.zones->lookup(2, 1), "z1");
  EXPECT_EQ(back.zones->lookup(1, 1), nullptr);
  EXPECT_EQ(back.key, job.key);
  // Compared by content, as the decoded job holds a digest object of its own.
  EXPECT_EQ(*back.secrets, *job.secrets);
  EXPECT_EQ(back.shard, 2);
  EXPECT_EQ(back.shards, 3);
  EXPECT_EQ(back.chunk_size, 2048U);
  EXPECT_FALSE(back.collect_allowed);
  EXPECT_TRUE(back.check_xml);

  // A job without zones must come back without them, not with an empty set of zones.
  CellCheckJob bare = job;
  bare.zones.reset();
  EXPECT_FALSE(decode_cell_job(encode_cell_job(bare)).zones.has_value());
}

TEST(CellCheckMessages, AResultCrossesWithAllOfItsDigest) {
  CellCheckResult result;
  // The total is wider than 64 bits. Its halves differ and both have their top bit set, so
  // dropping, swapping or sign-extending a half would change the value.
  result.digest = (xlsx::CellDigest::Total{0x8000000000000001ULL} << 64) | 0xfedcba9876543210ULL;
  result.formula_cache_left = true;
  // 2^40 does not fit in 32 bits, so this index shows that the full 64-bit value crosses.
  result.in_zones = {0, 7, std::int64_t{1} << 40};
  result.outside = {3};
  // Digests are raw bytes: one made of NULs and one of 0xff show that entries are carried by
  // length and not ended at a zero byte.
  result.allowed = {std::string(16, '\0'), std::string(16, '\xff')};
  result.pieces_well_formed = true;
  result.tail = "</sheetData><headerFooter/></worksheet>";
  const CellCheckResult back = decode_cell_result(encode_cell_result(result));
  EXPECT_TRUE(back.digest == result.digest);
  EXPECT_TRUE(back.formula_cache_left);
  // Left false between flags that are true, so flags written or read in the wrong order would show
  // up.
  EXPECT_FALSE(back.leak);
  EXPECT_EQ(back.in_zones, result.in_zones);
  EXPECT_EQ(back.outside, result.outside);
  EXPECT_EQ(back.allowed, result.allowed);
  EXPECT_TRUE(back.pieces_well_formed);
  EXPECT_EQ(back.tail, result.tail);
}

// Each proper prefix is tried, from the empty message up to one byte short, and then a message
// with one byte too many. Decoding therefore has to check every length before reading and also
// insist that nothing is left over at the end.
TEST(CellCheckMessages, EveryCutOrPaddedMessageIsBroken) {
  const std::string job = encode_cell_job(sample_job());
  CellCheckResult r;
  r.in_zones = {1, 2};
  r.allowed = {std::string(16, 'x')};
  const std::string result = encode_cell_result(r);
  for (std::size_t n = 0; n < job.size(); ++n) {
    EXPECT_MORVA_ERROR(decode_cell_job(job.substr(0, n)), ErrorCode::INTERNAL, "bad_message");
  }
  for (std::size_t n = 0; n < result.size(); ++n) {
    EXPECT_MORVA_ERROR(decode_cell_result(result.substr(0, n)), ErrorCode::INTERNAL, "bad_message");
  }
  EXPECT_MORVA_ERROR(decode_cell_job(job + "x"), ErrorCode::INTERNAL, "bad_message");
  EXPECT_MORVA_ERROR(decode_cell_result(result + "x"), ErrorCode::INTERNAL, "bad_message");
}

TEST(CellCheckMessages, AShardOutsideItsShardsIsBroken) {
  // A shard number must be at least 0 and below the shard count, so 3/3, -1/2 and 0/0 fail. In 0/5
  // the shard is in range but the count itself is refused; the roads below go up to 4 workers.
  for (const auto& [shard, shards] : {std::pair{3, 3}, {-1, 2}, {0, 0}, {0, 5}}) {
    CellCheckJob job = sample_job();
    job.shard = shard;
    job.shards = shards;
    EXPECT_MORVA_ERROR(decode_cell_job(encode_cell_job(job)), ErrorCode::INTERNAL, "bad_message")
        << shard << "/" << shards;
  }
}

// A reply is either a result or a failure, and decoding a failure raises it in the caller with its
// code and reason. A plain system error is translated on the way: ENOSPC arrives as WRITE_FAILED
// with "zip_write".
TEST(CellCheckMessages, ATaskFailureIsRaisedAgainAndAWriterAnswerIsNoResult) {
  std::exception_ptr failure;
  try {
    raise_error(ErrorCode::FILE_CORRUPT, "no_data");
  } catch (...) {
    failure = std::current_exception();
  }
  EXPECT_MORVA_ERROR(decode_cell_result(xlsx::encode_failure(failure)), ErrorCode::FILE_CORRUPT,
                     "no_data");
  EXPECT_MORVA_ERROR(decode_cell_result(xlsx::encode_failure(std::make_exception_ptr(
                         std::system_error(ENOSPC, std::generic_category())))),
                     ErrorCode::WRITE_FAILED, "zip_write");
  // This is a well-formed message of another kind. It has to be refused rather than read as a
  // result.
  EXPECT_MORVA_ERROR(decode_cell_result(xlsx::encode_answer(xlsx::Firsts{})), ErrorCode::INTERNAL,
                     "bad_message");
}

// Both mistakes give exit status 2: a role nobody knows, and the right role started without the
// descriptors it needs.
TEST(CellCheckChild, UnknownRolesAndMissingDescriptorsEndWithTwo) {
  EXPECT_EQ(run_child({{"role", "no-such-role"}}), 2);
  EXPECT_EQ(run_child({{"role", std::string(CELL_CHECK_ROLE)}}), 2);
}

// A copy of a big sheet (rows and cells without references, shared and
// inline strings, a shared formula, three zone columns) and a tampered copy
// of it, checked on every road.
class PoolRoadTest : public ::testing::Test {
 protected:
  // GoogleTest runs this once for each suite, so the large workbook is not rebuilt for every test.
  // LostProcessTest inherits it and gets its own run, which is why the teardown deletes the export
  // and clears the pointer.
  static void SetUpTestSuite() {
    exported_ = new Export(xlsx::testing::workbook({big_sheet(kRows)}, big_strings()),
                           {{"s1", big_zones(kRows)}});
    tampered_ = exported_->tampered("tampered.xlsx", [](Members& members) {
      std::string sheet = testing::member(members, kPart);
      // An original back in a zone, and a changed cell outside the zones.
      sheet = testing::replaced(sheet, ">Fname17<", ">name17<");
      // The changed cell matches no original, so only the comparison with the digest recorded at
      // export can reveal it.
      sheet = testing::replaced(sheet, "<c r=\"E2\"><v>0</v></c>", "<c r=\"E2\"><v>1</v></c>");
      testing::set_member(members, kPart, sheet);
    });
    // Broken XML half way down, where only the processes' pieces see it: a
    // bare ampersand that the cell reader passes over.
    malformed_ = exported_->tampered("malformed.xlsx", [](Members& members) {
      std::string sheet = testing::member(members, kPart);
      const std::string row = "<row r=\"" + std::to_string(kRows / 2) + "\"";
      sheet = testing::replaced(sheet, row, row + " x=\"a&b\"");
      testing::set_member(members, kPart, sheet);
    });
  }
  static void TearDownTestSuite() {
    delete exported_;
    exported_ = nullptr;
  }

  // What one run of the check left behind, in a form that can be compared between roads. The
  // shares are the progress reports in the order they came.
  struct Outcome {
    std::vector<std::string> failures;
    std::vector<std::string> warnings;
    SheetStrings strings;
    std::vector<double> shares;
  };

  static Outcome check(const std::filesystem::path& path, const CellCheckRoad& road) {
    auto src = io::FileSource::open(path);
    xlsx::OoxmlPackage pkg(src);
    replace::LeakMatcher matcher(exported_->originals());
    ValidationKeys keys = ValidationKeys::build(exported_->originals());
    const XlsxSheet sheet = exported_->sheets().front();
    // The expected digest comes from the untouched export even when `path` names an altered copy.
    // That is how a changed cell outside the zones becomes visible.
    const std::optional<std::string> expected = exported_->file().digests.at(kPart);
    Outcome out;
    ValidationReport report;
    check_sheet_on(
        road, pkg, path, sheet, matcher, keys, expected, out.strings, report, {},
        [&out](double share) { out.shares.push_back(share); }, true);
    out.failures = report.failures();
    out.warnings = report.warnings();
    return out;
  }

  static Export* exported_;
  static std::filesystem::path tampered_;
  static std::filesystem::path malformed_;
};

Export* PoolRoadTest::exported_ = nullptr;
std::filesystem::path PoolRoadTest::tampered_;
std::filesystem::path PoolRoadTest::malformed_;

TEST_F(PoolRoadTest, EveryRoadFindsWhatTheOneProcessRoadFinds) {
  // One worker in this process is the yardstick for all the roads below.
  const Outcome clean = check(exported_->out(), {1, 0});
  EXPECT_TRUE(clean.failures.empty());
  // Both index sets must hold something, or comparing them between roads would prove nothing.
  EXPECT_FALSE(clean.strings.in_zones.empty());
  EXPECT_FALSE(clean.strings.outside.empty());
  const Outcome bad = check(tampered_, {1, 0});
  EXPECT_EQ(bad.failures, (std::vector<std::string>{"leak_in_zone", "non_target_changed"}));
  const Outcome broken = check(malformed_, {1, 0});
  // The extra attribute belongs to a row and alters no cell, so the cell digest still matches and
  // bad XML is the only failure.
  EXPECT_EQ(broken.failures, std::vector<std::string>{"xml_not_well_formed"});

  // One to four workers, as processes and as threads, with given chunk sizes and with 0, which
  // leaves the size open. Chunk borders fall in different places each time, and the outcome must
  // not depend on them.
  const CellCheckRoad roads[] = {{1, 2048},       {2, 2048},       {3, 2048},
                                 {4, 2048},       {2, 0},          {2, 2048, true},
                                 {3, 4096, true}, {4, 2048, true}, {2, 0, true}};
  for (const CellCheckRoad& road : roads) {
    SCOPED_TRACE(std::to_string(road.workers) + (road.threads ? " threads" : " processes") +
                 ", chunk " + std::to_string(road.chunk));
    for (const auto& [path, want] :
         {std::pair{exported_->out(), &clean}, {tampered_, &bad}, {malformed_, &broken}}) {
      const Outcome got = check(path, road);
      EXPECT_EQ(got.failures, want->failures);
      EXPECT_EQ(got.warnings, want->warnings);
      EXPECT_EQ(got.strings.in_zones, want->strings.in_zones);
      EXPECT_EQ(got.strings.outside, want->strings.outside);
      EXPECT_TRUE(got.strings.allowed == want->strings.allowed);
      // An assertion and not an expectation, because back() on an empty vector is undefined.
      ASSERT_FALSE(got.shares.empty());
      EXPECT_EQ(got.shares.back(), 1.0);
      // Shares must never fall. With more than one worker each report before the last also stays
      // at or below the cap; the last one is left out here since it has to be 1.0.
      for (std::size_t i = 0; i + 1 < got.shares.size(); ++i) {
        if (road.workers > 1) {
          EXPECT_LE(got.shares[i], POOL_PROGRESS_CAP);
        }
        EXPECT_LE(got.shares[i], got.shares[i + 1]);
      }
    }
  }
  EXPECT_TRUE(xlsx::testing::no_children_left());
}

// The jobs check_sheet would give a pool of `n` processes.
std::vector<CellCheckJob> jobs_for(const Export& ex, const ValidationKeys& keys, int n,
                                   const std::string& part = kPart) {
  std::vector<CellCheckJob> jobs;
  for (int shard = 0; shard < n; ++shard) {
    // The jobs differ only in their shard number. They share one key and one set of digests, as
    // digests made with different keys could not be compared or merged.
    jobs.push_back(CellCheckJob{ex.out().string(), part, ex.sheets().front().zones, keys.key(),
                                keys.secrets(), shard, n, 2048, true});
  }
  return jobs;
}

TEST_F(PoolRoadTest, TheProgressThreadRelaysTheCountedBytes) {
  ValidationKeys keys = ValidationKeys::build(exported_->originals());
  auto file = io::FileSource::open(exported_->out());
  const std::uint64_t size = xlsx::OoxmlPackage(file).size(kPart);
  std::latch told(1);
  std::vector<std::pair<double, std::thread::id>> seen;
  std::vector<CellCheckResult> results = check_cells_in_pool(
      *file, jobs_for(*exported_, keys, 2), size,
      [&](double share) {
        // Only the first report may count down: taking a latch below zero is undefined. The entry
        // is added afterwards, so `seen` is still empty at that moment.
        if (seen.empty()) told.count_down();
        seen.emplace_back(share, std::this_thread::get_id());
      },
      // This thread waits until the relay has spoken: a report while the pool runs.
      [&told](CancelToken&) { told.wait(); });
  ASSERT_EQ(results.size(), 2U);
  ASSERT_FALSE(seen.empty());
  for (const auto& [share, thread] : seen) {
    // The reports come from a thread other than the caller's, so a progress callback must be fit
    // to run beside the caller's own work.
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_GE(share, 0.0);
    EXPECT_LE(share, POOL_PROGRESS_CAP);
  }
  // The shards' results add up to the one shard's.
  CellCheckJob whole = jobs_for(*exported_, keys, 1).front();
  const CellCheckResult alone = check_cells(whole);
  // Merging folds the second shard into the first and may empty it, so results[1] is not used
  // again.
  results[0].merge(std::move(results[1]));
  EXPECT_TRUE(results[0].digest == alone.digest);
  EXPECT_EQ(results[0].in_zones, alone.in_zones);
  EXPECT_EQ(results[0].outside, alone.outside);
  EXPECT_TRUE(xlsx::testing::no_children_left());
}

// The callback raises CANCELLED through a token of its own, while the other work loops on the
// pool's token. That loop ends only if the pool answers the failed report by cancelling its token;
// otherwise the test would hang. The caller must then see the callback's error.
TEST_F(PoolRoadTest, AProgressReportThatRaisesStopsThePoolWithItsError) {
  ValidationKeys keys = ValidationKeys::build(exported_->originals());
  auto file = io::FileSource::open(exported_->out());
  std::latch cancelled(1);
  EXPECT_MORVA_ERROR(check_cells_in_pool(
                         *file, jobs_for(*exported_, keys, 3), 1,
                         [&cancelled](double) {
                           cancelled.count_down();
                           CancelToken user;
                           user.cancel();
                           user.check(0);
                         },
                         [&cancelled](CancelToken& token) {
                           cancelled.wait();
                           for (;;) token.check(0);
                         }),
                     ErrorCode::CANCELLED, "");
  EXPECT_TRUE(xlsx::testing::no_children_left());
}

// The signal that ends one pool process, and the code and reason the caller must get for it.
struct LostCase {
  int signal;
  ErrorCode code;
  const char* reason;
};

class LostProcessTest : public PoolRoadTest, public ::testing::WithParamInterface<LostCase> {};

TEST_P(LostProcessTest, AProcessKilledMidRunFailsTheCheck) {
  ValidationKeys keys = ValidationKeys::build(exported_->originals());
  auto file = io::FileSource::open(exported_->out());
  // The first report of a counted byte: the processes hold their tasks.
  std::latch holding(1);
  bool told = false;
  EXPECT_MORVA_ERROR(check_cells_in_pool(
                         *file, jobs_for(*exported_, keys, 2), 1,
                         [&](double share) {
                           // A share above 0 means that some bytes were already counted, so the
                           // kill cannot come before the work has begun. The flag keeps the latch
                           // from being counted down twice.
                           if (share > 0 && !told) {
                             told = true;
                             holding.count_down();
                           }
                         },
                         [&holding](CancelToken&) {
                           holding.wait();
                           const auto children = xlsx::testing::own_children();
                           // This leaves only the lambda, but in time to keep front() from reading
                           // an empty list.
                           ASSERT_FALSE(children.empty());
                           ::kill(children.front(), GetParam().signal);
                         },
                         testing::HOLDING_ROLE),
                     GetParam().code, GetParam().reason);
  EXPECT_TRUE(xlsx::testing::no_children_left());
}

INSTANTIATE_TEST_SUITE_P(
    Signals, LostProcessTest,
    ::testing::Values(LostCase{SIGKILL, ErrorCode::OUT_OF_MEMORY, "pool_process_killed"},
                      LostCase{SIGTERM, ErrorCode::INTERNAL, "pool_process_lost"}));

TEST_F(PoolRoadTest, TheFirstFailedJobDecidesAsTheOneProcessCheckWould) {
  ValidationKeys keys = ValidationKeys::build(exported_->originals());
  auto file = io::FileSource::open(exported_->out());
  const std::string missing = "xl/worksheets/sheet9.xml";
  EXPECT_MORVA_ERROR(check_cells(jobs_for(*exported_, keys, 1, missing).front()),
                     ErrorCode::FILE_CORRUPT, "missing_part");
  EXPECT_MORVA_ERROR(
      check_cells_in_pool(*file, jobs_for(*exported_, keys, 2, missing), 1, nullptr, nullptr),
      ErrorCode::FILE_CORRUPT, "missing_part");
  EXPECT_TRUE(xlsx::testing::no_children_left());
}

TEST_F(PoolRoadTest, OtherWorkRunsOnceOnEveryRoadWhileOrAfterTheCellsAreChecked) {
  auto src = io::FileSource::open(exported_->out());
  xlsx::OoxmlPackage pkg(src);
  replace::LeakMatcher matcher(exported_->originals());
  ValidationKeys keys = ValidationKeys::build(exported_->originals());
  for (const CellCheckRoad& road : {CellCheckRoad{1, 0}, CellCheckRoad{3, 2048}}) {
    SCOPED_TRACE(std::to_string(road.workers) + " processes");
    int runs = 0;
    bool pool_running = false;
    SheetStrings strings;
    ValidationReport report;
    check_sheet_on(road, pkg, exported_->out(), exported_->sheets().front(), matcher, keys,
                   exported_->file().digests.at(kPart), strings, report, {}, nullptr, true,
                   [&](CancelToken&) {
                     ++runs;
                     // Child processes that exist while the other work runs show that it overlaps
                     // the pool. With one worker there are none, and the work still has to run
                     // exactly once.
                     pool_running = !xlsx::testing::no_children_left();
                   });
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(pool_running, road.workers > 1);
    EXPECT_TRUE(report.failures().empty());
  }
}

TEST_F(PoolRoadTest, TheShardsJudgeTheXmlInPiecesAndShardZeroHandsOutTheTail) {
  ValidationKeys keys = ValidationKeys::build(exported_->originals());
  for (int shards : {1, 3}) {
    for (const auto& [path, well_formed] :
         {std::pair{exported_->out(), true}, {malformed_, false}}) {
      SCOPED_TRACE(path.filename().string() + ", " + std::to_string(shards) + " shards");
      std::vector<CellCheckJob> jobs = jobs_for(*exported_, keys, shards);
      bool all = true;
      for (CellCheckJob& job : jobs) {
        job.check_xml = true;
        // The job's path names the clean export, but the source handed in is what gets read: the
        // malformed copy is reported as broken through the same jobs.
        const CellCheckResult result = check_cells(job, io::FileSource::open(path), nullptr);
        // A shard judges only its own pieces, so the part is well formed only if all shards say
        // so. With three shards, those that do not hold the broken row can still answer true.
        all = all && result.pieces_well_formed;
        EXPECT_EQ(result.tail, job.shard == 0 ? "</worksheet>" : "");
      }
      EXPECT_EQ(all, well_formed);
    }
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets

#include "morva/core/formats/sheets/xlsx/writer/shard_workers.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "morva/core/formats/container/zipread.hpp"
#include "morva/core/formats/sheets/xlsx/package.hpp"
#include "morva/core/formats/sheets/xlsx/writer/chunk_ring.hpp"
#include "morva/core/formats/sheets/xlsx/writer/decision_log.hpp"
#include "morva/platform/pool.hpp"
#include "tests/core/formats/sheets/xlsx/writer/parallel_support.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

using ::morva::testing::ScratchDir;

constexpr int kRows = 600;
const std::string kPart = "xl/worksheets/sheet1.xml";

class ShardWorkersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto path = dir_.path("in.xlsx");
    testing::write_package(path,
                           testing::workbook({testing::big_sheet(kRows)}, testing::big_strings()));
    in_.input = io::FileSource::open(path);
    folder_ = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder_, 0);
    in_.folder = folder_;
  }
  void TearDown() override {
    if (folder_ >= 0) ::close(folder_);
  }

  ShardJob job(std::int64_t shard, std::int64_t shards) const {
    return ShardJob{kPart, testing::big_zones(kRows), shard, shards, 2048};
  }

  ScratchDir dir_;
  ShardInput in_;
  int folder_ = -1;
};

using Found = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::string>;

std::vector<Found> flat(const std::vector<FirstItem>& items) {
  std::vector<Found> out;
  for (const FirstItem& i : items) {
    out.emplace_back(i.entry.chunk, i.entry.offset, i.entry.row, i.entry.col, i.key.target_id);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(ShardWorkersTest, ShardsTogetherFindWhatOneProcessFinds) {
  // Rows and cells without references: positions come from counting, also
  // across chunks a shard skips. Every key's first cell lies in one shard
  // only when the shards' finds are merged by place.
  const Firsts whole = shard_firsts(in_, job(0, 1));
  std::vector<FirstItem> merged;
  platform::SharedCounter counter = platform::SharedCounter::create();
  ShardInput counted = in_;
  counted.counter = &counter;
  for (int s = 0; s < 3; ++s) {
    Firsts part = shard_firsts(counted, job(s, 3));
    for (FirstItem& item : part.found) merged.push_back(std::move(item));
  }
  // Keep each key's earliest place, as the parent does.
  std::sort(merged.begin(), merged.end(), [](const FirstItem& a, const FirstItem& b) {
    return a.entry.place() < b.entry.place();
  });
  CacheKeySet seen;
  std::vector<FirstItem> firsts;
  for (FirstItem& item : merged) {
    if (seen.find(item.key) != seen.end()) continue;
    seen.insert(item.key);
    firsts.push_back(std::move(item));
  }
  EXPECT_EQ(flat(firsts), flat(whole.found));
  EXPECT_GT(whole.found.size(), 500u);
  // Half of every cell, counted per chunk by each shard: about half in all.
  EXPECT_GT(counter.get(), kRows * 6 / 2 - 3 * 40);
  EXPECT_LE(counter.get(), kRows * 6 / 2 + 1);
}

TEST_F(ShardWorkersTest, ShardFileIsNewPrivateAndInsideItsFolder) {
  RewriteTask task{job(0, 1), true, std::nullopt, false, "morva-shard-000000000000-0"};
  // Every key of the sheet decided as kept.
  DecisionLog log;
  DecisionTable rows;
  for (const FirstItem& item : shard_firsts(in_, task.job).found) {
    rows.add(item.key, WireDecision{WireDecision::Code::KEEP, {}});
  }
  log.publish(rows, EVERY_CELL);
  in_.decisions = log.fd();
  const Rewritten r = shard_rewrite(in_, task);
  struct stat st {};
  ASSERT_EQ(::stat(dir_.path(task.file).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(r.cells, kRows * 6 + 2);
  // Kept cells only: the file is the part without cached formula values,
  // each chunk behind its header, which names it and its length.
  const std::string bytes = ::morva::testing::read_file(dir_.path(task.file));
  std::int64_t total = 0;
  for (const ChunkSpan& c : r.chunks) {
    const auto header = static_cast<std::int64_t>(CHUNK_HEADER_BYTES);
    ASSERT_GE(c.offset, header);
    EXPECT_EQ(decode_chunk_header(std::string_view(bytes).substr(
                  static_cast<std::size_t>(c.offset - header), CHUNK_HEADER_BYTES)),
              std::pair(c.chunk, c.length));
    total += header + c.length;
  }
  EXPECT_EQ(total, static_cast<std::int64_t>(bytes.size()));

  // The same name again: never written into.
  const std::string before = ::morva::testing::read_file(dir_.path(task.file));
  EXPECT_MORVA_ERROR(shard_rewrite(in_, task), ErrorCode::WRITE_FAILED, "zip_write");
  EXPECT_EQ(::morva::testing::read_file(dir_.path(task.file)), before);

  // A link in the file's place is not followed.
  const auto target = dir_.write("target", "untouched");
  std::filesystem::create_symlink(target, dir_.path("morva-shard-000000000000-1"));
  task.file = "morva-shard-000000000000-1";
  EXPECT_MORVA_ERROR(shard_rewrite(in_, task), ErrorCode::WRITE_FAILED, "zip_write");
  EXPECT_EQ(::morva::testing::read_file(target), "untouched");
}

TEST_F(ShardWorkersTest, NamesOutsideTheShardFolderAreRefused) {
  for (const char* name : {"../morva-shard-000000000000-0", "morva-shard-a/b", "other-0", ""}) {
    RewriteTask task{job(0, 1), true, std::nullopt, false, name};
    EXPECT_MORVA_ERROR(shard_rewrite(in_, task), ErrorCode::INTERNAL, "bad_shard_file") << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.path().parent_path() / "morva-shard-000000000000-0"));
}

TEST_F(ShardWorkersTest, AKeyWithoutDecisionFailsTheTask) {
  RewriteTask task{job(0, 1), true, std::nullopt, false, "morva-shard-000000000000-2"};
  EXPECT_MORVA_ERROR(shard_rewrite(in_, task), ErrorCode::INTERNAL, "missing_decision");
}

// Each zone cell waits for the decision of its key: a rewrite whose
// decisions come a few at a time, while it runs, writes what one given every
// decision at the start writes, in every shard.
TEST_F(ShardWorkersTest, DecisionsThatComeWhileTheRewriteRunsGiveTheSameChunks) {
  const std::vector<FirstItem> firsts = shard_firsts(in_, job(0, 1)).found;
  ASSERT_GT(firsts.back().entry.chunk, 3);
  const auto decide = [](const FirstItem& item, DecisionTable& rows) {
    const bool odd = item.entry.row % 2 == 1;
    rows.add(item.key, odd ? WireDecision{WireDecision::Code::FAKE, Raw(std::int64_t{7})}
                           : WireDecision{WireDecision::Code::KEEP, {}});
  };
  for (const std::int64_t shards : {1, 3}) {
    std::map<std::int64_t, std::string> at_once;
    std::map<std::int64_t, std::string> streamed;
    for (const bool stream : {false, true}) {
      DecisionLog log;
      in_.decisions = log.fd();
      DecisionTable rows;
      // Joined however the rewrite ends.
      std::jthread parent;
      if (stream) {
        parent = std::jthread([&] {
          for (const FirstItem& item : firsts) {
            if (rows.size() >= 7) {
              log.publish(rows, log_place(item.entry.chunk, item.entry.offset));
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            decide(item, rows);
          }
          log.publish(rows, EVERY_CELL);
        });
      } else {
        for (const FirstItem& item : firsts) decide(item, rows);
        log.publish(rows, EVERY_CELL);
      }
      for (std::int64_t shard = 0; shard < shards; ++shard) {
        const std::string name = "morva-shard-000000000000-" + std::to_string(shard) +
                                 (stream ? "s" : "a") + std::to_string(shards);
        const Rewritten r =
            shard_rewrite(in_, RewriteTask{job(shard, shards), true, std::nullopt, false, name});
        const std::string bytes = ::morva::testing::read_file(dir_.path(name));
        for (const ChunkSpan& c : r.chunks) {
          (stream ? streamed : at_once)[c.chunk] =
              bytes.substr(static_cast<std::size_t>(c.offset), static_cast<std::size_t>(c.length));
        }
      }
    }
    EXPECT_EQ(streamed, at_once) << shards;
    // Every chunk of the part, also those after the last key's.
    ASSERT_FALSE(at_once.empty());
    EXPECT_EQ(static_cast<std::size_t>(at_once.rbegin()->first + 1), at_once.size()) << shards;
    EXPECT_GT(at_once.rbegin()->first, firsts.back().entry.chunk) << shards;
  }
}

// Everything a collect answer holds, flattened in its order: the first
// cells, each column's samples, the prescan and the texts noted.
std::vector<std::string> collected_rows(const std::vector<Collected>& rounds) {
  std::vector<std::string> rows;
  std::map<std::pair<std::string, std::int64_t>, std::vector<std::string>> samples;
  const auto cell = [](const Entry& e, const CacheKey& k) {
    return std::to_string(e.chunk) + ":" + std::to_string(e.offset) + " " + k.target_id + " " +
           std::to_string(k.col) + " " + (k.body ? std::string(*k.body) : "-");
  };
  for (const Collected& c : rounds) {
    for (const auto& [key, entry] : c.firsts) rows.push_back("first " + cell(entry, key));
    for (const auto& [column, list] : c.samples)
      for (const auto& [entry, key] : list) samples[column].push_back(cell(entry, key));
  }
  const Collected& last = rounds.back();
  rows.push_back("formulas " + std::to_string(last.prescan.formulas) + " hidden " +
                 std::to_string(last.prescan.hidden) + " literals " +
                 std::to_string(last.prescan.literals.size()) + " tail " +
                 (last.prescan.tail ? *last.prescan.tail : "-"));
  if (last.texts) {
    rows.push_back("texts " + std::to_string(last.texts->shared.size()) + " " +
                   std::to_string(last.texts->others.size()) + " " +
                   (last.texts->complete ? "complete" : "partial"));
  }
  for (const auto& [column, list] : samples)
    for (const std::string& row : list) rows.push_back("sample " + row);
  return rows;
}

TEST_F(ShardWorkersTest, RoundsOfAPartFindWhatOneWholePassFinds) {
  // Rounds cut anywhere, also past the part's last chunk, and a round that
  // holds none of the shard's chunks.
  const std::optional<TextNotes> notes = TextNotes{kRows, 6, 0};
  for (const std::int64_t shards : {1, 3}) {
    for (const std::int64_t shard : {std::int64_t{0}, shards - 1}) {
      const Collected whole = shard_collect(in_, job(shard, shards), 5, notes, true);
      ASSERT_FALSE(whole.firsts.empty());
      for (const std::vector<std::int64_t>& ends :
           {std::vector<std::int64_t>{1}, std::vector<std::int64_t>{2, 3, 7},
            std::vector<std::int64_t>{4, 4, 1000}}) {
        CollectRounds rounds;
        std::vector<Collected> answers;
        std::int64_t from = 0;
        for (const std::int64_t to : ends) {
          answers.push_back(
              rounds.run(in_, CollectTask{job(shard, shards), 5, notes, true, from, to}));
          EXPECT_FALSE(answers.back().texts.has_value());
          from = to;
        }
        answers.push_back(rounds.run(in_, CollectTask{job(shard, shards), 5, notes, true, from}));
        ASSERT_TRUE(answers.back().texts.has_value());
        // The prescan comes with the last round alone.
        for (std::size_t i = 0; i + 1 < answers.size(); ++i) {
          EXPECT_EQ(answers[i].prescan.formulas, 0);
          EXPECT_FALSE(answers[i].prescan.tail.has_value());
        }
        std::vector<Collected> one;
        one.push_back(shard_collect(in_, job(shard, shards), 5, notes, true));
        EXPECT_EQ(collected_rows(answers), collected_rows(one)) << shards << " " << shard;
        EXPECT_EQ(collected_rows(one), collected_rows({whole}));
      }
    }
  }
}

TEST_F(ShardWorkersTest, ProcessesFedFromTheirParentsRingFindWhatTheirOwnCutsFind) {
  const std::optional<TextNotes> notes = TextNotes{kRows, 6, 0};
  constexpr std::int64_t kShards = 3;
  const auto chunk = static_cast<std::size_t>(job(0, kShards).chunk_size);
  // The collect pass, then the first cells' pass of the same pool, which
  // cuts the part itself: the ring feeds a pool's first pass only.
  ChunkRing ring = ChunkRing::create(kShards, 2 * chunk, kPart, chunk);
  std::vector<Collected> collected(kShards);
  std::vector<Firsts> firsts(kShards);
  {
    OoxmlPackage pkg(in_.input);
    RingFeeder feeder(ring, std::make_unique<container::MemberSource>(pkg.open(kPart)), chunk);
    std::vector<std::thread> processes;
    for (std::int64_t shard = 0; shard < kShards; ++shard) {
      processes.emplace_back([&, shard] {
        ChunkRing mapped = ChunkRing::adopt(::dup(ring.fd()));
        ShardInput in = in_;
        in.ring = &mapped;
        const auto at = static_cast<std::size_t>(shard);
        collected[at] = shard_collect(in, job(shard, kShards), 5, notes, true);
        firsts[at] = shard_firsts(in, job(shard, kShards));
      });
    }
    for (std::thread& p : processes) p.join();
  }
  for (std::int64_t shard = 0; shard < kShards; ++shard) {
    SCOPED_TRACE(shard);
    const auto at = static_cast<std::size_t>(shard);
    ASSERT_FALSE(collected[at].firsts.empty());
    EXPECT_EQ(collected_rows({collected[at]}),
              collected_rows({shard_collect(in_, job(shard, kShards), 5, notes, true)}));
    EXPECT_EQ(flat(firsts[at].found), flat(shard_firsts(in_, job(shard, kShards)).found));
  }

  // A ring that holds another part, or the part in other chunks, is a broken pool.
  for (auto [part, size] :
       {std::pair{std::string("xl/worksheets/sheet2.xml"), chunk}, std::pair{kPart, chunk * 2}}) {
    ChunkRing other = ChunkRing::create(kShards, 2 * size, part, size);
    ShardInput wrong = in_;
    wrong.ring = &other;
    EXPECT_MORVA_ERROR(shard_collect(wrong, job(0, kShards), 5, std::nullopt, false),
                       ErrorCode::INTERNAL, "bad_message");
  }
}

TEST_F(ShardWorkersTest, ARoundOutOfItsTurnIsABrokenMessage) {
  CollectRounds rounds;
  EXPECT_MORVA_ERROR(rounds.run(in_, CollectTask{job(0, 2), 5, std::nullopt, false, 3, 6}),
                     ErrorCode::INTERNAL, "bad_message");
  (void)rounds.run(in_, CollectTask{job(0, 2), 5, std::nullopt, false, 0, 3});
  EXPECT_MORVA_ERROR(rounds.run(in_, CollectTask{job(0, 2), 5, std::nullopt, false, 4, 6}),
                     ErrorCode::INTERNAL, "bad_message");
  // After a failed round a part begins again at its first chunk.
  const Collected again = rounds.run(in_, CollectTask{job(0, 2), 5, std::nullopt, false});
  EXPECT_EQ(collected_rows({again}),
            collected_rows({shard_collect(in_, job(0, 2), 5, std::nullopt, false)}));
  // A process without rounds of its own takes whole passes only.
  std::string bytes = encode_task(CollectTask{job(0, 2), 5, std::nullopt, false, 0, 3});
  EXPECT_MORVA_ERROR(decode_answer(run_shard_task(in_, bytes)), ErrorCode::INTERNAL, "bad_message");
}

TEST_F(ShardWorkersTest, APoolProcessHoldsItsRoundsAndAnswersThemInOrder) {
  // The rounds are small tasks: the pool hands a process several at once,
  // and the process carries the part over from one to the next.
  platform::SharedCounter counter = platform::SharedCounter::create();
  const auto* file = dynamic_cast<const io::FileSource*>(in_.input.get());
  ASSERT_NE(file, nullptr);
  auto pool = start_shard_pool(SHARD_POOL_ROLE, 1, *file, counter);
  const std::int64_t ends[] = {2, 3, 5, 8, 13, -1};
  std::int64_t from = 0;
  for (const std::int64_t to : ends) {
    pool->submit(encode_task(CollectTask{job(0, 1), 5, std::nullopt, true, from, to}));
    from = to;
  }
  while (!pool->wait_for(std::chrono::milliseconds(100))) {
  }
  std::vector<Collected> answers;
  for (std::size_t k = 0; k < std::size(ends); ++k) {
    ASSERT_TRUE(pool->answered(k));
    answers.push_back(std::get<Collected>(decode_answer(pool->take_answer(k))));
  }
  pool->join();
  EXPECT_EQ(collected_rows(answers),
            collected_rows({shard_collect(in_, job(0, 1), 5, std::nullopt, true)}));
}

TEST_F(ShardWorkersTest, ATaskFailureIsAnsweredNotThrown) {
  std::string bytes =
      encode_task(FirstsTask{ShardJob{"xl/missing.xml", SheetZones("s1"), 0, 1, 0}});
  const std::string answer = run_shard_task(in_, bytes);
  EXPECT_MORVA_ERROR(decode_answer(answer), ErrorCode::FILE_CORRUPT, "missing_part");
  std::string garbage = "\x01";
  EXPECT_MORVA_ERROR(decode_answer(run_shard_task(in_, garbage)), ErrorCode::INTERNAL,
                     "bad_message");
}

TEST(RunChildTest, UnknownRolesAndMissingDescriptorsEndWithTwo) {
  EXPECT_EQ(run_child({{"role", "nothing"}}), 2);
  EXPECT_EQ(run_child({{"role", std::string(SHARD_POOL_ROLE)}, {"socket", "x"}}), 2);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx

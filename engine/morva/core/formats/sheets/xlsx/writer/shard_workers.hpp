// The work a pool process does for one big worksheet of the workbook writer:
// the collect pass (shard_collect), step 1 of the rewrite pass (shard_firsts) and step 3 of the
// rewrite pass (shard_rewrite) over the chunks of its shard, and the child role that runs them
// (run_child).
//
// A process reads the whole part and cuts it into the same chunks as every
// other process of the pass, or, in the pool's first pass, takes them from
// the ring its parent cut them into once (chunk_ring.hpp); it tokenizes only
// the chunks of its shard and counts only the row tags of the others, so
// that rows and cells written without a reference get the positions of the
// sequential pass. It never sees the shared strings, the styles or the
// replacement source: it reports stored cell bytes and applies the parent's
// decisions. It makes no cancel check; its parent does, and terminates it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morva/core/formats/sheets/xlsx/writer/shard_codec.hpp"
#include "morva/core/io/source.hpp"

namespace morva::platform {
class Pool;
class SharedCounter;
}  // namespace morva::platform

namespace morva::core::formats::sheets::xlsx {

// The role of a pool process of the workbook writer.
inline constexpr std::string_view SHARD_POOL_ROLE = "xlsx-shard";
// Arguments of that role: descriptor numbers only.
inline constexpr std::string_view INPUT_ARG = "input";
inline constexpr std::string_view COUNTER_ARG = "counter";
inline constexpr std::string_view FOLDER_ARG = "folder";
inline constexpr std::string_view DECISIONS_ARG = "decisions";
inline constexpr std::string_view RING_ARG = "ring";
// Every shard file's name begins with this.
inline constexpr std::string_view SHARD_PREFIX = "morva-shard-";

class ChunkRing;
class CollectRounds;

// What a pool process works with, besides its task.
struct ShardInput {
  // The workbook, as the parent opened it.
  std::shared_ptr<const io::RandomSource> input;
  // The pool's progress counter; nullptr counts nothing (one process alone).
  platform::SharedCounter* counter = nullptr;
  // The folder that receives shard files (a descriptor); -1: none.
  int folder = -1;
  // The rewrite's decision log (decision_log.hpp); -1: none, no decision.
  int decisions = -1;
  // The process's collect pass over the rounds of a part; nullptr: each
  // collect task is a whole pass.
  CollectRounds* rounds = nullptr;
  // The chunks of the part the pool reads, cut by its parent for the
  // pool's first pass over it (chunk_ring.hpp); nullptr: the process cuts
  // the part itself.
  ChunkRing* ring = nullptr;
};

// A process's collect pass, round by round (CollectTask): each round
// answers with the first cells of keys and the samples it met first, in file
// order; the last one with the prescan and the texts too. A round that does
// not begin where the part's last one ended starts a new part, which must
// begin at chunk 0 (else INTERNAL "bad_message"). After the last round, or
// a failed one, nothing of the part is kept.
class CollectRounds {
 public:
  CollectRounds();
  ~CollectRounds();
  CollectRounds(const CollectRounds&) = delete;
  CollectRounds& operator=(const CollectRounds&) = delete;

  Collected run(const ShardInput& in, const CollectTask& task);

 private:
  struct Part;
  std::unique_ptr<Part> part_;
};

// The collect pass: per chunk of the shard, the chunk's cells are counted; every
// non-formula cell inside a zone is reported in `firsts` at the first cell of
// its key and in its (target, column)'s sample while that holds fewer than
// `sample` cells; with `texts`, the texts of every cell are noted besides (CellTexts);
// with `prescan`, the chunks' residual prescan is made too.
Collected shard_collect(const ShardInput& in, const ShardJob& job, std::int64_t sample,
                        const std::optional<TextNotes>& texts = std::nullopt, bool prescan = true);
// Step 1 of the rewrite pass: the first cell of every key; half of each chunk's cells
// (rounded down) is counted.
Firsts shard_firsts(const ShardInput& in, const ShardJob& job);
// Step 3 of the rewrite pass: the shard's chunks rewritten with the decisions of in.decisions,
// each zone cell once the log has decided its key, into the
// shard file task.file, each behind its header (CHUNK_HEADER_BYTES), created in in.folder
// exclusively, without following a link, owner read and write only; a name that is no plain shard
// name (SHARD_PREFIX, no "/") is INTERNAL "bad_shard_file". A key without a decision is INTERNAL
// "missing_decision", a text fake stored as a shared string without its index
// "missing_shared_index". An OS error creating or writing the file is shard_os_error.
Rewritten shard_rewrite(const ShardInput& in, const RewriteTask& task);

// One task of the pool: decoded, run, and its answer or failure encoded.
// Cleanses the task's bytes.
std::string run_shard_task(const ShardInput& in, std::string& task);

// Starts `processes` pool processes of `role` over `input` (handed over as
// its open descriptor, with the counter's and, when given, the shard
// folder's, the decision log's and the chunk ring's). Their command lines
// name the role and descriptor numbers only.
std::unique_ptr<platform::Pool> start_shard_pool(std::string_view role, std::size_t processes,
                                                 const io::FileSource& input,
                                                 const platform::SharedCounter& counter,
                                                 int folder = -1, int decisions = -1,
                                                 int ring = -1);

// What a pool process of any role that works on one input file runs: it
// adopts the descriptors its arguments name, ends itself (exit code 1)
// within about a second once the process that made the pool is gone (at once
// when that is gone already), and answers each task with `run`. Returns the
// process's exit code: 0 at the end of its stream, 1 on a failure of the
// pool itself, 2 for missing or bad descriptors.
using ShardTaskRunner = std::function<std::string(const ShardInput&, std::string&)>;
int serve_shard_pool(const std::vector<std::pair<std::string, std::string>>& args,
                     const ShardTaskRunner& run);

// The entry of the child roles known here: a main that finds the child
// marker (platform::child_arguments) returns what this returns. A role of a
// package above the writer dispatches its own role and hands the others
// here. An unknown role: 2.
int run_child(const std::vector<std::pair<std::string, std::string>>& args);

}  // namespace morva::core::formats::sheets::xlsx

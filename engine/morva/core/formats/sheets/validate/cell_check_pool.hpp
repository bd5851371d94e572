// The cell check of one big worksheet in a pool of processes of this
// executable: the jobs and results that cross the pool's sockets, the task a
// pool process runs, the parent's run of a pool with its progress thread,
// and the child role of the validation.
//
// A pool process reads the written copy through the descriptor its parent
// opened, never by path, so every process checks the same file. Only the run's
// key and the keyed digests of the originals cross, never an original.
//
// Encoding: fixed-width little-endian integers, byte strings with a 64-bit
// length; every length and count is checked against the bytes left before
// anything is allocated, so a broken message is MorvaError(INTERNAL,
// "bad_message"). A task's failure crosses in the writer's pool encoding
// (a MorvaError with its code and params, an OS error with its number).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morva/core/formats/base.hpp"
#include "morva/core/formats/sheets/validate/cell_check.hpp"
#include "morva/core/formats/sheets/xlsx/writer/shard_workers.hpp"
#include "morva/core/io/source.hpp"
#include "morva/core/progress.hpp"

namespace morva::core::formats::sheets {

// The role of a pool process of the cell check.
inline constexpr std::string_view CELL_CHECK_ROLE = "validate-cells";
// The most progress the pool's thread reports; the caller reports the end.
inline constexpr double POOL_PROGRESS_CAP = 0.97;

// A job without its path (the process reads the inherited descriptor).
std::string encode_cell_job(const CellCheckJob& job);
CellCheckJob decode_cell_job(std::string_view bytes);
std::string encode_cell_result(const CellCheckResult& result);
// The result, or the task's failure raised again here.
CellCheckResult decode_cell_result(std::string_view bytes);

// One task of a pool process: decoded, checked over in.input with every
// chunk's length added to in.counter, and its result or failure encoded.
// Cleanses the task's bytes.
std::string run_cell_task(const xlsx::ShardInput& in, std::string& task);

// Checks the jobs (one per shard, in shard order) in a pool of as many
// processes over `file`. While the pool works, this thread runs `meanwhile`
// with a token it should check now and then, and the thread
// "morva-validate-progress" hands `done` POOL_PROGRESS_CAP x min(counted /
// size, 1) every poll, the processes counting the bytes of the chunks they
// take up. A `done` that raises stops the run with its own error; so does a
// raising `meanwhile`, a lost process (OUT_OF_MEMORY "pool_process_killed"
// when SIGKILL ended it, else INTERNAL "pool_process_lost") and a pool that
// cannot start (INTERNAL "pool_failed"). Every failure stops the progress
// thread and the pool before it leaves. Otherwise the results come in shard
// order, the first failed job's error raised here. `role`: the processes'
// role (tests give one of their own that holds its task).
std::vector<CellCheckResult> check_cells_in_pool(const io::FileSource& file,
                                                 std::vector<CellCheckJob> jobs, std::uint64_t size,
                                                 const ProgressFn& done,
                                                 const std::function<void(CancelToken&)>& meanwhile,
                                                 std::string_view role = CELL_CHECK_ROLE);

// The child roles of the validation's program: the cell check's here, every
// other role handed to the writer's. A main that finds the child marker
// returns what this returns.
int run_child(const std::vector<std::pair<std::string, std::string>>& args);

}  // namespace morva::core::formats::sheets

// The restore as a worker job: the file an AI made from an anonymised copy
// written back with the real values, from the originals of the export and
// its Key. The job opens its own copies of the originals and of the derived
// file in the worker process, so the engine stays free and the worker's
// memory guard stops a restore that grows too big; it answers counts and
// positions only, never a value of a file.
//
// Arguments, in order (pipe values):
//   1. originals: a list of [path, password or null, temporary folder], one
//      per original the Key needs, in any order; each folder is the caller's
//      existing private folder for that original alone;
//   2. derived path: the file made from the anonymised copy (opened without
//      a password: a password serves the originals only);
//   3. derived temporary folder: the caller's existing private folder where
//      the restored file is written before it is committed;
//   4. the Key file's bytes (a byte string);
//   5. destination: where the restored file is committed;
//   6. (optional) the pairs an earlier replay of these originals and this
//      Key kept (the byte form of KeptPairs), or null: given, the job
//      restores from them and replays nothing;
//   7. (optional) whether to hand the replay's pairs back.
// Result: {"cells", "inside", "counts"}, counts as the restore's to_dict;
// then "pairs" (bytes) when asked for and a replay ran.
//
// The worker job "replay" is the replay alone, for the text tool: arguments
// 1 and 4 above (the originals, the Key), then, optionally, a number of
// pairs: the pairs are then handed over in parts of that many as the replay
// meets them (WorkerContext::send_part, each part a record of its own), and
// the answer's record holds the rest and the record's names, counts and
// order (KeptPairs::append). Result {"pairs", "count"}, "count" the pairs of
// the parts and the answer together.
//
// The pairs are the only values of a file that leave a worker: they go to
// the engine over the worker's private pipe, in memory, and stay in the
// engine's memory (the text tool's maps lived there before). Nothing writes
// them to a file.
//
// The jobs make and remove no folder: the caller owns every one of them.
// Arguments that are not of this shape are MorvaError(INTERNAL,
// "bad_job_args"); every other failure is the restore's own error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "morva/api/jobs/worker.hpp"
#include "morva/base/secure.hpp"
#include "morva/core/formats/base.hpp"
#include "morva/core/formats/sheets/inventory.hpp"
#include "morva/core/progress.hpp"
#include "morva/core/restore/mapping/kept_pairs.hpp"

namespace morva::api {

inline constexpr std::string_view RESTORE_JOB = "restore";
inline constexpr std::string_view REPLAY_JOB = "replay";

// One original as the job receives it.
struct RestoreJobOriginal {
  std::filesystem::path path;
  std::optional<base::SecretString> password;
  std::filesystem::path tmp;
  // The engine's measure of its worksheets, when it opened the same file.
  core::formats::sheets::MeasuredExtents extents{};
};

// The job's argument list, built field by field. `pairs`: the kept pairs'
// byte form, or none; `want_pairs`: hand the replay's pairs back.
Value restore_job_args(const std::vector<RestoreJobOriginal>& originals,
                       const std::filesystem::path& derived_path,
                       const std::filesystem::path& derived_tmp, std::span<const std::uint8_t> blob,
                       const std::filesystem::path& dest,
                       std::optional<std::span<const std::uint8_t>> pairs = std::nullopt,
                       bool want_pairs = false);
// The replay job's argument list.
Value replay_job_args(const std::vector<RestoreJobOriginal>& originals,
                      std::span<const std::uint8_t> blob, std::size_t part_pairs = 0);

// The worker job "restore".
Value restore_job(WorkerContext& context);
// The worker job "replay".
Value replay_job(WorkerContext& context);

// The pairs of a job's result ("pairs", bytes), read back and checked;
// MorvaError(INTERNAL, "bad_result") when the result holds none. The bytes
// in the result are overwritten once read.
core::restore::KeptPairs pairs_of(Value& result);
// A part the replay job handed over (its bytes), read back and checked the
// same way; the bytes are overwritten however it ends.
core::restore::KeptPairs part_of(Value& bytes);

// Overwrites the passwords and the byte strings (the Key, kept pairs) of an
// argument list made above, or the byte strings of a job's result, once it
// is no longer needed.
void wipe_job_args(Value& args);

// Puts a job's token on files for one run, and marks the originals for
// parallel passes without residual prescans; both are taken off again when the run ends, however it
// ends, so a file kept open for later runs never holds a dead token.
class JobMarks {
 public:
  JobMarks(std::vector<core::formats::OpenFile*> originals, core::formats::OpenFile* derived,
           core::CancelToken& token);
  ~JobMarks();
  JobMarks(const JobMarks&) = delete;
  JobMarks& operator=(const JobMarks&) = delete;

 private:
  std::vector<core::formats::OpenFile*> originals_;
  core::formats::OpenFile* derived_;
};

// The restore of files already opened, under the job's marks: writes `dest`
// with the output suffix of the first original and answers the job's result.
// With `kept`, from those pairs, without a replay; with `keep`, the replay's
// pairs are kept there.
Value restore_opened(const std::vector<core::formats::OpenFile*>& originals,
                     core::formats::OpenFile& derived, std::span<const std::uint8_t> blob,
                     const std::filesystem::path& dest, const core::ProgressSink& sink,
                     core::CancelToken& token, const core::restore::KeptPairs* kept = nullptr,
                     core::restore::KeptPairs* keep = nullptr);

}  // namespace morva::api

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
//   5. destination: where the restored file is committed.
// Result: {"cells", "inside", "counts"}, counts as the restore's to_dict.
//
// The job makes and removes no folder: the caller owns every one of them.
// Arguments that are not of this shape are MorvaError(INTERNAL,
// "bad_job_args"); every other failure is the restore's own error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "morva/api/worker.hpp"
#include "morva/base/secure.hpp"
#include "morva/core/formats/base.hpp"
#include "morva/core/progress.hpp"

namespace morva::api {

inline constexpr std::string_view RESTORE_JOB = "restore";

// One original as the job receives it.
struct RestoreJobOriginal {
  std::filesystem::path path;
  std::optional<base::SecretString> password;
  std::filesystem::path tmp;
};

// The job's argument list, built field by field.
Value restore_job_args(const std::vector<RestoreJobOriginal>& originals,
                       const std::filesystem::path& derived_path,
                       const std::filesystem::path& derived_tmp, std::span<const std::uint8_t> blob,
                       const std::filesystem::path& dest);

// The worker job "restore".
Value restore_job(WorkerContext& context);

// Puts a job's token on files for one run, and marks the originals for
// parallel passes; both are taken off again when the run ends, however it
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
Value restore_opened(const std::vector<core::formats::OpenFile*>& originals,
                     core::formats::OpenFile& derived, std::span<const std::uint8_t> blob,
                     const std::filesystem::path& dest, const core::ProgressSink& sink,
                     core::CancelToken& token);

}  // namespace morva::api

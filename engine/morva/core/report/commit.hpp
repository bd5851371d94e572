// The edges of a job: putting a finished file where the user wants it, naming
// the report beside an output, telling whether two paths are one file, and
// keeping target ids unique across the files of one job. Stage: pipeline —
// the job driver and the restore driver commit through here.
//
// None of these keeps state or takes a lock.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

#include "morva/core/model.hpp"

namespace morva::core::report {

// Moves the finished file `tmp` to `dest` so that `dest` only ever holds its
// previous state or the whole new file. A replacing rename first; when that
// fails (another volume, among others), a copy of the bytes into
// ".morva-<12 random hex digits>.partial" in dest's folder (created new,
// never through a link, owner-only), renamed over `dest`. The partial file is
// removed on every failure and `tmp` is removed in every case. Failure:
// MorvaError WRITE_FAILED, reason "commit", with nothing of the system's
// error attached.
void commit(const std::filesystem::path& tmp, const std::filesystem::path& dest);

// Whether `a` and `b` name one file: equal canonical paths, or, when `b`
// exists, the same file on the same volume (hard links count). Every system
// error gives false.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// The report of an output: "<stem>_report.html" in the output's folder, the
// stem being the name less its last extension (ledger.2024.csv gives
// ledger.2024_report.html).
std::filesystem::path report_path_for(const std::filesystem::path& dest);

// The targets of the file at 0-based `index` of a job, each id given the
// file's prefix (replace::member_prefix: none for the first file, "f2_",
// "f3_"... after) unless it already has it. An id that grows past the id rule
// fails as a Target does: INVALID_PLAN "bad_target_id".
std::vector<Target> prefixed(const std::vector<Target>& targets, std::size_t index);

}  // namespace morva::core::report

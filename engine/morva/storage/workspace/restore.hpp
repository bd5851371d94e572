// What restore, the text tool and the reopening ask of a saved job: its
// originals in export order and its Key, the folder of the files the AI
// returns (made, and recorded, for jobs that predate it), the files to
// offer for restore newest first, and a reserved path for a restored file.
// Only names, paths and file metadata are read; no document is opened, and
// nothing here logs. A recorded name that is not one plain name, or that
// leads out of the job folder through a link, is treated as missing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morva/storage/workspace/layout.hpp"

namespace morva::storage::workspace {

// Extensions offered for restore, compared in lower case.
inline constexpr std::array<std::string_view, 5> RESTORABLE = {".xlsx", ".xlsm", ".csv", ".tsv",
                                                               ".txt"};
// An anonymised copy is offered only when modified more than this many
// seconds after the job was made.
inline constexpr double EDITED_AFTER = 120;
inline constexpr std::string_view RESTORED_FALLBACK = "restored.xlsx";

struct JobOriginals {
  std::vector<std::filesystem::path> originals;  // in export order
  std::optional<std::filesystem::path> key;      // when its file is there
  JobInfo job;
};

struct JobFirstFile {
  std::filesystem::path original;
  std::optional<std::filesystem::path> key;
  JobInfo job;
};

// Unknown job: E_FILE_NOT_FOUND "job"; no original listed, or one that is
// not a regular file inside the originals folder: E_FILE_NOT_FOUND
// "original".
JobOriginals job_originals(const std::filesystem::path& root, std::string_view job_id);
// The same for the first original alone.
JobFirstFile job_files(const std::filesystem::path& root, std::string_view job_id);

// The language a job's subfolders were named in: the first table entry
// whose "originals", then whose "share", name equals the recorded one; "it"
// when none does.
std::string lang_of(const Folders& folders);

// The job's folder for files from the AI, created when missing and recorded
// in the manifest when it was not (best effort: a read-only job still gets
// its path). Unknown job: E_FILE_NOT_FOUND "job".
std::filesystem::path ai_folder(const std::filesystem::path& root, std::string_view job_id);

// A regular file (a link to one counts) with a RESTORABLE extension whose
// name begins with none of ".", "~$", ".~lock".
bool restorable(const std::filesystem::path& path);

// Files from the AI (one level deep, listing order) and anonymised copies
// changed more than EDITED_AFTER seconds after the job was made (manifest
// order), newest first by full-precision modification time, equal times in
// that order. Unknown job: E_FILE_NOT_FOUND "job".
std::vector<Candidate> restore_candidates(const std::filesystem::path& root,
                                          std::string_view job_id);

// A new, empty file (mode 0600) in the job's restored subfolder (made when
// missing) under safe_name(name, "restored.xlsx"), or "stem (n).ext" for the
// first n = 2, 3, … not taken; created exclusively, so two calls never get
// one path. The caller writes the file over it. Unknown job:
// E_FILE_NOT_FOUND "job"; a folder that cannot be made: its failure.
std::filesystem::path restored_path(const std::filesystem::path& root, std::string_view job_id,
                                    std::string_view name);

// Seconds since the epoch of an ISO 8601 date and time ("Z" or an offset
// honoured, none meaning local time); nullopt when it does not parse.
std::optional<double> parse_timestamp(std::string_view text);

// What one restore filed into a job did, as the job's manifest keeps it under
// "restored", beside the restored file's name: counts only, never a value.
// `ok` is true only when every fake met was turned back into its original.
struct RestoredRecord {
  std::string name;  // the restored file's name in the job's restored subfolder
  std::string when;  // UTC, as the manifest's other times
  bool ok = false;
  std::int64_t restored = 0;
  std::int64_t ambiguous = 0;
  std::int64_t not_restored = 0;

  friend bool operator==(const RestoredRecord&, const RestoredRecord&) = default;
};

// The most records a manifest keeps: the newest, so that it stays small.
inline constexpr std::size_t MAX_RESTORED_RECORDS = 200;

// Appends `record` (its `when` set to now) to the manifest of the job, keeping
// the newest MAX_RESTORED_RECORDS. Best effort, as the "used" stamp: a job
// whose manifest cannot be read or written stays as it was.
void record_restored(const std::filesystem::path& root, std::string_view job_id,
                     RestoredRecord record) noexcept;

// The records of a manifest, oldest first. A manifest written before restores
// were recorded has none; an entry that does not read as a record is skipped.
std::vector<RestoredRecord> restored_records(const Json& manifest);

}  // namespace morva::storage::workspace

// The engine's side of an export: the request checked whole, its files
// claimed (one export per file at a time), the export run in one worker
// process with one session secret for every file, and what comes back
// stored in the file session for the downloads and the Key. Stage: the
// export road between the routes and the worker's export job
// (export_job.hpp).
//
// Routes: POST /api/files/{fid}/jobs (one file, as a job: 202 and the job's
// snapshot, whose result is that file's summary), POST /api/jobs/export
// (several files with one mapping and one Key, as a job: 202 and the
// snapshot, whose result is {"ok", "replaced", "values_seen", "files"})
// and POST /api/files/{fid}/anonymize (one file, answered when done, with
// no Key material; the engine's end and the clearing of the session cancel
// it as they cancel jobs).
//
// A run, in order: each file prepared under its main lock (targets from
// its zones, its output folder "out" emptied, its result dropped); the
// session's last export group dropped; a private temporary folder; the
// worker job "export"; on any failure of the worker step, and on a cancel
// that came before the worker's answer was taken, every output folder of
// the export emptied; the temporary folder removed; then each
// file's result stored, and the new group when every copy validated. A
// file closed while the worker ran ends the export with CANCELLED: the
// outputs of that file and of the files after it are deleted and the Key
// material is wiped, on every path.
//
// No lock is held while the worker runs. Nothing here logs; errors carry
// codes and reasons only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "morva/api/http/http.hpp"
#include "morva/api/jobs/job_runner.hpp"
#include "morva/api/jobs/worker.hpp"
#include "morva/api/routes/export_request.hpp"
#include "morva/api/routes/file_sessions.hpp"

namespace morva::api {

class App;

namespace export_reasons {
inline constexpr const char* SAME_FILE = "same_file";
}  // namespace export_reasons

class ExportDriver : public std::enable_shared_from_this<ExportDriver> {
 public:
  ExportDriver(std::shared_ptr<FileSessions> sessions, std::shared_ptr<JobRunner> runner,
               std::shared_ptr<Workers> workers);

  // One file's part of a request, checked whole: its shape (read_item),
  // the file (FILE_NOT_FOUND), open ("not_open"), and its zones built into
  // targets once and dropped (unless `allow_empty` and no zone at all).
  ExportItem check_item(const Json& part, const std::optional<std::string>& fid = std::nullopt,
                        bool allow_empty = false) const;
  // The progress estimate of the items' zones; a file not open "not_open".
  std::int64_t expected_items(const std::vector<ExportItem>& items) const;
  // Marks the items' files as exporting, in order: a file named twice
  // "same_file" (nothing marked), a file exporting already "busy" (the
  // marks of this call undone).
  std::vector<SessionFilePtr> claim(const std::vector<ExportItem>& items) const;
  static void release(const std::vector<SessionFilePtr>& files);

  // Claims the files and starts the export as a job; the job's snapshot.
  // `single`: the job's result is the one file's summary.
  Json start(std::vector<ExportItem> items, std::string report_lang, bool want_key, bool single);
  // The export itself, on the calling thread until the worker ends; the
  // several-file result.
  Json run(const std::vector<ExportItem>& items, const std::string& report_lang,
           const core::ProgressSink& progress, RemoteToken& token, bool want_key = false);
  // The one-file export without a job: the file's summary.
  Json anonymize(const ExportItem& item, const std::string& report_lang);

  // Called after the worker answered and before any result is stored: a
  // test closes a file there. Set before the first run.
  void set_after_worker(std::function<void()> hook) { after_worker_ = std::move(hook); }

 private:
  std::shared_ptr<FileSessions> sessions_;
  std::shared_ptr<JobRunner> runner_;
  std::shared_ptr<Workers> workers_;
  std::function<void()> after_worker_;
};

// The one file's summary of a several-file result: its first entry less
// "fid".
Json single_summary(const Json& result);

// Registers the three export routes over the application's job runner and
// workers; returns their driver.
std::shared_ptr<ExportDriver> export_job_routes(App& app, std::shared_ptr<FileSessions> sessions);

}  // namespace morva::api

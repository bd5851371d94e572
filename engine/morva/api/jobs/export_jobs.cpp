/*
 * Carries an export from the HTTP request to stored results, while a worker process does the
 * anonymising. Each route handler checks its items first, then start (as a job) or anonymize (on
 * the calling thread) claims the files and calls run. Run turns every item into a worker argument,
 * waits for the answer, checks its shape and writes the results back into the file sessions. A
 * claim must be held for the whole of run, because run empties output folders and replaces
 * results. File state is read and changed under that file's own lock, which is let go before the
 * worker starts.
 */
#include "morva/api/jobs/export_jobs.hpp"

#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "morva/api/file_reasons.hpp"
#include "morva/api/http/app.hpp"
#include "morva/api/jobs/analysis_values.hpp"
#include "morva/api/jobs/extent_values.hpp"
#include "morva/api/routes/export_check.hpp"
#include "morva/api/routes/export_plan.hpp"
#include "morva/api/routes/export_results.hpp"
#include "morva/api/routes/file_routes.hpp"
#include "morva/base/secure.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/io/private_files.hpp"
#include "morva/core/report/commit.hpp"
#include "morva/storage/tempdirs.hpp"

namespace morva::api {

namespace {

namespace fs = std::filesystem;
using core::ErrorCode;

constexpr const char* OUT_FOLDER = "out";
// Reason given both when the output folder cannot be made and when something in it cannot be
// deleted.
constexpr const char* OUT_CLEAR = "out_clear";
constexpr const char* BAD_RESULT = "bad_result";

// Ends the export when the worker's answer has not the expected shape. It does not return, so code
// after a check may rely on what was checked.
[[noreturn]] void bad_result() {
  core::raise_error(ErrorCode::INTERNAL, BAD_RESULT);
}

// Deletes everything in `folder`. Strict: a file that stays fails the
// export (WRITE_FAILED "out_clear"); otherwise what stays, stays.
void empty_folder(const fs::path& folder, bool strict) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    // A folder that does not exist counts as empty, even when strict.
    if (strict && ec != std::errc::no_such_file_or_directory)
      core::raise_error(ErrorCode::WRITE_FAILED, OUT_CLEAR);
    return;
  }
  // The paths are gathered before anything is deleted, since deleting during the walk would leave
  // it open what the iterator still visits.
  std::vector<fs::path> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  for (const fs::path& entry : entries) {
    std::error_code gone;
    // symlink_status looks at the link itself: a link to a folder is removed as a link, and what
    // it points to stays untouched.
    if (fs::is_directory(fs::symlink_status(entry, gone))) {
      storage::tempdirs::remove_tree(entry);
    } else {
      fs::remove(entry, gone);
    }
    // Judged by looking again, not by the error of the removal: an entry that is gone, by whatever
    // means, is no failure.
    if (strict && fs::exists(fs::symlink_status(entry, gone)))
      core::raise_error(ErrorCode::WRITE_FAILED, OUT_CLEAR);
  }
}

// Keeps "no choice" apart from "chose nothing": an unset value goes as null and an empty list as
// [], and codes_of in the worker reads them back as two different cases.
Value codes_value(const std::optional<std::vector<std::string>>& codes) {
  if (!codes) return nullptr;
  Value list = Value::array();
  for (const std::string& code : *codes) list.push_back(code);
  return list;
}

// The counterpart of the worker's renames_of, with the same split between null (unset) and an
// empty map.
Value renames_value(const std::optional<std::map<std::string, std::string>>& renames) {
  if (!renames) return nullptr;
  Value map = Value::object();
  for (const auto& [sheet, name] : *renames) map[sheet] = name;
  return map;
}

// The passwords and the secret that went to the worker, overwritten once the
// arguments are no longer needed.
class ArgumentsWipe {
 public:
  // Keeps only a reference, so the arguments must outlive this object and must already have their
  // final layout.
  explicit ArgumentsWipe(Value& args) : args_(args) {}
  ArgumentsWipe(const ArgumentsWipe&) = delete;
  ArgumentsWipe& operator=(const ArgumentsWipe&) = delete;
  ~ArgumentsWipe() {
    // The positions are those of the list built in run: the members at 0, the secret at 2.
    for (Value& member : args_[0]) {
      Value& password = member["password"];
      // get_ref reaches the string held in the arguments; get would return a copy, and only that
      // copy would be overwritten. A null password is passed over.
      if (password.is_string()) base::cleanse_capacity(password.get_ref<std::string&>());
    }
    if (args_[2].is_binary()) {
      auto& secret = args_[2].get_binary();
      base::cleanse(secret.data(), secret.size());
    }
  }

 private:
  Value& args_;
};

// Rebuilds the Key material from the worker's "key" entry, the reverse of key_entry in the worker.
// Null gives no material: no Key was wanted, or no copy passed validation.
std::unique_ptr<core::restore::KeyMaterial> material_of(const Value& key) {
  if (key.is_null()) return nullptr;
  if (!key.is_object()) bad_result();
  auto material = std::make_unique<core::restore::KeyMaterial>();
  const auto tags = key.find("tags");
  const auto digest = key.find("digest");
  const auto renames = key.find("renames");
  // The lengths are checked before anything is copied. A run of tags that is no whole multiple of
  // TAG_BYTES would carry the loop below past its end, and a digest of another length would not
  // fit its array.
  if (tags == key.end() || !tags->is_binary() ||
      tags->get_binary().size() % core::restore::TAG_BYTES != 0 || digest == key.end() ||
      !digest->is_binary() || digest->get_binary().size() != core::restore::Digest32{}.size() ||
      renames == key.end() || !renames->is_object()) {
    bad_result();
  }
  const std::vector<std::uint8_t>& run = tags->get_binary();
  material->tags.reserve(run.size() / core::restore::TAG_BYTES);
  // One tag per step of TAG_BYTES: a run of 3 * TAG_BYTES bytes gives three inserts, an empty run
  // none.
  for (auto at = run.begin(); at != run.end(); at += core::restore::TAG_BYTES) {
    core::restore::PairTag bytes{};
    std::copy(at, at + core::restore::TAG_BYTES, bytes.begin());
    material->tags.insert(bytes);
  }
  core::restore::Digest32 sealed{};
  std::copy(digest->get_binary().begin(), digest->get_binary().end(), sealed.begin());
  // The digest is taken as the worker computed it, not worked out again from the tags.
  material->sealed_digest = sealed;
  for (const auto& [from, to] : renames->items()) {
    if (!to.is_string()) bad_result();
    const std::string& name = to.get_ref<const std::string&>();
    material->renames.emplace_back(base::SecretString(from), base::SecretString(name));
  }
  const auto auto_names = key.find("auto_names");
  const auto shared_text = key.find("shared_text");
  // Unlike the fields above, a flag that is missing or not a boolean does not fail the export: it
  // reads as false.
  material->auto_names =
      auto_names != key.end() && auto_names->is_boolean() && auto_names->get<bool>();
  material->shared_text =
      shared_text != key.end() && shared_text->is_boolean() && shared_text->get<bool>();
  return material;
}

// Strict about null too: run passes null for a missing "cleanups", so a validated entry without
// that list ends as a bad result.
std::vector<std::string> text_list(const Value& value) {
  if (!value.is_array()) bad_result();
  std::vector<std::string> out;
  for (const Value& item : value) {
    if (!item.is_string()) bad_result();
    out.push_back(item.get<std::string>());
  }
  return out;
}

// A count that is missing or not an integer adds 0 to the totals instead of failing an export
// whose copies are already written.
std::int64_t count_of(const Value& summary, const char* key) {
  const auto it = summary.find(key);
  return it != summary.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

// The claim of an export's files, released once: by the job's end, or, when
// the job never ran, by the last holder.
class Claim {
 public:
  // Takes over files that ExportDriver::claim has already marked; it marks nothing itself.
  explicit Claim(std::vector<SessionFilePtr> files) : files_(std::move(files)) {}
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;
  ~Claim() { release(); }
  void release() {
    // Both the end of the work and the destructor come here. Without the once flag, the later call
    // could undo a mark that a new export of the same file had set in between.
    std::call_once(once_, [this] { ExportDriver::release(files_); });
  }

 private:
  std::vector<SessionFilePtr> files_;
  std::once_flag once_;
};

// One file of a run, as prepared.
struct Prepared {
  SessionFilePtr file;
  // Kept here so that the folder can be emptied later without going through the session file.
  fs::path out_dir;
  std::vector<core::Target> targets;
};

}  // namespace

ExportDriver::ExportDriver(std::shared_ptr<FileSessions> sessions,
                           std::shared_ptr<JobRunner> runner, std::shared_ptr<Workers> workers)
    : sessions_(std::move(sessions)), runner_(std::move(runner)), workers_(std::move(workers)) {}

ExportItem ExportDriver::check_item(const Json& part, const std::optional<std::string>& fid,
                                    bool allow_empty) const {
  ExportItem item = read_item(part, fid);
  const SessionFilePtr file = sessions_->get(item.fid);
  // Held while the plan is built, because the targets are read from the open file.
  std::lock_guard hold(file->lock());
  // A session can still be found when its file is no longer open; sf is then null.
  if (!file->sf) core::raise_error(ErrorCode::INVALID_PLAN, reasons::NOT_OPEN);
  if (!(allow_empty && item.columns.empty() && item.ranges.empty())) {
    // A copy the validation would refuse is refused now, before the job.
    refuse_foreseen_leaks(*file->sf, plan_targets(*file->sf, item.columns, item.ranges),
                          item.cleanups);
  }
  return item;
}

std::int64_t ExportDriver::expected_items(const std::vector<ExportItem>& items) const {
  std::int64_t total = 0;
  for (const ExportItem& item : items) {
    const SessionFilePtr file = sessions_->get(item.fid);
    std::lock_guard hold(file->lock());
    if (!file->sf) core::raise_error(ErrorCode::INVALID_PLAN, reasons::NOT_OPEN);
    total += expected_cells(*file->sf, item.columns, item.ranges);
  }
  return total;
}

std::vector<SessionFilePtr> ExportDriver::claim(const std::vector<ExportItem>& items) const {
  std::vector<SessionFilePtr> files;
  std::set<std::string> fids;
  for (const ExportItem& item : items) {
    files.push_back(sessions_->get(item.fid));
    fids.insert(item.fid);
  }
  // The set drops repeats and the list does not: items a, b, a give three files but two ids, and
  // the call is refused before any file is marked.
  if (fids.size() != files.size()) {
    core::raise_error(ErrorCode::INVALID_PLAN, export_reasons::SAME_FILE);
  }
  std::vector<SessionFilePtr> claimed;
  try {
    for (const SessionFilePtr& file : files) {
      file->claim();
      // Noted only once claim() has succeeded, so the undo below leaves out the file that refused,
      // whose mark belongs to another export.
      claimed.push_back(file);
    }
  } catch (...) {
    release(claimed);
    throw;
  }
  return files;
}

void ExportDriver::release(const std::vector<SessionFilePtr>& files) {
  for (const SessionFilePtr& file : files) file->release();
}

Json ExportDriver::start(std::vector<ExportItem> items, std::string report_lang, bool want_key,
                         bool single) {
  auto claim = std::make_shared<Claim>(this->claim(items));
  auto token = std::make_shared<RemoteToken>();
  // Counted before the items move into the work. If this throws, the last reference to the claim
  // goes and the files are released.
  const std::int64_t expected = expected_items(items);
  // The work holds the driver by shared_from_this, so the driver lives as long as the job does and
  // must itself be owned by a shared_ptr.
  auto work = [self = shared_from_this(), items = std::move(items),
               report_lang = std::move(report_lang), want_key, single, token,
               claim](const core::ProgressSink& sink) -> Value {
    // Released when the work ends, before the job shows its end, so that
    // a client that sees the end can export the files again at once.
    struct Release {
      Claim& claim;
      ~Release() { claim.release(); }
    } release{*claim};
    Json result = self->run(items, report_lang, sink, *token, want_key);
    return single ? single_summary(result) : result;
  };
  // A job that never runs lets go of its work, and the claim with it.
  return runner_->start(expected, token, std::move(work), JobKind::EXPORT)->snapshot();
}

// Expects the caller to hold the claim on every item's file. Members, prepared files and the
// worker's entries are matched by position alone, so their order must stay the same throughout.
Json ExportDriver::run(const std::vector<ExportItem>& items, const std::string& report_lang,
                       const core::ProgressSink& progress, RemoteToken& token, bool want_key) {
  std::vector<Prepared> prepared;
  Value members = Value::array();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const ExportItem& item = items[i];
    Prepared one{.file = sessions_->get(item.fid), .out_dir = {}, .targets = {}};
    SessionFile& file = *one.file;
    {
      std::lock_guard hold(file.lock());
      // Asked again although check_item did: a job may start later, and the file can have been
      // closed since.
      if (!file.sf) core::raise_error(ErrorCode::INVALID_PLAN, reasons::NOT_OPEN);
      // The worker prefixes its own targets with the same index, so the two sides agree on them
      // only while both number the files from 0 in this order.
      one.targets = core::report::prefixed(plan_targets(*file.sf, item.columns, item.ranges), i);
      one.out_dir = file.folder() / OUT_FOLDER;
      // Private like its folder: it holds the anonymised copy and the report.
      if (!core::io::make_private_folder(one.out_dir, true)) {
        core::raise_error(ErrorCode::WRITE_FAILED, OUT_CLEAR);
      }
      file.drop_output_view();
      empty_folder(one.out_dir, true);
      // The old result names files that were just deleted. Should this export fail, the file is
      // left with no result, not with paths to nothing.
      file.result = nullptr;
      Value member = Value::object();
      member["path"] = file.path().string();
      // A plain copy, made for the worker; ArgumentsWipe overwrites it once the worker step is
      // over.
      member["password"] = file.password
                               ? Value(std::string(file.password->data(), file.password->size()))
                               : Value(nullptr);
      member["columns"] = item.columns;
      member["ranges"] = item.ranges;
      member["cleanups"] = codes_value(item.cleanups);
      member["renames"] = renames_value(item.renames);
      // The worker opens the same file: the session's analysis of it spares
      // the worker sampling every column again.
      member["analysis"] = file.sf->analysis ? analysis_value(*file.sf->analysis) : Value(nullptr);
      // And its measure of the worksheets spares the worker inflating each
      // whole on one thread before it starts.
      member["extents"] = extents_value(file.sf->measured_extents);
      member["dest"] =
          (one.out_dir / ("output" + sheets_adapter().output_suffix(*file.sf))).string();
      // The report names the files as the user knows them, not the copies.
      member["shown_as"] =
          Value::array({file.name(), output_download_name(file.name(), std::nullopt)});
      members.push_back(std::move(member));
    }
    prepared.push_back(std::move(one));
  }

  // The old group may cover files whose outputs have just been emptied, so it goes before the
  // worker runs and does not come back if this export fails.
  sessions_->set_group(nullptr);
  const base::SecureBuffer secret = sessions_->secret();
  storage::tempdirs::JobDir tmp = storage::tempdirs::create();

  // export_job reads these by position and refuses a list that has not exactly five entries, so
  // the order here and there must change together.
  Value args = Value::array();
  args.push_back(std::move(members));
  args.push_back(tmp.path().string());
  args.push_back(
      Value::binary(std::vector<std::uint8_t>(secret.data(), secret.data() + secret.size())));
  args.push_back(report_lang);
  args.push_back(want_key);
  Value result;
  {
    // The inner block ends the life of the wipe as soon as the worker step is over, before the
    // answer is read; the result is declared outside to outlast it.
    const ArgumentsWipe wipe(args);
    try {
      // A cancel wins whenever it comes before the results are stored: no
      // worker is started for an export already cancelled, and one that
      // ended before it looked at its flag (a small file) leaves no copy.
      if (token.cancelled_at()) core::raise_error(ErrorCode::CANCELLED);
      result =
          outcome_or_raise(workers_->run("export", args, token, progress, runner_->memory_mb()));
      if (token.cancelled_at()) core::raise_error(ErrorCode::CANCELLED);
    } catch (...) {
      // Not strict, so that a file that cannot be deleted does not replace the error that ended
      // the export.
      for (const Prepared& one : prepared) empty_folder(one.out_dir, false);
      throw;
    }
  }
  tmp.remove();
  if (after_worker_) after_worker_();

  if (!result.is_object() || !result.contains("files") || !result.contains("key")) bad_result();
  const Value& entries = result["files"];
  // One entry per prepared file: the loop below pairs them by index.
  if (!entries.is_array() || entries.size() != prepared.size()) bad_result();
  // Wiped when it is not handed to the group, whatever ends the run.
  std::unique_ptr<core::restore::KeyMaterial> material = material_of(result["key"]);

  Json files = Json::array();
  bool all_ok = true;
  std::int64_t replaced = 0;
  std::int64_t values_seen = 0;
  std::vector<std::vector<std::string>> applied;
  for (std::size_t i = 0; i < prepared.size(); ++i) {
    const Value& entry = entries[i];
    if (!entry.is_object() || !entry.contains("summary") || !entry["summary"].is_object())
      bad_result();
    // Anything but a true "ok" counts as not validated. Such a file gets no stored result, yet its
    // summary still goes into the answer.
    const bool ok = entry.contains("ok") && entry["ok"].is_boolean() && entry["ok"].get<bool>();
    std::shared_ptr<ExportResult> stored;
    if (ok) {
      if (!entry.contains("out") || !entry["out"].is_string()) bad_result();
      stored = std::make_shared<ExportResult>();
      stored->out = entry["out"].get<std::string>();
      const Value& report = entry.contains("report") ? entry["report"] : Value(nullptr);
      if (report.is_string() && !report.get_ref<const std::string&>().empty())
        stored->report = fs::path(report.get<std::string>());
      stored->targets = prepared[i].targets;
      stored->cleanups = text_list(entry.contains("cleanups") ? entry["cleanups"] : Value());
      // Holds lists of validated files only, so its indexes match the files just when all are ok,
      // which is the one case that uses it.
      applied.push_back(stored->cleanups);
    }
    all_ok = all_ok && ok;
    SessionFile& file = *prepared[i].file;
    bool closed = false;
    {
      std::lock_guard hold(file.lock());
      // Looked at under the same hold that stores the result, so the file cannot close between the
      // two.
      closed = !file.sf;
      if (!closed) file.result = std::move(stored);
    }
    if (closed) {
      // Its copy went with its folder; the copies of the files after it
      // belong to an export that never completes.
      for (std::size_t j = i; j < prepared.size(); ++j) empty_folder(prepared[j].out_dir, false);
      core::raise_error(ErrorCode::CANCELLED);
    }
    const Value& summary = entry["summary"];
    // The totals also include files whose copy failed validation.
    replaced += count_of(summary, "replaced");
    values_seen += count_of(summary, "values_seen");
    Json one = Json::object();
    one["fid"] = file.fid();
    for (const auto& [key, value] : summary.items()) one[key] = value;
    files.push_back(std::move(one));
  }

  // One failed copy means no group, and the Key material is then dropped when run returns. The
  // results of the files that did pass stay stored.
  if (all_ok) {
    auto group = std::make_unique<ExportGroup>();
    for (const Prepared& one : prepared) {
      group->fids.push_back(one.file->fid());
      group->targets.push_back(one.targets);
    }
    group->cleanups = std::move(applied);
    group->key = std::move(material);
    // The secret that the worker was given, not a fresh read from the session, so that the group
    // matches the copies.
    group->secret = base::SecureBuffer(secret.span());
    sessions_->set_group(std::move(group));
  }

  Json out = Json::object();
  out["ok"] = all_ok;
  out["replaced"] = replaced;
  out["values_seen"] = values_seen;
  out["files"] = std::move(files);
  return out;
}

Json ExportDriver::anonymize(const ExportItem& item, const std::string& report_lang) {
  // A local claim: it is released on return and on any error, after run has finished with the
  // files.
  const Claim claim(this->claim({item}));
  // Nobody else holds the token: only the engine's end and the clearing of
  // the session cancel this export.
  auto token = std::make_shared<RemoteToken>();
  runner_->watch(token);
  return single_summary(run({item}, report_lang, core::null_sink, *token));
}

// Takes the first entry out of the several-file result, leaving the totals behind: {"replaced": 3,
// "files": [{"fid": "a", "replaced": 3}]} becomes {"replaced": 3}. An empty list is a bad result.
Json single_summary(const Json& result) {
  if (!result.is_object() || !result.contains("files") || !result["files"].is_array() ||
      result["files"].empty()) {
    bad_result();
  }
  Json summary = result["files"][0];
  summary.erase("fid");
  return summary;
}

std::shared_ptr<ExportDriver> export_job_routes(App& app, std::shared_ptr<FileSessions> sessions) {
  // Each handler captures this pointer, so the driver lives at least as long as the routes.
  auto driver = std::make_shared<ExportDriver>(std::move(sessions), app.jobs(), app.workers());
  Router& router = app.router();
  router.add("POST", "/api/files/{fid}/jobs", [driver](Request& request) {
    const Json body = plan_body(request);
    // Checked while the request is still being answered: a bad plan comes back as an error and no
    // job is made.
    ExportItem item = driver->check_item(body, std::string(request.param("fid")));
    std::vector<ExportItem> items;
    items.push_back(std::move(item));
    return Response::json(
        202, driver->start(std::move(items), report_lang(body), wants_key(body), true));
  });
  router.add("POST", "/api/jobs/export", [driver](Request& request) {
    const Json body = plan_body(request);
    const auto files = body.is_object() ? body.find("files") : body.end();
    // A body that is no object, a missing or empty list and one longer than MAX_EXPORT_FILES all
    // get the same reason.
    if (!body.is_object() || files == body.end() || !files->is_array() || files->empty() ||
        files->size() > MAX_EXPORT_FILES) {
      core::raise_error(ErrorCode::INVALID_PLAN, plan_reasons::NO_TARGETS);
    }
    std::vector<ExportItem> items;
    // Every entry is checked before start claims anything, so one bad entry refuses the whole
    // export with no file marked.
    for (const Json& entry : *files) items.push_back(driver->check_item(entry));
    return Response::json(
        202, driver->start(std::move(items), report_lang(body), wants_key(body), false));
  });
  router.add("POST", "/api/files/{fid}/anonymize", [driver](Request& request) {
    const Json body = plan_body(request);
    const ExportItem item = driver->check_item(body, std::string(request.param("fid")));
    // Answers 200, not 202: the call returns only when the export is complete.
    return Response::json(200, driver->anonymize(item, report_lang(body)));
  });
  return driver;
}

}  // namespace morva::api

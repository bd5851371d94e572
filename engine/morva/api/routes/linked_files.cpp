/*
 * Answers a request that compares several open files and lists, for each one, the columns the
 * comparison reported. The request's plan is first checked against every file; then paths,
 * passwords and plans are gathered and sent either to the analysis process or to a worker process.
 * Both give back the same kind of reply, which is matched to the files by position, so the order
 * of the request's items must be kept from start to end. File locks are held one at a time and
 * never during the comparison. Concurrent requests share the list of running worker tokens,
 * through which a newer check cancels an older one.
 */
#include "morva/api/routes/linked_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <mutex>

#include "morva/api/file_reasons.hpp"
#include "morva/api/http/app.hpp"
#include "morva/api/job_reasons.hpp"
#include "morva/api/jobs/cross_job.hpp"
#include "morva/api/routes/export_plan.hpp"
#include "morva/api/routes/export_request.hpp"
#include "morva/base/secure.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/io/private_files.hpp"
#include "morva/storage/reasons.hpp"
#include "morva/storage/tempdirs.hpp"

namespace morva::api {

namespace {

using core::ErrorCode;

// Does not return, so code after a failed shape check can use the value as if the check had
// passed.
[[noreturn]] void bad_reply() {
  core::raise_error(core::ErrorCode::INTERNAL, reasons::BAD_CROSS_REPLY);
}

// The column number of an all-digit text, saturated far above any sheet.
std::int64_t column_number(std::string_view digits) {
  std::int64_t value = 0;
  for (const char c : digits) {
    // Stops while one more digit still fits: the largest value let through is 922337203685477579,
    // which becomes at most 9223372036854775799, just below the 64-bit maximum. A longer number
    // gives the value of its leading digits, not one fixed cap.
    if (value > std::numeric_limits<std::int64_t>::max() / 10 - 1) return value;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

Json linked_columns(const std::vector<std::string>& fids, const Json& reply) {
  if (!reply.is_object()) bad_reply();
  const auto files = reply.find("files");
  if (files == reply.end() || !files->is_array() || files->size() != fids.size()) bad_reply();
  Json out = Json::array();
  for (std::size_t i = 0; i < fids.size(); ++i) {
    const Json& findings = (*files)[i];
    if (!findings.is_array()) bad_reply();
    std::vector<std::pair<std::string, Json>> kept;
    for (const Json& finding : findings) {
      if (!finding.is_object()) bad_reply();
      const auto group = finding.find("group");
      if (group == finding.end() || !group->is_string()) continue;
      const auto& text = group->get_ref<const std::string&>();
      // The last colon separates the two parts, so a sheet id may itself contain colons: "a:b:12"
      // gives sheet "a:b" and column 12, while ":4", "a:" and "a:1x" are skipped without failing
      // the reply.
      const std::size_t colon = text.rfind(':');
      if (colon == std::string::npos || colon == 0) continue;
      const std::string_view digits = std::string_view(text).substr(colon + 1);
      if (digits.empty() ||
          !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        continue;
      }
      Json column = Json::object();
      column["sheet"] = text.substr(0, colon);
      column["col"] = column_number(digits);
      // A missing count becomes 0 and a missing label the empty text; a value that is present is
      // passed on unchanged.
      column["count"] = finding.value("count", Json(0));
      column["label"] = finding.value("label", Json(""));
      // The group text stays beside its column as the sort key. Order is therefore by text, not by
      // number: "s:10" comes before "s:2". Findings with equal groups are all kept, in the reply's
      // order.
      kept.emplace_back(text, std::move(column));
    }
    // UTF-8 byte order is code-point order.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    Json columns = Json::array();
    for (auto& [group, column] : kept) columns.push_back(std::move(column));
    Json entry = Json::object();
    entry["fid"] = fids[i];
    entry["columns"] = std::move(columns);
    out.push_back(std::move(entry));
  }
  Json answer = Json::object();
  answer["files"] = std::move(out);
  return answer;
}

// Expects an answer built by linked_columns: the answer is const, so looking up a missing "files"
// or "columns" would not create it.
std::size_t linked_count(const Json& answer) {
  std::size_t count = 0;
  for (const Json& file : answer["files"]) count += file["columns"].size();
  return count;
}

namespace {

// One file of a check, as read under its lock.
struct Listed {
  SessionFilePtr file;
  Value password;  // text or null
  Json columns;
  Json ranges;
};

// Wipes the passwords read for one check however it ends.
struct ListedWipe {
  std::vector<Listed>& files;
  ~ListedWipe() {
    for (Listed& listed : files) {
      if (listed.password.is_string()) {
        base::cleanse_capacity(listed.password.get_ref<std::string&>());
      }
    }
  }
};

// Creates the folder inside the session file's own folder when a check needs it; a failure ends
// the check with the system's error number.
std::filesystem::path analysis_folder_of(const SessionFile& file) {
  std::filesystem::path folder = file.folder() / "analysis";
  if (!core::io::make_private_folder(folder, true)) {
    core::raise_error(core::ErrorCode::WRITE_FAILED, storage::reason::TEMP_FOLDER,
                      {{"errno", errno}});
  }
  return folder;
}

class LinkedFiles {
 public:
  LinkedFiles(LinkedFilesRoute route, logging_setup::Logger log)
      : route_(std::move(route)), log_(std::move(log)) {}

  Response check(Request& request) {
    const std::vector<ExportItem> items = read_export_files(plan_body(request));
    // Every item is checked against its file before anything is compared.
    for (const ExportItem& item : items) {
      // The lock covers one file per turn and is released before cross runs. The targets computed
      // below are discarded; the call is there for the error it raises when a plan does not fit
      // the file.
      const SessionFilePtr file = route_.sessions->get(item.fid);
      std::lock_guard main(file->lock());
      if (!file->sf) core::raise_error(ErrorCode::INVALID_PLAN, reasons::NOT_OPEN);
      (void)cross_targets(*file->sf, item.columns, item.ranges);
    }
    const Json answer = cross(items);
    log_.info("linked files checked",
              logging_setup::Extra{.count = static_cast<std::int64_t>(linked_count(answer))});
    return Response::json(200, answer);
  }

 private:
  Json cross(const std::vector<ExportItem>& items) {
    std::vector<Listed> files;
    // Declared after the list it refers to, so it is destroyed first, while the passwords still
    // exist.
    const ListedWipe wipe{files};
    for (const ExportItem& item : items) {
      Listed listed;
      listed.file = route_.sessions->get(item.fid);
      files.push_back(std::move(listed));
    }
    // Passwords are read only once the list has its full length, so growing it never moves one,
    // and an unknown id fails before any is copied.
    for (std::size_t i = 0; i < files.size(); ++i) {
      SessionFile& file = *files[i].file;
      std::lock_guard main(file.lock());
      // Checked again because the file may have been closed since check released its lock.
      if (!file.sf) core::raise_error(ErrorCode::INVALID_PLAN, reasons::NOT_OPEN);
      if (file.password)
        files[i].password = std::string(file.password->data(), file.password->size());
      files[i].columns = items[i].columns;
      files[i].ranges = items[i].ranges;
    }
    std::vector<std::string> fids;
    for (const Listed& listed : files) fids.push_back(listed.file->fid());
    const Value reply =
        route_.analyst && route_.analyst->enabled() ? in_analysis(files) : in_worker(files);
    return linked_columns(fids, reply);
  }

  // In the analysis process, on the copies it keeps of each file; a newer
  // check stops this one there (every check has the key "cross").
  Value in_analysis(const std::vector<Listed>& files) {
    Value members = Value::array();
    for (const Listed& listed : files) {
      const SessionFile& file = *listed.file;
      members.push_back(cross_request_member(file.fid(), file.path().string(), listed.password,
                                             analysis_folder_of(file).string(), listed.columns,
                                             listed.ranges));
    }
    // The outer array is the argument list; its single argument is the whole list of members.
    return route_.analyst->call("cross", "cross", "", nullptr, "", Value::array({members}));
  }

  // In a worker process of its own, in a job folder removed afterwards; a
  // newer check cancels this one through its token.
  Value in_worker(const std::vector<Listed>& files) {
    Value members = Value::array();
    for (const Listed& listed : files) {
      Value member = Value::object();
      member["path"] = listed.file->path().string();
      member["password"] = listed.password;
      member["columns"] = listed.columns;
      member["ranges"] = listed.ranges;
      members.push_back(std::move(member));
    }
    struct WipeMembers {
      Value& members;
      ~WipeMembers() {
        for (Value& member : members) {
          Value& password = member["password"];
          if (password.is_string()) base::cleanse_capacity(password.get_ref<std::string&>());
        }
      }
    } wipe_members{members};
    auto token = std::make_shared<RemoteToken>();
    {
      // Cancelling the older tokens and registering this one happen under one lock, so of two
      // checks arriving together the later always sees the earlier. The lock is released before
      // the run, otherwise a newer check could not get in to cancel it.
      std::lock_guard hold(running_mutex_);
      for (const auto& older : running_) older->cancel();
      running_ = {token};
    }
    struct Leave {
      LinkedFiles& self;
      const std::shared_ptr<RemoteToken>& token;
      // Removes this check's own token on every way out. If a newer check has already replaced the
      // list, nothing matches and the newer token stays.
      ~Leave() {
        std::lock_guard hold(self.running_mutex_);
        std::erase(self.running_, token);
      }
    } leave{*this, token};
    storage::tempdirs::JobDir folder = storage::tempdirs::create();
    const Outcome outcome =
        route_.workers->run("cross", Value::array({members, folder.path().string()}), *token,
                            core::null_sink, route_.memory_mb);
    // Comes before the outcome is examined, so the folder is also removed when a failed or
    // cancelled outcome raises.
    folder.remove();
    return outcome_or_raise(outcome);
  }

  LinkedFilesRoute route_;
  logging_setup::Logger log_;
  std::mutex running_mutex_;
  // The token of the check that runs in a worker, if any.
  std::vector<std::shared_ptr<RemoteToken>> running_;
};

}  // namespace

void linked_files_routes(App& app, LinkedFilesRoute route) {
  // The handler shares one object across requests; with one per request, no check would see
  // another's token.
  auto api = std::make_shared<LinkedFiles>(std::move(route), app.logs().logger("morva.api.files"));
  app.router().add("POST", "/api/jobs/cross-check",
                   [api](Request& request) { return api->check(request); });
}

}  // namespace morva::api

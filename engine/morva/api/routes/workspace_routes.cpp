/*
 * Answers the HTTP requests that read, change and use the folder holding the user's jobs.
 * workspace_routes binds each path to a function here that takes the shared configuration and
 * returns a JSON Response; refused input leaves as an error raised through core::raise_error
 * instead. GET and PUT both end in describe, so a change is answered with the same fields as a
 * plain read. The picker route only reports what was chosen, and a client has to send it back with
 * PUT to make it the root. Reveal turns a job id or an absolute path into one target, narrows it
 * with inside and kind_inside, and falls back to the job folder.
 */
#include "morva/api/routes/workspace_routes.hpp"

#include <stdexcept>
#include <string_view>
#include <utility>

#include "morva/api/http/app.hpp"
#include "morva/api/http/guard.hpp"
#include "morva/api/workspace_reasons.hpp"
#include "morva/core/errors.hpp"
#include "morva/platform/desktop.hpp"
#include "morva/storage/paths.hpp"
#include "morva/storage/workspace/jobs.hpp"
#include "morva/storage/workspace/layout.hpp"
#include "morva/storage/workspace/places.hpp"

namespace morva::api {

namespace {

namespace fs = std::filesystem;
namespace ws = storage::workspace;

constexpr std::string_view RESTORED_PREFIX = "restored:";

// A JSON object body; anything else is the client's error, never a reset
// to the defaults.
Json object_json(const Request& request) {
  return json_object_body(request, core::ErrorCode::INVALID_PLAN);
}

// Code points of a UTF-8 text (a continuation byte does not start one).
std::size_t code_points(std::string_view text) {
  std::size_t n = 0;
  // The top two bits decide: "é" is the bytes C3 A9, where C3 masks to C0 and counts, and A9 masks
  // to 80 and does not, giving 1.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// Only a bare "~" or a leading "~/" is expanded. Text such as "~ana/x" stays relative, so
// put_folder refuses it as not absolute.
fs::path expand_home(const std::string& text) {
  if (text == "~") return storage::home_dir();
  if (text.starts_with("~/")) return storage::home_dir() / text.substr(2);
  return fs::path(text);
}

Json describe(const WorkspaceConfig& cfg) {
  const fs::path root = cfg.root();
  bool writable = true;
  try {
    ws::ensure_root(root);
  } catch (const core::MorvaError& error) {
    // These two codes mean the root cannot be used at present, which is an answer and not a
    // failure of the request. Other engine errors still propagate.
    if (error.code() != core::ErrorCode::WRITE_FAILED &&
        error.code() != core::ErrorCode::FILE_NOT_FOUND) {
      throw;
    }
    writable = false;
  } catch (const fs::filesystem_error&) {
    writable = false;
  }
  const std::optional<std::string> setting = cfg.get_setting();
  Json out = Json::object();
  out["folder"] = root.string();
  out["display"] = ws::display(root);
  // A missing setting and an empty one both count as the default root.
  out["default"] = !setting || setting->empty();
  const std::optional<std::string> cloud = ws::cloud_kind(root);
  out["cloud"] = cloud ? Json(*cloud) : Json(nullptr);
  out["writable"] = writable;
  return out;
}

Response put_folder(const WorkspaceConfig& cfg, logging_setup::Logger& log,
                    const Request& request) {
  const Json body = object_json(request);
  Json folder = nullptr;
  if (body.is_object() && body.contains("folder")) folder = body["folder"];
  // The type test comes first because get_ref on a value that is not a string would throw. Null
  // passes, as it asks for the default.
  if (!folder.is_null() && (!folder.is_string() ||
                            code_points(folder.get_ref<const std::string&>()) > MAX_FOLDER_CHARS ||
                            has_control_char(folder.get_ref<const std::string&>()))) {
    core::raise_error(core::ErrorCode::INVALID_PLAN, reasons::BAD_FOLDER);
  }
  // Stays empty when the folder is absent, null or "", which clears the setting.
  std::optional<std::string> stored;
  if (folder.is_string() && !folder.get_ref<const std::string&>().empty()) {
    fs::path path = expand_home(folder.get<std::string>());
    std::error_code ec;
    // With the error code overload, a folder that cannot be examined counts as not a directory
    // instead of throwing.
    if (!path.is_absolute() || !fs::is_directory(path, ec)) {
      core::raise_error(core::ErrorCode::FILE_NOT_FOUND, reasons::FOLDER);
    }
    // Jobs never go straight into the home or Documents folder.
    const fs::path home = storage::home_dir();
    const fs::path documents = ws::default_root().parent_path();
    if (path.lexically_normal() == home.lexically_normal() ||
        path.lexically_normal() == documents.lexically_normal()) {
      path /= std::string(ws::ROOT_NAME);
    }
    stored = path.string();
  }
  // Stored before describe runs, so the answer reports the new root and whether it is writable.
  cfg.set_setting(stored);
  log.info("workspace folder set", logging_setup::Extra{.count = 1});
  return Response::json(200, describe(cfg));
}

Response choose(const WorkspaceConfig& cfg, const Request& request) {
  Json body = json_body(request, core::ErrorCode::INVALID_PLAN, MAX_BODY, Json::object());
  std::string prompt = "Pavilune";
  // A missing, non-string or overlong prompt is not an error; the default text stays. 199
  // characters are accepted, 200 are not.
  if (body.is_object() && body.contains("prompt") && body["prompt"].is_string() &&
      code_points(body["prompt"].get_ref<const std::string&>()) < MAX_PROMPT_CHARS) {
    prompt = body["prompt"].get<std::string>();
  }
  const std::optional<fs::path> chosen = platform::choose_folder(prompt, cfg.root());
  Json out = Json::object();
  out["folder"] = chosen ? Json(chosen->string()) : Json(nullptr);
  return Response::json(200, out);
}

Response list(const WorkspaceConfig& cfg) {
  Json jobs = Json::array();
  for (const ws::JobInfo& job : ws::list_jobs(cfg.root())) jobs.push_back(job.to_dict());
  Json out = Json::object();
  out["jobs"] = std::move(jobs);
  return Response::json(200, out);
}

Response shown(const fs::path& target) {
  Json out = Json::object();
  // A failed reveal still answers 200, so the client must read "ok".
  out["ok"] = platform::reveal(target);
  return Response::json(200, out);
}

// A file named by one recorded or requested name inside `folder`: only a
// single plain name, and only when the file, links followed, stays inside
// the job folder.
std::optional<fs::path> inside(const fs::path& job, const fs::path& folder, std::string_view name) {
  // Checked before joining, because appending an absolute name with / would replace the folder
  // altogether.
  if (!ws::is_plain_name(name)) return std::nullopt;
  fs::path target = folder / std::string(name);
  if (!ws::lies_inside(job, target)) return std::nullopt;
  return target;
}

// The folder of a kind, kept only while it stays inside the job folder.
fs::path kind_inside(const fs::path& job, const ws::Folders& folders, std::string_view kind) {
  fs::path folder = ws::kind_folder(job, folders, kind, "");
  return ws::lies_inside(job, folder) ? folder : job;
}

Response reveal(const WorkspaceConfig& cfg, const Request& request) {
  const Json body = object_json(request);
  auto field = [&body](const char* name) {
    return body.is_object() && body.contains(name) ? body[name] : Json(nullptr);
  };
  Json job = field("job");
  const Json what = field("what");
  const Json path = field("path");
  for (const Json* given : {static_cast<const Json*>(&job), &path}) {
    if (given->is_string() && has_control_char(given->get_ref<const std::string&>())) {
      core::raise_error(core::ErrorCode::INVALID_PLAN, reasons::BAD_PATH);
    }
  }
  fs::path root = cfg.root();
  // This case ignores any path sent along; with a job given, "root" matches no case below and
  // shows the job folder.
  if (what == "root" && job.is_null()) {
    ws::ensure_root(root);
    return shown(root);
  }
  if (path.is_string()) {
    const fs::path given(path.get<std::string>());
    if (given.is_absolute()) {
      const fs::path plain = given.lexically_normal();
      // A trailing slash leaves no filename, so it is dropped first: "/data/jobs/a1/" becomes
      // "/data/jobs/a1", giving root "/data/jobs" and job "a1". An absolute path thus overrides
      // both the job field and the configured root for this request, while a relative one is
      // ignored.
      const fs::path trimmed = plain.has_filename() ? plain : plain.parent_path();
      root = trimmed.parent_path();
      job = trimmed.filename().string();
    }
  }
  if (!job.is_string()) core::raise_error(core::ErrorCode::INVALID_PLAN, reasons::BAD_JOB);
  const std::string id = job.get<std::string>();
  const fs::path folder = ws::job_folder(root, id);
  const ws::JobInfo info = ws::get_job(root, id);
  fs::path target = folder;
  if (what == "shared" && !info.shared.empty()) {
    const fs::path share = kind_inside(folder, info.folders, "share");
    target = inside(folder, share, info.shared.front()).value_or(folder);
  } else if (what == "restored") {
    target = kind_inside(folder, info.folders, "restored");
  } else if (what.is_string() && what.get_ref<const std::string&>().starts_with(RESTORED_PREFIX)) {
    const std::string rest = what.get<std::string>().substr(RESTORED_PREFIX.size());
    const fs::path restored = kind_inside(folder, info.folders, "restored");
    // Only the last component of the requested name is kept: "restored:sub/a.pdf" looks for
    // "a.pdf" directly in the restored folder.
    target = inside(folder, restored, fs::path(rest).filename().string()).value_or(folder);
  }
  std::error_code ec;
  // A recorded file may have been moved or deleted since, so the job folder is shown in its place.
  if (!fs::exists(target, ec)) target = folder;
  return shown(target);
}

}  // namespace

void workspace_routes(App& app) {
  // The handlers keep this pointer, so the application's configuration must outlive them.
  const WorkspaceConfig* cfg = &app.workspace();
  Router& router = app.router();
  logging_setup::Logger log = app.logs().logger("morva.api.workspace");
  router.add("GET", "/api/workspace",
             [cfg](Request&) { return Response::json(200, describe(*cfg)); });
  // Mutable because the handler owns a copy of the logger and put_folder takes it by non-const
  // reference.
  router.add("PUT", "/api/workspace",
             [cfg, log](Request& request) mutable { return put_folder(*cfg, log, request); });
  router.add("POST", "/api/workspace/choose",
             [cfg](Request& request) { return choose(*cfg, request); });
  router.add("GET", "/api/workspace/jobs", [cfg](Request&) { return list(*cfg); });
  router.add("POST", "/api/workspace/reveal",
             [cfg](Request& request) { return reveal(*cfg, request); });
}

}  // namespace morva::api

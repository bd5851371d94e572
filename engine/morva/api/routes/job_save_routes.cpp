#include "morva/api/routes/job_save_routes.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morva/api/file_reasons.hpp"
#include "morva/api/http/app.hpp"
#include "morva/api/routes/export_key.hpp"
#include "morva/api/routes/export_results.hpp"
#include "morva/api/routes/file_routes.hpp"
#include "morva/api/workspace_reasons.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/restore/key/key_file.hpp"
#include "morva/core/restore/mapping/originals.hpp"
#include "morva/storage/reasons.hpp"
#include "morva/storage/workspace/places.hpp"
#include "morva/storage/workspace/restore.hpp"
#include "morva/storage/workspace/save.hpp"

namespace morva::api {

namespace {

namespace fs = std::filesystem;
namespace ws = storage::workspace;
using core::ErrorCode;

constexpr std::array<std::string_view, 6> FOLDER_LANGS = {"it", "en", "es", "fr", "pt", "de"};
constexpr std::string_view FALLBACK_LANG = "en";

std::size_t code_points(std::string_view value) {
  return static_cast<std::size_t>(std::count_if(value.begin(), value.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// The length of a text member written with escapes: quotes, backslashes and
// the five short control escapes take two characters, other controls and
// every character outside ASCII six, one beyond the Basic Multilingual Plane
// twelve (a surrogate pair).
std::size_t escaped_string_length(std::string_view text) {
  std::size_t length = 2;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) == 0x80) continue;  // continuation: counted with its lead
    if (byte >= 0xF0) {
      length += 12;
    } else if (byte >= 0x80) {
      length += 6;
    } else if (c == '"' || c == '\\' || c == '\n' || c == '\r' || c == '\t' || c == '\b' ||
               c == '\f') {
      length += 2;
    } else if (byte < 0x20 || byte == 0x7F) {
      length += 6;
    } else {
      length += 1;
    }
  }
  return length;
}

// JavaScript's and Python's truth of a JSON value: null, false, zero, the
// empty text, array and object are false.
bool truthy(const Json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer() || value.is_number_unsigned()) return value != 0;
  if (value.is_number_float()) return value.get<double>() != 0.0;
  // The library's empty() holds only for containers: a text is measured
  // itself.
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  if (value.is_array() || value.is_object()) return !value.empty();
  return true;
}

const Json* member(const Json& body, const char* name) {
  if (!body.is_object()) return nullptr;
  const auto found = body.find(name);
  return found == body.end() ? nullptr : &*found;
}

// Null or absent, or a text of at most MAX_JOB_NAME code points; else the
// reason given.
std::optional<std::string> short_text(const Json* value, const char* reason) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string() || code_points(value->get_ref<const std::string&>()) > MAX_JOB_NAME) {
    core::raise_error(ErrorCode::INVALID_PLAN, reason);
  }
  return value->get<std::string>();
}

struct SaveBody {
  std::string name;
  std::string lang;
  std::optional<fs::path> folder;
  std::optional<Json> state;
  std::optional<std::string> replace;
};

// The save request's members checked in order; the first that fails decides.
SaveBody save_body(const Request& request) {
  const Json body = json_body(request, ErrorCode::INVALID_PLAN, MAX_SAVE_BODY);
  SaveBody out;
  out.name = short_text(member(body, "name"), reasons::BAD_NAME).value_or("");
  if (has_control_char(out.name)) core::raise_error(ErrorCode::INVALID_PLAN, reasons::BAD_NAME);
  if (const Json* folder = member(body, "folder"); folder != nullptr && truthy(*folder)) {
    if (!folder->is_string() || has_control_char(folder->get_ref<const std::string&>())) {
      core::raise_error(ErrorCode::INVALID_PLAN, reasons::BAD_FOLDER);
    }
    const fs::path path(folder->get_ref<const std::string&>());
    if (!path.is_absolute()) core::raise_error(ErrorCode::INVALID_PLAN, reasons::BAD_FOLDER);
    std::error_code ec;
    if (!fs::is_directory(path, ec)) core::raise_error(ErrorCode::FILE_NOT_FOUND, reasons::FOLDER);
    out.folder = path;
  }
  out.lang = std::string(FALLBACK_LANG);
  if (const Json* lang = member(body, "lang"); lang != nullptr && lang->is_string()) {
    const auto& text = lang->get_ref<const std::string&>();
    if (std::find(FOLDER_LANGS.begin(), FOLDER_LANGS.end(), text) != FOLDER_LANGS.end()) {
      out.lang = text;
    }
  }
  if (const Json* state = member(body, "state"); state != nullptr && !state->is_null()) {
    if (!state->is_object() || escaped_json_length(*state) > ws::MAX_STATE) {
      core::raise_error(ErrorCode::INVALID_PLAN, reasons::BAD_STATE);
    }
    out.state = *state;
  }
  out.replace = short_text(member(body, "replace"), reasons::BAD_JOB);
  return out;
}

// What the save needs of the last export's group, copied under the
// session's lock: its files in export order and, when it gathered key
// material, a copy of that material with what a Key is sealed from.
struct GroupCopy {
  std::vector<std::string> fids;
  std::vector<std::vector<core::Target>> targets;
  std::vector<std::vector<std::string>> cleanups;
  std::string lang;
  std::unique_ptr<core::restore::KeyMaterial> material;
};

std::optional<GroupCopy> group_of(const FileSessions& sessions, const std::string& fid) {
  std::optional<GroupCopy> copy;
  sessions.with_group([&](const ExportGroup* group) {
    if (group == nullptr ||
        std::find(group->fids.begin(), group->fids.end(), fid) == group->fids.end()) {
      return;
    }
    copy.emplace();
    copy->fids = group->fids;
    copy->targets = group->targets;
    copy->cleanups = group->cleanups;
    copy->lang = group->lang;
    if (group->key) {
      copy->material = std::make_unique<core::restore::KeyMaterial>();
      copy->material->sealed_digest = group->key->digest();
      copy->material->tags = group->key->tags;
      copy->material->renames = group->key->renames;
      copy->material->auto_names = group->key->auto_names;
      copy->material->shared_text = group->key->shared_text;
    }
  });
  return copy;
}

[[noreturn]] void no_output() {
  core::raise_error(ErrorCode::FILE_NOT_FOUND, reasons::NO_OUTPUT);
}

// The export's Key sealed in memory, or none without key material. The
// secret is read on both sides of the group's copy: a secret that changed
// meanwhile belongs to another export, and nothing is sealed with it.
std::optional<std::string> group_key(const FileSessions& sessions, GroupCopy& group,
                                     const base::SecureBuffer& secret) {
  if (!group.material) return std::nullopt;
  const base::SecureBuffer after = sessions.secret();
  if (!std::ranges::equal(secret.span(), after.span())) no_output();
  const ExportKey key(group.targets, group.cleanups, group.lang, secret.span(),
                      std::move(group.material));
  const core::restore::Bytes sealed = key.seal(sheets_adapter());
  return std::string(sealed.begin(), sealed.end());
}

Json save(FileSessions& sessions, const std::function<fs::path()>& job_root,
          logging_setup::LogTree& logs, const std::string& fid, SaveBody body) {
  fs::path root;
  if (body.folder) {
    root = *body.folder;
  } else if (job_root) {
    root = job_root();
  } else {
    core::raise_error(ErrorCode::WRITE_FAILED, reasons::NO_WORKSPACE);
  }
  const base::SecureBuffer secret = sessions.secret();
  std::optional<GroupCopy> group = group_of(sessions, fid);
  if (!group) no_output();
  ws::SaveRequest request;
  request.key = group_key(sessions, *group, secret);
  std::vector<ws::SaveFile> files;
  for (const std::string& member : group->fids) {
    SessionFilePtr file;
    try {
      file = sessions.get(member);
    } catch (const core::MorvaError&) {
      no_output();
    }
    std::shared_ptr<ExportResult> result;
    {
      std::lock_guard hold(file->lock());
      result = file->result;
    }
    if (!result) no_output();
    files.push_back(ws::SaveFile{.original = file->path(),
                                 .original_name = file->name(),
                                 .morva = result->out,
                                 .morva_name = output_download_name(file->name(), result->out),
                                 .report = result->report});
  }
  request.name = body.name.empty() ? name_stem(files.front().original_name) : body.name;
  request.original = files.front().original;
  request.original_name = files.front().original_name;
  request.morva = files.front().morva;
  request.morva_name = files.front().morva_name;
  request.report = files.front().report;
  request.lang = body.lang;
  request.more.assign(std::make_move_iterator(files.begin() + 1),
                      std::make_move_iterator(files.end()));
  request.state = std::move(body.state);
  if (!body.folder) request.replace = std::move(body.replace);
  ws::JobInfo job;
  try {
    job = ws::save_job(root, request, logs);
  } catch (const core::MorvaError& error) {
    // The job folders' own failures answer with their reason alone.
    if (error.code() == ErrorCode::FILE_NOT_FOUND)
      core::raise_error(error.code(), storage::reason::JOB);
    if (error.code() == ErrorCode::WRITE_FAILED)
      core::raise_error(error.code(), storage::reason::WORKSPACE);
    throw;
  } catch (const fs::filesystem_error& error) {
    const int err = error.code().value();
    if (err == ENOENT || err == ENOTDIR)
      core::raise_error(ErrorCode::FILE_NOT_FOUND, storage::reason::JOB);
    core::raise_error(ErrorCode::WRITE_FAILED, storage::reason::WORKSPACE);
  }
  const fs::path folder = root / job.id;
  Json out = Json::object();
  out["job"] = job.to_dict();
  out["path"] = folder.string();
  out["folder"] = ws::display(folder);
  return out;
}

fs::path root_for_reading(const std::function<fs::path()>& job_root) {
  if (!job_root) core::raise_error(ErrorCode::FILE_NOT_FOUND, reasons::NO_WORKSPACE);
  return job_root();
}

// The job's originals and Key; every way of not finding them (no such job,
// no original listed, an original gone) is the one answer "job".
ws::JobOriginals originals_of(const fs::path& root, const std::string& job) {
  try {
    return ws::job_originals(root, job);
  } catch (const core::MorvaError& error) {
    if (error.code() != ErrorCode::FILE_NOT_FOUND) throw;
    core::raise_error(ErrorCode::FILE_NOT_FOUND, storage::reason::JOB);
  }
}

Json reopen(const std::function<fs::path()>& job_root, const std::string& job) {
  const fs::path root = root_for_reading(job_root);
  const ws::JobOriginals found = originals_of(root, job);
  std::optional<Json> state;
  try {
    state = ws::job_state(root, job);
  } catch (const core::MorvaError& error) {
    if (error.code() != ErrorCode::FILE_NOT_FOUND) throw;
    core::raise_error(ErrorCode::FILE_NOT_FOUND, storage::reason::JOB);
  }
  Json paths = Json::array();
  for (const fs::path& original : found.originals) paths.push_back(original.string());
  Json out = Json::object();
  out["job"] = found.job.to_dict();
  out["paths"] = std::move(paths);
  out["key"] = found.key.has_value();
  out["state"] = state ? std::move(*state) : Json(nullptr);
  return out;
}

// A path made absolute with its links resolved, or nullopt.
std::optional<fs::path> resolved(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return out;
}

// The Key file whole, or nullopt when it cannot be read or is larger than
// any Key.
std::optional<base::SecretBytes> read_key(const fs::path& path) {
  try {
    return core::restore::read_key_file(path);
  } catch (const core::MorvaError&) {
    return std::nullopt;
  }
}

Json job_secret(FileSessions& sessions, const std::function<fs::path()>& job_root,
                logging_setup::Logger& log, const std::string& job) {
  const fs::path root = root_for_reading(job_root);
  const ws::JobOriginals found = originals_of(root, job);
  const Json refused = Json{{"ok", false}};
  if (!found.key) return refused;
  std::set<fs::path> wanted;
  for (const fs::path& original : found.originals) {
    if (std::optional<fs::path> path = resolved(original)) wanted.insert(std::move(*path));
  }
  // Each kept file's opened spreadsheet is held by this reference for the
  // call, so a close meanwhile never frees it under the Key's opening.
  std::vector<SheetsFilePtr> kept;
  for (const SessionFilePtr& file : sessions.files()) {
    const std::optional<fs::path> path = resolved(file->path());
    if (!path || !wanted.contains(*path)) continue;
    std::lock_guard hold(file->lock());
    if (file->sf) kept.push_back(file->sf);
  }
  // A Key of several files opens only with all of them.
  if (kept.size() != found.originals.size()) return refused;
  std::optional<base::SecretBytes> blob = read_key(*found.key);
  if (!blob) return refused;
  std::vector<core::formats::OpenFile*> files;
  for (const SheetsFilePtr& sf : kept) files.push_back(sf.get());
  base::SecureBuffer secret;
  try {
    std::vector<std::uint8_t> opened = core::restore::key_secret(sheets_adapter(), files, *blob);
    secret = base::SecureBuffer(std::span<const std::uint8_t>(opened));
    base::cleanse(opened.data(), opened.size());
  } catch (const core::MorvaError&) {
    return refused;
  }
  sessions.use_secret(secret.span());
  log.info("job secret restored",
           logging_setup::Extra{.count = static_cast<std::int64_t>(kept.size())});
  return Json{{"ok", true}};
}

}  // namespace

std::size_t escaped_json_length(const Json& value) {
  std::size_t length = 0;
  std::vector<const Json*> pending{&value};
  while (!pending.empty()) {
    const Json& at = *pending.back();
    pending.pop_back();
    if (at.is_object()) {
      // "{" "}" and ", " between members; each member's key and ": ".
      length += at.empty() ? 2 : 2 + 2 * (at.size() - 1);
      for (const auto& [key, item] : at.items()) {
        length += escaped_string_length(key) + 2;
        pending.push_back(&item);
      }
    } else if (at.is_array()) {
      length += at.empty() ? 2 : 2 + 2 * (at.size() - 1);
      for (const Json& item : at) pending.push_back(&item);
    } else if (at.is_string()) {
      length += escaped_string_length(at.get_ref<const std::string&>());
    } else {
      length += at.dump().size();  // null, booleans and numbers
    }
  }
  return length;
}

void job_save_routes(App& app, std::shared_ptr<FileSessions> sessions,
                     std::function<fs::path()> job_root) {
  logging_setup::Logger log = app.logs().logger("morva.api.files");
  Router& router = app.router();
  router.add("POST", "/api/files/{fid}/save",
             [sessions, job_root, &logs = app.logs()](Request& request) {
               SaveBody body = save_body(request);
               return Response::json(200, save(*sessions, job_root, logs,
                                               std::string(request.param("fid")), std::move(body)));
             });
  router.add("GET", "/api/workspace/jobs/{job}/reopen", [job_root](Request& request) {
    return Response::json(200, reopen(job_root, std::string(request.param("job"))));
  });
  router.add("POST", "/api/workspace/jobs/{job}/secret",
             [sessions, job_root, log](Request& request) mutable {
               return Response::json(
                   200, job_secret(*sessions, job_root, log, std::string(request.param("job"))));
             });
}

}  // namespace morva::api

#include "morva/api/routes/export_routes.hpp"

#include <sys/stat.h>

#include <any>
#include <cerrno>
#include <system_error>

#include "morva/api/file_reasons.hpp"
#include "morva/api/http/app.hpp"
#include "morva/api/jobs/analysis.hpp"
#include "morva/api/routes/export_check.hpp"
#include "morva/api/routes/export_key.hpp"
#include "morva/api/routes/export_plan.hpp"
#include "morva/api/routes/export_results.hpp"
#include "morva/api/routes/file_routes.hpp"
#include "morva/api/routes/profile_zones.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/io/private_files.hpp"
#include "morva/core/profile.hpp"
#include "morva/storage/reasons.hpp"

namespace morva::api {

namespace {

namespace sheets = core::formats::sheets;
using core::ErrorCode;

inline constexpr const char* CHECK_CACHE = "formulas";

SheetsFilePtr open_check_copy(const SessionFile& file,
                              const std::optional<base::SecretString>& password) {
  std::optional<std::string> plain;
  if (password) plain.emplace(password->data(), password->size());
  std::unique_ptr<core::formats::OpenFile> opened;
  try {
    opened = sheets_adapter().open(file.path(), plain, file.folder());
  } catch (...) {
    if (plain) base::cleanse_capacity(*plain);
    throw;
  }
  if (plain) base::cleanse_capacity(*plain);
  sheets::as_sheets(*opened);
  SheetsFilePtr copy(static_cast<sheets::SheetsFile*>(opened.release()));
  // Checks only count and collect: they may read the column indexes.
  copy->use_index = true;
  return copy;
}

// The columns whose kind is a number, an amount, a share, a date or a time:
// the formula check never takes them for lookup keys.
bool numeric_kind(core::ValueKind kind) {
  using core::ValueKind;
  switch (kind) {
    case ValueKind::NUMBER:
    case ValueKind::CURRENCY:
    case ValueKind::PERCENT:
    case ValueKind::DATE:
    case ValueKind::DATETIME:
    case ValueKind::TIME:
      return true;
    default:
      return false;
  }
}

// The folder of the analysis process's copy of a file: inside the file's
// own folder, owner-only; one already there is kept.
std::filesystem::path analysis_folder(const SessionFile& file) {
  std::filesystem::path folder = file.folder() / "analysis";
  if (!core::io::make_private_folder(folder, true)) {
    core::raise_error(core::ErrorCode::WRITE_FAILED, storage::reason::TEMP_FOLDER,
                      {{"errno", errno}});
  }
  return folder;
}

Value password_value(const std::optional<base::SecretString>& password) {
  if (!password) return nullptr;
  return std::string(password->data(), password->size());
}

class ExportApi {
 public:
  ExportApi(std::shared_ptr<FileSessions> sessions, std::shared_ptr<Analyst> analyst,
            logging_setup::Logger log)
      : sessions_(std::move(sessions)), analyst_(std::move(analyst)), log_(std::move(log)) {}

  Response profile(Request& request) {
    const Json body = plan_body(request);
    const PlanParts plan = read_plan(body);
    const auto names_it = body.find("names");
    const auto names = zone_names(names_it == body.end() ? Json() : *names_it);
    const SessionFilePtr file = sessions_->get(request.param("fid"));
    Json document;
    {
      std::lock_guard hold(file->lock());
      if (!file->sf) core::raise_error(ErrorCode::INVALID_PLAN, reasons::NOT_OPEN);
      document = profile_from_plan(*file->sf, plan.columns, plan.ranges, names);
    }
    return Response::json(200, document);
  }

  Response apply_profile(Request& request) {
    const Json body = plan_body(request);
    // A bad profile is refused before the file is looked up.
    const core::Profile profile = core::parse_profile(body);
    const SessionFilePtr file = sessions_->get(request.param("fid"));
    std::lock_guard hold(file->lock());
    if (!file->sf) core::raise_error(ErrorCode::INVALID_PLAN, reasons::NOT_OPEN);
    return Response::json(200, resolve_profile(*file->sf, profile));
  }

  Response check(Request& request) {
    const PlanParts plan = read_plan(plan_body(request));
    const SessionFilePtr file = sessions_->get(request.param("fid"));
    const NumericColumns numeric = numeric_columns(*file);
    if (analysis_on()) {
      return in_analysis(*file, "check", check_request_args(plan.columns, plan.ranges, numeric));
    }
    return on_check_copy(*file, [&](sheets::SheetsFile& copy) {
      auto& slot = file->check_cache[CHECK_CACHE];
      if (!slot.has_value()) slot = CheckCache{};
      auto* cache = std::any_cast<CheckCache>(&slot);
      return check_open_file(copy, plan.columns, plan.ranges, numeric, *cache);
    });
  }

  Response samples(Request& request) {
    const PlanParts plan = read_plan(plan_body(request));
    const SessionFilePtr file = sessions_->get(request.param("fid"));
    const base::SecureBuffer secret = file->secret();
    if (analysis_on()) {
      return in_analysis(*file, "samples",
                         samples_request_args(plan.columns, plan.ranges, secret.span()));
    }
    return on_check_copy(*file, [&](sheets::SheetsFile& copy) {
      return samples_of(copy, plan.columns, plan.ranges, secret.span());
    });
  }

  Response output(Request& request) {
    const SessionFilePtr file = sessions_->get(request.param("fid"));
    const std::shared_ptr<ExportResult> result = current_result(*file);
    std::optional<std::filesystem::path> out;
    if (result) out = result->out;
    return download(out, output_download_name(file->name(), out), OCTET_STREAM);
  }

  Response report(Request& request) {
    const SessionFilePtr file = sessions_->get(request.param("fid"));
    const std::shared_ptr<ExportResult> result = current_result(*file);
    return download(result ? result->report : std::nullopt, report_download_name(file->name()),
                    REPORT_MEDIA);
  }

  // A new Key of the last export that included the file, sealed from
  // copies taken while the group was held: a group dropped meanwhile
  // (a new export, a close, a new secret) can neither half-wipe what is
  // sealed nor leave a Key without its pair tags.
  Response key(Request& request) {
    const std::string fid(request.param("fid"));
    std::vector<std::string> fids;
    std::unique_ptr<ExportKey> sealer;
    sessions_->with_group([&](const ExportGroup* group) {
      if (group == nullptr ||
          std::find(group->fids.begin(), group->fids.end(), fid) == group->fids.end()) {
        return;
      }
      fids = group->fids;
      sealer = ExportKey::of_group(*group);
    });
    if (fids.empty()) core::raise_error(ErrorCode::FILE_NOT_FOUND, reasons::NO_OUTPUT);
    std::vector<SessionFilePtr> files;
    for (const std::string& id : fids) files.push_back(sessions_->get(id));
    for (const SessionFilePtr& file : files) {
      const std::shared_ptr<ExportResult> result = current_result(*file);
      std::error_code ec;
      if (!result || !std::filesystem::is_regular_file(result->out, ec)) {
        core::raise_error(ErrorCode::FILE_NOT_FOUND, reasons::NO_OUTPUT);
      }
    }
    if (!sealer) core::raise_error(ErrorCode::FILE_NOT_FOUND, key_reasons::NO_KEY);
    const core::restore::Bytes bytes = sealer->seal(sheets_adapter());
    log_.info("key built",
              logging_setup::Extra{.count = static_cast<std::int64_t>(sealer->tag_count()),
                                   .file_id = fid});
    // Sent like the other downloads, from a file without a name in the
    // file's private folder: the sealed bytes leave memory at once.
    Response response = Response::of_file(200, FileBody::of_bytes(bytes, files.front()->folder()),
                                          std::string(OCTET_STREAM));
    response.headers.set("Content-Disposition",
                         attachment_disposition(key_download_name(files.front()->name())));
    return response;
  }

 private:
  // The result as one consistent value, taken under the main lock and sent
  // without it.
  static std::shared_ptr<ExportResult> current_result(SessionFile& file) {
    std::lock_guard hold(file.lock());
    return file.result;
  }

  template <typename Work>
  Response on_check_copy(SessionFile& file, Work work) {
    std::optional<base::SecretString> password;
    {
      std::lock_guard main(file.lock());
      if (!file.sf) core::raise_error(ErrorCode::INVALID_PLAN, reasons::NOT_OPEN);
      password = file.password;
    }
    std::lock_guard hold(file.check_lock());
    if (file.check_closed) core::raise_error(ErrorCode::INVALID_PLAN, reasons::NOT_OPEN);
    if (!file.check_sf) file.check_sf = open_check_copy(file, password);
    if (password) base::cleanse_capacity(*password);
    return Response::json(200, work(*file.check_sf));
  }

  bool analysis_on() const { return analyst_ && analyst_->enabled(); }

  // The numeric columns of the file's column analysis, read under the main
  // lock (the analysis is computed once per open file and kept).
  static NumericColumns numeric_columns(SessionFile& file) {
    std::lock_guard main(file.lock());
    if (!file.sf) core::raise_error(ErrorCode::INVALID_PLAN, reasons::NOT_OPEN);
    NumericColumns numeric;
    for (const sheets::ColumnAnalysis& column : sheets_adapter().analyze(*file.sf)) {
      if (numeric_kind(column.profile.kind)) numeric.emplace(column.sheet_id, column.col);
    }
    return numeric;
  }

  // The op on the analysis process's copy of the file: it opens its own copy
  // once per file id, in the file's "analysis" folder, and keeps it until the
  // file is closed.
  Response in_analysis(SessionFile& file, const std::string& op, const Value& args) {
    Value password;
    {
      std::lock_guard main(file.lock());
      if (!file.sf) core::raise_error(ErrorCode::INVALID_PLAN, reasons::NOT_OPEN);
      password = password_value(file.password);
    }
    struct Wipe {
      Value& text;
      ~Wipe() {
        if (text.is_string()) base::cleanse_capacity(text.get_ref<std::string&>());
      }
    } wipe{password};
    const std::filesystem::path folder = analysis_folder(file);
    return Response::json(
        200, analyst_->call(op, file.fid(), file.path().string(), password, folder.string(), args));
  }

  std::shared_ptr<FileSessions> sessions_;
  std::shared_ptr<Analyst> analyst_;
  logging_setup::Logger log_;
};

}  // namespace

void export_routes(App& app, std::shared_ptr<FileSessions> sessions) {
  auto api = std::make_shared<ExportApi>(std::move(sessions), app.analyst(),
                                         app.logs().logger("morva.api.files"));
  auto bind = [api](Response (ExportApi::*method)(Request&)) {
    return [api, method](Request& request) { return ((*api).*method)(request); };
  };
  Router& router = app.router();
  router.add("POST", "/api/files/{fid}/profile", bind(&ExportApi::profile));
  router.add("POST", "/api/files/{fid}/apply-profile", bind(&ExportApi::apply_profile));
  router.add("POST", "/api/files/{fid}/check", bind(&ExportApi::check));
  router.add("POST", "/api/files/{fid}/samples", bind(&ExportApi::samples));
  router.add("GET", "/api/files/{fid}/output", bind(&ExportApi::output));
  router.add("GET", "/api/files/{fid}/report", bind(&ExportApi::report));
  router.add("GET", "/api/files/{fid}/key", bind(&ExportApi::key));
}

}  // namespace morva::api

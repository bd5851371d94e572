#include "morva/api/jobs/export_job.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "morva/api/jobs/analysis_values.hpp"
#include "morva/api/jobs/extent_values.hpp"
#include "morva/api/jobs/job_files.hpp"
#include "morva/api/routes/export_plan.hpp"
#include "morva/api/routes/export_results.hpp"
#include "morva/api/routes/file_routes.hpp"
#include "morva/base/secure.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/adapter/sheets_adapter.hpp"
#include "morva/core/formats/sheets/locators.hpp"
#include "morva/core/io/private_files.hpp"
#include "morva/core/replace/anonymizer.hpp"
#include "morva/core/report/commit.hpp"
#include "morva/jobs/pipeline/driver.hpp"

namespace morva::api {

namespace {

namespace fs = std::filesystem;
namespace sheets = core::formats::sheets;
using core::formats::OpenFile;

[[noreturn]] void bad_task() {
  core::raise_error(core::ErrorCode::INTERNAL, BAD_TASK);
}

const Value& field(const Value& map, const char* key) {
  if (!map.is_object()) bad_task();
  const auto it = map.find(key);
  if (it == map.end()) bad_task();
  return *it;
}

std::string text(const Value& value) {
  if (!value.is_string()) bad_task();
  return value.get<std::string>();
}

std::optional<std::vector<std::string>> codes_of(const Value& value) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_array()) bad_task();
  std::vector<std::string> codes;
  for (const Value& code : value) codes.push_back(text(code));
  return codes;
}

std::optional<core::formats::NameMap> renames_of(const Value& value) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_object()) bad_task();
  core::formats::NameMap renames;
  for (const auto& [sheet, name] : value.items()) renames.emplace(sheet, text(name));
  return renames;
}

Value bytes(const std::uint8_t* data, std::size_t size) {
  return Value::binary(std::vector<std::uint8_t>(data, data + size));
}

// Wipes the job's one set of originals when the result has been built, and
// when building it fails.
struct OriginalsWipe {
  std::shared_ptr<core::SecretValueSet> originals;
  OriginalsWipe() = default;
  OriginalsWipe(const OriginalsWipe&) = delete;
  OriginalsWipe& operator=(const OriginalsWipe&) = delete;
  ~OriginalsWipe() {
    if (originals) originals->wipe();
  }
};

fs::path member_folder(const fs::path& tmp, std::size_t index) {
  std::error_code ec;
  if (!fs::is_directory(tmp, ec)) bad_task();
  fs::path folder = tmp / ("f" + std::to_string(index + 1));
  // mkdir refuses a folder that is there already: each member's is new.
  if (!core::io::make_private_folder(folder, false)) bad_task();
  return folder;
}

std::unique_ptr<OpenFile> open_member(const Value& member, const fs::path& folder) {
  const fs::path path(text(field(member, "path")));
  const Value& given = field(member, "password");
  std::optional<std::string> password;
  if (!given.is_null()) password = text(given);
  return open_sheets(path, std::move(password), folder);
}

// The file entry of one member: its summary completed with the renames and
// each zone's sheet and first column, and the cleanups the user chose.
Value file_entry(const core::report::JobResult& result, const std::vector<core::Target>& targets) {
  std::set<std::string> always;
  for (const auto& finding : result.findings)
    if (finding.always) always.insert(finding.code);

  Value summary = export_summary(result);
  Value renamed = Value::object();
  for (const auto& [sheet, name] : result.renamed) renamed[sheet] = name;
  summary["renamed"] = std::move(renamed);

  std::map<std::string, const core::Locator*> first_locator;
  for (const core::Target& target : targets)
    if (!target.locators().empty()) first_locator.emplace(target.id(), target.locators()[0].get());
  for (Value& zone : summary["zones"]) {
    const auto found = first_locator.find(zone["id"].get<std::string>());
    if (found == first_locator.end()) continue;
    const sheets::CellRange* range = sheets::as_cell_range(*found->second);
    if (range == nullptr) continue;
    zone["sheet"] = range->sheet;
    zone["col"] = range->col1;
  }

  Value cleanups = Value::array();
  for (const std::string& code : result.cleaned)
    if (!always.contains(code)) cleanups.push_back(code);

  Value entry = Value::object();
  entry["summary"] = std::move(summary);
  entry["ok"] = result.validation.ok;
  entry["out"] = result.out.string();
  entry["report"] = result.report_path ? Value(result.report_path->string()) : Value(nullptr);
  entry["cleanups"] = std::move(cleanups);
  return entry;
}

Value key_entry(const core::restore::KeyMaterial& material) {
  // One run of fixed-width tags: a big export has a million of them, which
  // as values of their own would cost both processes an allocation each.
  std::vector<std::uint8_t> tags;
  tags.reserve(material.tags.size() * core::restore::TAG_BYTES);
  for (const auto& tag : material.tags) tags.insert(tags.end(), tag.begin(), tag.end());
  const auto digest = material.digest();
  Value renames = Value::object();
  for (const auto& [from, to] : material.renames)
    renames[std::string(from.data(), from.size())] = std::string(to.data(), to.size());
  Value key = Value::object();
  key["tags"] = Value::binary(std::move(tags));
  key["digest"] = bytes(digest.data(), digest.size());
  key["renames"] = std::move(renames);
  key["auto_names"] = material.auto_names;
  key["shared_text"] = material.shared_text;
  return key;
}

}  // namespace

Value export_job(WorkerContext& context) {
  const Value& args = context.args;
  if (!args.is_array() || args.size() != 5 || !args[0].is_array() || !args[2].is_binary() ||
      !args[4].is_boolean()) {
    bad_task();
  }
  const Value& given = args[0];
  const fs::path tmp(text(args[1]));
  const std::string report_lang = text(args[3]);
  const bool want_key = args[4].get<bool>();

  // Declared in the reverse of their clean-up order: the originals are
  // wiped first, then the Key material, then the files are closed.
  JobFiles opened;
  std::optional<core::restore::KeyMaterial> material;
  if (want_key) material.emplace();

  std::vector<std::vector<core::Target>> targets;
  std::vector<core::pipeline::Member> members;
  for (std::size_t i = 0; i < given.size(); ++i) {
    const Value& member = given[i];
    const fs::path folder = member_folder(tmp, i);
    OpenFile& file = opened.add(open_member(member, folder));
    file.cancel = &context.token;
    sheets::SheetsFile& sf = sheets::as_sheets(file);
    sf.parallel = true;
    // The session's analysis of the same file, when it came along; a job
    // without it (or with one that does not read) analyses the file itself.
    const auto analysis = member.find("analysis");
    if (analysis != member.end() && !sf.analysis) {
      if (auto known = analysis_of(*analysis)) sf.analysis = std::move(*known);
    }
    if (const auto extents = member.find("extents"); extents != member.end()) {
      if (auto known = extents_of(*extents)) sf.measured_extents = std::move(*known);
    }
    targets.push_back(core::report::prefixed(
        plan_targets(sf, field(member, "columns"), field(member, "ranges")), i));
    members.emplace_back(file, targets.back(), fs::path(text(field(member, "dest"))),
                         codes_of(field(member, "cleanups")), std::vector<std::string>{},
                         renames_of(field(member, "renames")));
    // Optional: a job without it names the files by their paths.
    const auto shown = member.find("shown_as");
    if (shown != member.end() && shown->is_array() && shown->size() == 2 &&
        (*shown)[0].is_string() && (*shown)[1].is_string()) {
      members.back().show_as((*shown)[0].get<std::string>(), (*shown)[1].get<std::string>());
    }
  }

  std::vector<std::uint8_t> secret = args[2].get_binary();
  std::optional<core::replace::KeyedSecret> session;
  try {
    session.emplace(secret);
  } catch (...) {
    base::cleanse(secret.data(), secret.size());
    throw;
  }
  base::cleanse(secret.data(), secret.size());

  // Destroyed before the session it refers to.
  std::unique_ptr<core::replace::Anonymizer> anonymizer;
  core::pipeline::JobOptions options;
  options.report_lang = report_lang;
  options.progress = context.sink;
  options.key = material ? &*material : nullptr;
  options.finished_anonymizer = &anonymizer;
  const std::vector<core::report::JobResult> results =
      core::pipeline::anonymize_set(sheets_adapter(), members, *session, options);

  OriginalsWipe wipe;
  if (!results.empty()) wipe.originals = results.front().originals;
  if (results.size() != members.size()) bad_task();

  logging_setup::Logger log = context.logs.logger("morva.api.worker_jobs");
  Value files = Value::array();
  bool any_ok = false;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const core::report::JobResult& result = results[i];
    for (const auto& [step, ms] : result.validation.timings)
      log.info("final check step", logging_setup::Extra{.duration_ms = ms, .phase = step});
    files.push_back(file_entry(result, targets[i]));
    any_ok = any_ok || result.validation.ok;
  }

  Value out = Value::object();
  out["files"] = std::move(files);
  out["key"] = material && any_ok ? key_entry(*material) : Value(nullptr);
  // A big job's wipes and frees take it several hundred milliseconds, after
  // its copies are in place: the user need not wait for them.
  if (context.answer_now) context.answer_now(out);
  return out;
}

}  // namespace morva::api

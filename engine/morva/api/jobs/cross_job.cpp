/*
 * Opens each member of a linked-files check, works out its targets and passes all of them to one
 * comparison. cross_job checks the argument shape, then per member makes a folder, opens the file
 * and reads its plan; the comparison starts only after the last member is ready. Faults in the
 * arguments or folders are raised as INTERNAL errors, which end the job.
 */
#include "morva/api/jobs/cross_job.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "morva/api/job_reasons.hpp"
#include "morva/api/jobs/job_files.hpp"
#include "morva/api/routes/export_plan.hpp"
#include "morva/api/routes/file_routes.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/adapter/sheets_adapter.hpp"
#include "morva/core/io/private_files.hpp"

namespace morva::api {

namespace {

namespace fs = std::filesystem;
namespace sheets = core::formats::sheets;

// Only an absent key is an error. A null value is returned as it is, since a password or a plan
// may be null.
const Value& member_field(const Value& member, const char* key) {
  const auto it = member.find(key);
  if (it == member.end()) core::raise_error(core::ErrorCode::INTERNAL, reasons::BAD_JOB_ARGS);
  return *it;
}

// A member's folder: new, owner-only, inside an existing job folder.
fs::path member_folder(const fs::path& tmp_dir, std::size_t position) {
  // Positions count from 0 and folder names from 1, so the first member gets "f1".
  fs::path folder = tmp_dir / ("f" + std::to_string(position + 1));
  if (!core::io::make_private_folder(folder, false)) {
    core::raise_error(core::ErrorCode::INTERNAL, reasons::BAD_JOB_FOLDER, {{"errno", errno}});
  }
  return folder;
}

std::unique_ptr<core::formats::OpenFile> open_member(const Value& member, const fs::path& folder) {
  const Value& path = member_field(member, "path");
  const Value& password = member_field(member, "password");
  if (!path.is_string() || !(password.is_string() || password.is_null())) {
    core::raise_error(core::ErrorCode::INTERNAL, reasons::BAD_JOB_ARGS);
  }
  std::optional<std::string> plain;
  // A null password leaves the optional empty, which stays distinct from a password that is an
  // empty text.
  if (password.is_string()) plain.emplace(password.get<std::string>());
  return open_sheets(fs::path(path.get<std::string>()), std::move(plain), folder);
}

}  // namespace

std::vector<core::Target> cross_targets(sheets::SheetsFile& sf, const Value& columns,
                                        const Value& ranges) {
  // Null and an empty array both count as nothing. If just one of the two has entries, both still
  // go to plan_targets.
  const bool none = (columns.is_null() || (columns.is_array() && columns.empty())) &&
                    (ranges.is_null() || (ranges.is_array() && ranges.empty()));
  if (none) return {};
  return plan_targets(sf, columns, ranges);
}

Value cross_answer(const std::vector<std::vector<core::pipeline::CrossColumn>>& found) {
  Value files = Value::array();
  // A member with no columns found still adds an empty list, so the position in "files" matches
  // the member's position.
  for (const auto& columns : found) {
    Value list = Value::array();
    for (const auto& column : columns) {
      Value entry = Value::object();
      entry["group"] = column.group;
      entry["label"] = column.label;
      entry["count"] = column.count;
      list.push_back(std::move(entry));
    }
    files.push_back(std::move(list));
  }
  Value answer = Value::object();
  answer["files"] = std::move(files);
  return answer;
}

Value cross_job(WorkerContext& context) {
  const Value& args = context.args;
  if (!args.is_array() || args.size() != 2 || !args[0].is_array() || !args[1].is_string()) {
    core::raise_error(core::ErrorCode::INTERNAL, reasons::BAD_JOB_ARGS);
  }
  const fs::path tmp_dir(args[1].get<std::string>());
  // Owns the open files, while `parts` holds only pointers to them. Declared first, it is
  // destroyed last, so those pointers stay valid on every way out.
  JobFiles opened;
  std::vector<core::pipeline::CrossMember> parts;
  std::size_t position = 0;
  for (const Value& member : args[0]) {
    if (!member.is_object()) core::raise_error(core::ErrorCode::INTERNAL, reasons::BAD_JOB_ARGS);
    const fs::path folder = member_folder(tmp_dir, position++);
    core::formats::OpenFile& f = opened.add(open_member(member, folder));
    // Set before the plan is read, so the file already carries the job's token when its targets
    // are worked out.
    f.cancel = &context.token;
    parts.push_back(core::pipeline::CrossMember{
        &f, cross_targets(sheets::as_sheets(f), member_field(member, "columns"),
                          member_field(member, "ranges"))});
  }
  return cross_answer(core::pipeline::cross_file_values(sheets_adapter(), parts, &context.token));
}

}  // namespace morva::api

/*
 * Packs a restore's arguments for the pipe and, in the worker, unpacks them, opens the files and
 * runs the restore. restore_job opens the originals first, then the derived file, and hands them
 * to restore_opened, which works on files already open: it lends them the job's token for the
 * length of the run and answers with counts only.
 */
#include "morva/api/restore_job.hpp"

#include <memory>
#include <string>
#include <utility>

#include "morva/api/file_routes.hpp"
#include "morva/api/job_files.hpp"
#include "morva/api/job_reasons.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/adapter/frame.hpp"
#include "morva/core/formats/sheets/open_file.hpp"
#include "morva/core/formats/sheets/restore/csv.hpp"
#include "morva/core/restore/mapping/reverse_map.hpp"
#include "morva/core/restore/run/restore.hpp"

namespace morva::api {

namespace {

namespace fs = std::filesystem;
namespace sheets = core::formats::sheets;

// Arguments of another shape are the engine's own fault, never the user's:
// a fixed text, nothing of the values.
[[noreturn]] void bad_arguments() {
  core::raise_error(core::ErrorCode::INTERNAL, reasons::BAD_JOB_ARGS);
}

// Raises unless `list` is an array with a string at index i. The reference points into `list`,
// which must outlive it.
const std::string& text_at(const Value& list, std::size_t i) {
  if (!list.is_array() || list.size() <= i || !list[i].is_string()) bad_arguments();
  return list[i].get_ref<const std::string&>();
}

}  // namespace

// The layout is [originals, derived path, derived temporary, blob, destination], each original
// being [path, password, temporary]. restore_job reads it by index and insists on exactly five and
// three entries, so a change here needs the same change there.
Value restore_job_args(const std::vector<RestoreJobOriginal>& originals,
                       const fs::path& derived_path, const fs::path& derived_tmp,
                       std::span<const std::uint8_t> blob, const fs::path& dest) {
  Value list = Value::array();
  for (const RestoreJobOriginal& original : originals) {
    // Null stands for no password, so an empty password stays distinct from none on the other
    // side.
    Value password = nullptr;
    if (original.password)
      password = std::string(original.password->data(), original.password->size());
    list.push_back(
        Value::array({original.path.string(), std::move(password), original.tmp.string()}));
  }
  return Value::array({std::move(list), derived_path.string(), derived_tmp.string(),
                       Value::binary(std::vector<std::uint8_t>(blob.begin(), blob.end())),
                       dest.string()});
}

// Each file gets a bare pointer to the token, so the token and the files must outlive this object.
// Only the originals are switched to parallel; `derived` may be null.
JobMarks::JobMarks(std::vector<core::formats::OpenFile*> originals,
                   core::formats::OpenFile* derived, core::CancelToken& token)
    : originals_(std::move(originals)), derived_(derived) {
  for (core::formats::OpenFile* f : originals_) {
    f->cancel = &token;
    sheets::as_sheets(*f).parallel = true;
  }
  if (derived_ != nullptr) derived_->cancel = &token;
}

// Runs also when the restore throws, so that no file keeps a pointer to a token that may be gone.
JobMarks::~JobMarks() {
  for (core::formats::OpenFile* f : originals_) {
    f->cancel = nullptr;
    sheets::as_sheets(*f).parallel = false;
  }
  if (derived_ != nullptr) derived_->cancel = nullptr;
}

Value restore_opened(const std::vector<core::formats::OpenFile*>& originals,
                     core::formats::OpenFile& derived, std::span<const std::uint8_t> blob,
                     const fs::path& dest, const core::ProgressSink& sink,
                     core::CancelToken& token) {
  // The first original decides the output suffix below, so at least one is needed.
  if (originals.empty()) bad_arguments();
  const sheets::SheetsAdapter& adapter = sheets_adapter();
  const JobMarks marks(originals, &derived, token);
  const core::restore::RestoreCounts counts = core::restore::run::restore_file(
      adapter, originals, derived, blob, adapter.output_suffix(*originals.front()), dest, sink,
      [&adapter](core::formats::OpenFile& f, const std::vector<core::formats::OpenFile*>& files,
                 const core::restore::ReverseMap& reverse, const fs::path& out) {
        return sheets::restore::restore_with_originals(adapter, f, files, reverse, out);
      });
  Value result = Value::object();
  result["cells"] = counts.cells;
  result["inside"] = counts.inside;
  result["counts"] = core::restore::to_dict(counts);
  return result;
}

Value restore_job(WorkerContext& context) {
  const Value& args = context.args;
  if (!args.is_array() || args.size() != 5 || !args[0].is_array() || args[0].empty() ||
      !args[3].is_binary()) {
    bad_arguments();
  }
  JobFiles opened;
  // These pointers stay in use across later add calls, so the references that add returns must
  // remain valid while `opened` grows.
  std::vector<core::formats::OpenFile*> originals;
  for (const Value& original : args[0]) {
    // A job cancelled before or while it opens its files opens no more.
    context.token.check(0);
    const std::string& path = text_at(original, 0);
    const std::string& tmp = text_at(original, 2);
    // text_at has already shown that `original` is an array of at least three entries, so index 1
    // exists; what is left to refuse is a longer array or a password of another type.
    if (original.size() != 3 || !(original[1].is_null() || original[1].is_string())) {
      bad_arguments();
    }
    std::optional<std::string> password;
    if (original[1].is_string()) password = original[1].get<std::string>();
    originals.push_back(&opened.add(open_sheets(path, std::move(password), tmp)));
  }
  // The files receive the token only in restore_opened, and open_sheets is not handed it, so
  // during the opening a cancel is noticed by these checks between files.
  context.token.check(0);
  core::formats::OpenFile& derived =
      opened.add(open_sheets(text_at(args, 1), std::nullopt, text_at(args, 2)));
  return restore_opened(originals, derived, args[3].get_binary(), text_at(args, 4), context.sink,
                        context.token);
}

}  // namespace morva::api

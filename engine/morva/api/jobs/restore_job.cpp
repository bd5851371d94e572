/*
 * Carries a restore, or a replay alone, across the process border: the engine side builds
 * positional argument lists, and the worker side checks them, opens its own files and runs the
 * core restore. Builders and jobs agree only by index, so a field added to one has to be added to
 * the other. Files live in a JobFiles, JobMarks lends them the job's token for the run, and
 * restore_opened does the restore itself on files that are already open. Keys, passwords and kept
 * pairs travel as plain values, which is why wipe_job_args and part_of overwrite them afterwards.
 */
#include "morva/api/jobs/restore_job.hpp"

#include <memory>
#include <string>
#include <utility>

#include "morva/api/job_reasons.hpp"
#include "morva/api/jobs/extent_values.hpp"
#include "morva/api/jobs/job_files.hpp"
#include "morva/api/routes/file_routes.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/adapter/sheets_adapter.hpp"
#include "morva/core/formats/sheets/open_file.hpp"
#include "morva/core/formats/sheets/restore/csv.hpp"
#include "morva/core/restore/mapping/reverse_map.hpp"
#include "morva/jobs/restore/restore.hpp"

namespace morva::api {

namespace {

namespace fs = std::filesystem;
namespace sheets = core::formats::sheets;

// Arguments of another shape are the engine's own fault, never the user's:
// a fixed text, nothing of the values.
[[noreturn]] void bad_arguments() {
  core::raise_error(core::ErrorCode::INTERNAL, reasons::BAD_JOB_ARGS);
}

// The tests run in this order because indexing a const list past its end is undefined: with two
// items and i = 2 the size test refuses first. The reference points into `list`, which must
// outlive it.
const std::string& text_at(const Value& list, std::size_t i) {
  if (!list.is_array() || list.size() <= i || !list[i].is_string()) bad_arguments();
  return list[i].get_ref<const std::string&>();
}

Value bytes_value(std::span<const std::uint8_t> bytes) {
  return Value::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

// Overwrites the content in place and keeps the kind and length; a value of another kind is left
// as it is.
void wipe_bytes(Value& value) {
  if (!value.is_binary()) return;
  auto& bytes = value.get_binary();
  base::cleanse(bytes.data(), bytes.size());
}

Value originals_value(const std::vector<RestoreJobOriginal>& originals) {
  Value list = Value::array();
  for (const RestoreJobOriginal& original : originals) {
    // Null stands for no password at all, while a password that is present but empty travels as an
    // empty text.
    Value password = nullptr;
    if (original.password)
      password = std::string(original.password->data(), original.password->size());
    // The order is the one open_originals reads: path 0, password 1, folder 2, extents 3.
    // wipe_job_args looks for the password at index 1 too.
    list.push_back(Value::array({original.path.string(), std::move(password), original.tmp.string(),
                                 extents_value(original.extents)}));
  }
  return list;
}

// Opens every original of an argument list, in the order given, marking each
// for the replay's parallel passes once opened.
std::vector<core::formats::OpenFile*> open_originals(const Value& list, JobFiles& opened,
                                                     ChildToken& token) {
  // An empty list is refused here because both jobs go on to take the first original's output
  // suffix.
  if (!list.is_array() || list.empty()) bad_arguments();
  std::vector<core::formats::OpenFile*> originals;
  for (const Value& original : list) {
    // A job cancelled before or while it opens its files opens no more.
    token.check(0);
    const std::string& path = text_at(original, 0);
    const std::string& tmp = text_at(original, 2);
    // text_at has already shown that the item is a list with an index 2, so reading index 1 is in
    // range; the size test covers index 3, read further down.
    if (original.size() != 4 || !(original[1].is_null() || original[1].is_string())) {
      bad_arguments();
    }
    std::optional<std::string> password;
    // The arguments are const here, so this is a copy; the text in the list stays until its owner
    // wipes it.
    if (original[1].is_string()) password = original[1].get<std::string>();
    // `opened` owns the file and the returned list only points to it, so the JobFiles must outlive
    // every use of that list.
    core::formats::OpenFile& file = opened.add(open_sheets(path, std::move(password), tmp));
    // A measure that does not read leaves the worker to measure the file.
    if (auto extents = extents_of(original[3]))
      sheets::as_sheets(file).measured_extents = std::move(*extents);
    originals.push_back(&file);
  }
  return originals;
}

}  // namespace

Value restore_job_args(const std::vector<RestoreJobOriginal>& originals,
                       const fs::path& derived_path, const fs::path& derived_tmp,
                       std::span<const std::uint8_t> blob, const fs::path& dest,
                       std::optional<std::span<const std::uint8_t>> pairs, bool want_pairs) {
  Value args = Value::array({originals_value(originals), derived_path.string(),
                             derived_tmp.string(), bytes_value(blob), dest.string()});
  // The two optional fields are added together, so the list has five or seven items, never six.
  // Asking for pairs without having any gives null, true at the end; handing pairs over without
  // asking gives bytes, false.
  if (pairs || want_pairs) {
    args.push_back(pairs ? bytes_value(*pairs) : Value(nullptr));
    args.push_back(want_pairs);
  }
  return args;
}

Value replay_job_args(const std::vector<RestoreJobOriginal>& originals,
                      std::span<const std::uint8_t> blob, std::size_t part_pairs) {
  Value args = Value::array({originals_value(originals), bytes_value(blob)});
  // Zero means no parts and is left out, since replay_job refuses a number below 1.
  if (part_pairs > 0) args.push_back(static_cast<std::int64_t>(part_pairs));
  return args;
}

void wipe_job_args(Value& args) {
  // Every byte string (the Key, kept pairs) and every text in a position of
  // a password, at any depth of the list or map.
  if (args.is_binary()) {
    wipe_bytes(args);
    return;
  }
  if (!args.is_array() && !args.is_object()) return;
  // Goes into list items and map values alike, so a job's result with its "pairs" is covered as
  // well as an argument list.
  for (Value& item : args) wipe_job_args(item);
  // A list whose first item is itself a list is taken as an argument list with the originals in
  // front. In [[[path, password, folder, extents]], key] the inner index 1 is the text
  // overwritten.
  if (args.is_array() && !args.empty() && args[0].is_array()) {
    for (Value& original : args[0]) {
      if (original.is_array() && original.size() > 1 && original[1].is_string()) {
        base::cleanse_capacity(original[1].get_ref<std::string&>());
      }
    }
  }
}

core::restore::KeptPairs pairs_of(Value& result) {
  // The key is looked up with contains first, because indexing a non-const map with a missing key
  // would insert it.
  if (!result.is_object() || !result.contains("pairs") || !result["pairs"].is_binary()) {
    core::raise_error(core::ErrorCode::INTERNAL, reasons::BAD_RESULT);
  }
  return part_of(result["pairs"]);
}

core::restore::KeptPairs part_of(Value& bytes) {
  if (!bytes.is_binary()) core::raise_error(core::ErrorCode::INTERNAL, reasons::BAD_RESULT);
  // A record that does not parse holds the same secrets as a good one, so both ways out overwrite
  // the bytes before leaving.
  try {
    core::restore::KeptPairs kept = core::restore::KeptPairs::parse(bytes.get_binary());
    wipe_bytes(bytes);
    return kept;
  } catch (...) {
    wipe_bytes(bytes);
    throw;
  }
}

// The files keep a pointer to the token, so the token must outlive this object. `derived` may be
// null, as it is for a replay.
JobMarks::JobMarks(std::vector<core::formats::OpenFile*> originals,
                   core::formats::OpenFile* derived, core::CancelToken& token)
    : originals_(std::move(originals)), derived_(derived) {
  for (core::formats::OpenFile* f : originals_) {
    f->cancel = &token;
    sheets::as_sheets(*f).parallel = true;
    sheets::as_sheets(*f).residual_prescans = false;
  }
  if (derived_ != nullptr) derived_->cancel = &token;
}

// Sets fixed values rather than what was there before: no token, no parallel passes, prescans on.
// Two JobMarks on the same file at once would therefore undo each other.
JobMarks::~JobMarks() {
  for (core::formats::OpenFile* f : originals_) {
    f->cancel = nullptr;
    sheets::as_sheets(*f).parallel = false;
    sheets::as_sheets(*f).residual_prescans = true;
  }
  if (derived_ != nullptr) derived_->cancel = nullptr;
}

Value restore_opened(const std::vector<core::formats::OpenFile*>& originals,
                     core::formats::OpenFile& derived, std::span<const std::uint8_t> blob,
                     const fs::path& dest, const core::ProgressSink& sink, core::CancelToken& token,
                     const core::restore::KeptPairs* kept, core::restore::KeptPairs* keep) {
  if (originals.empty()) bad_arguments();
  const sheets::SheetsAdapter& adapter = sheets_adapter();
  // Held to the end of the function, so the marks also come off when the restore throws.
  const JobMarks marks(originals, &derived, token);
  const core::restore::run::RestoreWriter writer =
      [&adapter](core::formats::OpenFile& f, const std::vector<core::formats::OpenFile*>& files,
                 const core::restore::ReverseMap& reverse, const fs::path& out) {
        return sheets::restore::restore_with_originals(adapter, f, files, reverse, out);
      };
  // With `kept` there is no replay: neither the Key's bytes nor `keep` is used, and `keep` stays
  // as the caller passed it.
  const core::restore::RestoreCounts counts =
      kept
          ? core::restore::run::restore_kept(adapter, *kept, originals, derived, dest, sink, writer)
          : core::restore::run::restore_file(adapter, originals, derived, blob,
                                             adapter.output_suffix(*originals.front()), dest, sink,
                                             writer, keep);
  Value result = Value::object();
  result["cells"] = counts.cells;
  result["inside"] = counts.inside;
  result["counts"] = core::restore::to_dict(counts);
  return result;
}

Value restore_job(WorkerContext& context) {
  const Value& args = context.args;
  const bool extended = args.is_array() && args.size() == 7;
  // Only the shape is checked here; the texts at 1, 2 and 4 are checked by text_at when they are
  // read.
  if (!args.is_array() || (args.size() != 5 && !extended) || !args[3].is_binary()) {
    bad_arguments();
  }
  if (extended && (!(args[5].is_null() || args[5].is_binary()) || !args[6].is_boolean())) {
    bad_arguments();
  }
  std::optional<core::restore::KeptPairs> kept;
  // Parsed before any file is opened, so a broken record fails the job early.
  if (extended && args[5].is_binary()) kept = core::restore::KeptPairs::parse(args[5].get_binary());
  // Pairs that were handed in are not handed back, even when asked for.
  const bool want_pairs = extended && args[6].get<bool>() && !kept;
  JobFiles opened;
  const std::vector<core::formats::OpenFile*> originals =
      open_originals(args[0], opened, context.token);
  // The loop over the originals checks only before each one, so a cancel during the last is
  // noticed here, before the derived file is opened.
  context.token.check(0);
  core::formats::OpenFile& derived =
      opened.add(open_sheets(text_at(args, 1), std::nullopt, text_at(args, 2)));
  core::restore::KeptPairs keep;
  Value result =
      restore_opened(originals, derived, args[3].get_binary(), text_at(args, 4), context.sink,
                     context.token, kept ? &*kept : nullptr, want_pairs ? &keep : nullptr);
  if (want_pairs) {
    const base::SecretBytes bytes = keep.bytes();
    result["pairs"] = bytes_value(bytes);
  }
  return result;
}

Value replay_job(WorkerContext& context) {
  const Value& args = context.args;
  if (!args.is_array() || (args.size() != 2 && args.size() != 3) || !args[1].is_binary())
    bad_arguments();
  std::int64_t part_pairs = 0;
  if (args.size() == 3) {
    // The type is tested first because get would quietly turn a float into an integer.
    if (!args[2].is_number_integer() || args[2].get<std::int64_t>() < 1) bad_arguments();
    part_pairs = args[2].get<std::int64_t>();
  }
  JobFiles opened;
  const std::vector<core::formats::OpenFile*> originals =
      open_originals(args[0], opened, context.token);
  const sheets::SheetsAdapter& adapter = sheets_adapter();
  // Declared after `opened`, so it is destroyed first and takes its marks off files that are still
  // open.
  const JobMarks marks(originals, nullptr, context.token);
  // The parts go to the engine as the replay meets them, on its filing
  // thread; the answer holds the rest of the record.
  std::size_t sent = 0;
  core::restore::run::PairParts parts;
  // Without a way to send parts the number has no effect, and the answer carries all the pairs.
  if (part_pairs > 0 && context.send_part) {
    parts.size = static_cast<std::size_t>(part_pairs);
    // The size and bytes are taken before the part is wiped, and the message is overwritten once
    // sent.
    parts.take = [&context, &sent](core::restore::KeptPairs&& part) {
      sent += part.size();
      const base::SecretBytes bytes = part.bytes();
      part.wipe();
      Value message = bytes_value(bytes);
      context.send_part(message);
      wipe_job_args(message);
    };
  }
  const core::restore::run::ReplayedPairs replayed = core::restore::run::replay_pairs(
      adapter, originals, args[1].get_binary(), adapter.output_suffix(*originals.front()),
      context.sink, parts);
  Value result = Value::object();
  const base::SecretBytes bytes = replayed.pairs.bytes();
  result["pairs"] = bytes_value(bytes);
  // Pairs already sent are no longer in the record, so both are added: two parts of 1000 and 500
  // left over give 2500.
  result["count"] = static_cast<std::int64_t>(sent + replayed.pairs.size());
  // What else the replay made takes a big one a few hundred milliseconds to
  // wipe: the engine need not wait for that to build its maps.
  if (context.answer_now) context.answer_now(result);
  return result;
}

}  // namespace morva::api

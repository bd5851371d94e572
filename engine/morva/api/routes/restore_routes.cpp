#include "morva/api/routes/restore_routes.hpp"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <optional>
#include <utility>

#include "morva/api/file_reasons.hpp"
#include "morva/api/http/app.hpp"
#include "morva/api/http/guard.hpp"
#include "morva/api/job_reasons.hpp"
#include "morva/api/jobs/restore_job.hpp"
#include "morva/api/reasons.hpp"
#include "morva/api/restore_reasons.hpp"
#include "morva/api/workspace_reasons.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/adapter/sheets_adapter.hpp"
#include "morva/core/formats/sheets/open_file.hpp"
#include "morva/core/io/sink.hpp"
#include "morva/core/restore/key/key_file.hpp"
#include "morva/core/restore/key/reasons.hpp"
#include "morva/core/restore/mapping/originals.hpp"
#include "morva/jobs/restore/maps_from_parts.hpp"
#include "morva/jobs/restore/restore.hpp"
#include "morva/storage/reasons.hpp"
#include "morva/storage/workspace/fsops.hpp"
#include "morva/storage/workspace/places.hpp"
#include "morva/storage/workspace/restore.hpp"
#include "morva/storage/workspace/save.hpp"

namespace morva::api {

namespace {

namespace fs = std::filesystem;
namespace text = core::restore::text;
namespace sheets = core::formats::sheets;
using core::ErrorCode;

constexpr std::size_t MAX_NAME_CHARS = 200;
constexpr std::string_view DEFAULT_NAME = "file.xlsx";

std::size_t code_points(std::string_view value) {
  return static_cast<std::size_t>(std::count_if(value.begin(), value.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// The body of a JSON route read whole and parsed here: anything that does
// not parse (an empty body, bytes that are not UTF-8) is the client's
// "not_json", and nothing of the failure is kept.
Json plan_json(const Request& request, std::size_t limit) {
  return json_body(request, ErrorCode::INVALID_PLAN, limit);
}

// The spreadsheet family's adapter, the process registry's one instance,
// reached through the format interface only.
const core::formats::FormatAdapter& adapter() {
  return sheets::sheets_adapter();
}

// ---- inputs ------------------------------------------------------------------

Response upload(RestoreState& state, logging_setup::Logger& log, Request& request) {
  const std::string_view role = request.param("role");
  if (role != ROLE_DERIVED && role != ROLE_ORIGINAL) {
    core::raise_error(ErrorCode::INVALID_PLAN, reasons::BAD_ROLE);
  }
  const std::optional<std::string_view> header = request.headers.get("X-File-Name");
  std::string name = display_name(header.value_or(""));
  const std::string ext = extension_of(name);
  if (std::find(RESTORE_EXTENSIONS.begin(), RESTORE_EXTENSIONS.end(), ext) ==
      RESTORE_EXTENSIONS.end()) {
    core::raise_error(ErrorCode::UNSUPPORTED_FORMAT);
  }
  // Too large by its own head: refused before any of it is read.
  if (const std::optional<std::uint64_t> announced = announced_length(request);
      announced && *announced > MAX_RESTORE_UPLOAD) {
    core::raise_error(ErrorCode::INVALID_PLAN, reasons::TOO_LARGE);
  }
  storage::tempdirs::JobDir folder = storage::tempdirs::create();
  const fs::path copy = folder.path() / ("input" + ext);
  std::uint64_t size = 0;
  {
    // Any failure below leaves through the folder's destructor, which
    // removes the folder with the partial copy.
    core::io::FileSink sink(copy);
    bool too_large = false;
    bool complete = true;
    if (request.body) {
      complete = request.body([&](std::string_view chunk) {
        size += chunk.size();
        if (size > MAX_RESTORE_UPLOAD) {
          too_large = true;
          return false;
        }
        sink.write(chunk);
        return true;
      });
    }
    if (too_large) core::raise_error(ErrorCode::INVALID_PLAN, reasons::TOO_LARGE);
    if (!complete) core::raise_error(ErrorCode::FILE_CORRUPT, reasons::INCOMPLETE);
    if (size == 0) core::raise_error(ErrorCode::FILE_CORRUPT, reasons::EMPTY);
    sink.commit();
  }
  auto slot = std::make_shared<RestoreSlot>(std::move(folder), copy, std::move(name));
  const std::optional<std::string_view> add = request.headers.get("X-Morva-Add");
  if (role == ROLE_ORIGINAL && add && *add == "1") {
    // A refused slot goes with this reference, and its folder with it.
    state.workspace.add_original(std::move(slot));
  } else {
    state.workspace.put(role, std::move(slot));
  }
  if (role == ROLE_ORIGINAL) state.workspace.set_job(std::nullopt);
  log.info("restore file received",
           logging_setup::Extra{.parts = role == ROLE_ORIGINAL ? 2 : 1,
                                .size_bytes = static_cast<std::int64_t>(size)});
  Json out = Json::object();
  out["role"] = role;
  out["format"] = ext.substr(1);
  return Response::json(201, out);
}

// The derived file the user chose in the desktop program's dialog, or one a
// saved job offered: read in place, copied into a private folder under a
// fixed name. The extension is checked before the file is looked at, and the
// chosen file is only read.
Response by_path(RestoreState& state, logging_setup::Logger& log, const Request& request) {
  const Json body = plan_json(request, MAX_BODY);
  if (!body.is_object()) core::raise_error(ErrorCode::INVALID_PLAN, reasons::BAD_ROLE);
  const auto role = body.find("role");
  if (role == body.end() || *role != ROLE_DERIVED) {
    core::raise_error(ErrorCode::INVALID_PLAN, reasons::BAD_ROLE);
  }
  const auto given = body.find("path");
  if (given == body.end() || !given->is_string() || given->get_ref<const std::string&>().empty() ||
      has_control_char(given->get_ref<const std::string&>())) {
    core::raise_error(ErrorCode::INVALID_PLAN, reasons::NO_PATH);
  }
  const fs::path source(given->get_ref<const std::string&>());
  if (!source.is_absolute()) core::raise_error(ErrorCode::INVALID_PLAN, reasons::NOT_ABSOLUTE);
  const std::string ext = extension_of(source.filename().string());
  if (std::find(RESTORE_EXTENSIONS.begin(), RESTORE_EXTENSIONS.end(), ext) ==
      RESTORE_EXTENSIONS.end()) {
    core::raise_error(ErrorCode::UNSUPPORTED_FORMAT);
  }
  std::error_code ec;
  const fs::file_status status = fs::status(source, ec);
  if (ec || !fs::exists(status)) core::raise_error(ErrorCode::FILE_NOT_FOUND);
  if (!fs::is_regular_file(status)) core::raise_error(ErrorCode::UNSUPPORTED_FORMAT);
  const std::uintmax_t size = fs::file_size(source, ec);
  if (ec) core::raise_error(ErrorCode::FILE_NOT_FOUND);
  if (size == 0) core::raise_error(ErrorCode::FILE_CORRUPT, reasons::EMPTY);
  if (size > MAX_RESTORE_UPLOAD) core::raise_error(ErrorCode::INVALID_PLAN, reasons::TOO_LARGE);
  storage::tempdirs::JobDir folder = storage::tempdirs::create();
  const fs::path copy = folder.path() / ("input" + ext);
  try {
    // Contents only, made new with mode 0600.
    storage::workspace::copy_new_file(source, copy);
  } catch (const core::MorvaError&) {
    core::raise_error(ErrorCode::FILE_NOT_FOUND, reasons::UNREADABLE);  // the folder goes with it
  } catch (const fs::filesystem_error&) {
    core::raise_error(ErrorCode::FILE_NOT_FOUND, reasons::UNREADABLE);
  }
  std::string name = display_name(source.filename().string());
  Json out = Json::object();
  out["role"] = ROLE_DERIVED;
  out["format"] = ext.substr(1);
  out["name"] = name;
  state.workspace.put(ROLE_DERIVED,
                      std::make_shared<RestoreSlot>(std::move(folder), copy, std::move(name)));
  log.info("restore file taken",
           logging_setup::Extra{.parts = 1, .size_bytes = static_cast<std::int64_t>(size)});
  return Response::json(201, out);
}

Response receive_key(RestoreState& state, Request& request) {
  base::SecretBytes bytes;
  bool too_large = false;
  if (request.body) {
    request.body([&](std::string_view chunk) {
      if (bytes.size() + chunk.size() > core::restore::MAX_KEY_BYTES) {
        too_large = true;
        return false;
      }
      bytes.insert(bytes.end(), chunk.begin(), chunk.end());
      return true;
    });
  }
  if (too_large || !core::restore::looks_like_key(std::span<const std::uint8_t>(bytes))) {
    core::raise_error(ErrorCode::KEY_INVALID);
  }
  state.workspace.set_key(std::move(bytes));
  Json out = Json::object();
  out["ok"] = true;
  return Response::json(200, out);
}

Response forget(RestoreState& state) {
  // Never fails: a slot closes without raising, so the cache is paused in
  // every case.
  state.workspace.clear();
  state.cache.pause();
  return Response::empty(204);
}

// ---- checks shared by the restore and the text tool ---------------------------

// The password of a start request: a non-empty "password" text of an
// object body; none for an empty body or any other value.
std::optional<base::SecretString> password_of(const Request& request) {
  Json parsed = json_body(request, ErrorCode::INVALID_PLAN, MAX_BODY, Json());
  if (parsed.is_null()) return std::nullopt;
  std::optional<base::SecretString> password;
  if (parsed.is_object()) {
    auto found = parsed.find("password");
    if (found != parsed.end() && found->is_string() &&
        !found->get_ref<const std::string&>().empty()) {
      password.emplace(found->get_ref<const std::string&>());
      base::cleanse_capacity(found->get_ref<std::string&>());
    }
  }
  return password;
}

// Every original opened, each on its own slot (an original opened before
// keeps its file and password). Originals opened before a failure stay open.
void open_originals(const std::vector<SlotPtr>& originals,
                    const std::optional<base::SecretString>& password) {
  if (originals.empty()) core::raise_error(ErrorCode::INVALID_PLAN, reasons::NO_ORIGINAL);
  for (const SlotPtr& slot : originals) {
    std::lock_guard hold(slot->lock);
    if (slot->opened) continue;
    std::optional<std::string> given;
    if (password) given.emplace(password->data(), password->size());
    slot->opened = adapter().open(slot->path(), given, slot->path().parent_path());
    if (given) base::cleanse_capacity(*given);
    slot->password = password;
  }
}

void check_count(const core::restore::KeyPublic& pub, std::size_t given) {
  const std::size_t expected = core::restore::key_members(pub).size();
  if (expected != given) {
    throw core::MorvaError(ErrorCode::KEY_WRONG_ORIGINAL,
                           {{"reason", core::restore::reason::COUNT},
                            {"expected", static_cast<std::int64_t>(expected)},
                            {"given", static_cast<std::int64_t>(given)}});
  }
}

// The expected items of a job over these originals: rows of delimited
// text, rows times columns of workbooks.
std::int64_t cells_of(const std::vector<SlotPtr>& originals) {
  std::int64_t total = 0;
  for (const SlotPtr& slot : originals) {
    std::lock_guard hold(slot->lock);
    if (!slot->opened) continue;
    const sheets::SheetsInventory& inventory = sheets::as_sheets(*slot->opened).inventory();
    for (const sheets::SheetInfo& sheet : inventory.sheets) {
      total += inventory.kind == sheets::SheetKind::CSV
                   ? sheet.rows
                   : sheet.rows * std::max<std::int64_t>(sheet.cols, 1);
    }
  }
  return total;
}

// Fails "not_open" when a slot has no open file: the workspace was cleared
// or changed between the checks and the job. The slots themselves are held
// by the job, so their files and folders stay for its whole run.
void require_open(const std::vector<SlotPtr>& slots) {
  for (const SlotPtr& slot : slots) {
    std::lock_guard hold(slot->lock);
    if (!slot->opened) core::raise_error(ErrorCode::INVALID_PLAN, reasons::NOT_OPEN);
  }
}

// The originals as a worker receives them: each slot's private copy, its
// password, and a new working folder of its own, kept in `folders` (which
// removes them when it goes).
std::vector<RestoreJobOriginal> worker_originals(const std::vector<SlotPtr>& slots,
                                                 std::vector<storage::tempdirs::JobDir>& folders) {
  std::vector<RestoreJobOriginal> out;
  for (const SlotPtr& slot : slots) {
    std::optional<base::SecretString> password;
    sheets::MeasuredExtents extents;
    {
      std::lock_guard hold(slot->lock);
      password = slot->password;
      if (slot->opened) extents = sheets::as_sheets(*slot->opened).measured_extents;
    }
    folders.push_back(storage::tempdirs::create());
    out.push_back(RestoreJobOriginal{.path = slot->path(),
                                     .password = std::move(password),
                                     .tmp = folders.back().path(),
                                     .extents = std::move(extents)});
  }
  return out;
}

// Runs a worker job and takes its answer. A cancel wins whenever it comes
// before the answer is taken: no worker starts for a job already cancelled,
// and a worker that finished before it looked at its flag counts as
// cancelled too, so its output is never kept. The arguments' secrets are
// overwritten however it ends.
Value in_worker(RestoreState& state, std::string_view job, Value args,
                const core::ProgressSink& sink, RemoteToken& token,
                const Workers::PartHandler& on_part = {}) {
  struct Wipe {
    Value& args;
    ~Wipe() { wipe_job_args(args); }
  } wipe{args};
  if (token.cancelled_at()) core::raise_error(ErrorCode::CANCELLED);
  Outcome outcome =
      state.workers->run(std::string(job), args, token, sink, state.memory_mb, on_part);
  if (!outcome.error.is_null()) outcome_or_raise(outcome);
  // Taken, not copied: the answer may hold the replay's pairs, whose one
  // copy is overwritten once read.
  Value done = std::move(outcome.result);
  if (token.cancelled_at()) {
    wipe_job_args(done);
    core::raise_error(ErrorCode::CANCELLED);
  }
  return done;
}

// The pairs a worker handed back, filed under the inputs they were made
// from: the replay under way for them ends with them. The caller ends it
// with none when it fails before.
PairsPtr file_pairs(RestoreState& state, std::uint64_t generation, core::restore::KeptPairs pairs) {
  auto kept = std::make_shared<const core::restore::KeptPairs>(std::move(pairs));
  state.workspace.end_pairs(generation, kept);
  return kept;
}

// ---- the restore ---------------------------------------------------------------

struct RestoreReady {
  KeyBytes key;
  SlotPtr derived;
  std::vector<SlotPtr> originals;
  std::uint64_t generation = 0;
  std::int64_t cells = 0;
};

// The checks before a restore: the derived file, the Key and its family,
// the originals opened and counted, the derived file opened and of a kind a
// restore writes, and, for one original, the Key's zones decoded against it.
RestoreReady restore_ready(RestoreState& state, const std::optional<base::SecretString>& password) {
  RestoreInputs inputs = state.workspace.inputs();
  if (!inputs.derived) core::raise_error(ErrorCode::INVALID_PLAN, reasons::NO_DERIVED);
  if (!inputs.key) core::raise_error(ErrorCode::INVALID_PLAN, reasons::NO_KEY);
  const core::restore::KeyPublic pub = core::restore::read_public(std::span(*inputs.key));
  if (pub.family() != adapter().family())
    core::raise_error(ErrorCode::KEY_INVALID, core::restore::reason::FAMILY);
  open_originals(inputs.originals, password);
  check_count(pub, inputs.originals.size());
  {
    // The password serves the originals only.
    std::lock_guard hold(inputs.derived->lock);
    if (!inputs.derived->opened) {
      inputs.derived->opened = adapter().open(inputs.derived->path(), std::nullopt,
                                              inputs.derived->path().parent_path());
    }
    if (sheets::as_sheets(*inputs.derived->opened).src().kind == sheets::SheetKind::XLS) {
      core::raise_error(ErrorCode::UNSUPPORTED_FORMAT, reasons::RESTORE_XLS);
    }
  }
  if (inputs.originals.size() == 1) {
    const SlotPtr& original = inputs.originals.front();
    std::lock_guard hold(original->lock);
    const auto found = pub.plan().find("targets");
    const Json targets = found != pub.plan().end() ? *found : Json(nullptr);
    try {
      adapter().decode_targets(*original->opened, targets);
    } catch (const core::MorvaError& error) {
      if (error.code() != ErrorCode::INVALID_PLAN) throw;
      core::raise_error(ErrorCode::KEY_WRONG_ORIGINAL, core::restore::reason::ZONES);
    }
  }
  RestoreReady ready{.key = inputs.key,
                     .derived = inputs.derived,
                     .originals = std::move(inputs.originals),
                     .generation = inputs.generation,
                     .cells = 0};
  ready.cells = cells_of(ready.originals);
  return ready;
}

// The restore job: the derived file written back with the real values, in
// a worker process that opens its own copies of the files, into a private
// output folder that becomes the workspace's output. The pairs kept for
// these originals and this Key spare the worker its replay; without them the
// worker hands its replay's pairs back and they are kept. A failure removes
// the output folder and leaves the previous output as it was; the working
// folders go in every case.
Json run_restore(RestoreState& state, logging_setup::Logger log, const RestoreReady& ready,
                 const core::ProgressSink& sink, RemoteToken& token) {
  require_open(ready.originals);
  require_open({ready.derived});
  storage::tempdirs::JobDir folder = storage::tempdirs::create();
  const fs::path out =
      folder.path() / ("restored" + extension_of(ready.derived->path().filename().string()));
  std::vector<storage::tempdirs::JobDir> work;
  const std::vector<RestoreJobOriginal> originals = worker_originals(ready.originals, work);
  work.push_back(storage::tempdirs::create());
  const PairsPtr kept = state.workspace.kept_pairs(ready.generation);
  Value done;
  if (kept) {
    base::SecretBytes bytes = kept->bytes();
    done = in_worker(state, RESTORE_JOB,
                     restore_job_args(originals, ready.derived->path(), work.back().path(),
                                      std::span(*ready.key), out, std::span(bytes), false),
                     sink, token);
  } else {
    state.workspace.begin_pairs(ready.generation);
    try {
      done = in_worker(state, RESTORE_JOB,
                       restore_job_args(originals, ready.derived->path(), work.back().path(),
                                        std::span(*ready.key), out, std::nullopt, true),
                       sink, token);
      file_pairs(state, ready.generation, pairs_of(done));
    } catch (...) {
      state.workspace.end_pairs(ready.generation, nullptr);
      throw;
    }
  }
  if (!done.is_object() || !done.contains("counts") || !done["counts"].is_object() ||
      !done.contains("cells") || !done["cells"].is_number_integer() || !done.contains("inside") ||
      !done["inside"].is_number_integer()) {
    core::raise_error(ErrorCode::INTERNAL, reasons::BAD_RESULT);
  }
  const Value& counts = done["counts"];
  const auto count = [&counts](const char* key) -> std::int64_t {
    return counts.contains(key) && counts[key].is_number_integer() ? counts[key].get<std::int64_t>()
                                                                   : 0;
  };
  const RestoreOutcome outcome{
      .ok = counts.contains("ok") && counts["ok"].is_boolean() && counts["ok"].get<bool>(),
      .restored = count("restored"),
      .ambiguous = count("ambiguous"),
      .not_restored = count("not_restored")};
  // The output belongs to the inputs it was made from: when they changed
  // meanwhile, it is not theirs to show.
  if (!state.workspace.set_output_for(ready.generation, ready.derived, std::move(folder), out,
                                      outcome)) {
    core::raise_error(ErrorCode::INVALID_PLAN, reasons::NOT_OPEN);
  }
  log.info("restore done", logging_setup::Extra{.cells = done["cells"].get<std::int64_t>(),
                                                .count = done["inside"].get<std::int64_t>()});
  // "ok" first, as callers have always found it; the counts say whether
  // every fake met was turned back.
  Json result = Json::object();
  result["ok"] = false;
  for (const auto& [key, value] : counts.items()) result[key] = value;
  return result;
}

Response restore_start(const std::shared_ptr<RestoreState>& state, JobStarter& jobs,
                       logging_setup::Logger log, const Request& request) {
  const std::optional<base::SecretString> password = password_of(request);
  auto ready = std::make_shared<RestoreReady>(restore_ready(*state, password));
  auto token = std::make_shared<RemoteToken>();
  const Json snapshot = jobs.start(
      ready->cells, token,
      [state, log, ready, token](const core::ProgressSink& sink) {
        return run_restore(*state, log, *ready, sink, *token);
      },
      JobKind::RESTORE);
  return Response::json(202, snapshot);
}

// The restored file's name: the derived file's stem, "_restored", and the
// output's extension.
std::string restored_name(const std::string& derived, const fs::path& out) {
  const std::size_t dot = derived.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? derived : derived.substr(0, dot);
  return stem + std::string(RESTORED_SUFFIX) + out.extension().string();
}

Response restore_output(RestoreState& state) {
  const RestoreInputs inputs = state.workspace.inputs();
  std::error_code ec;
  if (!inputs.out || !inputs.derived || !fs::is_regular_file(*inputs.out, ec)) {
    core::raise_error(ErrorCode::FILE_NOT_FOUND);
  }
  const std::string name = restored_name(inputs.derived->name(), *inputs.out);
  // Sent from the file in pieces; a restore that replaces the output
  // meanwhile removes the file, not what this answer opened.
  Response response =
      Response::of_file(200, FileBody::open(*inputs.out), "application/octet-stream");
  response.headers.set("Content-Disposition", attachment(name));
  return response;
}

// ---- the text tool ---------------------------------------------------------------

struct TextReady {
  KeyBytes key;
  std::vector<SlotPtr> originals;
  std::optional<SavedJobLink> job;
  std::uint64_t generation = 0;
  std::int64_t cells = 0;
};

// The quick checks before a preparation: the Key, its family, the originals
// opened and as many as the Key covers. The inputs and the saved-job link
// are taken in one step, so the job works on exactly what was checked.
TextReady text_ready(RestoreState& state, const std::optional<base::SecretString>& password) {
  RestoreInputs inputs = state.workspace.inputs();
  if (!inputs.key) core::raise_error(ErrorCode::INVALID_PLAN, reasons::NO_KEY);
  const core::restore::KeyPublic pub = core::restore::read_public(std::span(*inputs.key));
  if (pub.family() != adapter().family())
    core::raise_error(ErrorCode::KEY_INVALID, core::restore::reason::FAMILY);
  open_originals(inputs.originals, password);
  check_count(pub, inputs.originals.size());
  TextReady ready{.key = inputs.key,
                  .originals = std::move(inputs.originals),
                  .job = std::move(inputs.job),
                  .generation = inputs.generation,
                  .cells = 0};
  ready.cells = cells_of(ready.originals);
  return ready;
}

std::optional<std::string> key_of(const std::optional<SavedJobLink>& job) {
  if (!job) return std::nullopt;
  return job_key((job->root / job->id).string());
}

bool same_link(const std::optional<SavedJobLink>& a, const std::optional<SavedJobLink>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->root == b->root && a->id == b->id);
}

// The job's work: the maps of the originals and the Key checked at the
// start, kept for the saved job those inputs came from. They are made from
// the pairs the workspace keeps for these inputs: those a restore or an
// earlier preparation left, or those a replay under way for them is about to
// leave (the preparation waits for it), or else those a replay of its own,
// in a worker process, hands over, in parts as it meets them, so that the
// maps are made beside its decisions. Only the maps are built here, in the
// engine, since conversions read them here.
Json prepare(RestoreState& state, logging_setup::Logger log, const TextReady& ready,
             const core::ProgressSink& sink, RemoteToken& token) {
  require_open(ready.originals);
  PairsPtr pairs = state.workspace.wait_pairs(ready.generation, token);
  std::optional<text::TextMaps> made_beside;
  if (!pairs) {
    std::vector<storage::tempdirs::JobDir> work;
    const std::vector<RestoreJobOriginal> originals = worker_originals(ready.originals, work);
    state.workspace.begin_pairs(ready.generation);
    core::restore::run::MapsFromParts::Made made;
    try {
      core::restore::run::MapsFromParts parts;
      Value done = in_worker(
          state, REPLAY_JOB,
          replay_job_args(originals, std::span(*ready.key), core::restore::run::TEXT_PART_PAIRS),
          sink, token, [&parts](Value& part) { parts.take(part_of(part)); });
      made = parts.finish(pairs_of(done));
      pairs = file_pairs(state, ready.generation, std::move(made.pairs));
    } catch (...) {
      state.workspace.end_pairs(ready.generation, nullptr);
      throw;
    }
    made_beside = std::move(made.maps);
  }
  sink(core::ProgressEvent{core::Phase::COMMIT, 0, 0, 0});
  token.check(0);
  text::TextMaps maps =
      made_beside ? std::move(*made_beside) : core::restore::run::text_maps_of(*pairs);
  maps.build_finders();
  token.check(0);
  // When the workspace was filled from another saved job meanwhile, these
  // maps belong to no job it now names: dropped, never filed under it.
  if (!same_link(state.workspace.inputs().job, ready.job)) {
    maps.wipe();
    core::raise_error(ErrorCode::INVALID_PLAN, reasons::NOT_OPEN);
  }
  state.cache.keep(key_of(ready.job), std::move(maps));
  log.info("text maps ready",
           logging_setup::Extra{.count = static_cast<std::int64_t>(ready.originals.size())});
  sink(core::ProgressEvent{core::Phase::COMMIT, 100, 0, 0});
  Json out = Json::object();
  out["ok"] = true;
  return out;
}

Response text_prepare(const std::shared_ptr<RestoreState>& state, JobStarter& jobs,
                      logging_setup::Logger log, const Request& request) {
  const std::optional<base::SecretString> password = password_of(request);
  // One preparation at a time: two would share the originals' cancel token
  // and parallel mark, and whichever ended last would win.
  bool idle = false;
  if (!state->preparing.compare_exchange_strong(idle, true)) {
    core::raise_error(ErrorCode::INVALID_PLAN, reasons::BUSY);
  }
  try {
    auto ready = std::make_shared<TextReady>(text_ready(*state, password));
    auto token = std::make_shared<RemoteToken>();
    const Json snapshot = jobs.start(
        ready->cells, token,
        [state, log, ready, token](const core::ProgressSink& sink) {
          struct Done {
            std::atomic<bool>& flag;
            ~Done() { flag = false; }
          } done{state->preparing};
          return prepare(*state, log, *ready, sink, *token);
        },
        JobKind::TEXT);
    return Response::json(202, snapshot);
  } catch (...) {
    state->preparing = false;
    throw;
  }
}

Response convert(RestoreState& state, const Request& request) {
  const Json body = plan_json(request, MAX_TEXT_BODY);
  const Json* direction = nullptr;
  const Json* given = nullptr;
  if (body.is_object()) {
    if (auto found = body.find("direction"); found != body.end()) direction = &*found;
    if (auto found = body.find("text"); found != body.end()) given = &*found;
  }
  const bool to_ai = direction != nullptr && *direction == "to_ai";
  const bool from_ai = direction != nullptr && *direction == "from_ai";
  if ((!to_ai && !from_ai) || given == nullptr || !given->is_string()) {
    core::raise_error(ErrorCode::INVALID_PLAN, reasons::BAD_TEXT);
  }
  const std::string& input = given->get_ref<const std::string&>();
  if (code_points(input) > MAX_TEXT_CHARS) {
    core::raise_error(ErrorCode::INVALID_PLAN, reasons::TEXT_TOO_LONG);
  }
  const std::shared_ptr<HeldMaps> held = state.cache.current();
  if (!held) core::raise_error(ErrorCode::INVALID_PLAN, reasons::TEXT_NOT_READY);
  text::TextResult result;
  {
    // Conversions build derived lookups inside the maps: one at a time, and
    // never while the maps are wiped.
    std::lock_guard hold(held->lock);
    if (!held->live) core::raise_error(ErrorCode::INVALID_PLAN, reasons::TEXT_NOT_READY);
    result = to_ai ? held->maps.to_ai(input) : held->maps.from_ai(input);
  }
  const std::vector<std::size_t> offsets = utf16_offsets(result.text);
  Json marks = Json::array();
  for (const text::Mark& mark : result.marks) {
    Json item = Json::object();
    item["start"] = offsets.at(mark.start);
    item["end"] = offsets.at(mark.end);
    item["kind"] = text::to_string(mark.kind);
    marks.push_back(std::move(item));
  }
  Json counts = Json::object();
  for (const auto& [kind, count] : result.counts()) {
    counts[std::string(text::to_string(kind))] = count;
  }
  // What the conversion had to leave as written: in an answer, fakes that
  // stand for several real values; in a question, real values without a
  // single fake, which would reach the AI as they are.
  std::int64_t left = 0;
  for (const text::Mark& mark : result.marks) {
    if (mark.kind == text::MarkKind::AMBIGUOUS || mark.kind == text::MarkKind::REAL) ++left;
  }
  Json out = Json::object();
  out["text"] = std::move(result.text);
  out["marks"] = std::move(marks);
  out["counts"] = std::move(counts);
  out["left"] = left;
  out["ok"] = left == 0;
  return Response::json(200, out);
}

Response cached(RestoreState& state, const Request& request) {
  const Json body = json_body(request, ErrorCode::INVALID_PLAN);
  const Json* path = nullptr;
  if (body.is_object()) {
    if (auto found = body.find("path"); found != body.end()) path = &*found;
  }
  if (path == nullptr || !path->is_string() || path->get_ref<const std::string&>().empty() ||
      has_control_char(path->get_ref<const std::string&>())) {
    core::raise_error(ErrorCode::INVALID_PLAN, reasons::BAD_JOB);
  }
  Json out = Json::object();
  out["ready"] = state.cache.use(job_key(path->get_ref<const std::string&>()));
  return Response::json(200, out);
}

// ---- a saved job ---------------------------------------------------------------

// A copy of one file of a saved job in a private folder of its own, named
// "input" + its extension; the job's own file is only read.
SlotPtr copy_slot(const fs::path& source, const std::string& ext) {
  try {
    storage::tempdirs::JobDir folder = storage::tempdirs::create();
    const fs::path copy = folder.path() / ("input" + ext);
    storage::workspace::copy_new_file(source, copy);
    return std::make_shared<RestoreSlot>(std::move(folder), copy, source.filename().string());
  } catch (const core::MorvaError&) {
    core::raise_error(ErrorCode::FILE_NOT_FOUND, storage::reason::ORIGINAL);
  } catch (const fs::filesystem_error&) {
    core::raise_error(ErrorCode::FILE_NOT_FOUND, storage::reason::ORIGINAL);
  }
}

Json from_job(RestoreState& state, const std::function<fs::path()>& job_root,
              logging_setup::Logger& log, const Request& request) {
  // An empty body is the client's omission, answered as such.
  const Json parsed = json_body(request, ErrorCode::INVALID_PLAN, MAX_BODY, Json::object());
  auto text_member = [&parsed](const char* name) -> std::optional<std::string> {
    if (!parsed.is_object()) return std::nullopt;
    auto found = parsed.find(name);
    if (found == parsed.end() || !found->is_string() ||
        found->get_ref<const std::string&>().empty()) {
      return std::nullopt;
    }
    return found->get<std::string>();
  };
  const std::optional<std::string> id_given = text_member("job");
  const std::optional<std::string> path_given = text_member("path");
  if (!id_given && !path_given) core::raise_error(ErrorCode::INVALID_PLAN, reasons::BAD_JOB);
  if ((id_given && has_control_char(*id_given)) || (path_given && has_control_char(*path_given))) {
    core::raise_error(ErrorCode::INVALID_PLAN, reasons::BAD_JOB);
  }
  fs::path root;
  std::string id;
  if (path_given) {
    fs::path folder = fs::path(*path_given).lexically_normal();
    if (!folder.is_absolute()) core::raise_error(ErrorCode::INVALID_PLAN, reasons::BAD_FOLDER);
    if (!folder.has_filename()) folder = folder.parent_path();
    root = folder.parent_path();
    id = folder.filename().string();
  } else if (job_root) {
    root = job_root();
    id = *id_given;
  } else {
    core::raise_error(ErrorCode::FILE_NOT_FOUND, reasons::NO_WORKSPACE);
  }
  storage::workspace::JobOriginals job;
  try {
    job = storage::workspace::job_originals(root, id);
  } catch (const core::MorvaError& error) {
    if (error.code() != ErrorCode::FILE_NOT_FOUND) throw;
    core::raise_error(ErrorCode::FILE_NOT_FOUND, storage::reason::JOB);
  }
  if (!job.key) core::raise_error(ErrorCode::FILE_NOT_FOUND, reasons::NO_KEY);
  std::optional<base::SecretBytes> read;
  try {
    read = core::restore::read_key_file(*job.key);
  } catch (const core::MorvaError&) {
    core::raise_error(ErrorCode::INTERNAL, reasons::KEY_UNREADABLE);
  }
  if (!read) core::raise_error(ErrorCode::KEY_INVALID);
  const base::SecretBytes key = std::move(*read);
  if (!core::restore::looks_like_key(std::span<const std::uint8_t>(key))) {
    core::raise_error(ErrorCode::KEY_INVALID);
  }
  std::vector<std::string> extensions;
  for (const fs::path& original : job.originals) {
    const std::string ext = extension_of(original.filename().string());
    if (std::find(RESTORE_EXTENSIONS.begin(), RESTORE_EXTENSIONS.end(), ext) ==
        RESTORE_EXTENSIONS.end()) {
      core::raise_error(ErrorCode::UNSUPPORTED_FORMAT);
    }
    extensions.push_back(ext);
  }
  // Refused before anything is copied or enters the workspace.
  if (job.originals.size() > MAX_ORIGINALS) {
    core::raise_error(ErrorCode::INVALID_PLAN, reasons::TOO_MANY_FILES);
  }
  std::vector<SlotPtr> slots;
  for (std::size_t i = 0; i < job.originals.size(); ++i) {
    slots.push_back(copy_slot(job.originals[i], extensions[i]));
  }
  const std::size_t count = slots.size();
  state.workspace.put_originals(std::move(slots));
  state.workspace.set_key_and_job(std::move(key), SavedJobLink{.root = root, .id = id});
  storage::workspace::touch_job(root, id);
  Json from_ai = nullptr;
  Json candidates = Json::array();
  try {
    const fs::path ai = storage::workspace::ai_folder(root, id);
    from_ai = Json{{"path", ai.string()}, {"name", ai.filename().string()}};
    for (const storage::workspace::Candidate& c :
         storage::workspace::restore_candidates(root, id)) {
      candidates.push_back(c.to_dict());
    }
  } catch (const core::MorvaError&) {
    from_ai = nullptr;
    candidates = Json::array();
  }
  log.info("restore job opened", logging_setup::Extra{.count = static_cast<std::int64_t>(count)});
  Json out = Json::object();
  out["job"] = job.job.to_dict();
  out["path"] = job_key((root / id).string());
  out["from_ai"] = std::move(from_ai);
  out["candidates"] = std::move(candidates);
  return out;
}

// The restored file copied into its job's folder for restored files, under
// a name no other file has: the name is reserved by creating it exclusively
// (two saves never get one name), then the copy takes its place in one
// rename. Nothing in the workspace changes.
Json save_restored(RestoreState& state) {
  const RestoreInputs inputs = state.workspace.inputs();
  if (!inputs.job) core::raise_error(ErrorCode::FILE_NOT_FOUND, reasons::NO_SAVED_JOB);
  std::error_code ec;
  if (!inputs.out || !inputs.derived || !fs::is_regular_file(*inputs.out, ec)) {
    core::raise_error(ErrorCode::FILE_NOT_FOUND);
  }
  const std::string name = restored_name(inputs.derived->name(), *inputs.out);
  fs::path target;
  try {
    target = storage::workspace::restored_path(inputs.job->root, inputs.job->id, name);
  } catch (const core::MorvaError&) {
    core::raise_error(ErrorCode::WRITE_FAILED, storage::reason::WORKSPACE);
  } catch (const fs::filesystem_error&) {
    core::raise_error(ErrorCode::WRITE_FAILED, storage::reason::WORKSPACE);
  }
  try {
    storage::workspace::copy_atomic(*inputs.out, target);
  } catch (...) {
    storage::workspace::unlink_quietly(target);
    core::raise_error(ErrorCode::WRITE_FAILED, storage::reason::WORKSPACE);
  }
  // The job keeps what the restore did beside the file's name.
  if (inputs.outcome) {
    storage::workspace::record_restored(
        inputs.job->root, inputs.job->id,
        storage::workspace::RestoredRecord{.name = target.filename().string(),
                                           .when = {},
                                           .ok = inputs.outcome->ok,
                                           .restored = inputs.outcome->restored,
                                           .ambiguous = inputs.outcome->ambiguous,
                                           .not_restored = inputs.outcome->not_restored});
  }
  Json out = Json::object();
  out["name"] = target.filename().string();
  out["path"] = target.string();
  out["folder"] = storage::workspace::display(target.parent_path());
  return out;
}

}  // namespace

std::string attachment(std::string_view name) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out = "attachment; filename*=UTF-8''";
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte < 0x80 && std::isalnum(byte) != 0) || c == '_' || c == '.' ||
                       c == '-' || c == '~' || c == '/';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += HEX[byte >> 4];
      out += HEX[byte & 0x0F];
    }
  }
  return out;
}

std::string display_name(std::string_view header) {
  std::string name = percent_decode(header, false);
  std::replace(name.begin(), name.end(), '\\', '/');
  if (const std::size_t slash = name.rfind('/'); slash != std::string::npos) {
    name.erase(0, slash + 1);
  }
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!name.empty() && blank(name.back())) name.pop_back();
  name.erase(name.begin(), std::find_if_not(name.begin(), name.end(), blank));
  // Cut at a code point boundary.
  std::size_t seen = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if ((static_cast<unsigned char>(name[i]) & 0xC0) == 0x80) continue;
    if (seen++ == MAX_NAME_CHARS) {
      name.resize(i);
      break;
    }
  }
  if (name.empty()) name = DEFAULT_NAME;
  return name;
}

std::string extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
  std::string ext(name.substr(dot));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::shared_ptr<RestoreState> restore_routes(App& app, std::shared_ptr<JobStarter> jobs,
                                             std::function<std::filesystem::path()> job_root) {
  auto state = std::make_shared<RestoreState>();
  logging_setup::Logger log = app.logs().logger("morva.api.restore");
  state->workers = app.workers();
  state->memory_mb = app.jobs()->memory_mb();
  Router& router = app.router();
  router.add("POST", "/api/restore/files/{role}",
             [state, log](Request& request) mutable { return upload(*state, log, request); });
  router.add("POST", "/api/restore/by-path",
             [state, log](Request& request) mutable { return by_path(*state, log, request); });
  router.add("POST", "/api/restore/key",
             [state](Request& request) { return receive_key(*state, request); });
  router.add("POST", "/api/restore/jobs", [state, jobs, log](Request& request) {
    return restore_start(state, *jobs, log, request);
  });
  router.add("POST", "/api/restore/job", [state, job_root, log](Request& request) mutable {
    return Response::json(200, from_job(*state, job_root, log, request));
  });
  router.add("POST", "/api/restore/save",
             [state](Request&) { return Response::json(200, save_restored(*state)); });
  router.add("POST", "/api/text/prepare", [state, jobs, log](Request& request) {
    return text_prepare(state, *jobs, log, request);
  });
  router.add("POST", "/api/text/convert",
             [state](Request& request) { return convert(*state, request); });
  router.add("GET", "/api/restore/output", [state](Request&) { return restore_output(*state); });
  router.add("POST", "/api/text/cached",
             [state](Request& request) { return cached(*state, request); });
  router.add("DELETE", "/api/restore", [state](Request&) { return forget(*state); });
  // The maps and the Key hold real values: they do not outlive the
  // engine's orderly end.
  app.on_shutdown("restore", [state] {
    state->workspace.clear();
    state->cache.wipe();
  });
  return state;
}

}  // namespace morva::api

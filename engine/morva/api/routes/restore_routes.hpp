// The restore and text routes: the inputs of the one restore (uploads and
// the Key), forgetting it, the restore and the text tool's preparation as
// jobs whose heavy work runs in worker processes, and the text tool's
// conversions with the maps the text cache keeps. Every received file is copied into a private
// folder under a fixed name; the name the client sends is only a display name and never chooses a
// storage path. No route logs a name, a path, a text or a byte of a file: log lines carry counts.
//
// The workspace and the text cache are cleared and wiped at the engine's
// shutdown; DELETE /api/restore forgets the restore and pauses the cache.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "morva/api/jobs/worker.hpp"
#include "morva/api/routes/job_routes.hpp"
#include "morva/api/routes/restore_workspace.hpp"
#include "morva/api/routes/text_cache.hpp"

namespace morva::api {

class App;

// The extensions a restore takes, lower case.
inline constexpr std::array<std::string_view, 6> RESTORE_EXTENSIONS = {".xlsx", ".xlsm", ".xls",
                                                                       ".csv",  ".txt",  ".tsv"};
// The largest received file, inclusive.
inline constexpr std::uint64_t MAX_RESTORE_UPLOAD = 536'870'912;
// The largest JSON body a text route reads: a longest text written with
// escapes at its widest, with room to spare.
inline constexpr std::size_t MAX_TEXT_BODY = 16 * 1024 * 1024;

// The shared objects of the restore and text routes.
struct RestoreState {
  RestoreWorkspace workspace;
  TextCache cache;
  // Whether a text preparation is under way.
  std::atomic<bool> preparing = false;
  // The worker processes the restore and the replays run in, and their
  // memory limit in MB.
  std::shared_ptr<Workers> workers;
  std::int64_t memory_mb = 2048;
};

// A display name made of a client's file name: percent-decoded, "\" read as
// "/", the part after the last "/", trimmed, cut to 200 code points;
// "file.xlsx" when nothing is left.
std::string display_name(std::string_view header);
// The lower-cased text from the last dot of `name`, when that dot is
// neither its first nor its last character; else empty.
std::string extension_of(std::string_view name);

// The Content-Disposition of a download: "attachment; filename*=UTF-8''"
// and the name percent-encoded (ASCII letters, digits and "_.-~/" kept,
// every other byte as "%" and two upper-case hex digits).
std::string attachment(std::string_view name);

// Registers the restore and text routes and the shutdown step that clears
// the workspace and wipes the cache; the text preparation runs through
// `jobs`; a saved job named by its id is looked up under `job_root()` (none:
// only by path). Returns the shared state.
std::shared_ptr<RestoreState> restore_routes(App& app, std::shared_ptr<JobStarter> jobs,
                                             std::function<std::filesystem::path()> job_root);

}  // namespace morva::api

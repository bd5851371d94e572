// The file API's routes: receiving a spreadsheet (upload or path), opening
// it with its inventory, grid pages of the file and of its last export's
// copy, its pivot tables, find, closing one file and forgetting the session.
// Every route reaches open files only through the one FileSessions, and
// shares the one spreadsheet adapter of the engine.
//
// Every handler runs on a thread of the HTTP server's pool, so a long open,
// page or search holds up only its own request; the per-file locks of the
// session order the work that must not overlap (file_sessions.hpp).
//
// Cell values, names, paths and passwords reach the client only inside
// answers: the routes log "file received", "file opened in place" and "file
// analysed" with an opaque file id and sizes or durations, nothing more.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "morva/api/http/http.hpp"
#include "morva/api/routes/file_sessions.hpp"
#include "morva/core/formats/sheets/adapter/sheets_adapter.hpp"
#include "morva/platform/foreground.hpp"

namespace morva::api {

class App;

// The largest input file, inclusive, uploaded or opened in place.
inline constexpr std::uint64_t MAX_UPLOAD = 536'870'912;
// The most rows of one page of the grid, of the export's copy or of a pivot.
inline constexpr std::int64_t MAX_PAGE = 1000;
inline constexpr std::int64_t DEFAULT_PAGE = 200;
// The file extensions taken as input, in this order.
inline constexpr std::array<std::string_view, 6> ALLOWED_EXT = {".xlsx", ".xlsm", ".xls",
                                                                ".csv",  ".txt",  ".tsv"};
// The longest text find searches, in characters; the most positions listed.
inline constexpr std::size_t MAX_QUERY = 200;

// The engine's one spreadsheet adapter, the process registry's: it keeps no
// state, so every route, job, pool thread and open file shares it.
using core::formats::sheets::sheets_adapter;

// The extension of a name: from its last dot, when that dot is neither its
// first nor its last character, lower-cased; "" when it has none.
std::string name_extension(std::string_view name);

// A page query parameter: an optional sign and decimal digits, with the
// blanks around them; a value beyond the 64-bit range saturates. Anything
// else throws InvalidParam("query", name). Absent: `fallback`.
std::int64_t page_param(const Request& request, std::string_view name, std::int64_t fallback);

// The opaque id of a path in the log: the first 12 lower-case hex digits of
// the SHA-256 of its text.
std::string path_log_id(const std::filesystem::path& path);

struct FileRouteHooks {
  // Called with the path of each file opened in place, after it joined the
  // session; its failure is logged and does not change the answer.
  std::function<void(const std::filesystem::path&)> on_opened{};
  // Cancels every background job (DELETE /api/session runs it first).
  std::function<void()> cancel_jobs{};
  // Held while a job runs in a worker: an opened workbook's page index is
  // built outside those times.
  std::shared_ptr<const platform::ForegroundWork> foreground{};
};

// Adds the routes to the application and the session's clearing to its
// shutdown sequence.
void file_routes(App& app, std::shared_ptr<FileSessions> sessions, FileRouteHooks hooks = {});

}  // namespace morva::api

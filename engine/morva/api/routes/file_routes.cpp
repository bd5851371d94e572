/*
 * Takes workbooks into the session, as uploaded bytes or as a path left in place, and answers the
 * interface's requests for inventory, grid pages, search hits and pivot data. A file is first
 * registered under a new fid without being opened; the open request then fills the main copy, and
 * most reads refuse to run before that. The main copy, the search copy and the view of the export
 * result are separate open files, each used under its own lock, so a long search does not block
 * the grid. Refusals are raised as coded errors, except in uploads that must also close the
 * connection.
 */
#include "morva/api/routes/file_routes.hpp"

#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>

#include "morva/api/file_reasons.hpp"
#include "morva/api/http/app.hpp"
#include "morva/api/http/guard.hpp"
#include "morva/api/reasons.hpp"
#include "morva/base/secure.hpp"
#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/find.hpp"
#include "morva/core/formats/sheets/analysis/samples.hpp"
#include "morva/core/formats/sheets/locators.hpp"
#include "morva/core/formats/sheets/xlsx/reader.hpp"
#include "morva/core/io/private_files.hpp"
#include "morva/core/io/sink.hpp"
#include "morva/storage/tempdirs.hpp"

namespace morva::api {

namespace sheets = core::formats::sheets;
using core::ErrorCode;

namespace {

constexpr const char* UPLOAD_WRITE = "upload_write";
constexpr std::string_view HEX = "0123456789abcdef";

// Answered with status 200, so a search that was overtaken does not look like a failure to the
// client.
Json cancelled_answer() {
  Json out = Json::object();
  out["cancelled"] = true;
  return out;
}

// Has the same three fields as a real search answer, so the client needs no special case for a
// query that cannot match.
Json empty_find() {
  Json out = Json::object();
  out["hits"] = Json::array();
  out["total"] = 0;
  out["truncated"] = false;
  return out;
}

// The opened main copy of the adapter's answer, as the family's file.
SheetsFilePtr open_copy(const std::filesystem::path& path,
                        const std::optional<base::SecretString>& password,
                        const std::filesystem::path& tmp) {
  // The adapter takes a plain string, so the secret is copied out for the length of the call and
  // wiped on both ways out, the failing one included.
  std::optional<std::string> plain;
  if (password) plain.emplace(password->data(), password->size());
  std::unique_ptr<core::formats::OpenFile> opened;
  try {
    opened = sheets_adapter().open(path, plain, tmp);
  } catch (...) {
    if (plain) base::cleanse_capacity(*plain);
    throw;
  }
  if (plain) base::cleanse_capacity(*plain);
  // static_cast checks nothing at run time. as_sheets sees the object first, while the unique_ptr
  // still owns it and would free it if that call threw.
  sheets::as_sheets(*opened);
  return SheetsFilePtr(static_cast<sheets::SheetsFile*>(opened.release()));
}

// The comparison is exact, so the caller passes the extension as name_extension returns it: lower
// case, with its dot.
bool allowed(std::string_view ext) {
  return std::find(ALLOWED_EXT.begin(), ALLOWED_EXT.end(), ext) != ALLOWED_EXT.end();
}

// Whether the body is a form (multipart/form-data) rather than raw bytes.
bool form_body(const Request& request) {
  // Parameters are cut off before comparing: "Multipart/Form-Data; boundary=x" becomes
  // "multipart/form-data". Without a semicolon, find gives npos and substr keeps the whole value.
  const auto type = request.headers.get("Content-Type");
  if (!type) return false;
  std::string media(base::strip(type->substr(0, type->find(';'))));
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
  // above 127 become where char is signed.
  std::transform(media.begin(), media.end(), media.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return media == "multipart/form-data";
}

// Anything but exactly "1", a missing header included, counts as not adding.
bool add_flag(const Request& request) {
  const auto value = request.headers.get("X-Morva-Add");
  return value && *value == "1";
}

// ---- inventory --------------------------------------------------------------

std::optional<Json> table_answer(const sheets::TableInfo& t) {
  // A reference such as "A1:C10" is split into its two corners. One without a colon is a single
  // cell, and both corners are then the same.
  const std::size_t colon = t.ref.find(':');
  const std::string_view first = std::string_view(t.ref).substr(0, colon);
  const std::string_view last =
      colon == std::string::npos ? first : std::string_view(t.ref).substr(colon + 1);
  std::pair<std::int64_t, std::int64_t> a, b;
  try {
    a = sheets::xlsx::parse_ref(first);
    // With nothing after the colon, the first corner stands in for the last one.
    b = sheets::xlsx::parse_ref(last.empty() ? first : last);
  } catch (const core::MorvaError&) {
    // A reference that cannot be parsed drops this one table from the answer instead of failing
    // the whole inventory.
    return std::nullopt;
  }
  Json out = Json::object();
  out["id"] = t.id;
  out["name"] = t.name;
  // The range starts below the table's first row: corners on rows 1 and 10 give row1 = 2. The min
  // keeps a one-row table from turning inside out: rows 1 and 1 give min(2, 1) = 1.
  out["row1"] = std::min(a.first + 1, b.first);
  out["col1"] = a.second;
  out["row2"] = b.first;
  out["col2"] = b.second;
  out["columns"] = t.columns;
  return out;
}

// Reads the open copy several times over, so the caller must hold the lock that guards sf. Columns
// and tables come as flat lists for the whole workbook and are sorted under their sheets here.
Json inventory_answer(const SessionFile& file, sheets::SheetsFile& sf) {
  const sheets::SheetsAdapter& adapter = sheets_adapter();
  const std::shared_ptr<const core::formats::Inventory> base_inventory = adapter.inventory(sf);
  const auto& inv = static_cast<const sheets::SheetsInventory&>(*base_inventory);
  const std::vector<sheets::ColumnAnalysis> analysis = adapter.analyze(sf);
  const std::vector<core::formats::Suggestion> suggestions = adapter.suggest(sf);
  // Keyed by sheet id and the first column of the suggested range, which is what the column loop
  // below looks up. Locators that are not cell ranges are passed over.
  std::set<std::pair<std::string, std::int64_t>> suggested;
  for (const auto& suggestion : suggestions) {
    for (const auto& locator : suggestion.target.locators()) {
      if (const sheets::CellRange* range = sheets::as_cell_range(*locator)) {
        suggested.emplace(range->sheet, range->col1);
      }
    }
  }
  Json sheet_list = Json::array();
  for (const sheets::SheetInfo& info : inv.sheets) {
    // Stays 0, with no labels, for a sheet that is not a worksheet or has no rows; headers are not
    // looked for there.
    std::int64_t header_row = 0;
    sheets::HeaderLabels labels;
    if (info.kind == "worksheet" && info.rows != 0) {
      std::tie(header_row, labels) = sheets::sheet_headers(sf, info);
    }
    Json columns = Json::array();
    for (const sheets::ColumnAnalysis& column : analysis) {
      if (column.sheet_id != info.id) continue;
      Json entry = Json::object();
      entry["col"] = column.col;
      entry["label"] = column.label;
      entry["kind"] = core::to_string(column.profile.kind);
      entry["sensitivity"] = core::detect::to_string(column.profile.sensitivity);
      entry["suggested"] = suggested.contains({column.sheet_id, column.col});
      columns.push_back(std::move(entry));
    }
    Json tables = Json::array();
    for (const sheets::TableInfo& table : inv.tables) {
      if (table.sheet_id != info.id) continue;
      if (std::optional<Json> entry = table_answer(table)) tables.push_back(std::move(*entry));
    }
    Json label_map = Json::object();
    // JSON object keys are text, so column 3 is sent as "3".
    for (const auto& [col, text] : labels) label_map[std::to_string(col)] = text;
    Json sheet = Json::object();
    sheet["id"] = info.id;
    sheet["name"] = info.name;
    sheet["state"] = info.state;
    sheet["kind"] = info.kind;
    sheet["rows"] = info.rows;
    sheet["cols"] = info.cols;
    sheet["header_row"] = header_row;
    sheet["labels"] = std::move(label_map);
    sheet["columns"] = std::move(columns);
    sheet["tables"] = std::move(tables);
    sheet_list.push_back(std::move(sheet));
  }
  Json out = Json::object();
  out["fid"] = file.fid();
  out["name"] = file.name();
  out["format"] = sheets::to_string(sf.src().kind);
  out["sheets"] = std::move(sheet_list);
  return out;
}

// ---- pages ----------------------------------------------------------------------

Json page_answer(sheets::SheetsFile& sf, std::string_view sid, std::int64_t start,
                 std::int64_t count) {
  // Serves both the main copy and the export view; the caller holds the lock that belongs to the
  // copy it passes.
  const sheets::SheetsAdapter& adapter = sheets_adapter();
  const core::formats::PreviewPage page = adapter.preview(
      sf, core::formats::PreviewRequest{.part = std::string(sid), .start = start, .count = count});
  std::optional<core::formats::PageLayout> layout;
  // Widths and hidden columns hold for the whole sheet, so they go out with the page at row 0 and
  // are not repeated while scrolling.
  if (start == 0) layout = adapter.layout(sf, sid);
  Json out = Json::object();
  out["sheet"] = sid;
  // The start reported is the one the adapter gives back with the rows, not the one asked for.
  out["start"] = page.start;
  out["rows"] = page.rows;
  Json heights = Json::object();
  for (const auto& [row, height] : page.heights) heights[std::to_string(row)] = height;
  out["heights"] = std::move(heights);
  if (layout) {
    Json widths = Json::object();
    for (const auto& [col, width] : layout->widths) widths[std::to_string(col)] = width;
    Json lay = Json::object();
    lay["widths"] = std::move(widths);
    lay["hidden"] = layout->hidden;
    // A default the sheet does not set is sent as null, so the key is there whenever a layout is.
    lay["default_width"] = layout->default_width ? Json(*layout->default_width) : Json(nullptr);
    lay["default_height"] = layout->default_height ? Json(*layout->default_height) : Json(nullptr);
    out["layout"] = std::move(lay);
  }
  return out;
}

// Holds values already brought into range, so the handlers pass them on without further checks.
struct PageBounds {
  std::int64_t start;
  std::int64_t count;
};

PageBounds page_bounds(const Request& request) {
  const std::int64_t start = page_param(request, "start", 0);
  const std::int64_t count = page_param(request, "count", DEFAULT_PAGE);
  // Out-of-range numbers are clamped rather than refused: start=-5 and count=0 give the page {0,
  // 1}, and a count above MAX_PAGE gives MAX_PAGE.
  return {std::max<std::int64_t>(0, start),
          std::max<std::int64_t>(1, std::min<std::int64_t>(count, MAX_PAGE))};
}

bool regular_file(const std::filesystem::path& path) {
  // The error_code overload does not throw on a file system error; a path that cannot be examined
  // simply counts as no regular file.
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// ---- the routes --------------------------------------------------------------

class FileApi {
 public:
  FileApi(std::shared_ptr<FileSessions> sessions, FileRouteHooks hooks, logging_setup::Logger log)
      : sessions_(std::move(sessions)), hooks_(std::move(hooks)), log_(std::move(log)) {}

  Response upload(Request& request) {
    // A form upload would be stored as if its envelope were the workbook.
    // Refused before reading, the connection closing as for any refusal.
    if (form_body(request)) {
      Response refused = error_response(
          core::MorvaError(ErrorCode::INVALID_PLAN, {{"reason", reasons::NOT_RAW_BODY}}));
      refused.close_connection = true;
      return refused;
    }
    // The name from the header is for display and for the extension; it does not become part of
    // the path on disk.
    const std::string name = safe_name(request.headers.get("X-File-Name"));
    const std::string ext = name_extension(name);
    if (!allowed(ext)) {
      // The body is left unread: the connection closes with the answer, so
      // a keep-alive client cannot send it as its next request.
      Response refused = error_response(core::MorvaError(ErrorCode::UNSUPPORTED_FORMAT));
      refused.close_connection = true;
      return refused;
    }
    if (const std::optional<std::uint64_t> announced = announced_length(request);
        announced && *announced > MAX_UPLOAD) {
      // Too large by its own head: none of it is read.
      Response refused = error_response(
          core::MorvaError(ErrorCode::INVALID_PLAN, {{"reason", reasons::TOO_LARGE}}));
      refused.close_connection = true;
      return refused;
    }
    // Created after the checks on the headers, so an upload refused by them leaves no folder
    // behind.
    storage::tempdirs::JobDir folder = storage::tempdirs::create();
    // The stored file has a fixed stem, so the client's name cannot steer where the bytes are
    // written.
    const std::filesystem::path copy = folder.path() / ("input" + ext);
    std::uint64_t total = 0;
    {
      core::io::FileSink sink(copy, UPLOAD_WRITE);
      bool over = false;
      bool complete = false;
      if (request.body) {
        complete = request.body([&](std::string_view chunk) {
          // This is the limit that counts, since the announced length may be absent. The
          // subtraction cannot wrap because total never exceeds MAX_UPLOAD. With a limit of 10 and
          // 8 bytes taken, a chunk of 3 is more than the 2 left: it is not written and total stays
          // 8.
          if (chunk.size() > MAX_UPLOAD - total) {
            over = true;
            return false;
          }
          total += chunk.size();
          sink.write(chunk);
          return true;
        });
      } else {
        // A request without a body reader counts as a complete, empty body and is refused below
        // for its size of 0.
        complete = true;
      }
      // Tested before complete, so that an oversized body is reported as too large whatever the
      // stopped read returned.
      if (over) {
        folder.remove();
        Response refused = error_response(
            core::MorvaError(ErrorCode::INVALID_PLAN, {{"reason", reasons::TOO_LARGE}}));
        refused.close_connection = true;
        return refused;
      }
      // Raised before the commit, so a body cut off midway does not become a committed input file.
      if (!complete) core::raise_error(ErrorCode::INVALID_PLAN, reasons::INCOMPLETE_BODY);
      sink.commit();
    }
    if (total == 0) core::raise_error(ErrorCode::FILE_CORRUPT, reasons::EMPTY);
    const std::string fid = new_fid();
    // The session file takes over the folder here. The path in copy was built beforehand and stays
    // valid after the move.
    auto file = std::make_shared<SessionFile>(fid, std::move(folder), copy, name);
    sessions_->add(file, add_flag(request));
    log_.info("file received", logging_setup::Extra{.file_id = fid, .size_bytes = total});
    Json out = Json::object();
    out["fid"] = fid;
    return Response::json(201, out);
  }

  // The workbook is read where it lies and is not copied. The session file still gets a private
  // folder of its own, which the adapter uses when opening it.
  Response open_by_path(Request& request) {
    const Json body = json_body(request, ErrorCode::INVALID_PLAN);
    if (!body.is_object() || !body.contains("path") || !body["path"].is_string()) {
      core::raise_error(ErrorCode::INVALID_PLAN, reasons::NO_PATH);
    }
    const std::string text = body["path"].get<std::string>();
    if (text.empty() || has_control_char(text)) {
      core::raise_error(ErrorCode::INVALID_PLAN, reasons::NO_PATH);
    }
    const std::filesystem::path path(text);
    // A relative path would be resolved against the server's working directory, which the client
    // does not know.
    if (!path.is_absolute()) core::raise_error(ErrorCode::INVALID_PLAN, reasons::NOT_ABSOLUTE);
    const std::string name = safe_name(path.filename().string());
    // The extension is taken from the file's real name, not from the cleaned display name.
    if (!allowed(name_extension(path.filename().string()))) {
      core::raise_error(ErrorCode::UNSUPPORTED_FORMAT);
    }
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file is accepted and the size below is
    // that of its target.
    if (::stat(path.c_str(), &st) != 0) core::raise_error(ErrorCode::FILE_NOT_FOUND);
    // Directories, pipes and devices stop here, whatever extension they carry.
    if (!S_ISREG(st.st_mode)) core::raise_error(ErrorCode::UNSUPPORTED_FORMAT);
    // Asked separately so that a file which exists but cannot be read gets a reason of its own.
    if (::access(path.c_str(), R_OK) != 0) {
      core::raise_error(ErrorCode::FILE_NOT_FOUND, reasons::UNREADABLE);
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size == 0) core::raise_error(ErrorCode::FILE_CORRUPT, reasons::EMPTY);
    if (size > MAX_UPLOAD) core::raise_error(ErrorCode::INVALID_PLAN, reasons::TOO_LARGE);
    const bool append = add_flag(request);
    storage::tempdirs::JobDir folder = storage::tempdirs::create();
    const std::string fid = new_fid();
    auto file = std::make_shared<SessionFile>(fid, std::move(folder), path, name);
    sessions_->add(file, append);
    // Logged under the hash of the path, as in open_file, so the two log lines of one file can be
    // matched without showing where it lies.
    log_.info("file opened in place",
              logging_setup::Extra{.file_id = path_log_id(path), .size_bytes = size});
    if (hooks_.on_opened) {
      // The file is registered: a failing hook must not make the client
      // retry and register it twice.
      try {
        hooks_.on_opened(path);
      } catch (const core::MorvaError& error) {
        log_.warning("opened hook failed",
                     logging_setup::Extra{.error_code = std::string(to_string(error.code()))});
      } catch (...) {
        log_.warning("opened hook failed", logging_setup::Extra{.error_code = "E_INTERNAL"});
      }
    }
    Json out = Json::object();
    out["fid"] = fid;
    out["name"] = name;
    return Response::json(201, out);
  }

  Response open_file(Request& request) {
    // An empty body, or a value that is no object, gives no password.
    Json body = json_body(request, ErrorCode::INVALID_PLAN, MAX_BODY, Json::object());
    std::optional<base::SecretString> password;
    if (body.is_object()) {
      auto it = body.find("password");
      if (it != body.end() && it->is_string()) {
        // Taken by reference so that the text inside the parsed body itself is wiped, not a copy
        // of it. An empty password is the same as none.
        std::string& given = it->get_ref<std::string&>();
        if (!given.empty()) password.emplace(given.data(), given.size());
        base::cleanse_capacity(given);
      }
    }
    const SessionFilePtr file = sessions_->get(request.param("fid"));
    // Started before the lock is taken, so the logged duration includes any wait for another
    // request on the same file.
    const auto started = std::chrono::steady_clock::now();
    Json answer;
    {
      std::lock_guard hold(file->lock());
      // The file may have been closed between the lookup and the lock; opening it then would
      // revive a copy nobody closes.
      if (file->closed()) core::raise_error(ErrorCode::FILE_NOT_FOUND);
      // A repeated open reuses the copy and builds the inventory again. The password sent with it
      // is then not looked at.
      if (!file->sf) {
        file->sf = open_copy(file->path(), password, file->folder());
        // Stored after the open has succeeded, so a wrong password is not kept. Later copies of
        // the same file, such as the one for searching, are opened with it.
        file->password = password;
      }
      answer = inventory_answer(*file, *file->sf);
      sheets::start_page_thread(sheets_adapter(), file->sf, {}, hooks_.foreground);
    }
    if (password) base::cleanse_capacity(*password);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    log_.info("file analysed",
              logging_setup::Extra{.duration_ms = static_cast<std::int64_t>(std::llround(ms)),
                                   .file_id = path_log_id(file->path())});
    return Response::json(200, answer);
  }

  Response find(Request& request) {
    // An empty body is an empty query.
    const Json value = json_body(request, ErrorCode::INVALID_PLAN, MAX_BODY, Json::object());
    if (!value.is_object()) core::raise_error(ErrorCode::INVALID_PLAN, reasons::NOT_JSON);
    auto text_it = value.find("text");
    // Queries that cannot match are answered before the file is looked up, so they take no lock
    // and cancel no search.
    if (text_it == value.end() || !text_it->is_string()) return Response::json(200, empty_find());
    const std::string& text = text_it->get_ref<const std::string&>();
    // The limit counts code points, not bytes, so accented text may be as long as plain ASCII.
    if (base::isspace(text) || text.empty() || base::cp_length(text) > MAX_QUERY) {
      return Response::json(200, empty_find());
    }
    // No list and a list without strings stay distinct: the first reaches the adapter as nullopt,
    // the second as an empty list.
    std::optional<std::vector<std::string>> sheet_ids;
    auto sheets_it = value.find("sheets");
    if (sheets_it != value.end() && sheets_it->is_array()) {
      sheet_ids.emplace();
      for (const Json& item : *sheets_it) {
        if (item.is_string()) sheet_ids->push_back(item.get<std::string>());
      }
    }
    // Only a JSON true sets a flag; 1 or "true" leaves it off.
    auto flag = [&](const char* key) {
      auto it = value.find(key);
      return it != value.end() && it->is_boolean() && it->get<bool>();
    };
    const core::TextQuery query(text, flag("match_case"), flag("whole_word"), flag("whole_cell"));

    const SessionFilePtr file = sessions_->get(request.param("fid"));
    {
      std::lock_guard hold(file->lock());
      if (!file->sf) core::raise_error(ErrorCode::INVALID_PLAN, reasons::NOT_OPEN);
    }
    // The token is taken before waiting for the search lock and looked at again once it is held,
    // so a search cancelled while queueing ends without opening or scanning anything.
    const std::shared_ptr<core::CancelToken> token = file->next_search();
    std::lock_guard hold(file->find_lock());
    if (token->cancelled() || file->find_closed) return Response::json(200, cancelled_answer());
    if (!file->find_sf) {
      std::optional<base::SecretString> password;
      {
        // The main lock is taken here while the search lock is held. Code that holds the main lock
        // must therefore not wait for the search lock, or the two could deadlock.
        std::lock_guard main(file->lock());
        password = file->password;
      }
      file->find_sf = open_copy(file->path(), password, file->folder());
      if (password) base::cleanse_capacity(*password);
    }
    {
      // The page indexes the grid's copy has built serve the search too: its
      // sheets are then searched block by block on several threads.
      std::lock_guard main(file->lock());
      // Tested again because the main lock was released after the first test, and the file may
      // have been closed since.
      if (file->sf) {
        for (auto& [part, index] : file->sf->page_indexes()) {
          file->find_sf->store_page_index(part, std::move(index));
        }
      }
    }
    core::FindResult result;
    try {
      result = sheets_adapter().find(*file->find_sf, query, sheet_ids, token.get());
    } catch (const core::MorvaError& error) {
      // Cancellation in the middle of a scan gives the same answer as one noticed before it; other
      // errors go on to the caller.
      if (error.code() == ErrorCode::CANCELLED) return Response::json(200, cancelled_answer());
      throw;
    }
    Json hits = Json::array();
    for (const core::FindHit& hit : result.hits()) {
      Json entry = Json::object();
      entry["sheet"] = hit.sheet;
      entry["row"] = hit.row;
      entry["col"] = hit.col;
      hits.push_back(std::move(entry));
    }
    Json out = Json::object();
    out["hits"] = std::move(hits);
    out["total"] = result.total();
    out["truncated"] = result.truncated();
    return Response::json(200, out);
  }

  Response rows(Request& request) {
    const PageBounds bounds = page_bounds(request);
    const SessionFilePtr file = sessions_->get(request.param("fid"));
    // Held until the page is built, since the copy may not be closed or read by another request
    // meanwhile.
    std::lock_guard hold(file->lock());
    if (!file->sf) core::raise_error(ErrorCode::INVALID_PLAN, reasons::NOT_OPEN);
    return Response::json(200,
                          page_answer(*file->sf, request.param("sid"), bounds.start, bounds.count));
  }

  Response output_rows(Request& request) {
    const PageBounds bounds = page_bounds(request);
    const SessionFilePtr file = sessions_->get(request.param("fid"));
    // Holding a shared pointer keeps this result alive after the main lock is released, even if
    // file->result is replaced.
    std::shared_ptr<ExportResult> result;
    {
      std::lock_guard hold(file->lock());
      result = file->result;
    }
    if (!result || !regular_file(result->out)) {
      core::raise_error(ErrorCode::FILE_NOT_FOUND, reasons::NO_OUTPUT);
    }
    std::lock_guard hold(file->out_lock());
    // Checked under the view's own lock, because the file may have been closed after the result
    // was read.
    if (file->out_closed) core::raise_error(ErrorCode::FILE_NOT_FOUND, reasons::NO_OUTPUT);
    if (!file->out_sf) {
      // The view gets a subfolder, apart from what the main and search copies put in the file's
      // folder. The folder may already exist, for example after an earlier open that failed.
      const std::filesystem::path view = file->folder() / "outview";
      if (!core::io::make_private_folder(view, true)) {
        core::raise_error(ErrorCode::WRITE_FAILED, reasons::OUTVIEW, {{"errno", errno}});
      }
      // Opened without a password, on the first page asked for; later pages reuse it.
      file->out_sf = open_copy(result->out, std::nullopt, view);
    }
    return Response::json(
        200, page_answer(*file->out_sf, request.param("sid"), bounds.start, bounds.count));
  }

  Response pivots(Request& request) {
    const SessionFilePtr file = sessions_->get(request.param("fid"));
    // The maps are taken out under the lock and turned into JSON after it is released, which keeps
    // the lock short.
    std::vector<std::pair<std::string, sheets::xlsx::PivotMap>> maps;
    {
      std::lock_guard hold(file->lock());
      if (!file->sf) core::raise_error(ErrorCode::INVALID_PLAN, reasons::NOT_OPEN);
      maps = sheets_adapter().pivot_maps(*file->sf);
    }
    Json list = Json::array();
    for (const auto& [sheet_id, map] : maps) {
      Json columns = Json::array();
      for (const sheets::xlsx::PivotColumn& column : map.columns) {
        Json entry = Json::object();
        entry["label"] = column.label;
        entry["sheet"] = column.sheet ? Json(*column.sheet) : Json(nullptr);
        // A pivot column with no source sheet is sent with sheet null and col 0, so col means
        // something only when sheet is set.
        entry["col"] = column.sheet ? column.col : 0;
        entry["real1"] = column.real1;
        entry["real2"] = column.real2;
        columns.push_back(std::move(entry));
      }
      Json pivot = Json::object();
      pivot["sheet"] = sheet_id;
      // The count is reduced to a flag: 2 hidden gives true, 0 gives false.
      pivot["hidden"] = map.hidden > 0;
      pivot["head_row"] = map.head_row;
      pivot["first_col"] = map.first_col;
      pivot["columns"] = std::move(columns);
      list.push_back(std::move(pivot));
    }
    Json out = Json::object();
    out["pivots"] = std::move(list);
    return Response::json(200, out);
  }

  Response pivot_rows(Request& request) {
    const PageBounds bounds = page_bounds(request);
    const std::string sid(request.param("sid"));
    const SessionFilePtr file = sessions_->get(request.param("fid"));
    sheets::PivotPage page;
    {
      std::lock_guard hold(file->lock());
      if (!file->sf) core::raise_error(ErrorCode::INVALID_PLAN, reasons::NOT_OPEN);
      page = sheets_adapter().pivot_page(*file->sf, sid, bounds.start, bounds.count);
    }
    Json out = Json::object();
    out["sheet"] = sid;
    out["start"] = bounds.start;
    out["rows"] = page.rows;
    out["total"] = page.total;
    return Response::json(200, out);
  }

  Response close_file(Request& request) {
    const SessionFilePtr file = sessions_->get(request.param("fid"));
    {
      std::lock_guard hold(file->lock());
      // A file that is being exported is refused as busy and stays in the session.
      if (file->exporting) core::raise_error(ErrorCode::INVALID_PLAN, reasons::BUSY);
    }
    sessions_->remove(file->fid());
    return Response::empty(204);
  }

  Response forget(Request&) {
    // Jobs are told to cancel before their files are dropped. Unlike close_file, this does not
    // refuse while an export runs.
    if (hooks_.cancel_jobs) hooks_.cancel_jobs();
    sessions_->clear();
    return Response::empty(204);
  }

 private:
  // One FileApi serves all its routes, possibly on several threads at once, so request state stays
  // in locals and shared state sits behind the locks of the session file.
  std::shared_ptr<FileSessions> sessions_;
  // on_opened and cancel_jobs may be empty and are tested before each call.
  FileRouteHooks hooks_;
  logging_setup::Logger log_;
};

}  // namespace

// "Q1.Report.XLSX" gives ".xlsx", while "book", "book." and ".xlsx" give nothing: a dot at either
// end does not start an extension.
std::string name_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
  return base::ascii_lower(name.substr(dot));
}

// A missing parameter gives the fallback, but one that is present and not a whole number is an
// error. Blanks around it and one leading sign are accepted, so " -3 " is -3.
std::int64_t page_param(const Request& request, std::string_view name, std::int64_t fallback) {
  const std::optional<std::string_view> raw = request.query_value(name);
  if (!raw) return fallback;
  std::string_view text = *raw;
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) throw InvalidParam("query", std::string(name));
  // Keeps long inputs from overflowing. The largest value that may still grow is
  // 922337203685477569, and with a final 9 it becomes 9223372036854775699, just below the int64
  // maximum. Further digits are checked but no longer added, and page_bounds clamps the result.
  constexpr std::int64_t LIMIT = std::numeric_limits<std::int64_t>::max() / 10 - 10;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') throw InvalidParam("query", std::string(name));
    if (value < LIMIT) value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

// The first 6 bytes of the path's SHA-256 as 12 hex digits: a byte 0xa7 adds "a" and then "7". The
// same path gives the same id, so log lines can be matched.
std::string path_log_id(const std::filesystem::path& path) {
  const std::string& text = path.native();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::string id;
  for (std::size_t i = 0; i < 6; ++i) {
    id += HEX[digest[i] >> 4];
    id += HEX[digest[i] & 15];
  }
  return id;
}

void file_routes(App& app, std::shared_ptr<FileSessions> sessions, FileRouteHooks hooks) {
  // sessions is copied, not moved, because the shutdown handler below needs it too.
  auto api =
      std::make_shared<FileApi>(sessions, std::move(hooks), app.logs().logger("morva.api.files"));
  Router& router = app.router();
  auto bind = [api](Response (FileApi::*method)(Request&)) {
    // The handler keeps its own shared pointer to the api object, which thus lives as long as a
    // route that uses it.
    return [api, method](Request& request) { return ((*api).*method)(request); };
  };
  router.add("POST", "/api/files", bind(&FileApi::upload));
  router.add("POST", "/api/files/by-path", bind(&FileApi::open_by_path));
  router.add("POST", "/api/files/{fid}/open", bind(&FileApi::open_file));
  router.add("POST", "/api/files/{fid}/find", bind(&FileApi::find));
  router.add("GET", "/api/files/{fid}/sheets/{sid}/rows", bind(&FileApi::rows));
  router.add("GET", "/api/files/{fid}/pivots", bind(&FileApi::pivots));
  router.add("GET", "/api/files/{fid}/sheets/{sid}/pivot-rows", bind(&FileApi::pivot_rows));
  router.add("GET", "/api/files/{fid}/output/sheets/{sid}/rows", bind(&FileApi::output_rows));
  router.add("DELETE", "/api/files/{fid}", bind(&FileApi::close_file));
  router.add("DELETE", "/api/session", bind(&FileApi::forget));
  // Empties the session at shutdown, without the cancel_jobs call that forget makes first.
  app.on_shutdown("files", [sessions] { sessions->clear(); });
}

}  // namespace morva::api

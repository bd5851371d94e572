// The file API through the application's whole pipeline, in process:
// receiving files (upload and path), opening with and without a password,
// the inventory answer, grid pages of the file and of its output, pivots,
// find with its cancelling, closing and forgetting, and closes racing with
// readers.
#include "morva/api/routes/file_routes.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "morva/api/http/app.hpp"
#include "morva/api/http/guard.hpp"
#include "tests/core/formats/sheets/preview/preview_support.hpp"
#include "tests/core/formats/sheets/xlsx/residuals/pivots/package_support.hpp"
#include "tests/core/formats/sheets/xlsx/writer/workbook_support.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::api {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;
using morva::testing::ScratchDir;
using json = nlohmann::ordered_json;

// Given to the application as its token and sent by every request built here; the two must agree
// for a request to reach its route.
constexpr const char* TOKEN = "tok_0123456789abcdefghijklmnopqrstuvwxyzABCD";

fs::path fixture(std::string_view name) {
  return morva::testing::fixture("api", name);
}

// The keys in the order of the answer, since ordered_json keeps the order of insertion. Comparing
// them with a list therefore checks the order of the fields as well as their names.
std::vector<std::string> keys(const json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

// An error envelope's code and reason ("" when it has none).
std::pair<std::string, std::string> error_of(const Response& response) {
  const json body = json::parse(response.body);
  const json& params = body["error"]["params"];
  // The code and the reason must be strings, or the conversion throws. An envelope with empty
  // params gives "" as its reason.
  return {body["error"]["code"], params.contains("reason") ? params["reason"] : ""};
}

// The temporary folder of the engine: every job folder lands here.
class TempFolder {
 public:
  // TMPDIR belongs to the whole process, so it is changed before the application exists and put
  // back at the end. The scratch folder is a member and is already made when this body runs, so it
  // does not land inside itself.
  TempFolder() {
    // Copied into a string at once, because the pointer from getenv may no longer hold the old
    // value after setenv.
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", dir_.path().c_str(), 1);
  }
  // Tells a variable that was not set from one set to "": the first is removed again, the second
  // gets its empty value back. The body runs before the scratch folder is destroyed, so TMPDIR no
  // longer names that folder when it goes.
  ~TempFolder() {
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  const fs::path& path() const { return dir_.path(); }
  // The order is that of the directory and not fixed, so the tests use only the number of folders
  // and whether there are none.
  std::vector<fs::path> job_folders() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      // A job folder's name: "morva-" and 16 hex digits (the test's own
      // scratch folders are named otherwise).
      if (name.size() == 22 && name.starts_with("morva-") &&
          name.find_first_not_of("0123456789abcdef", 6) == std::string::npos) {
        out.push_back(entry.path());
      }
    }
    return out;
  }

 private:
  ScratchDir dir_;
  std::optional<std::string> old_;
};

class FileRoutes : public ::testing::Test {
 protected:
  FileRoutes() {
    // Logging is set up before the application is built, at INFO and into a folder of the test,
    // since several tests read the log file to see which names and ids reached it.
    logging_setup::configure_logging(logs_, logging_setup::Level::INFO, logs_dir_.path());
    app_ = std::make_unique<App>(ApiConfig{.token = TOKEN}, logs_);
    file_routes(*app_, sessions_,
                FileRouteHooks{.on_opened =
                                   [this](const fs::path& p) {
                                     // The path is recorded before the throw, so a test with a
                                     // failing hook can still see that the hook was called and
                                     // with what.
                                     opened_.push_back(p);
                                     if (hook_fails_) throw std::runtime_error("hook");
                                   },
                               .cancel_jobs = [this] { cancelled_jobs_ = sessions_->count(); }});
  }

  // Sends one request through the application on the calling thread, without a socket. An absent
  // body leaves the request without a body source; an empty string gives it a source that delivers
  // nothing.
  Response call(std::string method, std::string target, std::optional<std::string> body = {},
                std::vector<std::pair<std::string, std::string>> headers = {}) {
    Request r;
    r.method = std::move(method);
    r.target = std::move(target);
    r.headers.add("Host", "127.0.0.1:9");
    r.headers.add("Authorization", std::string("Bearer ") + TOKEN);
    for (auto& [name, value] : headers) r.headers.add(name, value);
    if (body) {
      // Feeds the body in pieces of 4096 bytes, as a connection would: 10000 bytes arrive as 4096,
      // 4096 and 1808. The lambda owns its copy of the text, so the views handed to the sink point
      // into memory that lives as long as the request.
      r.body = [text = *body](const BodySink& sink) {
        for (std::size_t at = 0; at < text.size(); at += 4096) {
          // A sink that returns false wants no more; the source stops and reports that the body
          // was not delivered whole.
          if (!sink(std::string_view(text).substr(at, 4096))) return false;
        }
        return true;
      };
    }
    return app_->handle(r);
  }

  // Uploads a file under a header name and returns its id. Without add the new file takes the
  // place of those already open, so a test that needs several files must pass true from the second
  // one on.
  std::string upload(const fs::path& file, std::string name, bool add = false) {
    std::vector<std::pair<std::string, std::string>> headers = {{"X-File-Name", std::move(name)}};
    if (add) headers.emplace_back("X-Morva-Add", "1");
    const Response r = call("POST", "/api/files", morva::testing::read_file(file), headers);
    EXPECT_EQ(r.status, 201) << r.body;
    return json::parse(r.body).value("fid", "");
  }

  // Registers a file where it stands. The path has to be absolute, as a relative one is refused.
  // The add flag works as for an upload.
  std::string by_path(const fs::path& path, bool add = false) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (add) headers.emplace_back("X-Morva-Add", "1");
    const Response r =
        call("POST", "/api/files/by-path", json{{"path", path.string()}}.dump(), headers);
    EXPECT_EQ(r.status, 201) << r.body;
    return json::parse(r.body).value("fid", "");
  }

  // Opens a file that must open and returns its inventory. Tests of refused openings use call
  // instead, because this one notes any status but 200 as a failure.
  json open(const std::string& fid, std::optional<std::string> body = {}) {
    const Response r = call("POST", "/api/files/" + fid + "/open", std::move(body));
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body);
  }

  std::string log_text() { return morva::testing::read_file(logs_dir_.path() / "morva.log"); }

  // First of the members, so TMPDIR already points at the test's folder when the others are made,
  // and is restored only after they are gone.
  TempFolder tmp_;
  ScratchDir logs_dir_;
  ScratchDir files_;
  logging_setup::LogTree logs_;
  std::shared_ptr<FileSessions> sessions_ = std::make_shared<FileSessions>();
  std::unique_ptr<App> app_;
  std::vector<fs::path> opened_;
  bool hook_fails_ = false;
  // Set by the cancel_jobs hook to the number of files still registered at that moment. No value
  // means that the hook never ran, which differs from a run with 0 files.
  std::optional<std::size_t> cancelled_jobs_;
};

// ---- receiving ---------------------------------------------------------------

TEST_F(FileRoutes, AnUploadIsStoredPrivatelyUnderAFixedNameAndLogsOnlyItsId) {
  // The header decodes to C:\data\Pay roll.XLSX. Only the last part is kept as the display name,
  // in its own letter case, while the copy on disk gets the fixed name input.xlsx with a
  // lower-case extension.
  const std::string fid = upload(fixture("book.xlsx"), "C%3A%5Cdata%5CPay%20roll.XLSX");
  ASSERT_EQ(fid.size(), 16u);
  const SessionFilePtr file = sessions_->get(fid);
  EXPECT_EQ(file->name(), "Pay roll.XLSX");
  EXPECT_EQ(file->path(), file->folder() / "input.xlsx");
  EXPECT_EQ(file->folder().parent_path(), tmp_.path());
  EXPECT_EQ(morva::testing::read_file(file->path()),
            morva::testing::read_file(fixture("book.xlsx")));
  struct stat st {};
  ASSERT_EQ(::stat(file->path().c_str(), &st), 0);
  // The mask 0777 drops the file type bits from st_mode and leaves the permissions: read and write
  // for the owner here, and the folder below adds the right to enter it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file->folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string log = log_text();
  EXPECT_NE(log.find("file received"), std::string::npos);
  EXPECT_NE(log.find(fid), std::string::npos);
  // The display name may tell something about its owner, so the log identifies the file by its id
  // alone.
  EXPECT_EQ(log.find("Pay roll"), std::string::npos);
  // The hook is for files opened in place; an upload has no path of the user's to report.
  EXPECT_TRUE(opened_.empty());
}

TEST_F(FileRoutes, AnUploadWithoutANameIsAWorkbook) {
  const Response r = call("POST", "/api/files", morva::testing::read_file(fixture("book.xlsx")));
  ASSERT_EQ(r.status, 201);
  const SessionFilePtr file = sessions_->get(json::parse(r.body)["fid"].get<std::string>());
  // Without the header the name defaults to file.xlsx, and the extension of that default decides
  // the name of the stored copy.
  EXPECT_EQ(file->name(), "file.xlsx");
  EXPECT_EQ(file->path().filename(), "input.xlsx");
}

// The request is built by hand because call would supply a source that does not tell whether it
// was read.
TEST_F(FileRoutes, ARefusedExtensionReadsNoBodyMakesNoFolderAndEndsTheConnection) {
  Request r;
  r.method = "POST";
  r.target = "/api/files";
  r.headers.add("Host", "127.0.0.1:9");
  r.headers.add("Authorization", std::string("Bearer ") + TOKEN);
  r.headers.add("X-File-Name", "notes.pdf");
  bool read = false;
  r.body = [&read](const BodySink&) {
    read = true;
    return true;
  };
  const Response answer = app_->handle(r);
  EXPECT_EQ(answer.status, 422);
  EXPECT_EQ(error_of(answer), std::make_pair(std::string("E_UNSUPPORTED_FORMAT"), std::string()));
  // The body was left unread, so its bytes would still be on the connection and would be taken for
  // the next request if the connection were kept.
  EXPECT_TRUE(answer.close_connection);
  EXPECT_FALSE(read);
  EXPECT_TRUE(tmp_.job_folders().empty());
}

// A form upload (curl -F, an HTML form) carries the file inside an envelope:
// stored as is it would be a damaged workbook, so it is refused unread.
TEST_F(FileRoutes, AFormUploadIsRefusedUnreadWithItsReason) {
  // The type is recognised with and without parameters, in any letter case, and with a space
  // before the semicolon.
  for (const char* type : {"multipart/form-data; boundary=------abc",
                           "Multipart/Form-Data ;boundary=x", "multipart/form-data"}) {
    // Names the content type in a failure message; all three rounds share the same expectations.
    SCOPED_TRACE(type);
    Request r;
    r.method = "POST";
    r.target = "/api/files";
    r.headers.add("Host", "127.0.0.1:9");
    r.headers.add("Authorization", std::string("Bearer ") + TOKEN);
    r.headers.add("Content-Type", type);
    bool read = false;
    r.body = [&read](const BodySink&) {
      read = true;
      return true;
    };
    const Response answer = app_->handle(r);
    EXPECT_EQ(answer.status, 422);
    EXPECT_EQ(error_of(answer),
              std::make_pair(std::string("E_INVALID_PLAN"), std::string("body_not_file_bytes")));
    EXPECT_TRUE(answer.close_connection);
    EXPECT_FALSE(read);
  }
  // No folder and no session entry: the refusal comes before anything is created for the file.
  EXPECT_TRUE(tmp_.job_folders().empty());
  EXPECT_EQ(sessions_->count(), 0u);
  // Raw bytes with a type of their own are still taken.
  const Response ok = call("POST", "/api/files", morva::testing::read_file(fixture("book.xlsx")),
                           {{"Content-Type", "application/octet-stream"}});
  EXPECT_EQ(ok.status, 201);
}

TEST_F(FileRoutes, AnEmptyOrOversizedBodyLeavesNoFolder) {
  // The empty string still gives the request a body source, one that ends without a single chunk,
  // so the emptiness is only known once the body has been read to its end.
  Response empty = call("POST", "/api/files", std::string(), {{"X-File-Name", "a.csv"}});
  EXPECT_EQ(empty.status, 422);
  EXPECT_EQ(error_of(empty), std::make_pair(std::string("E_FILE_CORRUPT"), std::string("empty")));
  EXPECT_TRUE(tmp_.job_folders().empty());

  // One byte past the limit, in a chunk whose pages are never touched: the
  // chunk is refused before any of it is written.
  const std::size_t big = MAX_UPLOAD;
  // An anonymous mapping reserves address space, and its pages take memory only when they are
  // read. That makes a view of MAX_UPLOAD bytes cheap as long as the chunk is refused by its
  // length.
  void* pages = ::mmap(nullptr, big, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  Request r;
  r.method = "POST";
  r.target = "/api/files";
  r.headers.add("Host", "127.0.0.1:9");
  r.headers.add("Authorization", std::string("Bearer ") + TOKEN);
  r.headers.add("X-File-Name", "big.xlsx");
  // One byte goes first and is accepted, then a chunk of MAX_UPLOAD bytes brings the sum to
  // MAX_UPLOAD + 1. The limit must therefore hold for the running total: neither chunk is over it
  // alone.
  r.body = [pages](const BodySink& sink) {
    if (!sink("x")) return false;
    return sink(std::string_view(static_cast<const char*>(pages), big));
  };
  const Response over = app_->handle(r);
  ::munmap(pages, big);
  EXPECT_EQ(over.status, 422);
  // The code is that of a bad request and not of a damaged file, unlike the empty body above.
  EXPECT_EQ(error_of(over),
            std::make_pair(std::string("E_INVALID_PLAN"), std::string("too_large")));
  EXPECT_TRUE(over.close_connection);
  EXPECT_TRUE(tmp_.job_folders().empty());
  EXPECT_EQ(sessions_->count(), 0u);
}

TEST_F(FileRoutes, AnAbandonedUploadLeavesNoFolder) {
  Request r;
  r.method = "POST";
  r.target = "/api/files";
  r.headers.add("Host", "127.0.0.1:9");
  r.headers.add("Authorization", std::string("Bearer ") + TOKEN);
  r.headers.add("X-File-Name", "a.xlsx");
  // Two bytes arrive and then the source fails, like a client that goes away in the middle. The
  // sink's answer does not matter here, since the source reports failure either way.
  r.body = [](const BodySink& sink) {
    sink("PK");
    return false;
  };
  EXPECT_EQ(app_->handle(r).status, 422);
  // By then part of the copy may be on disk, so the folder has to be removed together with what
  // was written.
  EXPECT_TRUE(tmp_.job_folders().empty());
}

// No value in header means that the header is not sent at all, which is a case of its own beside a
// wrong value.
struct AddCase {
  std::optional<std::string> header;
  bool joins;
};

class AddFlag : public FileRoutes, public ::testing::WithParamInterface<AddCase> {};

TEST_P(AddFlag, OnlyOneJoinsTheOpenFiles) {
  const std::string first = upload(fixture("book.csv"), "a.csv");
  // The folder is kept as text before the second upload, because afterwards the first file may be
  // gone from the sessions and could not be asked.
  const std::string first_folder = sessions_->get(first)->folder();
  std::vector<std::pair<std::string, std::string>> headers = {{"X-File-Name", "b.csv"}};
  if (GetParam().header) headers.emplace_back("X-Morva-Add", *GetParam().header);
  const Response r =
      call("POST", "/api/files", morva::testing::read_file(fixture("book.csv")), headers);
  ASSERT_EQ(r.status, 201);
  // Joining leaves two files. Otherwise the upload replaces the first file: one session remains,
  // and the folder of the first is removed from disk, not just forgotten.
  EXPECT_EQ(sessions_->count(), GetParam().joins ? 2u : 1u);
  EXPECT_EQ(fs::exists(first_folder), GetParam().joins);
}

// Only the exact value "1" joins. "true" and "yes" count the same as no header, and each of them
// closes the files that were open.
INSTANTIATE_TEST_SUITE_P(Headers, AddFlag,
                         ::testing::Values(AddCase{"1", true}, AddCase{"true", false},
                                           AddCase{"yes", false}, AddCase{std::nullopt, false}));

TEST_F(FileRoutes, AnEleventhFileIsRefusedAndItsFolderRemoved) {
  // All ten ask to join; for the first there is nothing to join, and it is simply received. Ten is
  // the most that can be open together.
  for (int i = 0; i < 10; ++i) upload(fixture("book.csv"), "a.csv", true);
  const Response r = call("POST", "/api/files", morva::testing::read_file(fixture("book.csv")),
                          {{"X-File-Name", "k.csv"}, {"X-Morva-Add", "1"}});
  EXPECT_EQ(error_of(r),
            std::make_pair(std::string("E_INVALID_PLAN"), std::string("too_many_files")));
  EXPECT_EQ(sessions_->count(), 10u);
  // Still ten folders: the eleventh upload must not leave its own behind, and the refusal must not
  // cost any of the files already open.
  EXPECT_EQ(tmp_.job_folders().size(), 10u);
}

// The body is a function and not a text, because the table is built before any test runs, while
// the paths in it depend on the scratch folder of the running test.
struct PathCase {
  std::string label;
  std::function<std::string(const ScratchDir&)> body;
  int status;
  std::string code;
  std::string reason;
};

class ByPathRefusals : public FileRoutes, public ::testing::WithParamInterface<PathCase> {};

// A refused path leaves no trace: no job folder, and no call of the hook, which reports only files
// that were taken.
TEST_P(ByPathRefusals, CreateNothing) {
  const Response r = call("POST", "/api/files/by-path", GetParam().body(files_));
  EXPECT_EQ(r.status, GetParam().status) << r.body;
  EXPECT_EQ(error_of(r), std::make_pair(GetParam().code, GetParam().reason));
  EXPECT_TRUE(tmp_.job_folders().empty());
  EXPECT_TRUE(opened_.empty());
}

// Goes through the JSON library so that characters of the path that need escaping are escaped.
std::string path_body(const fs::path& path) {
  return json{{"path", path.string()}}.dump();
}

// The rows follow the checks from the outside in: JSON at all, a usable path in it, an absolute
// one, a supported kind of file, an existing file, a file with content. In "nul" the raw string
// keeps the escape, so the NUL appears only after parsing, and the path is refused instead of
// being cut off there.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ByPathRefusals,
    ::testing::Values(
        PathCase{"text", [](const ScratchDir&) { return "nope"; }, 422, "E_INVALID_PLAN",
                 "not_json"},
        PathCase{"empty", [](const ScratchDir&) { return ""; }, 422, "E_INVALID_PLAN", "not_json"},
        PathCase{"array", [](const ScratchDir&) { return "[]"; }, 422, "E_INVALID_PLAN", "no_path"},
        PathCase{"nopath", [](const ScratchDir&) { return "{}"; }, 422, "E_INVALID_PLAN",
                 "no_path"},
        PathCase{"number", [](const ScratchDir&) { return R"({"path": 1})"; }, 422,
                 "E_INVALID_PLAN", "no_path"},
        PathCase{"blank", [](const ScratchDir&) { return R"({"path": ""})"; }, 422,
                 "E_INVALID_PLAN", "no_path"},
        PathCase{"nul", [](const ScratchDir&) { return R"({"path": "/tmp/a\u0000.xlsx"})"; }, 422,
                 "E_INVALID_PLAN", "no_path"},
        PathCase{"relative", [](const ScratchDir&) { return R"({"path": "book.xlsx"})"; }, 422,
                 "E_INVALID_PLAN", "not_absolute"},
        PathCase{"pdf", [](const ScratchDir& d) { return path_body(d.write("notes.pdf", "%PDF")); },
                 422, "E_UNSUPPORTED_FORMAT", ""},
        PathCase{"folder",
                 [](const ScratchDir& d) {
                   // A folder with a supported extension: it exists, so the answer is not
                   // E_FILE_NOT_FOUND, but it is refused as an unsupported format.
                   fs::create_directory(d.path("dir.xlsx"));
                   return path_body(d.path("dir.xlsx"));
                 },
                 422, "E_UNSUPPORTED_FORMAT", ""},
        PathCase{"missing", [](const ScratchDir& d) { return path_body(d.path("gone.xlsx")); }, 404,
                 "E_FILE_NOT_FOUND", ""},
        PathCase{"zero", [](const ScratchDir& d) { return path_body(d.write("zero.csv", "")); },
                 422, "E_FILE_CORRUPT", "empty"}),
    [](const auto& info) { return info.param.label; });

TEST_F(FileRoutes, ByPathKeepsTheFileInPlaceAndAHookFailureDoesNotFailTheAnswer) {
  // The upper-case extension is accepted and comes back unchanged in the display name.
  const fs::path book = files_.write("Book.XLSM", morva::testing::read_file(fixture("book.xlsx")));
  // From here on the hook throws after recording the path. Its failure must not reach the client,
  // whose file has been registered.
  hook_fails_ = true;
  const Response r = call("POST", "/api/files/by-path", path_body(book));
  ASSERT_EQ(r.status, 201) << r.body;
  const json body = json::parse(r.body);
  EXPECT_EQ(keys(body), (std::vector<std::string>{"fid", "name"}));
  EXPECT_EQ(body["name"], "Book.XLSM");
  EXPECT_EQ(opened_, std::vector<fs::path>{book});
  EXPECT_EQ(sessions_->count(), 1u);
  const SessionFilePtr file = sessions_->get(body["fid"].get<std::string>());
  // The session points at the user's own file, and no copy is made. The file still gets a job
  // folder, where the engine can put what it makes itself, such as the output.
  EXPECT_EQ(file->path(), book);
  EXPECT_EQ(tmp_.job_folders().size(), 1u);
  // The same path again, added: a second file beside the first.
  const std::string second = by_path(book, true);
  // Files are told apart by their registration and not by path, so the same path twice gives two
  // ids.
  EXPECT_NE(second, body["fid"]);
  EXPECT_EQ(sessions_->count(), 2u);
  // Closing never touches a file opened in place.
  EXPECT_EQ(call("DELETE", "/api/files/" + second).status, 204);
  // Closing removes the job folder; for an upload that includes the stored copy, but here the
  // input lies outside it and belongs to the user.
  EXPECT_TRUE(fs::exists(book));
  // The registration and the later open log the same opaque id.
  open(body["fid"]);
  const std::string log = log_text();
  const std::string id = path_log_id(book);
  EXPECT_NE(log.find("file opened in place"), std::string::npos);
  EXPECT_NE(log.find("file analysed"), std::string::npos);
  std::size_t uses = 0;
  for (std::size_t at = log.find(id); at != std::string::npos; at = log.find(id, at + 1)) ++uses;
  // Two registrations of the same path and one opening make at least three uses of the id. It is
  // derived from the path, which is why both registrations share it.
  EXPECT_GE(uses, 3u);
  // The id takes the place of the path, which must not be readable in the log.
  EXPECT_EQ(log.find(book.string()), std::string::npos);
}

// ---- opening -------------------------------------------------------------------

TEST_F(FileRoutes, AnEncryptedFileOpensOnlyWithItsPassword) {
  const std::string fid = upload(fixture("locked.xlsx"), "locked.xlsx");
  struct Try {
    std::optional<std::string> body;
    std::string code;
  };
  // No body, no password, an empty one and one that is no string all mean that none was given and
  // ask for it. Only a real but wrong password answers E_BAD_PASSWORD, so a client can tell the
  // first question from a failed try.
  for (const Try& t : {Try{std::nullopt, "E_FILE_ENCRYPTED"}, Try{"{}", "E_FILE_ENCRYPTED"},
                       Try{R"({"password": ""})", "E_FILE_ENCRYPTED"},
                       Try{R"({"password": 12})", "E_FILE_ENCRYPTED"},
                       Try{R"({"password": "wrong"})", "E_BAD_PASSWORD"}}) {
    const Response r = call("POST", "/api/files/" + fid + "/open", t.body);
    EXPECT_EQ(r.status, 422);
    EXPECT_EQ(error_of(r).first, t.code) << t.body.value_or("(none)");
    // A failed try leaves the file unopened but registered, so the next password can be tried
    // without sending the file again.
    EXPECT_EQ(sessions_->get(fid)->sf, nullptr);
  }
  const json first = open(fid, R"({"password": "Secret-Pass1"})");
  EXPECT_EQ(first["format"], "xlsx");
  const SheetsFilePtr opened = sessions_->get(fid)->sf;
  ASSERT_NE(opened, nullptr);
  // A second open answers again without reading the file again.
  const json second = open(fid, R"({"password": "other"})");
  EXPECT_EQ(second, first);
  // The same object, not just an equal answer. The password "other" is wrong and still gets the
  // inventory, because a file that is already open is not decrypted again.
  EXPECT_EQ(sessions_->get(fid)->sf, opened);
  // The password that worked must not be written to the log.
  EXPECT_EQ(log_text().find("Secret-Pass1"), std::string::npos);
}

TEST_F(FileRoutes, OpenRefusesABadBodyBeforeTheLookUp) {
  // Both the body and the id are wrong. The answer names the body, which shows that it is parsed
  // before the file is looked up.
  const Response bad = call("POST", "/api/files/0000000000000000/open", "{nope");
  EXPECT_EQ(error_of(bad), std::make_pair(std::string("E_INVALID_PLAN"), std::string("not_json")));
  const Response unknown = call("POST", "/api/files/0000000000000000/open");
  EXPECT_EQ(unknown.status, 404);
  // The params of an unknown file are an empty object and not null, so a client can read them
  // without a special case.
  EXPECT_EQ(json::parse(unknown.body)["error"]["params"], json::object());
}

TEST_F(FileRoutes, TheInventoryDescribesSheetsColumnsAndTables) {
  const json inv = open(upload(fixture("book.xlsx"), "book.xlsx"));
  EXPECT_EQ(keys(inv), (std::vector<std::string>{"fid", "name", "format", "sheets"}));
  EXPECT_EQ(inv["name"], "book.xlsx");
  EXPECT_EQ(inv["format"], "xlsx");
  ASSERT_EQ(inv["sheets"].size(), 2u);
  const json& data = inv["sheets"][0];
  EXPECT_EQ(keys(data), (std::vector<std::string>{"id", "name", "state", "kind", "rows", "cols",
                                                  "header_row", "labels", "columns", "tables"}));
  // Sheets are numbered in the workbook's order; this id is what the page, find and pivot requests
  // use to name a sheet.
  EXPECT_EQ(data["id"], "s1");
  EXPECT_EQ(data["name"], "Clienti");
  EXPECT_EQ(data["kind"], "worksheet");
  EXPECT_EQ(data["header_row"], 2);
  // Labels are keyed by the column number as text, since JSON object keys are strings; columns
  // count from 1.
  EXPECT_EQ(data["labels"], (json{{"1", "Nome"}, {"2", "Email"}, {"3", "Citta"}}));
  // The table's rows are those of its data: the header in row 2 is left out, so row1 is 3.
  EXPECT_EQ(data["tables"], json::parse(R"([{"id": "t1", "name": "Elenco", "row1": 3, "col1": 1,
      "row2": 10, "col2": 3, "columns": ["Nome", "Email", "Citta"]}])"));
  ASSERT_FALSE(data["columns"].empty());
  for (const json& column : data["columns"]) {
    EXPECT_EQ(keys(column),
              (std::vector<std::string>{"col", "label", "kind", "sensitivity", "suggested"}));
    const std::string sensitivity = column["sensitivity"];
    // The suggestion is no judgement of its own: it must be true for the sensitivities high and
    // medium and false for anything else.
    EXPECT_EQ(column["suggested"].get<bool>(), sensitivity == "high" || sensitivity == "medium")
        << column.dump();
  }
  const json& email = data["columns"][1];
  EXPECT_EQ(email["label"], "Email");
  EXPECT_EQ(email["kind"], "email");
  EXPECT_TRUE(email["suggested"].get<bool>());
  // A chart sheet has no cells but is still listed, to keep the ids in step with the workbook. It
  // has the same fields as a worksheet, with 0 for no header row and empty containers in place of
  // null.
  const json& chart = inv["sheets"][1];
  EXPECT_EQ(chart["kind"], "chartsheet");
  EXPECT_EQ(chart["header_row"], 0);
  EXPECT_EQ(chart["labels"], json::object());
  EXPECT_EQ(chart["columns"], json::array());
  EXPECT_EQ(chart["tables"], json::array());
}

TEST_F(FileRoutes, ADelimitedFileIsOneSheetOfFormatCsv) {
  const json inv = open(by_path(fixture("book.csv")));
  EXPECT_EQ(inv["format"], "csv");
  ASSERT_EQ(inv["sheets"].size(), 1u);
  EXPECT_EQ(inv["sheets"][0]["id"], "s1");
  // A delimited file has no sheet names, so the sheet is named after the file without its
  // extension: book.csv gives "book".
  EXPECT_EQ(inv["sheets"][0]["name"], "book");
  EXPECT_EQ(inv["sheets"][0]["tables"], json::array());
}

// ---- pages ------------------------------------------------------------------------

struct PageCase {
  // A query and the page it must give. start and rows are the values after the handler has brought
  // the request into range, not those asked for.
  std::string query;
  std::int64_t start;
  std::size_t rows;
  bool layout;
};

class Pages : public FileRoutes, public ::testing::WithParamInterface<PageCase> {};

TEST_P(Pages, AreBoundedByTheHandler) {
  const std::string fid = upload(fixture("book.xlsx"), "book.xlsx");
  open(fid);
  const Response r = call("GET", "/api/files/" + fid + "/sheets/s1/rows" + GetParam().query);
  ASSERT_EQ(r.status, 200) << r.body;
  const json page = json::parse(r.body);
  EXPECT_EQ(page["sheet"], "s1");
  EXPECT_EQ(page["start"], GetParam().start);
  EXPECT_EQ(page["rows"].size(), GetParam().rows);
  EXPECT_EQ(page.contains("layout"), GetParam().layout);
  // The layout comes only with a page that starts at row 0, since a client needs it once. Rows of
  // a page count from 0, so the title in the sheet's first row is rows[0].
  if (GetParam().start == 0) {
    EXPECT_EQ(page["rows"][0][0], "Elenco clienti");
    EXPECT_EQ(keys(page["layout"]),
              (std::vector<std::string>{"widths", "hidden", "default_width", "default_height"}));
  }
}

// Out-of-range values are moved to the nearest limit instead of being refused: start -5 becomes 0,
// count 0 becomes 1 and count 5000 becomes 1000. Without a count a page has 200 rows.
INSTANTIATE_TEST_SUITE_P(Queries, Pages,
                         ::testing::Values(PageCase{"", 0, 200, true},
                                           PageCase{"?start=-5&count=0", 0, 1, true},
                                           PageCase{"?count=5000", 0, 1000, true},
                                           PageCase{"?start=200", 200, 200, false}));

TEST_F(FileRoutes, PageRequestsThatCannotBeServed) {
  const std::string fid = upload(fixture("book.xlsx"), "book.xlsx");
  const Response closed = call("GET", "/api/files/" + fid + "/sheets/s1/rows");
  EXPECT_EQ(error_of(closed),
            std::make_pair(std::string("E_INVALID_PLAN"), std::string("not_open")));
  open(fid);
  const Response letters = call("GET", "/api/files/" + fid + "/sheets/s1/rows?count=abc");
  EXPECT_EQ(letters.status, 422);
  // A number that cannot be parsed is answered in another form than the error envelope, with a
  // list under "detail", so error_of cannot be used here. The two strings in braces make a JSON
  // array, the place of the bad value.
  EXPECT_EQ(json::parse(letters.body)["detail"][0]["loc"], (json{"query", "count"}));
  const Response sheet = call("GET", "/api/files/" + fid + "/sheets/s9/rows");
  EXPECT_EQ(error_of(sheet),
            std::make_pair(std::string("E_INVALID_PLAN"), std::string("unknown_sheet")));
  EXPECT_EQ(call("GET", "/api/files/ffffffffffffffff/sheets/s1/rows").status, 404);
  // The file is open but has no export yet. That is a 404, for the output does not exist, while a
  // closed file above is a refused request.
  const Response output = call("GET", "/api/files/" + fid + "/output/sheets/s1/rows");
  EXPECT_EQ(output.status, 404);
  EXPECT_EQ(error_of(output).second, "no_output");
}

TEST_F(FileRoutes, OutputPagesFollowTheLastExport) {
  const std::string fid = upload(fixture("book.xlsx"), "book.xlsx");
  open(fid);
  const SessionFilePtr file = sessions_->get(fid);
  // Made by hand because no export has run in this test to create it.
  fs::create_directory(file->folder() / "out");
  // What an export leaves: a copy in "out" and the result naming it.
  const fs::path first = file->folder() / "out" / "first.csv";
  fs::copy_file(fixture("book.csv"), first);
  auto result = std::make_shared<ExportResult>();
  result->out = first;
  // Stores the result the way an export does; it would return false if the file had been closed
  // meanwhile.
  ASSERT_TRUE(file->store_result(result));
  const Response page = call("GET", "/api/files/" + fid + "/output/sheets/s1/rows?count=2");
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(json::parse(page.body)["rows"][0][0], "Nome");
  // The output is read through a view of its own, kept in "outview" beside the export's "out"
  // folder.
  EXPECT_TRUE(fs::is_directory(file->folder() / "outview"));

  // The next export drops the view and brings a new copy.
  file->drop_output_view();
  // The second copy has another format and another first row, so the view of the first cannot pass
  // for it: the old one would answer "Nome" instead of "Elenco clienti".
  const fs::path second = file->folder() / "out" / "second.xlsx";
  fs::copy_file(fixture("book.xlsx"), second);
  auto next = std::make_shared<ExportResult>();
  next->out = second;
  ASSERT_TRUE(file->store_result(next));
  const json again =
      json::parse(call("GET", "/api/files/" + fid + "/output/sheets/s1/rows?count=2").body);
  EXPECT_EQ(again["rows"][0][0], "Elenco clienti");
  // The view of this copy is already built, but the pages must follow the copy itself: once that
  // is gone there is no output, whatever is still in memory.
  fs::remove(second);
  EXPECT_EQ(error_of(call("GET", "/api/files/" + fid + "/output/sheets/s1/rows")).second,
            "no_output");
}

// ---- pivots -------------------------------------------------------------------------

std::string inline_cell(int row, const std::string& text) {
  // One row with one cell in column A, its text held in the cell itself so that no shared string
  // table is needed. The text is not escaped, so it must not contain characters that are special
  // in XML.
  return "<row r=\"" + std::to_string(row) + "\"><c r=\"A" + std::to_string(row) +
         "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c></row>";
}

// A workbook whose first sheet holds a pivot table at C5 drawn from the
// second sheet, with one item hidden by a filter when `filtered`.
fs::path pivot_workbook(const ScratchDir& dir, bool filtered) {
  namespace xt = core::formats::sheets::xlsx::testing;
  std::string above;
  // Four rows of plain text in rows 1 to 4, so the pivot's head in row 5 comes right after them
  // and the row numbers of the answer can be checked.
  for (int r = 1; r <= 4; ++r) above += inline_cell(r, "top " + std::to_string(r));
  xt::Members m = xt::workbook({core::formats::sheets::testing::sheet_xml(above),
                                core::formats::sheets::testing::sheet_xml(inline_cell(1, "City"))});
  // The order matters: fields and items are referred to by index below. City is field 0 with Rome
  // 0, Milan 1 and Pisa 2; Amount is field 1.
  const std::string fields =
      "<cacheField name=\"City\"><sharedItems><s v=\"Rome\"/><s v=\"Milan\"/><s v=\"Pisa\"/>"
      "</sharedItems></cacheField><cacheField name=\"Amount\"/>";
  // C5:D8 is the head row and one row for each of the three cities. The item of Milan is left open
  // in the text so that h="1", which hides it, can be added before the tag is closed.
  const std::string table = xt::pivot_table(
      std::string("<location ref=\"C5:D8\" firstHeaderRow=\"1\" firstDataRow=\"1\" "
                  "firstDataCol=\"1\"/><pivotFields count=\"2\"><pivotField axis=\"axisRow\">"
                  "<items><item x=\"0\"/><item x=\"1\"") +
      (filtered ? " h=\"1\"" : "") +
      "/><item x=\"2\"/></items></pivotField><pivotField dataField=\"1\"/></pivotFields>"
      "<rowFields count=\"1\"><field x=\"0\"/></rowFields><dataFields count=\"1\"><dataField "
      "name=\"Total\" fld=\"1\"/></dataFields>");
  // The x values are indexes into the shared items and the n values are amounts: Rome 1, Milan 2
  // and Pisa 3. The records keep Milan even when the filter hides it, so its row can be rebuilt.
  const std::string recs = xt::records(
      "<r><x v=\"0\"/><n v=\"1\"/></r><r><x v=\"1\"/><n v=\"2\"/></r><r><x v=\"2\"/><n "
      "v=\"3\"/></r>");
  for (auto& [name, data] : xt::pivot_members(
           table, xt::cache_definition(fields, "<worksheetSource ref=\"A1:B4\" sheet=\"Sheet2\"/>"),
           recs, true)) {
    // The workbook above already has its second sheet; a second member of that name would make the
    // package ambiguous.
    if (name == "xl/worksheets/sheet2.xml") continue;
    std::string target = name;
    // These relations tie the pivot table to the second sheet. Under the name of the first sheet's
    // relations they put it there, while its source stays on the second.
    if (name == "xl/worksheets/_rels/sheet2.xml.rels")
      target = "xl/worksheets/_rels/sheet1.xml.rels";
    m.emplace_back(target, data);
  }
  const fs::path path = dir.path(filtered ? "filtered.xlsx" : "plain.xlsx");
  xt::write_package(path, m);
  return path;
}

TEST_F(FileRoutes, PivotsAreListedAndPagedWithoutTheirFilter) {
  const std::string fid = by_path(pivot_workbook(files_, true));
  EXPECT_EQ(error_of(call("GET", "/api/files/" + fid + "/pivots")).second, "not_open");
  open(fid);
  const json list = json::parse(call("GET", "/api/files/" + fid + "/pivots").body);
  ASSERT_EQ(list["pivots"].size(), 1u) << list.dump();
  const json& pivot = list["pivots"][0];
  EXPECT_EQ(keys(pivot),
            (std::vector<std::string>{"sheet", "hidden", "head_row", "first_col", "columns"}));
  EXPECT_EQ(pivot["sheet"], "s1");
  // True because the filter hides Milan, so the rows on the sheet are fewer than the pivot's own.
  EXPECT_EQ(pivot["hidden"], true);
  // Row 5 and column 3 are the cell C5, both counted from 1.
  EXPECT_EQ(pivot["head_row"], 5);
  EXPECT_EQ(pivot["first_col"], 3);
  ASSERT_FALSE(pivot["columns"].empty());
  EXPECT_EQ(keys(pivot["columns"][0]),
            (std::vector<std::string>{"label", "sheet", "col", "real1", "real2"}));

  const json head =
      json::parse(call("GET", "/api/files/" + fid + "/sheets/s1/pivot-rows?start=-5&count=0").body);
  // The same limits as for sheet pages: start -5 becomes 0 and count 0 becomes 1. The total is
  // sent along because the rebuilt rows can outnumber those of the sheet.
  EXPECT_EQ(keys(head), (std::vector<std::string>{"sheet", "start", "rows", "total"}));
  EXPECT_EQ(head["start"], 0);
  EXPECT_EQ(head["rows"].size(), 1u);
  const json all =
      json::parse(call("GET", "/api/files/" + fid + "/sheets/s1/pivot-rows?count=5000").body);
  // Four rows above, the head, and every city with the hidden one back.
  EXPECT_EQ(all["total"], 5 + 3);
  ASSERT_EQ(all["rows"].size(), 8u);
  // Pages count from 0, so rows[4][2] is the cell C5 that the list gave as head_row 5 and
  // first_col 3.
  EXPECT_EQ(all["rows"][4][2], "City");
  const Response unknown = call("GET", "/api/files/" + fid + "/sheets/s9/pivot-rows");
  EXPECT_EQ(error_of(unknown),
            std::make_pair(std::string("E_INVALID_PLAN"), std::string("unknown_sheet")));
  // The second sheet exists but holds only the source data, so the reason differs from that of an
  // unknown sheet.
  const Response none = call("GET", "/api/files/" + fid + "/sheets/s2/pivot-rows");
  EXPECT_EQ(error_of(none).second, "no_pivot");

  // A delimited file cannot hold pivots. Asking for them is not an error and gives an empty list.
  const std::string csv = by_path(fixture("book.csv"), true);
  open(csv);
  EXPECT_EQ(json::parse(call("GET", "/api/files/" + csv + "/pivots").body),
            (json{{"pivots", json::array()}}));
}

// ---- find ---------------------------------------------------------------------------

TEST_F(FileRoutes, FindListsAtMostTenThousandPositions) {
  const std::string fid = upload(fixture("needles.xlsx"), "needles.xlsx");
  const std::string path = "/api/files/" + fid + "/find";
  EXPECT_EQ(error_of(call("POST", path, R"({"text": "needle"})")).second, "not_open");
  open(fid);
  const json all = json::parse(call("POST", path, R"({"text": "needle"})").body);
  EXPECT_EQ(keys(all), (std::vector<std::string>{"hits", "total", "truncated"}));
  // Only the list is cut at 10000. The total goes on counting to 12000, and truncated tells that
  // the two differ.
  EXPECT_EQ(all["hits"].size(), 10000u);
  EXPECT_EQ(all["total"], 12000);
  EXPECT_EQ(all["truncated"], true);
  EXPECT_EQ(all["hits"][0], (json{{"sheet", "s1"}, {"row", 1}, {"col", 1}}));

  // The number 1 in the list is no sheet id and is skipped, so only s1 is searched. It holds
  // exactly 10000 hits: a full list with nothing left out is not truncated.
  const json one =
      json::parse(call("POST", path, R"({"text": "needle", "sheets": [1, "s1"]})").body);
  EXPECT_EQ(one["total"], 10000);
  EXPECT_EQ(one["truncated"], false);
  // Values of the wrong type are ignored, not refused. "s1" is no list, so all sheets are
  // searched, and "true" is no boolean, so case does not matter: the count is 12000 again.
  const json two = json::parse(call("POST", path, R"({"text": "NEEDLE", "sheets": "s1",
      "match_case": "true"})")
                                   .body);
  EXPECT_EQ(two["total"], 12000);
  const json cased =
      json::parse(call("POST", path, R"({"text": "NEEDLE", "match_case": true})").body);
  EXPECT_EQ(cased["total"], 0);
  // An empty list of sheets means no sheet, unlike an absent one, which means all of them.
  const json none = json::parse(call("POST", path, R"({"text": "needle", "sheets": []})").body);
  EXPECT_EQ(none, (json{{"hits", json::array()}, {"total", 0}, {"truncated", false}}));
}

TEST_F(FileRoutes, TextsThatAreNotSearchedAnswerEmptyForAnyFile) {
  const json empty = {{"hits", json::array()}, {"total", 0}, {"truncated", false}};
  // The file id is unknown, yet the answer is 200: an absent, blank, non-string or over-long text
  // is settled before the look-up. At 201 characters the text is one over the limit.
  for (const std::string& body :
       {std::string(), std::string(R"({"text": "   "})"), std::string(R"({"text": 5})"),
        json{{"text", std::string(201, 'a')}}.dump()}) {
    const Response r = call("POST", "/api/files/ffffffffffffffff/find", body);
    EXPECT_EQ(r.status, 200) << body;
    EXPECT_EQ(json::parse(r.body), empty) << body;
  }
  const Response at_limit = call("POST", "/api/files/ffffffffffffffff/find",
                                 json{{"text", std::string(200, 'a')}}.dump());
  // With 200 characters the text is accepted, and only then does the unknown file show.
  EXPECT_EQ(at_limit.status, 404);
  // Valid JSON that is no object is refused like broken JSON, and so is an object behind a byte
  // order mark.
  for (const char* body : {"[1]", "{text", "\xEF\xBB\xBF{}"}) {
    EXPECT_EQ(error_of(call("POST", "/api/files/ffffffffffffffff/find", body)),
              std::make_pair(std::string("E_INVALID_PLAN"), std::string("not_json")));
  }
}

TEST_F(FileRoutes, ANewerSearchCancelsTheOneWaiting) {
  const std::string fid = upload(fixture("needles.xlsx"), "needles.xlsx");
  open(fid);
  const SessionFilePtr file = sessions_->get(fid);
  Response first;
  std::thread older;
  {
    // The running search of the file holds its lock; the older request
    // queues behind it with its token in place.
    std::unique_lock running(file->find_lock());
    // Takes the place of the latest search. Asking for the next token cancels the one before, so
    // this token turns cancelled as soon as the older request has put its own in place.
    const std::shared_ptr<core::CancelToken> before = file->next_search();
    older = std::thread(
        [&] { first = call("POST", "/api/files/" + fid + "/find", R"({"text": "needle"})"); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits for that sign instead of a fixed time. The deadline turns a request that never gets
    // there into a failed test and not a hanging one.
    while (!before->cancelled() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    ASSERT_TRUE(before->cancelled());
    // Runs on its own thread because it has to wait for the lock held here. It is the latest
    // search and must give the full count.
    std::thread newer([&] {
      const Response r = call("POST", "/api/files/" + fid + "/find", R"({"text": "needle"})");
      EXPECT_EQ(json::parse(r.body)["total"], 12000);
    });
    // Has to come before the join: both requests need this lock, so joining while holding it would
    // wait for ever.
    running.unlock();
    newer.join();
  }
  // The older thread writes first, so its answer may be read only after the join.
  older.join();
  // A cancelled search gives no partial hits, only the mark, so a client cannot take it for a
  // result.
  EXPECT_EQ(json::parse(first.body), (json{{"cancelled", true}}));
}

// ---- closing and forgetting --------------------------------------------------------

TEST_F(FileRoutes, CloseTwiceAndNotWhileExporting) {
  const std::string a = upload(fixture("book.csv"), "a.csv");
  const std::string b = upload(fixture("book.csv"), "b.csv", true);
  const auto secret = sessions_->secret();
  const SessionFilePtr file = sessions_->get(a);
  // Marks the file as in use the way an export does. Until the release, closing it is refused as
  // busy, because the export still needs the file and its folder.
  file->claim();
  const Response busy = call("DELETE", "/api/files/" + a);
  EXPECT_EQ(error_of(busy), std::make_pair(std::string("E_INVALID_PLAN"), std::string("busy")));
  file->release();
  const Response closed = call("DELETE", "/api/files/" + a);
  EXPECT_EQ(closed.status, 204);
  EXPECT_TRUE(closed.body.empty());
  EXPECT_EQ(call("DELETE", "/api/files/" + a).status, 404);
  // The test still holds the session file, but the folder goes with the closing and not with the
  // last pointer.
  EXPECT_FALSE(fs::exists(file->folder()));
  const auto after = sessions_->secret();
  // Closing one file must leave the session's secret as it is: the fakes depend on it, and those
  // of the file still open would otherwise change.
  EXPECT_TRUE(std::equal(secret.data(), secret.data() + secret.size(), after.data()));
  EXPECT_EQ(sessions_->count(), 1u);
}

TEST_F(FileRoutes, ForgetCancelsJobsFirstThenClosesEverything) {
  std::vector<std::string> fids;
  // The first upload starts afresh and the next two join it, which leaves three files: one opened,
  // one claimed and one untouched.
  for (int i = 0; i < 3; ++i) fids.push_back(upload(fixture("book.csv"), "a.csv", i > 0));
  open(fids[0]);
  sessions_->get(fids[1])->claim();  // an export under way is closed too
  EXPECT_EQ(call("DELETE", "/api/session").status, 204);
  // Three files were still registered when the hook ran, so jobs are cancelled before their files
  // are closed. Checked before the second DELETE, since another run of the hook would store 0.
  EXPECT_EQ(cancelled_jobs_, 3u);
  // Forgetting with nothing left succeeds as well, so a client may repeat it.
  EXPECT_EQ(call("DELETE", "/api/session").status, 204);
  for (const std::string& fid : fids) {
    EXPECT_EQ(call("POST", "/api/files/" + fid + "/open").status, 404);
    EXPECT_EQ(call("DELETE", "/api/files/" + fid).status, 404);
  }
  EXPECT_TRUE(tmp_.job_folders().empty());
}

TEST_F(FileRoutes, ClosesRaceWithPagesSearchesAndExportsSafely) {
  // Each round starts with a new file, since the last one was closed. Rounds 0 and 2 close through
  // the session route, round 1 through the sessions object.
  for (int round = 0; round < 3; ++round) {
    const std::string fid = upload(fixture("needles.xlsx"), "needles.xlsx");
    open(fid);
    const SessionFilePtr file = sessions_->get(fid);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::atomic<int> served{0};
    // Repeats one request until told to stop and counts the answers. With a close under way, 200
    // and 404 are both right.
    auto reader = [&](std::string method, std::string target, std::optional<std::string> body) {
      while (!stop.load()) {
        const Response r = call(method, target, body);
        if (r.status == 200) ++served;
        if (r.status == 200 || r.status == 404) continue;
        const std::string reason = error_of(r).second;
        // A reader may have found the file just before it was closed and then meet it without its
        // workbook, which answers not_open. Any other reason means that the close showed through
        // half done.
        if (reason != "not_open") ++bad;
      }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(reader, "GET", "/api/files/" + fid + "/sheets/s1/rows?start=500",
                         std::nullopt);
    threads.emplace_back(reader, "POST", "/api/files/" + fid + "/find", R"({"text": "needle"})");
    threads.emplace_back([&] {
      // An export that holds the file and stores its result after the close.
      try {
        file->claim();
      } catch (const core::MorvaError&) {
        // The close came before the claim, so there is no export to play, and the thread ends
        // without a claim to release.
        return;
      }
      while (!file->closed()) std::this_thread::yield();
      // A result that arrives after the close must be turned down, or it would hang on to a file
      // whose folder is gone.
      EXPECT_FALSE(file->store_result(std::make_shared<ExportResult>()));
      file->release();
    });
    // Let every reader reach the file before it goes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The close should hit requests that are running, so it waits for the first pages or searches
    // to be served, though not beyond the deadline.
    while (served.load() < 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    if (round % 2 == 0) {
      EXPECT_EQ(call("DELETE", "/api/session").status, 204);
    } else {
      // Goes around the DELETE route for one file, which would answer busy while the exporting
      // thread holds its claim.
      sessions_->remove(fid);
    }
    // Set only after the close, so the readers go on asking for the closed file for a while.
    stop.store(true);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_TRUE(file->closed());
    // The test's own pointer keeps the session file alive, so its fields can be checked: the close
    // itself must let go of both workbooks, and all threads have been joined before these reads.
    EXPECT_EQ(file->sf, nullptr);
    EXPECT_EQ(file->find_sf, nullptr);
    EXPECT_FALSE(fs::exists(file->folder()));
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api

// The export side of the file API through the application's whole pipeline,
// in process: profiles from and to zones, the check and samples on the check
// copy, and the downloads of an export's copy and report.
#include "morva/api/routes/export_routes.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "morva/api/http/app.hpp"
#include "morva/api/routes/export_check.hpp"
#include "morva/api/routes/file_routes.hpp"
#include "tests/api/app_request.hpp"
#include "tests/support/files.hpp"

namespace morva::api {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Reduces an error answer to its code and reason, with "" when the envelope gives no reason, so a
// test can compare both in one expectation. An answer whose body is not JSON makes the parse
// throw, which fails the test.
std::pair<std::string, std::string> error_of(const Response& response) {
  const json body = json::parse(response.body);
  // The body is const, so operator[] neither inserts an absent key nor checks for it: call this
  // only on answers that carry the error envelope.
  const json& params = body["error"]["params"];
  return {body["error"]["code"], params.contains("reason") ? params["reason"] : ""};
}

class ExportRoutes : public ::testing::Test {
 protected:
  ExportRoutes() {
    app_ = std::make_unique<App>(ApiConfig{.token = testing::TEST_TOKEN}, logs_);
    // Both sets of routes get the same sessions object, so a file received through the file routes
    // is the one the export routes find, and the tests can look inside it through sessions_.
    file_routes(*app_, sessions_);
    export_routes(*app_, sessions_);
  }

  Response call(std::string method, std::string target, std::optional<std::string> body = {},
                std::vector<std::pair<std::string, std::string>> headers = {}) {
    return testing::app_request(*app_, std::move(method), std::move(target), std::move(body),
                                std::move(headers));
  }

  // Uploads a fixture under a display name and opens it unless told not to.
  std::string receive(std::string_view fixture, std::string name, bool open = true) {
    // The add header keeps the files already received. Without it the second upload in a test
    // would replace the first, and the refusal cases and the check test each need two files at
    // once.
    const Response r = call("POST", "/api/files",
                            morva::testing::read_file(morva::testing::fixture("api", fixture)),
                            {{"X-File-Name", std::move(name)}, {"X-Morva-Add", "1"}});
    // A plain EXPECT, because the ASSERT macros return without a value and this method returns the
    // id.
    EXPECT_EQ(r.status, 201) << r.body;
    const std::string fid = json::parse(r.body).value("fid", "");
    if (open) {
      const Response opened = call("POST", "/api/files/" + fid + "/open");
      EXPECT_EQ(opened.status, 200) << opened.body;
    }
    return fid;
  }

  // For answers that must be a success: notes any status but 200 with the body as the message,
  // then parses the body all the same, so an error envelope reaches the caller's own expectations.
  json ok(const Response& r) {
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body);
  }

  logging_setup::LogTree logs_;
  std::shared_ptr<FileSessions> sessions_ = std::make_shared<FileSessions>();
  // Declared last and so destroyed first, while the log tree and the sessions it was built with
  // still exist.
  std::unique_ptr<App> app_;
};

TEST_F(ExportRoutes, ProfileFromZonesAndAppliedBack) {
  const std::string fid = receive("book.xlsx", "book.xlsx");
  const json document = ok(call("POST", "/api/files/" + fid + "/profile", R"({
      "columns": [{"sheet": "s1", "col": 1, "zone": "k1"}, {"sheet": "s1", "col": 2, "zone": "k1"}],
      "names": {"k1": "Persone"}, "report_lang": "de"})"));
  // Two columns under the one zone key k1 become one zone. Their numbers are turned into header
  // texts: columns 1 and 2 with header row 2 give "Nome" and "Email", so the profile does not
  // depend on where the columns stand.
  ASSERT_EQ(document["zones"].size(), 1u);
  const json& zone = document["zones"][0];
  EXPECT_EQ(zone["name"], "Persone");
  EXPECT_EQ(zone["sheet"], "Clienti");
  EXPECT_EQ(zone["header_row"], 2);
  EXPECT_EQ(zone["selector"], json::parse(R"({"kind": "columns_by_header",
                                              "headers": ["Nome", "Email"]})"));
  EXPECT_FALSE(document.contains("id"));

  // Matching ignores letter case and outer spaces: "clienti " finds the sheet "Clienti" and
  // "EMAIL" the header "Email". The header is in row 2, so the rectangle of column 2 starts at row
  // 3 and ends at row 10.
  const json applied = ok(call("POST", "/api/files/" + fid + "/apply-profile", R"({"zones": [
      {"id": "z1", "name": "P", "sheet": "clienti ", "selector": {"kind": "columns_by_header",
                                                                "headers": ["EMAIL"]}}]})"));
  EXPECT_EQ(applied["zones"][0]["rects"],
            json::parse(R"([{"sheet": "s1", "row1": 3, "col1": 2, "row2": 10, "col2": 2,
                             "whole": "column"}])"));
  EXPECT_EQ(applied["unmatched"], json::array());
}

// One refused request and the answer it must get. An empty reason stands for an envelope without
// one.
struct RouteRefusal {
  const char* name;
  const char* method;
  const char* path;  // {fid}: an open file, {closed}: a file not opened, {none}: unknown
  const char* body;
  const char* code;
  const char* reason;
};

class ExportRouteRefusals : public ExportRoutes,
                            public ::testing::WithParamInterface<RouteRefusal> {};

TEST_P(ExportRouteRefusals, AnswersTheErrorEnvelope) {
  const RouteRefusal& c = GetParam();
  const std::string open = receive("book.xlsx", "book.xlsx");
  const std::string closed = receive("book.csv", "book.csv", false);
  std::string path = c.path;
  // Puts a real id in place of the mark in the path. The last id has the 16 hex digits of a real
  // one but belongs to no file, so the refusal comes from the look-up. Only the first occurrence
  // is replaced, which is enough as each path holds one mark.
  for (const auto& [mark, fid] : {std::pair<std::string, std::string>{"{fid}", open},
                                  {"{closed}", closed},
                                  {"{none}", "0123456789abcdef"}}) {
    if (const auto at = path.find(mark); at != std::string::npos)
      path.replace(at, mark.size(), fid);
  }
  // The body is sent even when it is "", so profile_empty_body tests an empty body and not an
  // absent one.
  const Response r = call(c.method, path, std::string(c.body));
  EXPECT_EQ(error_of(r), std::make_pair(std::string(c.code), std::string(c.reason))) << r.body;
  // The status follows from the code: only E_FILE_NOT_FOUND answers 404, so profile_unknown_file
  // expects 404 and profile_not_open 422.
  EXPECT_EQ(r.status, std::string(c.code) == "E_FILE_NOT_FOUND" ? 404 : 422);
}

// Some rows pin the order of the checks. An empty zone list for an unknown file answers no_zones,
// so the profile is judged before the look-up, and version 2 with the same empty list answers
// profile_version, so the version comes before the zones. Others pin strict types: true is no
// column number and 2.0 no row number.
INSTANTIATE_TEST_SUITE_P(
    Table, ExportRouteRefusals,
    ::testing::Values(
        RouteRefusal{"profile_empty_body", "POST", "/api/files/{fid}/profile", "", "E_INVALID_PLAN",
                     "not_json"},
        RouteRefusal{"profile_array", "POST", "/api/files/{fid}/profile", "[]", "E_INVALID_PLAN",
                     "no_targets"},
        RouteRefusal{"profile_no_zones", "POST", "/api/files/{fid}/profile", "{}", "E_INVALID_PLAN",
                     "no_targets"},
        RouteRefusal{"profile_col_true", "POST", "/api/files/{fid}/profile",
                     R"({"columns": [{"sheet": "s1", "col": true}]})", "E_INVALID_PLAN",
                     "bad_column"},
        RouteRefusal{
            "profile_row_float", "POST", "/api/files/{fid}/profile",
            R"({"ranges": [{"sheet": "s1", "row1": 2.0, "col1": 1, "row2": 3, "col2": 1}]})",
            "E_INVALID_PLAN", "bad_range"},
        RouteRefusal{"profile_unknown_file", "POST", "/api/files/{none}/profile",
                     R"({"columns": [{"sheet": "s1", "col": 1}]})", "E_FILE_NOT_FOUND", ""},
        RouteRefusal{"profile_not_open", "POST", "/api/files/{closed}/profile",
                     R"({"columns": [{"sheet": "s1", "col": 1}]})", "E_INVALID_PLAN", "not_open"},
        RouteRefusal{"apply_bad_profile_before_lookup", "POST", "/api/files/{none}/apply-profile",
                     R"({"zones": []})", "E_INVALID_PLAN", "no_zones"},
        RouteRefusal{"apply_version", "POST", "/api/files/{fid}/apply-profile",
                     R"({"schema_version": 2, "zones": []})", "E_INVALID_PLAN", "profile_version"},
        RouteRefusal{"apply_not_json", "POST", "/api/files/{fid}/apply-profile", "{",
                     "E_INVALID_PLAN", "not_json"},
        RouteRefusal{"check_no_targets", "POST", "/api/files/{fid}/check", "{\"columns\": []}",
                     "E_INVALID_PLAN", "no_targets"},
        RouteRefusal{"check_not_open", "POST", "/api/files/{closed}/check",
                     R"({"columns": [{"sheet": "s1", "col": 1}]})", "E_INVALID_PLAN", "not_open"},
        RouteRefusal{"samples_unknown_sheet", "POST", "/api/files/{fid}/samples",
                     R"({"columns": [{"sheet": "s9", "col": 1}]})", "E_INVALID_PLAN",
                     "unknown_sheet"},
        RouteRefusal{"output_never_exported", "GET", "/api/files/{fid}/output", "",
                     "E_FILE_NOT_FOUND", ""},
        RouteRefusal{"report_never_exported", "GET", "/api/files/{fid}/report", "",
                     "E_FILE_NOT_FOUND", ""},
        RouteRefusal{"output_unknown_file", "GET", "/api/files/{none}/output", "",
                     "E_FILE_NOT_FOUND", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExportRoutes, CheckAndSamplesOnTheCheckCopy) {
  const std::string book = receive("book.xlsx", "book.xlsx");
  const std::string text = receive("book.csv", "book.csv");
  const std::string plan = R"({"columns": [{"sheet": "s1", "col": 1, "zone": "names"}]})";
  const json checked = ok(call("POST", "/api/files/" + book + "/check", plan));
  EXPECT_EQ(checked["supported"], true);
  EXPECT_EQ(checked["formulas"], 0);
  EXPECT_TRUE(sessions_->get(book)->check_sf != nullptr);
  // The check works on a workbook object of its own. Were it the same as sf, whatever the check
  // writes would show up in the pages of the open file.
  EXPECT_TRUE(sessions_->get(book)->check_sf != sessions_->get(book)->sf);
  const json csv = ok(call("POST", "/api/files/" + text + "/check", plan));
  // A delimited file is no error here: the check answers 200 and says that it is not supported.
  EXPECT_EQ(csv["supported"], false);
  EXPECT_EQ(csv["formulas"], 0);
  // A kind of residual with nothing found must be left out, not listed with 0. An empty list
  // passes too.
  for (const json& residual : csv["residuals"]) EXPECT_GT(residual["count"], 0);

  const json samples = ok(call("POST", "/api/files/" + book + "/samples", plan));
  const json& pairs = samples["zones"]["names"];
  // Fatal, because pairs[0] below must not be read from an empty list.
  ASSERT_FALSE(pairs.empty());
  EXPECT_LE(pairs.size(), SAMPLES_PER_ZONE);
  EXPECT_EQ(pairs[0]["from"], "Mario Rossi");
  // Same session secret, same fakes.
  EXPECT_EQ(ok(call("POST", "/api/files/" + book + "/samples", plan)), samples);
}

TEST_F(ExportRoutes, DownloadsAreNamedAfterTheDisplayName) {
  // The space in the display name shows the encoding: "Report Q3.xlsx" gives the stem "Report Q3",
  // then "_morva" and the extension, sent as Report%20Q3_morva.xlsx. The name on disk,
  // output.xlsx, must not appear.
  const std::string fid = receive("book.xlsx", "Report Q3.xlsx");
  const SessionFilePtr file = sessions_->get(fid);
  fs::create_directories(file->folder() / "out");
  const fs::path out = file->folder() / "out" / "output.xlsx";
  { std::ofstream(out, std::ios::binary) << "copy"; }
  // Stands in for a finished export: the routes need only a result that names an existing copy.
  auto result = std::make_shared<ExportResult>();
  result->out = out;
  {
    // The result is shared with the request handlers, so it is set under the file's lock. The
    // block ends the hold before the requests below.
    std::lock_guard hold(file->lock());
    file->result = result;
  }
  const Response copy = call("GET", "/api/files/" + fid + "/output");
  ASSERT_EQ(copy.status, 200) << copy.body;
  EXPECT_EQ(copy.body, "copy");
  EXPECT_EQ(copy.headers.get("Content-Disposition"),
            "attachment; filename*=UTF-8''Report%20Q3_morva.xlsx");
  // No report was written.
  EXPECT_EQ(error_of(call("GET", "/api/files/" + fid + "/report")),
            std::make_pair(std::string("E_FILE_NOT_FOUND"), std::string()));
  // The result still names the copy, so the download has to notice that the file itself is gone.
  fs::remove(out);
  EXPECT_EQ(call("GET", "/api/files/" + fid + "/output").status, 404);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api

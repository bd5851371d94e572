// The restore and text routes through the real engine: what the uploads and
// the Key route accept and refuse, the private copies they leave in the
// engine's temporary folder (looked at directly), forgetting the restore,
// and the checks of the text tool's routes.
#include "morva/api/routes/restore_routes.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "tests/api/engine_process.hpp"
#include "tests/support/files.hpp"

namespace morva::api::testing {
namespace MORVA_TEST_FILE {

using Options = EngineProcess::Options;
using morva::testing::read_file;
using nlohmann::json;
namespace fs = std::filesystem;

class RestoreRoutes : public ::testing::Test {
 protected:
  RestoreRoutes()
      : tmp_(make_tmp()),
        engine_(Options{.args = {"--no-stdin-watch"}, .env = {"TMPDIR=" + tmp_.string()}}) {
    engine_.announce();
  }

  fs::path make_tmp() {
    fs::create_directories(scratch_.path("tmp"));
    return scratch_.path("tmp");
  }

  httplib::Client long_client(httplib::Headers& headers) const {
    auto client = engine_.client();
    // Bodies up to the limits (64 MiB, 512 MiB) take their time on a
    // loaded machine; the defaults of a few seconds cut them.
    client.set_read_timeout(std::chrono::seconds(120));
    client.set_write_timeout(std::chrono::seconds(120));
    for (const auto& field : engine_.auth()) headers.insert(field);
    return client;
  }
  httplib::Result post(const std::string& path, const std::string& body,
                       httplib::Headers headers = {}) {
    return long_client(headers).Post(path.c_str(), headers, body, "application/octet-stream");
  }
  static httplib::Headers upload_headers(std::optional<std::string> name, bool add) {
    httplib::Headers headers;
    if (name) headers.emplace("X-File-Name", *name);
    if (add) headers.emplace("X-Morva-Add", "1");
    return headers;
  }
  httplib::Result upload(const std::string& role, const std::string& body,
                         std::optional<std::string> name = "data.xlsx", bool add = false) {
    return post("/api/restore/files/" + role, body, upload_headers(name, add));
  }
  // `size` bytes of one letter, sent in pieces as they are asked for: a body
  // of hundreds of megabytes is never held, nor copied, by the client.
  httplib::Result upload_filler(const std::string& role, std::size_t size,
                                const std::string& name) {
    httplib::Headers headers = upload_headers(name, false);
    const std::string piece(1 << 20, 'x');
    return long_client(headers).Post(
        ("/api/restore/files/" + role).c_str(), headers, size,
        [&piece](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          (void)offset;
          return sink.write(piece.data(), std::min(length, piece.size()));
        },
        "application/octet-stream");
  }
  httplib::Result forget() {
    auto client = engine_.client();
    return client.Delete("/api/restore", engine_.auth());
  }
  static std::string error_of(const httplib::Result& answer) {
    const auto parsed = json::parse(answer->body);
    std::string text = parsed["error"]["code"];
    for (const auto& [key, value] : parsed["error"]["params"].items()) {
      text += " " + key + "=" + (value.is_string() ? value.get<std::string>() : value.dump());
    }
    return text;
  }
  // The private folders the engine made for received files.
  std::vector<fs::path> copies() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(tmp_)) {
      if (entry.path().filename().string().starts_with("morva-")) out.push_back(entry.path());
    }
    return out;
  }
  // After a received file's 201 answer, equal to `expected`: the path of its
  // copy `name` inside the one private folder (owner-only) it was put in;
  // nothing when the answer or the folder is not so.
  std::optional<fs::path> received(const httplib::Result& answer, const std::string& expected,
                                   const std::string& name) const {
    if (!answer || answer->status != 201) {
      ADD_FAILURE() << (answer ? answer->body : "no answer");
      return std::nullopt;
    }
    EXPECT_EQ(json::parse(answer->body), json::parse(expected));
    const std::vector<fs::path> folders = copies();
    if (folders.size() != 1) {
      ADD_FAILURE() << folders.size() << " private folders";
      return std::nullopt;
    }
    struct stat st {};
    if (::stat(folders[0].c_str(), &st) != 0) {
      ADD_FAILURE() << "the private folder cannot be read";
      return std::nullopt;
    }
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    return folders[0] / name;
  }

  morva::testing::ScratchDir scratch_;
  fs::path tmp_;
  EngineProcess engine_;
};

TEST_F(RestoreRoutes, UploadsKeepAPrivateCopyUnderAFixedName) {
  struct Case {
    std::string role;
    std::optional<std::string> name;
    std::string body;
    std::string answer;  // the JSON answer, or the error
    std::string copy;    // the copy's name when accepted
  };
  const std::vector<Case> cases = {
      {"derived", std::nullopt, "abc", R"({"role":"derived","format":"xlsx"})", "input.xlsx"},
      {"original", "..%2F..%2Freport.XLSX", "abc", R"({"role":"original","format":"xlsx"})",
       "input.xlsx"},
      {"derived", "a.b.CSV", "abc", R"({"role":"derived","format":"csv"})", "input.csv"},
      {"derived", "old.xls", "abc", R"({"role":"derived","format":"xls"})", "input.xls"},
      {"derived", "C%3A%5Cdocs%5Cx.tsv", "abc", R"({"role":"derived","format":"tsv"})",
       "input.tsv"},
      {"Derived", "a.xlsx", "abc", "E_INVALID_PLAN reason=bad_role", ""},
      {"key", "a.xlsx", "abc", "E_INVALID_PLAN reason=bad_role", ""},
      {"derived", "noext", "abc", "E_UNSUPPORTED_FORMAT", ""},
      {"derived", ".xlsx", "abc", "E_UNSUPPORTED_FORMAT", ""},
      {"derived", "a.", "abc", "E_UNSUPPORTED_FORMAT", ""},
      {"derived", "a.pdf", "abc", "E_UNSUPPORTED_FORMAT", ""},
      {"derived", "a.xlsx", "", "E_FILE_CORRUPT reason=empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.role + " " + c.name.value_or("(none)"));
    ASSERT_EQ(forget()->status, 204);
    ASSERT_TRUE(copies().empty());
    auto answer = upload(c.role, c.body, c.name);
    if (c.copy.empty()) {
      EXPECT_EQ(error_of(answer), c.answer);
      EXPECT_TRUE(copies().empty());  // nothing left behind
      continue;
    }
    const std::optional<fs::path> copy = received(answer, c.answer, c.copy);
    ASSERT_TRUE(copy);
    struct stat st {};
    ASSERT_EQ(::stat(copy->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(fs::file_size(*copy), c.body.size());
    EXPECT_EQ(std::distance(fs::directory_iterator(copy->parent_path()), fs::directory_iterator()),
              1);
  }
}

TEST_F(RestoreRoutes, AnUploadMayReachTheLimitButNotPassIt) {
  struct Case {
    std::size_t size;
    int status;
    // The engine stops reading a body at the chunk that passes the limit and
    // ends the connection, so a client still sending may see it cut first.
    bool may_cut;
  };
  for (const Case& c :
       {Case{MAX_RESTORE_UPLOAD + 1, 422, true}, Case{MAX_RESTORE_UPLOAD, 201, false}}) {
    SCOPED_TRACE(c.size);
    auto answer = upload_filler("derived", c.size, "big.csv");
    if (answer || !c.may_cut) {
      ASSERT_TRUE(answer) << httplib::to_string(answer.error());
      ASSERT_EQ(answer->status, c.status) << answer->body;
      if (c.status == 422) {
        EXPECT_EQ(error_of(answer), "E_INVALID_PLAN reason=too_large");
      }
    }
    const std::vector<fs::path> folders = copies();
    if (c.status == 422) {
      EXPECT_TRUE(folders.empty());  // the partial copy went with its folder
    } else {
      ASSERT_EQ(folders.size(), 1u);
      EXPECT_EQ(fs::file_size(folders[0] / "input.csv"), MAX_RESTORE_UPLOAD);
    }
  }
}

TEST_F(RestoreRoutes, ByPathTakesOnlyTheDerivedFileAndChecksItBeforeCopying) {
  const fs::path chosen = scratch_.path("chosen");
  fs::create_directories(chosen / "folder.xlsx");
  const std::string bytes = "derived bytes";
  std::ofstream(chosen / "Report Q3.CSV", std::ios::binary) << bytes;
  std::ofstream(chosen / "empty.xlsx", std::ios::binary);
  fs::create_symlink(chosen / "Report Q3.CSV", chosen / "link.tsv");
  // Sizes are read, never the bytes, before the limit is applied.
  std::ofstream(chosen / "huge.xlsx", std::ios::binary);
  fs::resize_file(chosen / "huge.xlsx", MAX_RESTORE_UPLOAD + 1);
  const auto at = [&](const std::string& name) { return (chosen / name).string(); };
  struct Case {
    std::string label;
    std::string body;
    std::string answer;  // the JSON answer, or the error
    std::string copy;    // the copy's name when accepted
  };
  const std::vector<Case> cases = {
      {"not json", "{", "E_INVALID_PLAN reason=not_json", ""},
      {"empty body", "", "E_INVALID_PLAN reason=not_json", ""},
      {"not an object", "[]", "E_INVALID_PLAN reason=bad_role", ""},
      {"an original", json{{"role", "original"}, {"path", at("Report Q3.CSV")}}.dump(),
       "E_INVALID_PLAN reason=bad_role", ""},
      {"no role", json{{"path", at("Report Q3.CSV")}}.dump(), "E_INVALID_PLAN reason=bad_role", ""},
      {"no path", R"({"role": "derived"})", "E_INVALID_PLAN reason=no_path", ""},
      {"empty path", R"({"role": "derived", "path": ""})", "E_INVALID_PLAN reason=no_path", ""},
      {"path not text", R"({"role": "derived", "path": 5})", "E_INVALID_PLAN reason=no_path", ""},
      {"a NUL",
       json{{"role", "derived"}, {"path", at("a") + std::string(1, '\0') + ".xlsx"}}.dump(),
       "E_INVALID_PLAN reason=no_path", ""},
      {"relative", R"({"role": "derived", "path": "docs/a.xlsx"})",
       "E_INVALID_PLAN reason=not_absolute", ""},
      // The extension is checked before the file is looked at.
      {"missing, not allowed", json{{"role", "derived"}, {"path", at("gone.pdf")}}.dump(),
       "E_UNSUPPORTED_FORMAT", ""},
      {"missing", json{{"role", "derived"}, {"path", at("gone.xlsx")}}.dump(), "E_FILE_NOT_FOUND",
       ""},
      {"a folder", json{{"role", "derived"}, {"path", at("folder.xlsx")}}.dump(),
       "E_UNSUPPORTED_FORMAT", ""},
      {"empty file", json{{"role", "derived"}, {"path", at("empty.xlsx")}}.dump(),
       "E_FILE_CORRUPT reason=empty", ""},
      {"over the limit", json{{"role", "derived"}, {"path", at("huge.xlsx")}}.dump(),
       "E_INVALID_PLAN reason=too_large", ""},
      {"accepted", json{{"role", "derived"}, {"path", at("Report Q3.CSV")}}.dump(),
       R"({"role":"derived","format":"csv","name":"Report Q3.CSV"})", "input.csv"},
      {"through a link", json{{"role", "derived"}, {"path", at("link.tsv")}}.dump(),
       R"({"role":"derived","format":"tsv","name":"link.tsv"})", "input.tsv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(forget()->status, 204);
    auto answer = post("/api/restore/by-path", c.body);
    if (c.copy.empty()) {
      EXPECT_EQ(error_of(answer), c.answer);
      EXPECT_TRUE(copies().empty());  // nothing left behind
      continue;
    }
    const std::optional<fs::path> copy = received(answer, c.answer, c.copy);
    ASSERT_TRUE(copy);
    struct stat st {};
    ASSERT_EQ(::lstat(copy->c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_file(*copy), bytes);
  }
  // The chosen file is only read.
  EXPECT_EQ(read_file(chosen / "Report Q3.CSV"), bytes);
}

TEST_F(RestoreRoutes, ByPathReplacesTheDerivedSlotOnly) {
  std::ofstream(scratch_.path("d.xlsx"), std::ios::binary) << "d";
  const std::string body = json{{"role", "derived"}, {"path", scratch_.path("d.xlsx")}}.dump();
  ASSERT_EQ(upload("original", "orig")->status, 201);
  ASSERT_EQ(upload("derived", "first")->status, 201);
  ASSERT_EQ(copies().size(), 2u);
  ASSERT_EQ(post("/api/restore/by-path", body)->status, 201);
  ASSERT_EQ(post("/api/restore/by-path", body)->status, 201);
  // The original stays; each derived copy replaced the one before.
  EXPECT_EQ(copies().size(), 2u);
}

TEST_F(RestoreRoutes, ARoleReplacesItsSlotAndDeleteRemovesEveryCopy) {
  ASSERT_EQ(upload("derived", "one")->status, 201);
  const std::vector<fs::path> first = copies();
  ASSERT_EQ(upload("derived", "two")->status, 201);
  const std::vector<fs::path> second = copies();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second, first);  // a new folder, the old one removed
  ASSERT_EQ(upload("original", "orig")->status, 201);
  EXPECT_EQ(copies().size(), 2u);
  auto gone = forget();
  EXPECT_EQ(gone->status, 204);
  EXPECT_TRUE(gone->body.empty());
  EXPECT_TRUE(copies().empty());
  EXPECT_EQ(forget()->status, 204);  // forgetting nothing is no error
}

TEST_F(RestoreRoutes, AtMostTenOriginalsAndAPlainOriginalReplacesThemAll) {
  for (int i = 0; i < 10; ++i) {
    // The header joins even the first original.
    ASSERT_EQ(upload("original", "o" + std::to_string(i), "o.xlsx", true)->status, 201) << i;
  }
  EXPECT_EQ(copies().size(), 10u);
  auto refused = upload("original", "eleventh", "o.xlsx", true);
  EXPECT_EQ(error_of(refused), "E_INVALID_PLAN reason=too_many_files");
  EXPECT_EQ(copies().size(), 10u);
  // The header means nothing for a derived file.
  ASSERT_EQ(upload("derived", "d", "d.xlsx", true)->status, 201);
  EXPECT_EQ(copies().size(), 11u);
  ASSERT_EQ(upload("original", "alone")->status, 201);
  EXPECT_EQ(copies().size(), 2u);
}

TEST_F(RestoreRoutes, TheKeyIsCheckedForItsSizeAndSignatureOnly) {
  const std::string limit = "MORVAKEY" + std::string(64 * 1024 * 1024 - 8, 'k');
  struct Case {
    std::string label;
    std::string body;
    int status;
    // The engine stops reading a body over the limit and ends the
    // connection, so a client still sending may see it cut before the answer.
    bool may_cut;
  };
  const std::vector<Case> cases = {
      {"signature only", "MORVAKEY", 200, false},          {"at the limit", limit, 200, false},
      {"one byte over", limit + "k", 422, true},           {"seven bytes", "MORVAKE", 422, false},
      {"other signature", "NOTAKEY!and more", 422, false}, {"empty", "", 422, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto answer = post("/api/restore/key", c.body);
    if (!answer && c.may_cut) continue;
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    ASSERT_EQ(answer->status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(json::parse(answer->body), (json{{"ok", true}}));
    } else {
      EXPECT_EQ(error_of(answer), "E_KEY_INVALID");
    }
  }
  EXPECT_TRUE(copies().empty());  // the Key never reaches the disk
}

TEST_F(RestoreRoutes, ConvertChecksItsRequestInOrderBeforeAnyMapsExist) {
  std::string longest;
  for (std::size_t i = 0; i < MAX_TEXT_CHARS; ++i) longest += "\xF0\x9F\x98\x80";
  struct Case {
    std::string label;
    std::string body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"empty body", "", "E_INVALID_PLAN reason=not_json"},
      {"not json", "{direction", "E_INVALID_PLAN reason=not_json"},
      {"not utf-8", "{\"direction\": \"to_ai\", \"text\": \"\xFF\"}",
       "E_INVALID_PLAN reason=not_json"},
      {"no direction", R"({"text": "a"})", "E_INVALID_PLAN reason=bad_text"},
      {"other direction", R"({"direction": "both", "text": "a"})",
       "E_INVALID_PLAN reason=bad_text"},
      {"text not a string", R"({"direction": "to_ai", "text": 5})",
       "E_INVALID_PLAN reason=bad_text"},
      {"not an object", R"(["to_ai", "a"])", "E_INVALID_PLAN reason=bad_text"},
      {"too long",
       json{{"direction", "to_ai"}, {"text", std::string(MAX_TEXT_CHARS + 1, 'a')}}.dump(),
       "E_INVALID_PLAN reason=text_too_long"},
      // Code points are counted, not bytes or UTF-16 units.
      {"longest", json{{"direction", "from_ai"}, {"text", longest}}.dump(),
       "E_INVALID_PLAN reason=text_not_ready"},
      {"empty text", R"({"direction": "from_ai", "text": ""})",
       "E_INVALID_PLAN reason=text_not_ready"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto answer = post("/api/text/convert", c.body);
    EXPECT_EQ(answer->status, 422);
    EXPECT_EQ(error_of(answer), c.error);
  }
}

TEST_F(RestoreRoutes, CachedNeedsAJobPathAndAnswersFalseWithoutMaps) {
  struct Case {
    std::string body;
    int status;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {R"({"path": "/home/u/Pavilune/Job"})", 200, R"({"ready":false})"},
      {R"({})", 422, "E_INVALID_PLAN reason=bad_job"},
      {R"({"path": ""})", 422, "E_INVALID_PLAN reason=bad_job"},
      {R"({"path": 3})", 422, "E_INVALID_PLAN reason=bad_job"},
      {R"("/home/u/Pavilune/Job")", 422, "E_INVALID_PLAN reason=bad_job"},
      {"{not json", 422, "E_INVALID_PLAN reason=not_json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto answer = post("/api/text/cached", c.body);
    ASSERT_EQ(answer->status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(json::parse(answer->body), json::parse(c.answer));
    } else if (c.status == 500) {
      EXPECT_EQ(json::parse(answer->body)["error"]["code"], "E_INTERNAL");
    } else {
      EXPECT_EQ(error_of(answer), c.answer);
    }
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api::testing

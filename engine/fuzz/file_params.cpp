// What the file API reads from a request before any file is touched: the
// display name decoded from an upload's X-File-Name header and its
// extension, the page parameters of the grid routes, and the JSON bodies of
// find and open (on a file id the session does not hold, so every input
// ends in an answer of the body checks or a 404). Every input ends in a
// value or an engine error's answer, never a crash, a hang or an unbounded
// allocation.
//
// Input: one selector byte, then the text under test.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "morva/api/http/app.hpp"
#include "morva/api/http/router.hpp"
#include "morva/api/routes/file_routes.hpp"
#include "morva/base/text.hpp"

namespace {

namespace api = morva::api;

struct Fixture {
  Fixture() {
    app = std::make_unique<api::App>(api::ApiConfig{.token = "fuzz-token"}, logs);
    api::file_routes(*app, std::make_shared<api::FileSessions>());
  }
  morva::logging_setup::LogTree logs;
  std::unique_ptr<api::App> app;
};

api::Response post(api::App& app, std::string target, std::string_view body) {
  api::Request request;
  request.method = "POST";
  request.target = std::move(target);
  request.headers.add("Host", "127.0.0.1");
  request.headers.add("Authorization", "Bearer fuzz-token");
  request.body = [body](const api::BodySink& sink) {
    for (std::size_t at = 0; at < body.size(); at += 7) {
      if (!sink(body.substr(at, 7))) return false;
    }
    return true;
  };
  return app.handle(request);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture fixture;
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      const std::string name = api::safe_name(text);
      if (name.empty() || !morva::base::is_valid_utf8(name)) __builtin_trap();
      if (morva::base::cp_length(name) > 200) __builtin_trap();
      if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) {
        __builtin_trap();
      }
      // The extension is a dot and the name's own tail, lower-cased.
      const std::string ext = api::name_extension(name);
      if (!ext.empty() && (ext.front() != '.' || ext.size() >= name.size())) __builtin_trap();
      break;
    }
    case 1: {
      api::Request request;
      request.target = "/x?start=" + std::string(text);
      api::parse_target(request);
      try {
        (void)api::page_param(request, "start", 0);
      } catch (const api::InvalidParam&) {
      }
      break;
    }
    case 2:
      (void)post(*fixture.app, "/api/files/ffffffffffffffff/find", text);
      break;
    default:
      (void)post(*fixture.app, "/api/files/ffffffffffffffff/open", text);
      break;
  }
  return 0;
}

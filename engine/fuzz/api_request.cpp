// The HTTP layer's own handling of a request over arbitrary bytes: the raw
// request target (percent-decoding, query splitting, the spellings of /api),
// the headers the host check, the cross-origin rules and the token guard
// read, the routing, the static folder, and JSON bodies delivered in chunks.
// Every input ends in an answer, never a crash, a hang or an unbounded
// allocation.
//
// The wire layer first: the input as the bytes of a connection, read as a
// request head (its limits and framing checks) and a body decoded in
// chunks; a complete head goes through the application with that body.
// Input that is no valid request on the wire is read the lenient way:
// "METHOD TARGET" on the first line, "Name: value" header lines up to an
// empty line, then the body.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "morva/api/http/app.hpp"
#include "morva/api/http/guard.hpp"
#include "morva/api/http/http_wire.hpp"

namespace {

namespace api = morva::api;

std::string_view next_line(std::string_view& rest) {
  const std::size_t nl = rest.find('\n');
  std::string_view line = rest.substr(0, nl);
  rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

struct Fixture {
  Fixture() {
    folder =
        std::filesystem::temp_directory_path() / ("morva-fuzz-api-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "dist" / "assets");
    std::ofstream(folder / "dist" / "index.html") << "<!doctype html>";
    std::ofstream(folder / "dist" / "assets" / "app.js") << "1";
    std::ofstream(folder / "secret.txt") << "outside";
    for (const bool with_static : {false, true}) {
      api::ApiConfig config{.token = "fuzz-token", .ui_origins = {"pavilune://localhost"}};
      if (with_static) config.static_dir = folder / "dist";
      auto app = api::create_app(std::move(config), logs);
      app->router().add("PUT", "/api/echo/{name}", [](api::Request& request) {
        return api::Response::json(200,
                                   api::json_body(request, morva::core::ErrorCode::INVALID_PLAN));
      });
      apps.push_back(std::move(app));
    }
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  std::filesystem::path folder;
  morva::logging_setup::LogTree logs;
  std::vector<std::unique_ptr<api::App>> apps;
};

// Reads the input as wire bytes; the request, when they hold a whole head.
std::optional<api::Request> from_wire(std::string_view bytes, std::string& body) {
  const api::HeadParse parsed = api::parse_head(bytes);
  if (parsed.status == api::HeadParse::Status::INCOMPLETE) {
    if (bytes.size() > api::MAX_HEAD_BYTES) __builtin_trap();
    return std::nullopt;
  }
  if (parsed.status == api::HeadParse::Status::REFUSED) {
    if (api::refusal_bytes(parsed.refusal).find("HTTP/1.1 ") != 0) __builtin_trap();
    return std::nullopt;
  }
  if (parsed.size > bytes.size() || parsed.head.headers.fields().size() > api::MAX_HEAD_FIELDS) {
    __builtin_trap();
  }
  // The body in pieces of varying size, as a socket would give it.
  api::BodyDecoder decoder(parsed.head);
  std::string_view rest = bytes.substr(parsed.size);
  std::size_t piece = 1;
  while (!rest.empty() && !decoder.done()) {
    std::size_t used = 0;
    const auto status = decoder.feed(rest.substr(0, piece), body, used);
    if (used > piece) __builtin_trap();
    rest.remove_prefix(used);
    if (status == api::BodyDecoder::Status::BROKEN) break;
    piece = piece % 13 + 1;
  }
  api::Request request;
  request.method = parsed.head.method;
  request.target = parsed.head.target;
  request.headers = parsed.head.headers;
  return request;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture fixture;
  std::string wire_body;
  if (std::optional<api::Request> wired =
          from_wire(std::string_view(reinterpret_cast<const char*>(data), size), wire_body)) {
    wired->body = [&wire_body](const api::BodySink& sink) { return sink(wire_body); };
    const api::Response answer = fixture.apps[size % 2]->handle(*wired);
    if (answer.status < 100 || answer.status > 599) __builtin_trap();
    (void)api::response_head(answer, true);
    return 0;
  }
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view first = next_line(rest);
  api::Request request;
  const std::size_t blank = first.find(' ');
  request.method = std::string(first.substr(0, blank));
  request.target = blank == std::string_view::npos ? "/" : std::string(first.substr(blank + 1));
  for (std::string_view line; !rest.empty() && !(line = next_line(rest)).empty();) {
    const std::size_t colon = line.find(':');
    std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.headers.add(std::string(line.substr(0, colon)), std::string(value));
  }
  const std::string body(rest);
  const std::size_t chunk = 1 + size % 97;
  request.body = [&body, chunk](const api::BodySink& sink) {
    for (std::size_t at = 0; at < body.size(); at += chunk) {
      if (!sink(std::string_view(body).substr(at, chunk))) return false;
    }
    return true;
  };
  api::App& app = *fixture.apps[size % 2];
  api::Request copy = request;
  const api::Response answer = app.handle(copy);
  if (answer.status < 100 || answer.status > 599) __builtin_trap();
  // Nothing from above the served folder is ever served (the echo route
  // repeats its own body, which may hold anything).
  if (!answer.content_type.starts_with("application/json") &&
      answer.body.find("outside") != std::string::npos) {
    __builtin_trap();
  }
  return 0;
}

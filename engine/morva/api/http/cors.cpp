/*
 * Checks the Host header against a list of names and answers or completes cross-origin requests.
 * The caller must ask is_preflight before preflight, because preflight reads Origin and the
 * requested method without testing that they are there. decorate instead works on an answer built
 * elsewhere, and leaves it untouched when the origin is not listed. Both decide through allows,
 * and nothing here changes the origin list.
 */
#include "morva/api/http/cors.hpp"

#include <algorithm>
#include <array>

namespace morva::api {

namespace {

constexpr std::array<std::string_view, 4> METHODS = {"DELETE", "GET", "POST", "PUT"};
// The headers a page may ask for: ours, and those any page may send.
constexpr std::array<std::string_view, 7> HEADERS = {
    "accept",       "accept-language", "authorization", "content-language",
    "content-type", "x-file-name",     "x-morva-add"};
// The same seven names as HEADERS, in the form sent to the browser. A name added to one list must
// be added to the other, or the answer and the check disagree.
constexpr std::string_view ALLOW_HEADERS =
    "Accept, Accept-Language, Authorization, Content-Language, Content-Type, X-File-Name, "
    "X-Morva-Add";
constexpr std::string_view MAX_AGE = "600";

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool header_allowed(std::string_view name) {
  return std::any_of(HEADERS.begin(), HEADERS.end(),
                     [&](std::string_view allowed) { return equals_ignore_case(allowed, name); });
}

}  // namespace

bool host_allowed(const Request& request, const std::vector<std::string>& allowed, int port) {
  const auto& fields = request.headers.fields();
  // Headers::get sees only the first field of a name, so a second Host would go unnoticed without
  // this count. It also guarantees the value dereferenced below.
  if (std::count_if(fields.begin(), fields.end(), [](const auto& field) {
        return equals_ignore_case(field.first, "Host");
      }) != 1) {
    return false;
  }
  const std::string_view host = *request.headers.get("Host");
  const std::size_t colon = host.find(':');
  const std::string_view name = host.substr(0, colon);
  if (name.empty()) return false;
  // The port is compared as text. With port 8080, "localhost:8080" and plain "localhost" go on to
  // the name check, while "localhost:" fails because "" is not "8080".
  if (colon != std::string_view::npos && port != 0) {
    const std::string_view given = host.substr(colon + 1);
    if (given != std::to_string(port)) return false;
  }
  return std::find(allowed.begin(), allowed.end(), name) != allowed.end();
}

Response invalid_host() {
  return Response::text(400, "Invalid host header");
}

bool CrossOrigin::is_preflight(const Request& request) {
  return request.method == "OPTIONS" && request.headers.has("Origin") &&
         request.headers.has("Access-Control-Request-Method");
}

bool CrossOrigin::allows(std::string_view origin) const {
  return std::find(origins_.begin(), origins_.end(), origin) != origins_.end();
}

Response CrossOrigin::preflight(const Request& request) const {
  const std::string_view origin = *request.headers.get("Origin");
  const std::string_view method = trim(*request.headers.get("Access-Control-Request-Method"));
  bool ok = allows(origin) && std::find(METHODS.begin(), METHODS.end(), method) != METHODS.end();
  if (ok) {
    std::string_view asked = request.headers.get("Access-Control-Request-Headers").value_or("");
    // Takes one name per round: "content-type, x-other" passes the first, then refuses "x-other"
    // once its leading blank is trimmed. Empty items, as in "accept,,", are skipped.
    while (ok && !asked.empty()) {
      const std::size_t comma = asked.find(',');
      const std::string_view name = trim(asked.substr(0, comma));
      // Without the npos case, comma + 1 would wrap to 0 and the last name would be read forever.
      asked = comma == std::string_view::npos ? std::string_view() : asked.substr(comma + 1);
      if (!name.empty() && !header_allowed(name)) ok = false;
    }
  }
  Response response =
      ok ? Response::text(200, "OK") : Response::text(400, "Disallowed CORS request");
  // Set on refusals too, since the answer depends on Origin either way and a cache must keep them
  // apart.
  response.headers.set("Vary", "Origin");
  if (ok) {
    response.headers.set("Access-Control-Allow-Origin", std::string(origin));
    // Repeats METHODS as text, so both must change together.
    response.headers.set("Access-Control-Allow-Methods", "DELETE, GET, POST, PUT");
    response.headers.set("Access-Control-Allow-Headers", std::string(ALLOW_HEADERS));
    response.headers.set("Access-Control-Max-Age", std::string(MAX_AGE));
  }
  return response;
}

void CrossOrigin::decorate(const Request& request, Response& response) const {
  const std::optional<std::string_view> origin = request.headers.get("Origin");
  if (!origin || !allows(*origin)) return;
  response.headers.set("Access-Control-Allow-Origin", std::string(*origin));
  // Scripts of another origin cannot read Content-Disposition unless it is exposed by name.
  response.headers.set("Access-Control-Expose-Headers", "Content-Disposition");
  response.headers.set("Vary", "Origin");
}

}  // namespace morva::api

/*
 * Keeps the routes in a list and walks it in order for each request. add splits a pattern once,
 * match compares it with the path segment by segment, and dispatch runs the first route that fits
 * in both path and method, or builds an error answer. Since the first fit wins, a literal route
 * must be added before a parameter route that would also take its path.
 */
#include "morva/api/http/router.hpp"

#include <algorithm>

namespace morva::api {

namespace {

// The segments of a path after its leading "/"; a path that does not begin
// with "/" has none that can match.
std::vector<std::string_view> split_path(std::string_view path) {
  // "/" gives one empty segment and "/a/" gives "a" and an empty one, so a trailing slash makes a
  // different path.
  std::vector<std::string_view> parts;
  if (path.empty() || path.front() != '/') return parts;
  path.remove_prefix(1);
  for (;;) {
    const std::size_t slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

bool is_param(std::string_view segment) {
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

}  // namespace

void Router::add(std::string method, std::string pattern, Handler handler) {
  Route route{std::move(method), std::move(pattern), {}, std::move(handler)};
  // Split from route.pattern, as the parameter has been moved from. The segments are copies, so
  // they survive the move of the route below.
  for (std::string_view part : split_path(route.pattern)) route.segments.emplace_back(part);
  routes_.push_back(std::move(route));
}

bool Router::match(const Route& route, std::string_view path,
                   std::vector<std::pair<std::string, std::string>>* params) {
  const std::vector<std::string_view> parts = split_path(path);
  // A pattern and a path that both lack the leading "/" have no segments and would otherwise
  // match.
  if (parts.size() != route.segments.size() || parts.empty()) return false;
  std::vector<std::pair<std::string, std::string>> found;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& segment = route.segments[i];
    if (is_param(segment)) {
      if (parts[i].empty()) return false;
      found.emplace_back(segment.substr(1, segment.size() - 2), std::string(parts[i]));
    } else if (segment != parts[i]) {
      return false;
    }
  }
  if (params) *params = std::move(found);
  return true;
}

bool Router::has_path(std::string_view path) const {
  return std::any_of(routes_.begin(), routes_.end(),
                     [&](const Route& route) { return match(route, path, nullptr); });
}

std::vector<Router::Entry> Router::table() const {
  std::vector<Entry> entries;
  entries.reserve(routes_.size());
  for (const Route& route : routes_) entries.push_back({route.method, route.pattern});
  return entries;
}

Response Router::dispatch(Request& request) const {
  const std::string_view method =
      request.method == "HEAD" ? std::string_view("GET") : std::string_view(request.method);
  std::vector<std::string> allowed;
  for (const Route& route : routes_) {
    std::vector<std::pair<std::string, std::string>> params;
    if (!match(route, request.path, &params)) continue;
    // A later route may have the same path and the right method, so the search goes on and only
    // notes this method for the Allow header.
    if (route.method != method) {
      if (std::find(allowed.begin(), allowed.end(), route.method) == allowed.end()) {
        allowed.push_back(route.method);
      }
      continue;
    }
    request.params = std::move(params);
    // Only InvalidParam becomes an answer here; any other exception goes on to the caller of
    // dispatch.
    try {
      return route.handler(request);
    } catch (const InvalidParam& error) {
      return invalid_param(error);
    }
  }
  if (allowed.empty()) return not_found();
  return method_not_allowed(allowed);
}

Response not_found() {
  return Response::json(404, Json{{"detail", "Not Found"}});
}

Response method_not_allowed(const std::vector<std::string>& allowed) {
  Response response = Response::json(405, Json{{"detail", "Method Not Allowed"}});
  std::string allow;
  for (const std::string& method : allowed) {
    if (!allow.empty()) allow += ", ";
    allow += method;
  }
  response.headers.set("Allow", allow);
  return response;
}

Response invalid_param(const InvalidParam& error) {
  // For a query parameter named "page", loc is ["query", "page"].
  Json entry = Json::object();
  entry["loc"] = Json::array({error.where(), error.name()});
  entry["msg"] = "value is not valid";
  entry["type"] = "type_error";
  return Response::json(422, Json{{"detail", Json::array({entry})}});
}

}  // namespace morva::api

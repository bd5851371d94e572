// The routing of the HTTP layer: a table of (method, path pattern) → handler,
// matched against the decoded path. A pattern is literal segments and whole
// "{name}" segments; a name segment matches one non-empty segment, never a
// "/". Routes are tried in the order they were added.
//
// The routing's own answers keep their own body form, {"detail": ...}: no
// route for the path 404, a route for the path but not for the method 405
// with an Allow header, a parameter that does not convert 422 (InvalidParam).
// HEAD is served by the GET routes.
//
// Thread safety: routes are added while the application is built, before
// the first request; matching only reads.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "morva/api/http/http.hpp"

namespace morva::api {

using Handler = std::function<Response(Request&)>;

// A path or query parameter that does not convert to its declared type.
// Thrown by a handler's parameter reader; the routing layer answers 422.
class InvalidParam : public std::exception {
 public:
  InvalidParam(std::string where, std::string name)
      : where_(std::move(where)), name_(std::move(name)) {}
  const char* what() const noexcept override { return "invalid parameter"; }
  const std::string& where() const { return where_; }  // "path" or "query"
  const std::string& name() const { return name_; }

 private:
  std::string where_;
  std::string name_;
};

class Router {
 public:
  void add(std::string method, std::string pattern, Handler handler);

  // Runs the handler of the route that matches, with the request's params
  // filled in, or answers 404, 405 or 422 as above.
  Response dispatch(Request& request) const;

  // Whether some route matches the path, whatever its method.
  bool has_path(std::string_view path) const;

  // Every route's method and pattern, in the order they were added.
  struct Entry {
    std::string method;
    std::string pattern;
  };
  std::vector<Entry> table() const;

 private:
  struct Route {
    std::string method;
    std::string pattern;
    std::vector<std::string> segments;
    Handler handler;
  };
  static bool match(const Route& route, std::string_view path,
                    std::vector<std::pair<std::string, std::string>>* params);

  std::vector<Route> routes_;
};

// The routing layer's own answers.
Response not_found();
Response method_not_allowed(const std::vector<std::string>& allowed);
Response invalid_param(const InvalidParam& error);

}  // namespace morva::api

// The two outer layers of the request pipeline. The host check refuses a
// request whose Host header names another host: a page of another site whose
// name was made to resolve to 127.0.0.1 (DNS rebinding) still sends its own
// name. The cross-origin rules answer preflights themselves and let the pages
// of the allowed origins read the answers.
//
// Thread safety: immutable after construction.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "morva/api/http/http.hpp"

namespace morva::api {

// Whether the request has exactly one Host header, its host part is one of
// `allowed`, and its port, when it gives one, is `port` (any port when
// `port` is 0). A missing or empty header fails.
bool host_allowed(const Request& request, const std::vector<std::string>& allowed, int port = 0);

// 400, plain text "Invalid host header".
Response invalid_host();

class CrossOrigin {
 public:
  // Origins compared as whole texts, no pattern.
  explicit CrossOrigin(std::vector<std::string> origins) : origins_(std::move(origins)) {}

  // A preflight: OPTIONS with Origin and Access-Control-Request-Method.
  static bool is_preflight(const Request& request);
  // 200 when the origin, the method and every requested header are allowed,
  // else 400.
  Response preflight(const Request& request) const;
  // Adds the cross-origin headers when the request's Origin is allowed.
  void decorate(const Request& request, Response& response) const;

  bool allows(std::string_view origin) const;

 private:
  std::vector<std::string> origins_;
};

}  // namespace morva::api

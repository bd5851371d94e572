// A request to an application built inside the test, as the interface on
// 127.0.0.1 sends it: a Host the check allows and the test's token.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "morva/api/http/app.hpp"

namespace morva::api::testing {

inline constexpr const char* TEST_TOKEN = "tok_0123456789abcdefghijklmnopqrstuvwxyzABCD";

// The answer of `app` to one request; the body, when given, arrives whole.
// An answer sent from a file also carries that file's content in `body`, as
// a client receives it (`file` stays set).
inline Response app_request(App& app, std::string method, std::string target,
                            std::optional<std::string> body = {},
                            std::vector<std::pair<std::string, std::string>> headers = {}) {
  Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.headers.add("Host", "127.0.0.1:9");
  r.headers.add("Authorization", std::string("Bearer ") + TEST_TOKEN);
  for (auto& [name, value] : headers) r.headers.add(name, value);
  if (body) r.body = [text = std::move(*body)](const BodySink& sink) { return sink(text); };
  Response response = app.handle(r);
  if (response.file) {
    response.body.resize(response.file->size());
    response.body.resize(response.file->read_at(0, response.body.data(), response.body.size()));
  }
  return response;
}

}  // namespace morva::api::testing

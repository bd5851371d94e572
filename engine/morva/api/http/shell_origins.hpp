// The origins of the desktop shell's web view: its own scheme, then the http
// and https forms of "pavilune.localhost". The engine admits requests from
// them; the shell serves its page from the first. Apart from the server's
// header so the shell needs nothing else of it.
#pragma once

#include <string>
#include <vector>

namespace morva::api {

inline const std::vector<std::string> SHELL_ORIGINS = {
    "pavilune://localhost", "http://pavilune.localhost", "https://pavilune.localhost"};

}  // namespace morva::api

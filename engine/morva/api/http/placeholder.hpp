// The page at "/" when no built web interface is served: it proves the round
// trip from a browser to the engine. It takes the per-launch token from the
// URL fragment (never sent to a server), removes it from the address bar,
// calls GET /api/health with it and shows the engine's status and version,
// in English or Italian after the browser's language. It loads nothing from
// elsewhere and passes its own content security policy.
#pragma once

#include <string>
#include <string_view>

namespace morva::api {

// Sent with the page as its header, and repeated inside it.
inline constexpr std::string_view PLACEHOLDER_CSP =
    "default-src 'self'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src 'none'";

// The page with "__VERSION__" replaced by `version` escaped for HTML (& < > " ').
std::string placeholder_page(std::string_view version);

}  // namespace morva::api

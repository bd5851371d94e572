// The page's files, served from the program itself under its own scheme with
// the page's policy, and the view's navigation policy: the view shows the
// page's origin and nothing else.
#include <string>
#include <string_view>

#include "assets.hpp"
#include "desktop.hpp"

namespace pavilune {
namespace {

constexpr const char* CSP =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; font-src 'self'; connect-src 'self' http://127.0.0.1:*; "
    "object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'";

const char* content_type(std::string_view path) {
  auto ends = [&](std::string_view ext) { return path.ends_with(ext); };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js") || ends(".mjs")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".json")) return "application/json";
  if (ends(".txt")) return "text/plain; charset=utf-8";
  if (ends(".woff2")) return "font/woff2";
  return "application/octet-stream";
}

const Asset* find_asset(std::string_view path) {
  const Asset* index = nullptr;
  for (const auto& asset : assets()) {
    if (asset.path == path) return &asset;
    if (asset.path == "/index.html") index = &asset;
  }
  return index;
}

}  // namespace

void on_scheme(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const Asset* asset = find_asset(path ? path : "/");
  GInputStream* stream =
      g_memory_input_stream_new_from_data(asset->data, static_cast<gssize>(asset->size), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->size));
  webkit_uri_scheme_response_set_content_type(response, content_type(asset->path));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", CSP);
  // With "nosniff" the engine reads the type from these headers, which
  // replace the response's own: a style sheet without it has no rules.
  soup_message_headers_append(headers, "Content-Type", content_type(asset->path));
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // The page loads its own files in CORS mode ("crossorigin").
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", app_origin().c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* app = static_cast<App*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if ((uri && std::string_view(uri).starts_with(app_origin() + "/")) ||
        (app->allow_navigation && uri && std::string_view(uri) == OUTSIDE_PAGE)) {
      return FALSE;
    }
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace pavilune

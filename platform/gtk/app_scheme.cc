// The program's own pages served from the embedded files through the fernhollow:// scheme,
// and the answers of the schemes.
#include "platform/gtk/app_scheme.h"

#include <libsoup/soup.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/gtk/gobject_ref.h"

namespace fh::platform::gtk {

namespace {

// The extension is what follows the last dot, matched case-insensitively against the table:
// "app.JS" gives text/javascript, and a path with no dot or an unknown extension gets
// application/octet-stream.
const char* mime_type_for(std::string_view path) {
  auto dot = path.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  static const std::pair<std::string_view, const char*> table[] = {
      {"html", "text/html"},   {"htm", "text/html"},         {"js", "text/javascript"}, {"mjs", "text/javascript"},
      {"css", "text/css"},     {"json", "application/json"}, {"svg", "image/svg+xml"},  {"png", "image/png"},
      {"jpg", "image/jpeg"},   {"jpeg", "image/jpeg"},       {"gif", "image/gif"},      {"webp", "image/webp"},
      {"ico", "image/x-icon"}, {"wasm", "application/wasm"}, {"woff2", "font/woff2"},   {"woff", "font/woff"},
      {"txt", "text/plain"},   {"map", "application/json"},
  };
  for (const auto& [e, mime] : table)
    if (g_ascii_strncasecmp(ext.data(), e.data(), e.size()) == 0 && ext.size() == e.size()) return mime;
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* core = static_cast<AppCore*>(data);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  // A missing or empty path is served as "/"; a failed decode leaves the path empty, which is
  // answered 404 without a lookup.
  GCharPtr decoded(g_uri_unescape_string(raw_path && *raw_path ? raw_path : "/", nullptr));
  std::string path = decoded ? decoded.get() : "";
  if (path == "/") path = "/index.html";
  std::optional<std::vector<std::uint8_t>> bytes;
  if (!path.empty()) bytes = core->context().assets.get(path);

  if (!bytes) {
    static constexpr std::string_view kNotFound = "not found";
    // The body is a static string, so no owner is needed to keep it alive.
    finish_with_bytes(request, 404, "Not Found", "text/plain", kNotFound, nullptr);
    return;
  }
  // The bytes move into a shared owner that finish_with_bytes keeps until the engine is done with
  // them, so `body` stays valid without a copy.
  auto owned = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
  const std::string_view body(reinterpret_cast<const char*>(owned->data()), owned->size());
  finish_with_bytes(request, 200, "OK", mime_type_for(path), body, std::move(owned));
}

}  // namespace

void finish_with_bytes(WebKitURISchemeRequest* request, int status, const char* reason, const char* content_type,
                       std::string_view body, std::shared_ptr<const void> owner, const char* allow_origin) {
  // The stream holds the owner: the bytes are handed over, not copied.
  auto* held = new std::shared_ptr<const void>(std::move(owner));
  // The heap-held shared_ptr is the GBytes' user data; the free function deletes it, dropping this
  // reference when the GBytes is freed.
  GRef<GBytes> bytes(g_bytes_new_with_free_func(body.data(), body.size(), [](gpointer p) {
    delete static_cast<std::shared_ptr<const void>*>(p);
  }, held));
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  // Only a response with allow_origin gets headers of its own: the CORS permission for that origin
  // and no-store.
  if (allow_origin) {
    SoupMessageHeaders* out = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(out, "Access-Control-Allow-Origin", allow_origin);
    soup_message_headers_replace(out, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response.get(), out);  // takes `out`
  }
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void register_app_scheme(WebKitWebContext* web, AppCore& core) {
  const std::string scheme(kAppScheme);
  // serve gets &core as its data; no destroy function is given, so nothing is released when the
  // registration goes.
  webkit_web_context_register_uri_scheme(web, scheme.c_str(), serve, &core, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  // Secure lets the scheme's pages be treated like https ones; CORS-enabled lets fetches to it
  // from other origins be checked against CORS headers.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace fh::platform::gtk

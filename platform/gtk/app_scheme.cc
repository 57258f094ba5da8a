// The program's own pages served from the embedded files through the fernhollow:// scheme.
#include "platform/gtk/app_scheme.h"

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
  GCharPtr decoded(g_uri_unescape_string(raw_path && *raw_path ? raw_path : "/", nullptr));
  std::string path = decoded ? decoded.get() : "";
  if (path == "/") path = "/index.html";
  std::optional<std::vector<std::uint8_t>> bytes;
  if (!path.empty()) bytes = core->context().assets.get(path);

  const int status = bytes ? 200 : 404;
  if (!bytes) {
    static constexpr std::string_view kNotFound = "not found";
    bytes.emplace(kNotFound.begin(), kNotFound.end());
  }
  // The stream owns the page's bytes; they are handed over, not copied.
  auto* owned = new std::vector<std::uint8_t>(std::move(*bytes));
  GRef<GBytes> body(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned));
  const auto size = static_cast<gint64>(g_bytes_get_size(body.get()));
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(body.get()));
  GRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), status, status == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response.get(), status == 200 ? mime_type_for(path) : "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_app_scheme(WebKitWebContext* web, AppCore& core) {
  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(web, scheme.c_str(), serve, &core, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace fh::platform::gtk

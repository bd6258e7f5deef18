#include "shell/desktop/embedded_scheme.hpp"

#include <string>
#include <string_view>

#include <libsoup/soup.h>

namespace shell {
namespace {

constexpr const char* UI_RESOURCE_ROOT = "/org/vornhub/ui";

const char* mime_for(std::string_view path) {
  struct Entry {
    std::string_view ext;
    const char* mime;
  };
  static constexpr Entry TABLE[] = {
      {".html", "text/html"},   {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},     {".svg", "image/svg+xml"},     {".png", "image/png"},
      {".jpg", "image/jpeg"},   {".jpeg", "image/jpeg"},       {".webp", "image/webp"},
      {".ico", "image/x-icon"}, {".json", "application/json"}, {".woff2", "font/woff2"},
      {".woff", "font/woff"},   {".txt", "text/plain"},        {".map", "application/json"},
  };
  for (const auto& e : TABLE) {
    if (path.ends_with(e.ext)) return e.mime;
  }
  return "application/octet-stream";
}

// Every resource of the interface carries it, so a script that found its way into the page can
// neither load code nor send data anywhere but the embedded origin. Vue's style bindings go
// through the CSSOM, which the policy leaves alone; style attributes in markup would not apply.
constexpr const char* PAGE_POLICY =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; font-src 'self'; frame-src 'none'; child-src 'none'; worker-src 'none'; "
    "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

void respond(WebKitURISchemeRequest* request, guint status, const char* mime, GBytes* bytes) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime);
  // fetch() only sees a content type that is also a header.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime);
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  soup_message_headers_append(headers, "Content-Security-Policy", PAGE_POLICY);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

void serve_embedded(WebKitURISchemeRequest* request, gpointer) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  char* path = g_uri_unescape_string(raw_path != nullptr ? raw_path : "/", nullptr);
  std::string file = path != nullptr ? path : "";
  g_free(path);
  if (file.empty() || file == "/") file = "/index.html";
  GBytes* bytes = nullptr;
  if (uri.starts_with(UI_ORIGIN) && file.find("/../") == std::string::npos) {
    bytes = g_resources_lookup_data((UI_RESOURCE_ROOT + file).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE,
                                    nullptr);
  }
  if (bytes == nullptr) {
    static constexpr char NOT_FOUND[] = "Not Found";
    GBytes* body = g_bytes_new_static(NOT_FOUND, sizeof NOT_FOUND - 1);
    respond(request, 404, "text/plain", body);
    g_bytes_unref(body);
    return;
  }
  respond(request, 200, mime_for(file), bytes);
  g_bytes_unref(bytes);
}

}  // namespace shell

/*
 * Takes URLs apart with GLib's parser and copies the wanted parts into strings before the parsed
 * form is released; text that does not parse gives no value. Percent-decoding stands apart and
 * works on bytes without the parser.
 */
#include "net/url.hpp"

#include <glib.h>

namespace net {
namespace {

// The view need not end in a null byte, hence the copy. Keeping the encoding leaves "%2F" in a
// path distinct from a real "/". The caller unrefs the result.
GUri* parse(std::string_view url) {
  return g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_ENCODED, nullptr);
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> url_path(std::string_view url) {
  GUri* uri = parse(url);
  if (uri == nullptr) return std::nullopt;
  std::string path = g_uri_get_path(uri);
  g_uri_unref(uri);
  return path;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "%41" gives 4 * 16 + 1 = 65, an 'A'. Output is not read again, so "%2541" becomes "%41", and
    // a '%' cut off at the end is copied.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::optional<std::string> normalised_url(std::string_view url) {
  GUri* uri = parse(url);
  if (uri == nullptr) return std::nullopt;
  const char* host = g_uri_get_host(uri);
  // A URL such as "mailto:a" has no host; null then passes through the build and g_free.
  gchar* lower = host != nullptr ? g_ascii_strdown(host, -1) : nullptr;
  const std::string scheme = g_uri_get_scheme(uri);
  const char* path = g_uri_get_path(uri);
  const bool web = scheme == "http" || scheme == "https";
  GUri* normal = g_uri_build_with_user(g_uri_get_flags(uri), scheme.c_str(), g_uri_get_user(uri),
                                       g_uri_get_password(uri), g_uri_get_auth_params(uri), lower,
                                       g_uri_get_port(uri),
                                       web && (path == nullptr || *path == '\0') ? "/" : path,
                                       g_uri_get_query(uri), g_uri_get_fragment(uri));
  gchar* text = g_uri_to_string(normal);
  std::string out = text;
  g_free(text);
  g_uri_unref(normal);
  g_free(lower);
  g_uri_unref(uri);
  return out;
}

}  // namespace net

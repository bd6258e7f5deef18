// The fetch service's scope: URLs from the page against the configured patterns.
#include <cstdint>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <libsoup/soup.h>

#include "fuzz_input.hpp"
#include "shell/url_scope.hpp"

namespace {

const std::vector<std::string> PATTERNS = {"https://www.example.com/*", "https://*.example.test/*",
                                           "https://127.0.0.1:8443/api/*"};

// libsoup's own reading of a URL, as the transfer will read what the service sends, with the
// host as the resolver takes it (it reads "0x7f.1" as 127.0.0.1).
struct Reading {
  bool ok = false;
  std::string scheme, host, port, user;
};
Reading read(const std::string& url) {
  Reading r;
  GUri* u = g_uri_parse(url.c_str(), GUriFlags(SOUP_HTTP_URI_FLAGS), nullptr);
  if (u == nullptr) return r;
  r.ok = true;
  r.scheme = g_uri_get_scheme(u);
  r.host = g_uri_get_host(u) != nullptr ? g_uri_get_host(u) : "";
  if (in_addr a{}; inet_aton(r.host.c_str(), &a) != 0) {
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &a, text, sizeof text) != nullptr) r.host = text;
  }
  const int port = g_uri_get_port(u);
  r.port = port > 0 ? std::to_string(port) : r.scheme == "https" ? "443" : "80";
  r.user = std::string(g_uri_get_user(u) != nullptr ? g_uri_get_user(u) : "") +
           (g_uri_get_password(u) != nullptr ? g_uri_get_password(u) : "");
  g_uri_unref(u);
  return r;
}

}  // namespace

// Input: a URL, or a pattern, a NUL and a URL (then only the rebuilding is checked).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto pieces = fuzz::parts(fuzz::text(data, size), 2);
  const std::string url(pieces.back());
  if (pieces.size() == 2) {
    const std::vector<std::string> own = {std::string(pieces[0])};
    if (auto sent = shell::scoped_url(url, own)) {
      auto again = shell::parse_url(*sent);
      fuzz::check(again && again->text == *sent);
    }
    return 0;
  }
  auto sent = shell::scoped_url(url, PATTERNS);
  if (!sent) return 0;
  // What goes out parses back to itself, and names one of the allowed hosts however libsoup
  // reads it: the URL the page gave and the one sent alike.
  auto again = shell::parse_url(*sent);
  fuzz::check(again && again->text == *sent);
  for (const auto& text : {*sent, url}) {
    const Reading r = read(text);
    fuzz::check(r.ok && r.user.empty());
    auto lower = [](std::string s) {
      for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      return s;
    };
    const std::string host = lower(r.host);
    const bool allowed = (host == "www.example.com" && r.port == "443") ||
                         (host.size() > 13 && host.ends_with(".example.test") && r.port == "443") ||
                         (host == "127.0.0.1" && r.port == "8443");
    fuzz::check(allowed);
    fuzz::check(lower(r.scheme) == "https");
  }
  return 0;
}

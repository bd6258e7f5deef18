// The fetch service's scope: URLs from the page against the configured patterns.
#include <cstdint>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "fuzz_input.hpp"
#include "shell/url_scope.hpp"

namespace {

const std::vector<std::string> PATTERNS = {"https://www.example.com/*", "https://*.example.test/*",
                                           "https://127.0.0.1:8443/api/*"};

// libcurl's own reading of a URL, as the transfer will read what the service sends.
struct Reading {
  bool ok = false;
  std::string scheme, host, port, user;
};
Reading read(const std::string& url) {
  Reading r;
  CURLU* u = curl_url();
  if (u == nullptr) return r;
  auto get = [&](CURLUPart part, unsigned flags = 0) {
    char* v = nullptr;
    std::string s;
    if (curl_url_get(u, part, &v, flags) == CURLUE_OK && v != nullptr) s = v;
    curl_free(v);
    return s;
  };
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    r.ok = true;
    r.scheme = get(CURLUPART_SCHEME);
    r.host = get(CURLUPART_HOST);
    r.port = get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    r.user = get(CURLUPART_USER) + get(CURLUPART_PASSWORD);
  }
  curl_url_cleanup(u);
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
  // What goes out parses back to itself, and names one of the allowed hosts however libcurl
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

#include "shell/url_scope.hpp"

#include <algorithm>
#include <cctype>

#include <curl/curl.h>

namespace shell {
namespace {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative wildcard match with one backtrack point: linear enough for URLs.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string default_port(std::string_view scheme) {
  if (scheme == "https") return "443";
  if (scheme == "http") return "80";
  return {};
}

// What a resolver will take as a host name and nothing more: a name it looks up, an IPv4 address
// (libcurl has already written odd forms such as "0x7f.1" out as four decimals) or an IPv6
// literal without a zone.
bool plain_host(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    return host.size() > 2 && host.back() == ']' &&
           std::all_of(host.begin() + 1, host.end() - 1, [](char c) {
             return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
           });
  }
  // Labels are never empty, so "*.example.test" cannot stand for ".example.test".
  if (host.front() == '.' || host.find("..") != std::string_view::npos) return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return std::islower(static_cast<unsigned char>(c)) ||
           std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
  });
}

struct CurlUrl {
  CURLU* h = curl_url();
  ~CurlUrl() { curl_url_cleanup(h); }
  CurlUrl() = default;
  CurlUrl(const CurlUrl&) = delete;
  CurlUrl& operator=(const CurlUrl&) = delete;
  std::string get(CURLUPart part, unsigned flags = 0) const {
    char* v = nullptr;
    if (curl_url_get(h, part, &v, flags) != CURLUE_OK || v == nullptr) return {};
    std::string s(v);
    curl_free(v);
    return s;
  }
};

struct Pattern {
  std::string scheme;
  std::string host;
  std::string port;
  std::string path;
};

// A pattern is split by hand: libcurl would refuse a "*" in a host.
bool split_pattern(std::string_view text, Pattern& out) {
  const auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return false;
  out.scheme = lower(text.substr(0, sep));
  text.remove_prefix(sep + 3);
  const auto slash = text.find('/');
  std::string_view authority = text.substr(0, slash);
  out.path = slash == std::string_view::npos ? "/" : std::string(text.substr(slash));
  std::string_view host = authority;
  out.port = default_port(out.scheme);
  const auto colon = authority.rfind(':');
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    host = authority.substr(0, colon);
    out.port = std::string(authority.substr(colon + 1));
  }
  out.host = lower(host);
  return !out.host.empty() && !out.port.empty() &&
         out.host.find_first_of("@/?#") == std::string::npos;
}

bool matches(const Pattern& p, const ParsedUrl& u) {
  return glob_match(p.scheme, u.scheme) && glob_match(p.host, u.host) &&
         glob_match(p.port, u.port) && glob_match(p.path, u.path_and_query);
}

// One reading by libcurl, rebuilt; parse_url checks that the rebuilt text reads the same again.
Result<ParsedUrl> parse_once(std::string_view url) {
  CurlUrl u;
  if (u.h == nullptr) return Error{"out of memory"};
  const std::string text(url);
  if (text.size() != std::string::traits_type::length(text.c_str()) ||
      curl_url_set(u.h, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return Error{"invalid URL"};
  }
  ParsedUrl out;
  out.scheme = lower(u.get(CURLUPART_SCHEME));
  if (out.scheme != "https" && out.scheme != "http") return Error{"not an HTTP(S) URL"};
  if (!u.get(CURLUPART_USER).empty() || !u.get(CURLUPART_PASSWORD).empty() ||
      !u.get(CURLUPART_OPTIONS).empty()) {
    return Error{"URLs with user info are not allowed"};
  }
  out.host = lower(u.get(CURLUPART_HOST));
  if (!plain_host(out.host)) return Error{"invalid host"};
  out.port = u.get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (out.port.empty()) return Error{"invalid port"};
  out.path_and_query = u.get(CURLUPART_PATH);
  if (out.path_and_query.empty()) out.path_and_query = "/";
  if (auto query = u.get(CURLUPART_QUERY); !query.empty()) out.path_and_query += "?" + query;
  out.text = out.scheme + "://" + out.host;
  if (out.port != default_port(out.scheme)) out.text += ":" + out.port;
  out.text += out.path_and_query;
  return out;
}

}  // namespace

Result<ParsedUrl> parse_url(std::string_view url) {
  auto first = parse_once(url);
  if (!first) return first;
  // libcurl decodes a percent-encoded host after it has written out numeric forms, so "%39" comes
  // back as "9", which the next reading takes for the address 0.0.0.9: what is checked must be
  // what the transfer will read.
  auto again = parse_once(first->text);
  if (!again || again->text != first->text) return Error{"invalid host"};
  return first;
}

Result<std::string> scoped_url(std::string_view url, std::span<const std::string> patterns) {
  auto parsed = parse_url(url);
  if (parsed) {
    for (const auto& text : patterns) {
      Pattern p;
      if (split_pattern(text, p) && matches(p, *parsed)) return parsed->text;
    }
  }
  return Error{"url not allowed on the configured scope: " + std::string(url)};
}

bool url_in_scope(std::string_view url, std::span<const std::string> patterns) {
  return scoped_url(url, patterns).ok();
}

}  // namespace shell

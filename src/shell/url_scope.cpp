#include "shell/url_scope.hpp"

#include <algorithm>
#include <cctype>

#include <arpa/inet.h>
#include <glib.h>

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
// (odd forms such as "0x7f.1" already written out as four decimals) or an IPv6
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

// The resolver reads "0x7f.1", "2130706433" and "127.1" as 127.0.0.1: what is checked is the
// address it will use.
std::string written_out(std::string host) {
  if (host.empty() || host.find_first_not_of("0123456789abcdefx.") != std::string::npos) {
    return host;
  }
  in_addr address{};
  if (inet_aton(host.c_str(), &address) == 0) return host;
  char text[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &address, text, sizeof text) != nullptr ? text : host;
}

struct Pattern {
  std::string scheme;
  std::string host;
  std::string port;
  std::string path;
};

// A pattern is split by hand: a URL parser would refuse a "*" in a host.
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

// One reading, rebuilt; parse_url checks that the rebuilt text reads the same again.
Result<ParsedUrl> parse_once(std::string_view url) {
  const std::string text(url);
  if (text.size() != std::string::traits_type::length(text.c_str())) return Error{"invalid URL"};
  // GLib decodes a percent-encoded host, which the next reading may take for another host.
  if (const auto start = text.find("://"); start != std::string::npos) {
    const std::string authority = text.substr(start + 3, text.find_first_of("/?#", start + 3));
    if (authority.substr(authority.rfind('@') + 1).find('%') != std::string::npos) {
      return Error{"invalid host"};
    }
  }
  GUri* uri = g_uri_parse(text.c_str(),
                          GUriFlags(G_URI_FLAGS_HAS_PASSWORD | G_URI_FLAGS_ENCODED_PATH |
                                    G_URI_FLAGS_ENCODED_QUERY | G_URI_FLAGS_ENCODED_FRAGMENT),
                          nullptr);
  if (uri == nullptr) return Error{"invalid URL"};
  struct Unref {
    GUri* uri;
    ~Unref() { g_uri_unref(uri); }
  } unref{uri};
  ParsedUrl out;
  out.scheme = lower(g_uri_get_scheme(uri));
  if (out.scheme != "https" && out.scheme != "http") return Error{"not an HTTP(S) URL"};
  if (g_uri_get_user(uri) != nullptr || g_uri_get_password(uri) != nullptr) {
    return Error{"URLs with user info are not allowed"};
  }
  const char* host = g_uri_get_host(uri);
  out.host = written_out(lower(host != nullptr ? host : ""));
  // GLib gives an IPv6 literal without its brackets.
  if (out.host.find(':') != std::string::npos) out.host = "[" + out.host + "]";
  if (!plain_host(out.host)) return Error{"invalid host"};
  const int port = g_uri_get_port(uri);
  if (port == 0) return Error{"invalid port"};
  out.port = port > 0 ? std::to_string(port) : default_port(out.scheme);
  out.path_and_query = g_uri_get_path(uri);
  if (out.path_and_query.empty()) out.path_and_query = "/";
  if (!out.path_and_query.starts_with('/')) return Error{"invalid URL"};
  if (const char* query = g_uri_get_query(uri); query != nullptr && *query != '\0') {
    out.path_and_query += "?" + std::string(query);
  }
  out.text = out.scheme + "://" + out.host;
  if (out.port != default_port(out.scheme)) out.text += ":" + out.port;
  out.text += out.path_and_query;
  return out;
}

}  // namespace

Result<ParsedUrl> parse_url(std::string_view url) {
  auto first = parse_once(url);
  if (!first) return first;
  // A percent-encoded host is decoded by the reading, so "%39" comes back as "9", which the next
  // reading takes for the address 0.0.0.9: what is checked must be what the transfer will read.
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

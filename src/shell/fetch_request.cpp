/*
 * Turns the JSON arguments of a fetch into a net::Request, or into an Error saying what was wrong.
 * The URL is checked against the allowed patterns first, then the method and the headers, and the
 * first failure ends the work, so a half-checked request never gets out. Bad methods and malformed
 * headers are refused, while well-formed headers that belong to the connection are left out
 * silently.
 */
#include "shell/fetch_request.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <vector>

#include "shell/url_scope.hpp"

namespace shell {
namespace {

// Compared with the method after it is put in capitals, so these entries must stay in capitals.
// CONNECT and TRACE are not among them and are refused.
constexpr std::array<std::string_view, 7> METHODS = {"GET",   "HEAD",   "POST",   "PUT",
                                                     "PATCH", "DELETE", "OPTIONS"};

// Hop-by-hop headers belong to one connection, not to the request; Host names another server
// on the same connection; Content-Length other than the body's own splits one request in two.
constexpr std::array<std::string_view, 11> DROPPED = {
    "host",    "connection",        "keep-alive", "proxy-authenticate", "proxy-authorization", "te",
    "trailer", "transfer-encoding", "upgrade",    "proxy-connection",   "content-length"};

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes above 0x7f can be as plain char.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Strips spaces and tabs from both ends; a blank string gives an empty one. For a space, "X-A" and
// a tab, first is 1 and the last kept index 3, so 3 - 1 + 1 = 3 characters remain.
std::string trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(" \t") - first + 1));
}

// RFC 9110's token: what a method or a header name may be made of.
bool token(std::string_view s) {
  constexpr std::string_view EXTRA = "!#$%&'*+-.^_`|~";
  return !s.empty() && std::all_of(s.begin(), s.end(), [&](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || EXTRA.find(c) != std::string_view::npos;
  });
}

// Tabs, bytes from 0x80 up and an empty value pass. Carriage return and line feed do not, so a
// value cannot start a header line of its own.
bool field_value(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7f;
  });
}

// The method in capitals when it is one of the list; anything else (a line break included) is
// refused rather than cleaned, as the page asked for something we would not send.
Result<std::string> method_of(const host::Json& args) {
  const auto m = args.find("method");
  if (m == args.end() || m->is_null()) return std::string("GET");
  if (!m->is_string()) return Error{"method must be a string"};
  std::string upper = m->get<std::string>();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (std::find(METHODS.begin(), METHODS.end(), upper) != METHODS.end()) return upper;
  std::string shown = m->get<std::string>();
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return Error{"method " + shown +
               " is not allowed: use GET, HEAD, POST, PUT, PATCH, DELETE or OPTIONS"};
}

// Works in two passes, because a Connection header may come after the headers it names. With
// X-Hop: 1 and Connection: "close, X-Hop", the first pass collects "close" and "x-hop", and the
// second drops both headers.
Result<net::Headers> headers_of(const host::Json& args) {
  net::Headers out;
  const auto h = args.find("headers");
  if (h == args.end() || h->is_null()) return out;
  if (!h->is_object()) return Error{"headers must be an object"};
  std::vector<std::string> named_by_connection;
  for (const auto& [name, value] : h->items()) {
    if (!value.is_string()) return Error{"header " + name + " must be a string"};
    if (!token(name)) return Error{"header name is not a token: " + name};
    if (!field_value(value.get<std::string>())) {
      return Error{"header " + name + " holds a control character"};
    }
    if (lower(name) != "connection") continue;
    // A view into the string held by args, which stays valid as nothing here changes args.
    std::string_view list = value.get_ref<const std::string&>();
    for (;;) {
      const auto comma = list.find(',');
      // Without a comma, substr takes all that is left. An empty item, as after a trailing comma,
      // does no harm: header names have passed token and are never empty.
      named_by_connection.push_back(lower(trim(list.substr(0, comma))));
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  for (const auto& [name, value] : h->items()) {
    const std::string key = lower(name);
    const bool dropped = std::find(DROPPED.begin(), DROPPED.end(), key) != DROPPED.end() ||
                         key.starts_with("proxy-") ||
                         std::find(named_by_connection.begin(), named_by_connection.end(), key) !=
                             named_by_connection.end();
    // Only the comparison uses lower case; the name goes out as the page spelled it.
    if (!dropped) out.emplace_back(name, value.get<std::string>());
  }
  return out;
}

}  // namespace

Result<net::Request> fetch_request(const host::Json& args, std::span<const std::string> patterns) {
  const auto url = args.find("url");
  if (url == args.end() || !url->is_string()) return Error{"missing argument url"};
  auto scoped = scoped_url(url->get<std::string>(), patterns);
  if (!scoped) return Error{scoped.error()};
  auto method = method_of(args);
  if (!method) return Error{method.error()};
  auto headers = headers_of(args);
  if (!headers) return Error{headers.error()};
  net::Request request;
  // The request carries the URL that scoped_url returned, not the raw argument.
  request.url = std::move(*scoped);
  request.method = std::move(*method);
  request.headers = std::move(*headers);
  // A missing body or one that is not a string raises no error and leaves request.body at its
  // default.
  if (const auto body = args.find("body"); body != args.end() && body->is_string()) {
    request.body = body->get<std::string>();
  }
  return request;
}

}  // namespace shell

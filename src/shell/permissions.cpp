#include "shell/permissions.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <system_error>

#include <curl/curl.h>

#include "shell/page_message.hpp"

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

struct CurlUrl {
  CURLU* h = curl_url();
  ~CurlUrl() { curl_url_cleanup(h); }
  std::string get(CURLUPart part) const {
    char* v = nullptr;
    if (curl_url_get(h, part, &v, 0) != CURLUE_OK || v == nullptr) return {};
    std::string s(v);
    curl_free(v);
    return s;
  }
};

// Rebuilds the URL from its parsed parts so that user info, odd case or dot segments cannot make
// one host look like another to the pattern match.
Result<std::string> normalise_url(std::string_view url) {
  CurlUrl u;
  if (u.h == nullptr) return Error{"out of memory"};
  const std::string text(url);
  if (curl_url_set(u.h, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return Error{"invalid URL"};
  if (!u.get(CURLUPART_USER).empty() || !u.get(CURLUPART_PASSWORD).empty()) {
    return Error{"URLs with user info are not allowed"};
  }
  std::string out = u.get(CURLUPART_SCHEME) + "://" + u.get(CURLUPART_HOST);
  if (auto port = u.get(CURLUPART_PORT); !port.empty()) out += ":" + port;
  out += u.get(CURLUPART_PATH);
  if (auto query = u.get(CURLUPART_QUERY); !query.empty()) out += "?" + query;
  return out;
}

}  // namespace

Result<ShellOp> parse_shell_op(std::string_view command) {
  constexpr std::string_view prefix = "plugin:";
  if (!command.starts_with(prefix)) return Error{"not a shell operation"};
  command.remove_prefix(prefix.size());
  const auto bar = command.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == command.size()) {
    return Error{"malformed shell operation"};
  }
  return ShellOp{std::string(command.substr(0, bar)), std::string(command.substr(bar + 1))};
}

Status check_permission(std::string_view window_label, std::span<const config::Permission> set,
                        const ShellOp& op) {
  const bool listed = std::any_of(set.begin(), set.end(), [&](const config::Permission& p) {
    return p.service == op.service && p.op == op.op;
  });
  if (window_label == config::PERMITTED_WINDOW_LABEL && listed) return success();
  return Error{op.service + "." + op.op + " not allowed on window \"" + std::string(window_label) +
               "\""};
}

bool url_in_scope(std::string_view url, std::span<const std::string> patterns) {
  auto normal = normalise_url(url);
  if (!normal) return false;
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return glob_match(p, *normal); });
}

bool path_in_scope(const std::filesystem::path& path, const std::filesystem::path& allowed) {
  if (!path.is_absolute()) return false;
  // ".." goes first, as the opener takes it away before any link is followed: resolving links
  // first would admit a path that the opener takes somewhere else.
  std::error_code ec1, ec2;
  const auto a = std::filesystem::weakly_canonical(path.lexically_normal(), ec1);
  const auto b = std::filesystem::weakly_canonical(allowed, ec2);
  return !ec1 && !ec2 && a == b;
}

Status admit_scope(commands::Scope scope, const commands::Json& args, const ScopeLimits& limits) {
  switch (scope) {
    case commands::Scope::Window:
      return success();
    case commands::Scope::OpenableUrl: {
      const std::string url = string_arg(args, "url");
      if (!url_openable(url)) return Error{"not allowed to open url " + url};
      return success();
    }
    case commands::Scope::LogFile: {
      const std::string path = string_arg(args, "path");
      if (!limits.app_data || !path_in_scope(path, *limits.app_data / config::OPENER_PATH_SCOPE)) {
        return Error{"not allowed to open path " + path};
      }
      return success();
    }
    case commands::Scope::FetchPatterns: {
      const std::string url = string_arg(args, "url");
      if (!url_in_scope(url, limits.fetch_patterns)) {
        return Error{"url not allowed on the configured scope: " + url};
      }
      return success();
    }
  }
  return Error{"unknown scope"};
}

std::string url_scheme(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool ok =
        std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return {};
    scheme += static_cast<char>(std::tolower(c));
  }
  return scheme;
}

bool url_openable(std::string_view url) {
  const std::string scheme = url_scheme(url);
  if (scheme == "mailto" || scheme == "tel") return url.size() > scheme.size() + 1;
  return (scheme == "http" || scheme == "https") && normalise_url(url).ok();
}

}  // namespace shell

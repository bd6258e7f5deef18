// The bridge's permission checks: which shell operations a window may call, and the scopes of the
// opener and the HTTP fetch.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "commands.hpp"
#include "config/app_config.hpp"
#include "result.hpp"

namespace shell {

// "plugin:<service>|<op>" split in two; an error for any other shape.
struct ShellOp {
  std::string service;
  std::string op;
};
Result<ShellOp> parse_shell_op(std::string_view command);

Status check_permission(std::string_view window_label, std::span<const config::Permission> set,
                        const ShellOp& op);

// True when the URL, once parsed and normalised, matches one of the patterns ("*" matches any
// run of characters). Unparsable URLs match nothing.
bool url_in_scope(std::string_view url, std::span<const std::string> patterns);

// True when `path` names the same file as `allowed`: "." and ".." taken away as written (as the
// opener does), then links resolved.
bool path_in_scope(const std::filesystem::path& path, const std::filesystem::path& allowed);

// What a scope is checked against: the application data directory (or why it has none) and the
// configured fetch patterns.
struct ScopeLimits {
  Result<std::filesystem::path> app_data;
  std::span<const std::string> fetch_patterns;
};

// Whether a shell operation's arguments stay within its scope; the error is the operation's
// answer and names what was refused.
Status admit_scope(commands::Scope scope, const commands::Json& args, const ScopeLimits& limits);

// The scheme of an absolute URL, lower-cased; empty when the text is not one.
std::string url_scheme(std::string_view text);

// Schemes the opener hands to the desktop's default handler.
bool url_openable(std::string_view url);

}  // namespace shell

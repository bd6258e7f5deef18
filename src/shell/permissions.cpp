/*
 * Decides whether a page's call may go ahead, in separate steps: the command is split into service
 * and operation, that pair is looked up among the rows granted to one window label, and the
 * arguments are held against the limits of their scope. Nothing is opened or fetched here, and a
 * refusal carries a text saying why.
 */
#include "shell/permissions.hpp"

#include <algorithm>
#include <system_error>

#include "config/app_config.hpp"

#include "shell/opener_url.hpp"
#include "shell/page_message.hpp"
#include "shell/url_scope.hpp"

namespace shell {

Result<ShellOp> parse_shell_op(std::string_view command) {
  constexpr std::string_view prefix = "plugin:";
  if (!command.starts_with(prefix)) return Error{"not a shell operation"};
  command.remove_prefix(prefix.size());
  // Only the first bar splits: "plugin:log|a|b" gives service "log" and op "a|b". A bar at either
  // end would leave an empty half and is refused.
  const auto bar = command.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == command.size()) {
    return Error{"malformed shell operation"};
  }
  return ShellOp{std::string(command.substr(0, bar)), std::string(command.substr(bar + 1))};
}

Status check_permission(std::string_view window_label,
                        std::span<const commands::ShellOperation> granted, const ShellOp& op) {
  const bool listed =
      std::any_of(granted.begin(), granted.end(), [&](const commands::ShellOperation& row) {
        return row.service == op.service && row.op == op.op;
      });
  if (window_label == config::PERMITTED_WINDOW_LABEL && listed) return success();
  return Error{op.service + "." + op.op + " not allowed on window \"" + std::string(window_label) +
               "\""};
}

bool path_in_scope(const std::filesystem::path& path, const std::filesystem::path& allowed) {
  // A relative path would be resolved against the working directory, so it is refused first.
  if (!path.is_absolute()) return false;
  // ".." goes first, as the opener takes it away before any link is followed: resolving links
  // first would admit a path that the opener takes somewhere else.
  std::error_code ec1, ec2;
  const auto a = std::filesystem::weakly_canonical(path.lexically_normal(), ec1);
  const auto b = std::filesystem::weakly_canonical(allowed, ec2);
  // Equality, not a prefix test: a path below the allowed one is refused, as is one that cannot be
  // resolved.
  return !ec1 && !ec2 && a == b;
}

Status admit_scope(commands::Scope scope, const commands::Json& args, const ScopeLimits& limits) {
  switch (scope) {
    case commands::Scope::Window:
      return success();
    case commands::Scope::OpenableUrl: {
      const std::string url = string_arg(args, "url");
      // Only the verdict is used; open_url works the URL out again for itself.
      if (auto opened = url_to_open(url, limits.link_hosts); !opened) return Error{opened.error()};
      return success();
    }
    case commands::Scope::LogFile: {
      const std::string path = string_arg(args, "path");
      // app_data is tested first because it may hold an error, and reading its value is valid only
      // after that.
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
  // A scope value without a case above is refused.
  return Error{"unknown scope"};
}

}  // namespace shell

#include "shell/permissions.hpp"

#include <algorithm>
#include <system_error>

#include "config/app_config.hpp"

namespace shell {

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
  if (!path.is_absolute()) return false;
  std::error_code ec1, ec2;
  const auto a = std::filesystem::weakly_canonical(path, ec1);
  const auto b = std::filesystem::weakly_canonical(allowed, ec2);
  return !ec1 && !ec2 && a == b;
}

}  // namespace shell

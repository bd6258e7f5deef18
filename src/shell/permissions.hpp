// The bridge's permission checks: which shell operations a window may call, and the opener's
// path scope (the fetch scope is shell/url_scope.hpp, the opener's URLs shell/opener_url.hpp).
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "commands.hpp"
#include "result.hpp"

namespace shell {

// "plugin:<service>|<op>" split in two; an error for any other shape.
struct ShellOp {
  std::string service;
  std::string op;
};
Result<ShellOp> parse_shell_op(std::string_view command);

// Admits `op` when the window is the one the set is granted to and the set has its row.
Status check_permission(std::string_view window_label,
                        std::span<const commands::ShellOperation> granted, const ShellOp& op);

// True when `path` names the same file as `allowed`, after resolving ".", ".." and links.
bool path_in_scope(const std::filesystem::path& path, const std::filesystem::path& allowed);

}  // namespace shell

// A message from the page that names a shell operation, read and routed as the bridge does: its
// message check, the "plugin:<service>|<op>" parser, the window's permission set, the operations'
// table and the scope each operation's arguments must stay within. The shell's side only records
// which operation it was asked for: the desktop's acts are not the parser's.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "commands.hpp"
#include "config/app_config.hpp"
#include "config/settings.hpp"
#include "fuzz_input.hpp"
#include "shell/page_message.hpp"
#include "shell/permissions.hpp"
#include "shell/url_scope.hpp"

namespace {

using commands::Json;
using commands::PageShell;
using commands::Reply;
using Operation = void (PageShell::*)(const Json&, Reply&);

const std::filesystem::path LOG_PATH =
    std::filesystem::path("/nonexistent/data") / config::OPENER_PATH_SCOPE;

const std::vector<std::string> LINK_HOSTS = {"vornpos.com", "hub.vornpos.com"};

class RecordingShell final : public PageShell {
 public:
  explicit RecordingShell(shell::ScopeLimits limits) : limits_(std::move(limits)) {}

  Status admit(commands::Scope scope, const Json& args) override {
    admitted = shell::admit_scope(scope, args, limits_);
    return admitted;
  }

#define RECORD(op)                              \
  void op(const Json&, Reply& reply) override { \
    record(&PageShell::op, reply);              \
  }
  RECORD(app_version)
  RECORD(app_name)
  RECORD(app_identifier)
  RECORD(app_shell_version)
  RECORD(event_subscription)
  RECORD(event_emit)
  RECORD(window_title)
  RECORD(window_is_visible)
  RECORD(window_is_focused)
  RECORD(window_is_minimized)
  RECORD(window_is_maximized)
  RECORD(window_is_resizable)
  RECORD(window_is_decorated)
  RECORD(window_scale_factor)
  RECORD(window_size)
  RECORD(window_position)
  RECORD(window_set_title)
  RECORD(window_toggle_maximize)
  RECORD(path_resolve_directory)
  RECORD(path_join)
  RECORD(path_dirname)
  RECORD(path_basename)
  RECORD(path_normalize)
  RECORD(autostart_is_enabled)
  RECORD(autostart_enable)
  RECORD(autostart_disable)
  RECORD(deep_link_current)
  RECORD(open_url)
  RECORD(open_path)
  RECORD(http_fetch)
  RECORD(updater_check)
  RECORD(updater_install)
#undef RECORD

  Status admitted = Error{"never asked"};
  Operation ran = nullptr;

 private:
  void record(Operation op, Reply& reply) {
    fuzz::check(ran == nullptr);
    ran = op;
    reply(Json(nullptr));
  }
  shell::ScopeLimits limits_;
};

bool starts_with_scheme(const std::string& url, std::string_view scheme) {
  if (url.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto patterns = config::settings().fetch_patterns;
  const auto message = shell::read_page_message(fuzz::text(data, size));
  if (!message) return 0;
  const auto op = shell::parse_shell_op(message->cmd);
  if (!op) {
    fuzz::check(!message->cmd.starts_with("plugin:") ||
                message->cmd.find('|') == std::string::npos ||
                message->cmd.starts_with("plugin:|") || message->cmd.ends_with('|'));
    return 0;
  }
  // The two halves rebuild the command: nothing is lost or added between them.
  fuzz::check(!op->service.empty() && !op->op.empty());
  fuzz::check("plugin:" + op->service + "|" + op->op == message->cmd);

  // Only the main window's page may call anything, and only what its permission set lists.
  fuzz::check(!shell::check_permission("other", commands::shell_operations(), *op));
  if (!shell::check_permission(config::PERMITTED_WINDOW_LABEL, commands::shell_operations(), *op))
    return 0;

  RecordingShell recorder({LOG_PATH.parent_path(), patterns, LINK_HOSTS});
  int answers = 0;
  Result<Json> answer = Error{"no answer"};
  Reply reply = [&](Result<Json> r) {
    ++answers;
    answer = std::move(r);
  };
  const commands::ShellOperation* entry = commands::find_shell_operation(op->service, op->op);
  const bool known =
      commands::dispatch_shell_operation(recorder, op->service, op->op, message->args, reply);
  fuzz::check(known == (entry != nullptr));
  if (!known) {
    fuzz::check(answers == 0 && recorder.ran == nullptr);
    return 0;
  }
  // One answer: the scope's refusal, or the operation the table names for the pair.
  fuzz::check(answers == 1);
  if (!recorder.admitted) {
    fuzz::check(recorder.ran == nullptr && !answer && answer.error() == recorder.admitted.error());
    return 0;
  }
  fuzz::check(recorder.ran == entry->run);
  if (entry->scope == commands::Scope::OpenableUrl) {
    const std::string url = shell::string_arg(message->args, "url");
    fuzz::check(starts_with_scheme(url, "https:") || starts_with_scheme(url, "http:") ||
                starts_with_scheme(url, "mailto:") || starts_with_scheme(url, "tel:"));
    // A web address reaches the browser only for one of the interface's own sites.
    if (starts_with_scheme(url, "http")) {
      const auto parsed = shell::parse_url(url);
      fuzz::check(parsed && std::find(LINK_HOSTS.begin(), LINK_HOSTS.end(), parsed->host) !=
                                LINK_HOSTS.end());
    }
  }
  // Nothing exists under the data directory here, so only a spelling of the log's own path passes.
  if (entry->scope == commands::Scope::LogFile) {
    const auto normal =
        std::filesystem::path(shell::string_arg(message->args, "path")).lexically_normal();
    fuzz::check(normal == LOG_PATH || normal == LOG_PATH / "");
  }
  return 0;
}

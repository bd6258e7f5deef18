// The page's whole surface in two tables: the application commands, with their argument decoding
// and the module function each runs, and the shell operations ("plugin:<service>|<op>"), whose
// rows are the main window's permission set, with what each may touch besides.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "common/host.hpp"

namespace commands {

using Json = host::Json;

// Storage commands run one at a time, in arrival order, on the storage worker.
enum class Kind { Sync, Async, Storage };

// A decoded call, ready to run.
using Call = std::function<Result<Json>()>;

struct Command {
  std::string_view name;
  Kind kind;
  // Decodes the camel-case arguments and fetches shared state; an error here means the command
  // never runs. `name` is the row's own, for the error texts.
  Result<Call> (*decode)(const Json& args, host::Host& host, std::string_view name);
};

// Exact, case-sensitive lookup; null when the name is not a command.
const Command* find(std::string_view name);

// Runs a decoded call; an exception escaping it becomes the command's error instead of ending
// the process.
Result<Json> run_guarded(std::string_view name, const Call& call);

using Reply = std::function<void(Result<Json>)>;

// Runs a command: synchronous ones now, asynchronous ones on the runtime with the reply handed
// back to the main thread. Returns false when the name is not a command (nothing is run and
// `reply` is not called).
bool dispatch(host::Host& host, std::string_view name, const Json& args, Reply reply);

// ---- shell operations -----------------------------------------------------------------------

// What limits a shell operation besides the window's permission set; checked before it runs.
enum class Scope {
  Window,         // nothing else: the page's own window, paths and events
  OpenableUrl,    // "url" must be an http(s), mailto or tel link
  LogFile,        // "path" must name the application log
  FetchPatterns,  // "url" must match the configured fetch patterns
};

// The shell's side of each operation; the shell implements it (the window's operations in its
// desktop half). Each answers `reply` exactly once.
class PageShell {
 public:
  virtual ~PageShell() = default;
  // Whether `args` stay within `scope`; the error is the operation's answer.
  virtual Status admit(Scope scope, const Json& args) = 0;

  virtual void app_version(const Json& args, Reply& reply) = 0;
  virtual void app_name(const Json& args, Reply& reply) = 0;
  virtual void app_identifier(const Json& args, Reply& reply) = 0;
  virtual void app_shell_version(const Json& args, Reply& reply) = 0;
  virtual void event_subscription(const Json& args, Reply& reply) = 0;
  virtual void event_emit(const Json& args, Reply& reply) = 0;
  virtual void window_title(const Json& args, Reply& reply) = 0;
  virtual void window_is_visible(const Json& args, Reply& reply) = 0;
  virtual void window_is_focused(const Json& args, Reply& reply) = 0;
  virtual void window_is_minimized(const Json& args, Reply& reply) = 0;
  virtual void window_is_maximized(const Json& args, Reply& reply) = 0;
  virtual void window_is_resizable(const Json& args, Reply& reply) = 0;
  virtual void window_is_decorated(const Json& args, Reply& reply) = 0;
  virtual void window_scale_factor(const Json& args, Reply& reply) = 0;
  virtual void window_size(const Json& args, Reply& reply) = 0;
  virtual void window_position(const Json& args, Reply& reply) = 0;
  virtual void window_set_title(const Json& args, Reply& reply) = 0;
  virtual void window_toggle_maximize(const Json& args, Reply& reply) = 0;
  virtual void path_resolve_directory(const Json& args, Reply& reply) = 0;
  virtual void path_join(const Json& args, Reply& reply) = 0;
  virtual void path_dirname(const Json& args, Reply& reply) = 0;
  virtual void path_basename(const Json& args, Reply& reply) = 0;
  virtual void path_normalize(const Json& args, Reply& reply) = 0;
  virtual void autostart_is_enabled(const Json& args, Reply& reply) = 0;
  virtual void autostart_enable(const Json& args, Reply& reply) = 0;
  virtual void autostart_disable(const Json& args, Reply& reply) = 0;
  virtual void deep_link_current(const Json& args, Reply& reply) = 0;
  virtual void open_url(const Json& args, Reply& reply) = 0;
  virtual void open_path(const Json& args, Reply& reply) = 0;
  virtual void http_fetch(const Json& args, Reply& reply) = 0;
  virtual void updater_check(const Json& args, Reply& reply) = 0;
  virtual void updater_install(const Json& args, Reply& reply) = 0;
};

struct ShellOperation {
  std::string_view service;
  std::string_view op;
  Scope scope;
  // Null for an operation the permission set grants but this shell does not provide: it passes
  // the permission check and is then unknown.
  void (PageShell::*run)(const Json& args, Reply& reply);
};

// Every row of the shell operations' table: the main window's permission set.
std::span<const ShellOperation> shell_operations();

// Exact, case-sensitive lookup; null when there is no such row.
const ShellOperation* find_shell_operation(std::string_view service, std::string_view op);

// Runs an operation the window's permission set admitted: its scope first, then the shell's side.
// Returns false when the shell provides no such operation (nothing is run and `reply` is not
// called).
bool dispatch_shell_operation(PageShell& shell, std::string_view service, std::string_view op,
                              const Json& args, Reply& reply);

// Decodes one named argument; the error names the argument and the command.
template <class T>
Result<T> arg(const Json& args, std::string_view key, std::string_view command);

}  // namespace commands

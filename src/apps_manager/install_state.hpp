// Where each managed application's install stands: idle, downloading its installer, or the
// installer running; whether that is an install or an update; and how the last attempt failed.
// The state moves only through `next_install_state`, a pure function; `InstallStates` keeps one
// state per application and decides under its lock, so two commands can never both start one.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "apps_manager/installer_process.hpp"

namespace apps_manager {

enum class InstallKind { Install, Update };
enum class InstallPhase { Idle, Downloading, Running };

// How the last attempt failed: the command's error text, or how its installer ended (a non-zero
// exit status, or the name of the signal that stopped it). At most one of the three is set; an
// installer's end also carries the last lines it printed, when it printed any.
struct InstallError {
  std::optional<std::string> message;
  std::optional<int> exit_status;
  std::optional<std::string> signal;
  std::optional<std::string> output;
  bool operator==(const InstallError&) const = default;

  static InstallError failed(std::string text) { return {std::move(text), {}, {}, {}}; }
  static InstallError exited(int status, std::optional<std::string> output = {}) {
    return {{}, status, {}, std::move(output)};
  }
  static InstallError stopped(std::string signal, std::optional<std::string> output = {}) {
    return {{}, {}, std::move(signal), std::move(output)};
  }
};

struct InstallState {
  InstallPhase phase = InstallPhase::Idle;
  std::optional<InstallKind> kind;  // set while not idle
  std::optional<InstallError> error;
  // Grows with every change, so that the page can tell an older card from a newer one when
  // answers and events cross.
  std::uint64_t revision = 0;
  bool operator==(const InstallState&) const = default;
};

// What happens to an install: a command starts it, the installer is about to be started, the
// command fails before or while starting it, or the installer ends.
struct InstallEvent {
  enum class Type { Start, Launch, Fail, End };
  Type type = Type::Start;
  InstallKind kind = InstallKind::Install;  // Start
  std::string message;                      // Fail
  InstallerExit exit;                       // End
  std::string output;                       // End: the last lines the installer printed

  static InstallEvent start(InstallKind kind) { return {Type::Start, kind, {}, {}, {}}; }
  static InstallEvent launch() { return {Type::Launch, {}, {}, {}, {}}; }
  static InstallEvent fail(std::string message) {
    return {Type::Fail, {}, std::move(message), {}, {}};
  }
  static InstallEvent end(InstallerExit exit, std::string output = {}) {
    return {Type::End, {}, {}, exit, std::move(output)};
  }
};

struct Transition {
  InstallState state;
  bool accepted = false;  // false: the event does not apply, the state is unchanged
};

// The one rule: a start only from idle (any other start is refused); the launch only after a
// start; a failure only while downloading or starting; an end only while running. Every accepted
// event raises the revision.
Transition next_install_state(const InstallState& now, const InstallEvent& event);

// "SIGTERM" for SIGTERM; "signal {n}" for one without a name.
std::string signal_name(int signal);

void to_json(nlohmann::ordered_json& j, const InstallState& s);

// The install state of every application, by id; an application never seen is idle.
class InstallStates {
 public:
  InstallState get(std::string_view id) const;
  Transition apply(const std::string& id, const InstallEvent& event);

  // For tests: `deciding` runs inside each decision of `apply`, `waiting` when one found another
  // under way and waits for it. Set before any thread applies an event.
  void observe(std::function<void()> deciding, std::function<void()> waiting);

 private:
  std::function<void()> deciding_, waiting_;
  mutable std::mutex mutex_;
  std::map<std::string, InstallState, std::less<>> states_;
};

// The process's install states, shared by the commands, the cards and the installers' reapers.
InstallStates& install_states();

}  // namespace apps_manager

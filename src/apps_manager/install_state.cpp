/*
 * Turns install events into states. A pure transition function checks an event against the current
 * phase and builds the next state, or hands the old one back as refused. InstallStates::apply runs
 * it under a mutex on the state stored for the id and stores the result only when it is accepted;
 * get copies a state out under the same mutex. The JSON conversion writes null for a kind or error
 * that is not there.
 */
#include "apps_manager/install_state.hpp"

#include <cstring>

namespace apps_manager {
namespace {

// The signal is looked at before the exit code. An exit with code 0, or with neither set, gives no
// error, and then what the installer printed is dropped too.
std::optional<InstallError> error_of(const InstallerExit& exit, const std::string& printed) {
  std::optional<std::string> output;
  if (!printed.empty()) output = printed;
  if (exit.signal) return InstallError::stopped(signal_name(*exit.signal), std::move(output));
  if (exit.exit_code && *exit.exit_code != 0) {
    return InstallError::exited(*exit.exit_code, std::move(output));
  }
  return std::nullopt;
}

InstallState idle(const InstallState& now, std::optional<InstallError> error) {
  return {InstallPhase::Idle, std::nullopt, std::move(error), now.revision + 1};
}

const char* phase_name(InstallPhase phase) {
  switch (phase) {
    case InstallPhase::Downloading:
      return "downloading";
    case InstallPhase::Running:
      return "running";
    case InstallPhase::Idle:
      break;
  }
  return "idle";
}

nlohmann::ordered_json error_json(const std::optional<InstallError>& error) {
  if (!error) return nullptr;
  nlohmann::ordered_json j;
  if (error->message)
    j = {{"message", *error->message}};
  else if (error->exit_status)
    j = {{"status", *error->exit_status}};
  else if (error->signal)
    j = {{"signal", *error->signal}};
  else
    return nullptr;
  if (error->output) j["output"] = *error->output;
  return j;
}

}  // namespace

Transition next_install_state(const InstallState& now, const InstallEvent& event) {
  using Type = InstallEvent::Type;
  switch (event.type) {
    case Type::Start:
      if (now.phase != InstallPhase::Idle) break;
      return {{InstallPhase::Downloading, event.kind, std::nullopt, now.revision + 1}, true};
    case Type::Launch:
      if (now.phase != InstallPhase::Downloading) break;
      return {{InstallPhase::Running, now.kind, std::nullopt, now.revision + 1}, true};
    case Type::Fail:
      // Running is accepted as well as Downloading: install_app applies the launch before the
      // process exists, so a launch that fails is reported from Running.
      if (now.phase == InstallPhase::Idle) break;
      return {idle(now, InstallError::failed(event.message)), true};
    case Type::End:
      if (now.phase != InstallPhase::Running) break;
      return {idle(now, error_of(event.exit, event.output)), true};
  }
  return {now, false};
}

std::string signal_name(int signal) {
  // Real-time signals have no abbreviation.
  const char* abbrev = ::sigabbrev_np(signal);
  return abbrev != nullptr ? std::string("SIG") + abbrev : "signal " + std::to_string(signal);
}

void to_json(nlohmann::ordered_json& j, const InstallState& s) {
  nlohmann::ordered_json kind = nullptr;
  if (s.kind) kind = *s.kind == InstallKind::Update ? "update" : "install";
  j = nlohmann::ordered_json{{"state", phase_name(s.phase)},
                             {"kind", kind},
                             {"error", error_json(s.error)},
                             {"revision", s.revision}};
}

InstallState InstallStates::get(std::string_view id) const {
  std::lock_guard lock(mutex_);
  const auto it = states_.find(id);
  return it != states_.end() ? it->second : InstallState{};
}

Transition InstallStates::apply(const std::string& id, const InstallEvent& event) {
  // The lock is tried first only to learn whether to call `waiting_`; the blocking lock then
  // follows.
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    if (waiting_) waiting_();
    lock.lock();
  }
  // Runs with the mutex held, so calling get or apply on this object from it would lock the same
  // mutex twice.
  if (deciding_) deciding_();
  // An id not seen before gets an idle state with revision 0 here, and keeps it even when the
  // event is refused.
  InstallState& state = states_[id];
  Transition next = next_install_state(state, event);
  if (next.accepted) state = next.state;
  return next;
}

void InstallStates::observe(std::function<void()> deciding, std::function<void()> waiting) {
  deciding_ = std::move(deciding);
  waiting_ = std::move(waiting);
}

InstallStates& install_states() {
  static InstallStates states;
  return states;
}

}  // namespace apps_manager

// The self-update check: at most one at a time, none once an update has been found; a found
// update is announced as "update-available".
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/host.hpp"

namespace update_checker {

struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string download_url;
  std::string target;
  // The update comes with the system's software updates (update_route), not by hand.
  bool via_system_updates = false;
};

host::Json to_json(const UpdateInfo& info);

// The updater component: asks the update service whether a newer release exists.
class Updater {
 public:
  virtual ~Updater() = default;
  // An update, nothing when there is none, or the component's error text.
  virtual Result<std::optional<UpdateInfo>> check() = 0;
};

using UpdaterBuilder = std::function<Result<std::unique_ptr<Updater>>()>;

struct UpdateCheckerState {
  explicit UpdateCheckerState(UpdaterBuilder builder) : build_updater(std::move(builder)) {}

  std::atomic<bool> update_found{false};
  std::atomic<bool> check_in_flight{false};
  UpdaterBuilder build_updater;
  // False (the policy updateNotice): a found update is logged, neither the page, the tray nor a
  // notification is told.
  bool show_notice = true;

  // A found update is kept so it can be sent again once the page listens.
  std::mutex mutex;
  std::optional<host::Json> found;
  bool page_ready = false;
  bool resent = false;
};

// Starts a check task unless an update is known or a check runs; returns at once. Does nothing
// while no UpdateCheckerState is registered.
void trigger_check(host::Host& host, std::string_view reason);

// The check task itself; clears `check_in_flight` whatever happens.
void run_check(host::Host& host, UpdateCheckerState& state, const std::string& reason);

// The page has sent "frontend-ready": an update found before it listened is sent once more.
void on_frontend_ready(host::Host& host);

}  // namespace update_checker

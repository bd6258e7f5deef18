// Which change of the machine's health deserves a desktop notification. Decided as monitor
// results arrive, never on a timer: one notification per entry into a warning, a warning that
// clears must stay clear for a while before it may notify again, and nothing while the user is
// looking at the window. The shell only delivers what is decided here.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/host.hpp"
#include "monitors/connection_monitor.hpp"
#include "monitors/disk_monitor.hpp"
#include "monitors/update_checker.hpp"
#include "texts/ui_text.hpp"

namespace notifier {

using Clock = std::chrono::steady_clock;

inline constexpr std::chrono::minutes REARM_AFTER{10};
inline constexpr std::chrono::minutes OFFLINE_AFTER{2};

enum class Topic { Drift, Disk, Offline, Update };

struct Notification {
  Topic topic = Topic::Drift;
  std::string summary;
  std::string body;
  // The summary in English for the log, which stays English; empty when `summary` already is.
  std::string log_summary;
  // The label of the button that opens the window, in the chosen language.
  std::string action;
  // What a library said about the cause, for the log only (in parentheses after the summary).
  std::string log_detail;
};

struct WindowState {
  bool shown = false;
  bool focused = false;
};

// One warning's memory between observations.
struct Warning {
  bool active = false;
  std::optional<Clock::time_point> clear_since;  // empty until it has cleared once
};

struct Decisions {
  Warning drift, disk, offline;
  std::optional<Clock::time_point> offline_since;
  std::set<std::string> announced_versions;
};

// True when this observation enters the warning and it has been clear long enough to speak.
bool enters(Warning& warning, bool holds, Clock::time_point now);

// "linux" -> "Linux", as the pages name the system.
std::string os_display_name(std::string_view os_type);

// What a connection result, a disk reading or a found update changes. `quiet` (the user is
// looking at the window) still records the entry but asks for no notification. Texts are in
// `language`, from the interface's catalogues.
using ui_text::Language;
std::vector<Notification> on_connection(Decisions& d,
                                        const connection_monitor::ConnectionPayload& payload,
                                        Clock::time_point now, bool quiet, std::string_view os,
                                        Language language = Language::En);
std::optional<Notification> on_disk(Decisions& d, const disk_monitor::DiskPayload& payload,
                                    Clock::time_point now, bool quiet,
                                    Language language = Language::En);
std::optional<Notification> on_update(Decisions& d, const update_checker::UpdateInfo& info,
                                      bool quiet, Language language = Language::En);

// The route of the page that explains a topic; none for "stay where you are".
std::optional<std::string> route_for(Topic topic);

using Send = std::function<void(const Notification&)>;

// Registered at start-up, before the monitors start. Whether the desktop has a notification
// service is asked once the window has first been shown (asking may start the desktop's
// notification daemon, which has no place in the program's start), or earlier when a
// notification is the first to need the answer; decisions made before that wait for it.
struct NotifierState {
  NotifierState(Send send_fn, std::string os_type, std::function<Clock::time_point()> clock_fn)
      : send(std::move(send_fn)), os(os_display_name(os_type)), clock(std::move(clock_fn)) {}

  Send send;
  std::string os;
  std::function<Clock::time_point()> clock;

  std::mutex mutex;
  Decisions decisions;
  WindowState window;
  // Until the window has shown once it is about to show what was found at start-up.
  bool window_seen = false;
  std::optional<bool> service;  // unknown until the shell has asked the bus
  std::vector<Notification> waiting;
  std::function<void()> ask;  // the shell's question to the bus, made at most once
  bool asked = false;
};

// Each sends what the result decides, writing "Notification: {summary}" for each notification.
// Nothing without a registered notifier.
void observe_connection(host::Host& host, const connection_monitor::ConnectionPayload& payload);
void observe_disk(host::Host& host, const disk_monitor::DiskPayload& payload);
void observe_update(host::Host& host, const update_checker::UpdateInfo& info);

// The shell tells whether the main window is shown and has the input focus.
void set_window_state(host::Host& host, WindowState state);

// Asks the shell whether a notification service exists, unless that was asked already.
void ask_for_service(host::Host& host);

// The shell's answer whether a notification service exists: with one, what waited is sent; without,
// nothing is ever sent.
void set_service_available(host::Host& host, bool available);

}  // namespace notifier

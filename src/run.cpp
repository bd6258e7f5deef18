#include <cstdio>
#include <cstdlib>

#include "app_log/app_log.hpp"
#include "apps_manager/card_events.hpp"
#include "commands.hpp"
#include "common/list_literal.hpp"
#include "config/app_config.hpp"
#include "config/settings.hpp"
#include "events.hpp"
#include "monitors/connection_monitor.hpp"
#include "monitors/disk_monitor.hpp"
#include "monitors/idle_monitor.hpp"
#include "monitors/metrics_file.hpp"
#include "monitors/notifier.hpp"
#include "monitors/tray_state.hpp"
#include "monitors/update_checker.hpp"
#include "net/proxy.hpp"
#include "page_state.hpp"
#include "platform/desktop_proxy.hpp"
#include "platform/idle_time.hpp"
#include "platform/login_entry.hpp"
#include "platform/secret_service.hpp"
#include "policy/policy.hpp"
#include "root.hpp"
#include "shell/app.hpp"
#include "shell/services.hpp"
#include "shell/updater.hpp"
#include "storage/atomic_file.hpp"
#include "storage/db.hpp"
#include "storage/db_state.hpp"
#include "storage/worker.hpp"
#include "texts/ui_language.hpp"

namespace {

constexpr int CONTEXT_FAILED_STATUS = 101;
constexpr std::chrono::seconds PROBE_INTERVAL{5};
constexpr std::chrono::seconds IDLE_THRESHOLD{20};
constexpr std::chrono::seconds IDLE_POLL_INTERVAL{5};

void on_tray_menu(shell::App& app, std::string_view id) {
  if (id == "open" || id == shell::TRAY_UPDATE_ITEM)
    show_main_window(app);
  else if (id == "quit")
    app.exit(0);
}

void on_tray_icon(shell::App& app, shell::TrayClick click) {
  if (click == shell::TrayClick::LeftUp) show_main_window(app);
}

// Brings the window forward on the page that explains what the notification said. A page that
// is loading again (ended while hidden) starts on that route; a live one is sent there.
void on_notification_activated(shell::App& app, notifier::Topic topic) {
  const auto route = notifier::route_for(topic);
  if (route) {
    if (auto kept = app.state().get<page_state::KeptPage>()) page_state::set_route(*kept, *route);
  }
  show_main_window(app);
  shell::Window* window = app.get_window(config::MAIN_WINDOW.label);
  if (route && window != nullptr)
    window->evaluate("location.hash = " + host::Json("#" + *route).dump());
}

// The page process is disposable (shell/page_life.hpp); what became of it is logged here, and a
// page that keeps ending leaves a plain message in the window and the tray asking for attention.
void on_page_end(shell::App& app, shell::Window& window, shell::PageEnd end,
                 const std::string& reason) {
  switch (end) {
    case shell::PageEnd::Reloading:
      app_log::write("WARN",
                     "Interface: the page process ended (" + reason + "); loading it again");
      return;
    case shell::PageEnd::Stopped:
      app_log::write("ERROR", "Interface: the page process ended (" + reason +
                                  ") three times within a minute; not loading it again");
      window.show_message(ui_text::text(ui_language::current_language(app), "tray.pageStopped"));
      tray_state::observe_page_stopped(app);
      return;
    case shell::PageEnd::EndedWhileHidden:
      app_log::write("INFO", "Interface: page process ended while the window is hidden");
      return;
  }
}

void send_notification(shell::App& app, const notifier::Notification& n) {
  app.show_notification(n.summary, n.body, n.action,
                        [&app, topic = n.topic] { on_notification_activated(app, topic); });
}

void report_window_state(shell::App& app, shell::Window& window) {
  if (window.label() != config::MAIN_WINDOW.label) return;
  notifier::set_window_state(app, {window.is_visible(), window.is_focused()});
}

// Asking the bus for the notification service may wait, so not on the main thread; what the
// monitors decide meanwhile waits for the answer. The question is put once the interface is
// ready (notifier.hpp says why not sooner).
void start_notifications(shell::App& app) {
  auto notifier = std::make_shared<notifier::NotifierState>(
      [&app](const notifier::Notification& n) { send_notification(app, n); }, "linux",
      notifier::Clock::now);
  notifier->ask = [&app] {
    app.runtime().spawn([&app] {
      const auto ready = app.notifications_ready();
      if (!ready)
        app_log::write("INFO", "Notifications: none will be shown (" + ready.error() + ")");
      notifier::set_service_available(app, ready.ok());
    });
  };
  app.state().manage(notifier);
  app.on_window_state([&app](shell::Window& window) { report_window_state(app, window); });
}

// The tray draws what the core decides, on the main thread and from the view current by then, so
// changes decided on two monitor threads at once cannot be drawn out of order.
void start_tray_state(shell::App& app) {
  app.state().manage(std::make_shared<tray_state::TrayState>(
      [&app] { app.run_on_main([&app] { app.show_tray_state(tray_state::current(app)); }); }));
  tray_state::observe_language(app, ui_language::current_language(app));
  app.show_tray_state(tray_state::current(app));
}

// Someone may have installed or updated an application by hand while the window was hidden; the
// page is right again when it is looked at.
void redetect_apps_when_shown(shell::App& app) {
  auto throttle = std::make_shared<apps_manager::ProgressThrottle>(apps_manager::REDETECT_INTERVAL);
  app.on_window_shown_again([&app, throttle](shell::Window& window) {
    if (window.label() != config::MAIN_WINDOW.label) return;
    apps_manager::redetect_on_show(app, *throttle, apps_manager::ProgressThrottle::Clock::now());
  });
}

// A managed policy decides the login entry: it is made or removed at every start to match, so a
// hand-removed entry comes back at the next start. A recommended one applies only while the user
// has never chosen, which needs the database: without one, nobody has.
void apply_login_policy(shell::App& app) {
  const auto& p = policy::policies();
  auto wanted = p.managed.start_with_login;
  if (!wanted && p.recommended.start_with_login) {
    auto dir = app.resolve_dir(host::Dir::AppLocalData);
    if (dir && !storage::path_exists(*dir / db::DB_FILE)) wanted = p.recommended.start_with_login;
  }
  auto entry = app.state().get<autostart::LoginEntry>();
  if (!wanted || !entry) return;
  const auto done = *wanted ? entry->enable() : entry->disable();
  if (!done)
    app_log::write("WARN", "Policy: the login entry could not be " +
                               std::string(*wanted ? "made" : "removed") + ": " + done.error());
}

Status setup(shell::App& app) {
  // A data directory that cannot be written (a read-only file system, a full or broken disk)
  // costs the file log and whatever the page stores, which says so itself; never the tray, the
  // window and the monitors.
  if (auto s = app_log::init(app); !s) {
    app_log::write("WARN", "Application log not opened, going on without it: " + s.error());
  }
  app_log::write("INFO", "App started, setting it up...");
  for (const auto& line : policy::loaded().warnings) app_log::write("WARN", line);
  apply_login_policy(app);
  ui_language::load_language(app);
  const auto language = ui_language::current_language(app);
  if (auto tray = app.create_tray({{"open", ui_text::text(language, "tray.open")},
                                   {"", ""},
                                   {"quit", ui_text::text(language, "tray.quit")}},
                                  on_tray_menu, on_tray_icon);
      !tray) {
    return tray;
  }
  start_tray_state(app);
  app.state().manage(std::make_shared<page_state::KeptPage>());
  app.on_page_end([&app](shell::Window& window, shell::PageEnd end, const std::string& reason) {
    on_page_end(app, window, end, reason);
  });
  app.listen_once(events::FRONTEND_READY, [&app](const host::Json&) {
    if (config::settings().show_window_at_start) show_main_window(app);
    update_checker::on_frontend_ready(app);
    notifier::ask_for_service(app);
  });

  if (config::settings().notifications)
    start_notifications(app);
  else
    app_log::write("INFO", "Notifications: turned off by policy");
  net::use_desktop_proxy(platform::desktop_proxy());
  redetect_apps_when_shown(app);
  app.state().manage(std::make_shared<connection_monitor::ConnectionStore>(
      connection_monitor::ConnectionPayload{}));
  connection_monitor::start_connection_monitor(app, config::settings().probe_url, PROBE_INTERVAL);
  // Measuring may touch a slow file system: never on the main thread. Off it, the check may end
  // after the store below exists; it leaves the store alone all the same, so the page's first
  // ask measures afresh.
  app.runtime().spawn([&app] {
    disk_monitor::check_and_emit_disk_space(app, "startup", disk_monitor::StoreUpdate::Skip);
  });
  app.state().manage(idle_monitor::make_idle_store(IDLE_THRESHOLD));
  idle_monitor::start_idle_monitor(app, IDLE_THRESHOLD, IDLE_POLL_INTERVAL,
                                   platform::idle_reader([&app] { return app.x11_idle_time(); }));
  // A failed registration is not fatal: the check then reports the missing updater itself.
  (void)app.register_service(
      shell::updater_service({.endpoints = {config::settings().update_endpoint},
                              .pubkey = config::settings().update_pubkey,
                              .current_version = std::string(config::VERSION)}));
  auto updates = std::make_shared<update_checker::UpdateCheckerState>(
      [&app] { return shell::build_updater(app); });
  updates->show_notice = config::settings().update_notice;
  app.state().manage(updates);
  update_checker::trigger_check(app, "startup");
  app.state().manage(std::make_shared<disk_monitor::DiskStore>(std::nullopt));
  if (const auto& dir = config::settings().metrics_directory; !dir.empty()) {
    app_log::write("INFO", "Metrics: keeping the health file in " + dir);
    metrics_file::start_metrics_file(app, dir);
  }
  return success();
}

bool dispatch(shell::App& app, std::string_view command, const host::Json& args,
              commands::Reply reply) {
  return commands::dispatch(app, command, args, std::move(reply));
}

bool on_window_event(shell::Window& window, shell::WindowEvent event) {
  if (event != shell::WindowEvent::CloseRequested) return false;
  app_log::write("INFO", "Main window close requested -> hiding to tray");
  window.hide();
  return true;
}

void on_run_event(shell::App&, shell::RunEvent event) {
  switch (event) {
    case shell::RunEvent::ExitRequested:
      app_log::write("INFO", "Exit requested");
      break;
    case shell::RunEvent::Exit:
      app_log::write("INFO", "App exiting");
      break;
  }
}

// Runs on the single-instance service's own thread: window requests go to the main loop.
void on_second_instance(shell::App& app, const std::vector<std::string>& args,
                        const std::string& /*cwd*/) {
  app.run_on_main([&app] {
    if (shell::Window* window = app.get_window(config::MAIN_WINDOW.label)) {
      window->show();
      window->set_focus();
    }
  });
  const std::string line = "second instance args: " + list_literal(args) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

void show_main_window(shell::App& app) {
  shell::Window* window = app.get_window(config::MAIN_WINDOW.label);
  if (window == nullptr) return;
  window->unminimize();
  window->show();
  window->set_focus();
}

void run() {
  shell::Builder builder;
  auto login_entry = platform::current_login_entry(std::string(config::PRODUCT_NAME));
  builder.plugin(shell::single_instance_service(on_second_instance, metrics_file::status_answer))
      .plugin(shell::autostart_service(login_entry))
      .plugin(shell::deep_link_service(config::DEEP_LINK_SCHEMES))
      .plugin(shell::os_info_service())
      .plugin(shell::opener_service())
      .plugin(shell::http_fetch_service(config::settings().fetch_patterns))
      .plugin(shell::logging_service());
  builder.manage(std::make_shared<storage::DbState>());
  builder.manage(platform::secret_service_store());
  builder.manage(login_entry);
  builder.manage(std::make_shared<storage::Worker>());
  builder.setup(setup).invoke_handler(dispatch).on_window_event(on_window_event);

  Result<shell::Context> context = Error{"not built"};
  if (shell::build_context_on_thread(context) != shell::ContextThreadError::None) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  if (!context) {
    std::fprintf(stderr, "failed to create the compiled-in application context: %s\n",
                 context.error().c_str());
    std::exit(CONTEXT_FAILED_STATUS);
  }

  auto app = builder.build(std::move(*context));
  if (!app) {
    app_log::write("ERROR", "Error while building application: " + app.error());
    std::fprintf(stderr, "error while building application: %s\n", app.error().c_str());
    std::exit(CONTEXT_FAILED_STATUS);
  }
  (*app)->run(on_run_event);
}

// Single instance over the D-Bus session bus: the first process owns a well-known name and serves
// one method; a later process calls it with its arguments and working directory and exits.
// Without a session bus, a per-user lock with a Unix socket beside it does the same.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>

#include <gio/gio.h>
#include "app_log/logging.hpp"
#include "common/handover_limit.hpp"

#include "platform/glib_error.hpp"
#include "platform/instance_lock.hpp"
#include "platform/single_instance_bus.hpp"
#include "shell/app_impl.hpp"
#include "shell/end_process.hpp"
#include "shell/paths.hpp"
#include "shell/services.hpp"
#include "storage/private_dir.hpp"

namespace shell {

using platform::take_error_text;
namespace instance_lock = platform::instance_lock;
namespace {

constexpr const char* TARGET = "vornhub::single_instance";
// org.freedesktop.DBus.RequestName: do not queue; never replace an owner, never be replaced.
constexpr guint32 NAME_FLAG_DO_NOT_QUEUE = 4;
constexpr guint32 NAME_PRIMARY_OWNER = 1;
constexpr guint32 NAME_ALREADY_OWNER = 4;

constexpr const char* INTROSPECTION =
    "<node><interface name='org.SingleInstance.DBus'>"
    "<method name='ExecuteCallback'><arg type='as' name='argv' direction='in'/>"
    "<arg type='s' name='cwd' direction='in'/></method>"
    "</interface><interface name='com.vornpos.hub.Health'>"
    "<method name='Status'><arg type='s' name='json' direction='out'/>"
    "<arg type='b' name='warning' direction='out'/></method>"
    "</interface></node>";

[[noreturn]] void exit_handed_over() {
  logging::flush();
  std::fflush(stdout);
  end_process(0);
}

std::string take_glib_text(gchar* text) {
  std::string out = text;
  g_free(text);
  return out;
}

std::vector<std::string> own_argv() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::vector<std::string> argv;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  while (std::getline(in, arg, '\0')) argv.push_back(arg);
  if (argv.empty()) argv.emplace_back(n > 0 ? std::string(self, static_cast<std::size_t>(n)) : "");
  return argv;
}

class SingleInstance final : public Service {
 public:
  SingleInstance(SecondInstanceHandler handler, StatusHandler status)
      : handler_(std::move(handler)), status_(std::move(status)) {}
  std::string_view name() const override { return "single-instance"; }

  Status init(App& app) override {
    app_ = &app;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) return claim_lock(take_error_text(error));
    bus_name_ = take_glib_text(single_instance::bus_name());
    object_path_ = take_glib_text(single_instance::object_path());
    // The object is served from a thread of its own, so a hand-over is handled even while the
    // main thread is busy; it exists before the name is taken, so no call can miss it.
    if (auto served = serve(bus); !served) return served;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", bus_name_.c_str(), NAME_FLAG_DO_NOT_QUEUE), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr)
      return Error{"cannot request " + bus_name_ + ": " + take_error_text(error)};
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    if (answer == NAME_PRIMARY_OWNER || answer == NAME_ALREADY_OWNER) return success();
    hand_over(bus);
  }

 private:
  Status serve(GDBusConnection* bus) {
    std::mutex mutex;
    std::condition_variable ready_cv;
    bool ready = false;
    std::string failure;
    std::thread([&, bus] {
      GMainContext* context = g_main_context_new();
      g_main_context_push_thread_default(context);
      GError* error = nullptr;
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(INTROSPECTION, &error);
      static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
      const guint id = node == nullptr ? 0
                                       : g_dbus_connection_register_object(
                                             bus, object_path_.c_str(), node->interfaces[0],
                                             &vtable, this, nullptr, &error);
      static const GDBusInterfaceVTable health_vtable = {on_status, nullptr, nullptr, {}};
      if (id != 0 && status_)
        (void)g_dbus_connection_register_object(bus, object_path_.c_str(), node->interfaces[1],
                                                &health_vtable, this, nullptr, nullptr);
      {
        // Notify under the lock: the waiter's locals must outlive this block, not the thread.
        std::lock_guard lock(mutex);
        if (id == 0) failure = take_error_text(error);
        ready = true;
        ready_cv.notify_one();
      }
      if (id == 0) return;
      GMainLoop* loop = g_main_loop_new(context, FALSE);
      g_main_loop_run(loop);  // for the life of the process
    }).detach();
    std::unique_lock lock(mutex);
    ready_cv.wait(lock, [&] { return ready; });
    if (!failure.empty()) return Error{"cannot serve " + object_path_ + ": " + failure};
    return success();
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<SingleInstance*>(data);
    if (std::string_view(method) != single_instance::METHOD) {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.UnknownMethod", "unknown method");
      return;
    }
    // Borrowed from the message: measured before anything is copied.
    g_autofree const gchar** strv = nullptr;
    const gchar* cwd = nullptr;
    g_variant_get(parameters, "(^a&s&s)", &strv, &cwd);
    std::vector<std::string_view> argv;
    for (const gchar** a = strv; *a != nullptr; ++a) argv.emplace_back(*a);
    if (auto taken = self->take(argv, cwd); !taken) {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.LimitsExceeded", taken.error().c_str());
      return;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static void on_status(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<SingleInstance*>(data);
    const auto [json, warning] = self->status_(*self->app_);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(sb)", json.c_str(), warning));
  }

  // Every hand-over, over the bus or the lock's socket, passes the cap before the handler.
  Status take(std::span<const std::string_view> argv, std::string_view cwd) {
    if (auto within = handover::check(argv, cwd); !within) {
      logging::forward(logging::Level::Warning, TARGET, within.error());
      return within;
    }
    if (handler_)
      handler_(*app_, std::vector<std::string>(argv.begin(), argv.end()), std::string(cwd));
    return success();
  }

  // Two first starts must never run side by side (both would create the vault), so the lock
  // lives in the per-user runtime directory, or the data directory when there is none.
  Status claim_lock(const std::string& why_no_bus) {
    std::filesystem::path dir;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && *runtime == '/') {
      dir = std::filesystem::path(runtime) / config::IDENTIFIER;
    } else {
      auto data = resolve_dir(host::Dir::AppData, config::IDENTIFIER);
      if (!data) return Error{data.error()};
      // An earlier run under a looser umask may have left it group-writable, which the lock
      // rightly refuses.
      if (auto made = storage::make_private_dir(*data); !made) return made;
      dir = *data;
    }
    std::error_code ec;
    instance_lock::Handover mine{own_argv(), std::filesystem::current_path(ec).string()};
    auto claimed = instance_lock::claim(
        dir, mine,
        [this](instance_lock::Handover h) {
          (void)take(std::vector<std::string_view>(h.argv.begin(), h.argv.end()), h.cwd);
        },
        std::chrono::milliseconds(single_instance::HANDOVER_TIMEOUT_MS));
    if (!claimed) return Error{"cannot claim the single-instance lock: " + claimed.error()};
    if (claimed->listener) {
      logging::forward(logging::Level::Info, TARGET,
                       "Single instance: no session bus (" + why_no_bus + "), using the lock in " +
                           dir.string());
      listener_ = std::move(claimed->listener);
      return success();
    }
    if (!claimed->problem.empty()) end_unanswered_handover(claimed->problem);
    exit_handed_over();
  }

  [[noreturn]] void hand_over(GDBusConnection* bus) {
    GVariantBuilder argv;
    g_variant_builder_init(&argv, G_VARIANT_TYPE("as"));
    for (const auto& a : own_argv()) g_variant_builder_add(&argv, "s", a.c_str());
    std::error_code ec;
    const std::string cwd = std::filesystem::current_path(ec).string();
    GError* error = nullptr;
    GVariant* reply = single_instance::call_running_instance(bus, &argv, cwd.c_str(), &error);
    if (reply == nullptr) end_unanswered_handover(take_error_text(error));
    g_variant_unref(reply);
    exit_handed_over();
  }

  SecondInstanceHandler handler_;
  StatusHandler status_;
  App* app_ = nullptr;
  std::string bus_name_;
  std::string object_path_;
  std::unique_ptr<instance_lock::Listener> listener_;
};

}  // namespace

void end_unanswered_handover(const std::string& problem) {
  logging::forward(logging::Level::Warning, TARGET,
                   "Single instance: the running instance did not answer (" + problem + ")");
  exit_handed_over();
}

std::unique_ptr<Service> single_instance_service(SecondInstanceHandler handler,
                                                 StatusHandler status) {
  return std::make_unique<SingleInstance>(std::move(handler), std::move(status));
}

}  // namespace shell

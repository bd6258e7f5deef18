/*
 * Builds the start-up services and lets the page's operations read what some of them hold. The
 * lookups find a service in the App by name and then cast it to its concrete type, so the name and
 * the type must both agree with what the factory made. An absent service gives an error or an
 * empty list. Factories only construct; reading the start arguments and opening the log file wait
 * for init, and the page scripts are built when init_script is called.
 */
#include "shell/services.hpp"

#include <sys/utsname.h>

#include <mutex>

#include "app_log/logging.hpp"
#include "events.hpp"

#include "shell/app_impl.hpp"
#include "shell/deep_link.hpp"

namespace shell {
namespace {

// ---- deep link --------------------------------------------------------------------------------

class DeepLink final : public Service {
 public:
  explicit DeepLink(std::span<const std::string_view> schemes) : schemes_(schemes) {}
  std::string_view name() const override { return "deep-link"; }

  // Without a link in the arguments nothing is stored or emitted, and start-up goes on either way.
  Status init(App& app) override {
    auto links = deep_links_in_args(app.args(), schemes_);
    if (!links.empty()) {
      {
        // The lock covers only the assignment and is released before emit, so code that the event
        // runs can call current() without blocking on it.
        std::lock_guard lock(mutex_);
        current_ = links;
      }
      // Nothing listens this early; the page asks for the current link instead.
      app.emit(events::DEEP_LINK_NEW_URL, Json(links));
    }
    return success();
  }

  // Returns a copy made under the lock, so the caller can use it without holding the mutex.
  std::vector<std::string> current() {
    std::lock_guard lock(mutex_);
    return current_;
  }

 private:
  // Only a view: the array of schemes must outlive the service.
  std::span<const std::string_view> schemes_;
  std::mutex mutex_;
  std::vector<std::string> current_;
};

// ---- OS information ---------------------------------------------------------------------------

class OsInfo final : public Service {
 public:
  std::string_view name() const override { return "os"; }
  std::string init_script() const override {
    // Zeroed first, so the fields read as empty strings if uname fails.
    utsname u{};
    uname(&u);
    const Json info{{"type", "linux"},
                    {"platform", "linux"},
                    {"family", "unix"},
                    {"arch", u.machine},
                    {"version", u.release}};
    // The JSON text serves as a JavaScript object literal. defineProperty without flags makes the
    // property read-only, and freeze does the same for its fields; defining it a second time in
    // the same window would throw.
    return "Object.defineProperty(window,'__VORN_OS__',{value:Object.freeze(" + to_json_text(info) +
           ")});";
  }
};

// ---- opener -----------------------------------------------------------------------------------

class Opener final : public Service {
 public:
  std::string_view name() const override { return "opener"; }

  // Links meant for a new window (or clicked with Ctrl or Shift) open in the default browser.
  std::string init_script() const override {
    // The final true makes the listener run in the capture phase, ahead of handlers on the link
    // itself, and closest finds the link when the click lands on an element inside it.
    // preventDefault comes after both tests, so a plain click or another scheme keeps its normal
    // behaviour.
    return R"JS(document.addEventListener('click', (e) => {
  const a = e.target instanceof Element ? e.target.closest('a[href]') : null;
  if (!a || !(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
  const url = new URL(a.href, location.href);
  if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
  e.preventDefault();
  window.__VORN_IPC__.invoke('plugin:opener|open_url', { url: url.href });
}, true);)JS";
  }
};

// ---- logging ----------------------------------------------------------------------------------

class Logging final : public Service {
 public:
  std::string_view name() const override { return "log"; }
  // Its file is a second copy of what goes to standard output: without it the program goes on.
  Status init(App& app) override {
    auto dir = app.resolve_dir(host::Dir::AppLog);
    // An unresolved directory and a log file that fails to open end in the same Status, so one
    // warning covers both.
    Status file = dir ? logging::init(*dir) : Status(Error{dir.error()});
    if (!file) {
      logging::forward(logging::Level::Warning, TARGET,
                       "Service log: no file, standard output only (" + file.error() + ")");
    }
    return success();
  }

 private:
  static constexpr std::string_view TARGET = "vornhub::logging";
};

// Null when the lookup finds nothing or the service has another type, so callers must test the
// result.
template <class T>
T* registered(App& app, std::string_view name) {
  return dynamic_cast<T*>(app.service(name));
}

using Autostart = Holder<std::shared_ptr<autostart::LoginEntry>>;
using HttpFetch = Holder<std::vector<std::string>>;

}  // namespace

// The returned pointer shares ownership of the entry with the service.
Result<std::shared_ptr<autostart::LoginEntry>> login_entry(App& app) {
  auto* service = registered<Autostart>(app, "autostart");
  if (service == nullptr) return Error{"the autostart service is not registered"};
  return service->value();
}

std::vector<std::string> current_deep_links(App& app) {
  auto* service = registered<DeepLink>(app, "deep-link");
  return service != nullptr ? service->current() : std::vector<std::string>{};
}

// Returns a copy, so a caller that needs a span over the patterns has to keep the vector alive.
std::vector<std::string> fetch_patterns(App& app) {
  auto* service = registered<HttpFetch>(app, "http");
  return service != nullptr ? service->value() : std::vector<std::string>{};
}

// Holder stores the name as a view, so it must be text that outlives the service, such as this
// literal. It is also the key that login_entry looks up.
std::unique_ptr<Service> autostart_service(std::shared_ptr<autostart::LoginEntry> entry) {
  return std::make_unique<Autostart>("autostart", std::move(entry));
}
std::unique_ptr<Service> deep_link_service(std::span<const std::string_view> schemes) {
  return std::make_unique<DeepLink>(schemes);
}
std::unique_ptr<Service> os_info_service() {
  return std::make_unique<OsInfo>();
}
std::unique_ptr<Service> opener_service() {
  return std::make_unique<Opener>();
}
// The name must stay equal to the key in fetch_patterns; otherwise that function returns an empty
// list and reports no error.
std::unique_ptr<Service> http_fetch_service(std::vector<std::string> patterns) {
  return std::make_unique<HttpFetch>("http", std::move(patterns));
}
std::unique_ptr<Service> logging_service() {
  return std::make_unique<Logging>();
}

}  // namespace shell

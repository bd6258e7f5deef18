#include "shell/services.hpp"

#include <sys/utsname.h>

#include <mutex>

#include <gio/gio.h>
#include "logging.hpp"
#include "net/http_client.hpp"

#include "shell/app_impl.hpp"
#include "shell/deep_link.hpp"
#include "shell/glib_error.hpp"
#include "shell/permissions.hpp"

namespace shell {
namespace {

// ---- start with login: its place in the start-up order ------------------------------------

class Autostart final : public Service {
 public:
  explicit Autostart(std::shared_ptr<autostart::LoginEntry> entry) : entry_(std::move(entry)) {}
  std::string_view name() const override { return "autostart"; }

  bool handle(App&, std::string_view op, const Json&, Reply& reply) override {
    if (op == "is_enabled") {
      auto enabled = entry_->is_enabled();
      if (enabled)
        reply(Json(*enabled));
      else
        reply(Error{enabled.error()});
      return true;
    }
    if (op != "enable" && op != "disable") return false;
    auto changed = op == "enable" ? entry_->enable() : entry_->disable();
    if (changed)
      reply(Json(nullptr));
    else
      reply(Error{changed.error()});
    return true;
  }

 private:
  std::shared_ptr<autostart::LoginEntry> entry_;
};

// ---- deep link --------------------------------------------------------------------------------

class DeepLink final : public Service {
 public:
  explicit DeepLink(std::span<const std::string_view> schemes) : schemes_(schemes) {}
  std::string_view name() const override { return "deep-link"; }

  Status init(App& app) override {
    auto links = deep_links_in_args(app.args(), schemes_);
    if (!links.empty()) {
      {
        std::lock_guard lock(mutex_);
        current_ = links;
      }
      // Nothing listens this early; the page asks for the current link instead.
      app.emit("deep-link://new-url", Json(links));
    }
    return success();
  }

  bool handle(App&, std::string_view op, const Json&, Reply& reply) override {
    if (op != "get_current") return false;
    std::lock_guard lock(mutex_);
    reply(current_.empty() ? Json(nullptr) : Json(current_));
    return true;
  }

 private:
  std::span<const std::string_view> schemes_;
  std::mutex mutex_;
  std::vector<std::string> current_;
};

// ---- OS information ---------------------------------------------------------------------------

class OsInfo final : public Service {
 public:
  std::string_view name() const override { return "os"; }
  std::string init_script() const override {
    utsname u{};
    uname(&u);
    const Json info{{"type", "linux"},
                    {"platform", "linux"},
                    {"family", "unix"},
                    {"arch", u.machine},
                    {"version", u.release}};
    return "Object.defineProperty(window,'__VORN_OS__',{value:Object.freeze(" + to_json_text(info) +
           ")});";
  }
};

// ---- opener -----------------------------------------------------------------------------------

Status launch_default(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return success();
  return Error{take_error_text(error, "cannot open")};
}

class Opener final : public Service {
 public:
  std::string_view name() const override { return "opener"; }

  // Links meant for a new window (or clicked with Ctrl or Shift) open in the default browser.
  std::string init_script() const override {
    return R"JS(document.addEventListener('click', (e) => {
  const a = e.target instanceof Element ? e.target.closest('a[href]') : null;
  if (!a || !(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
  const url = new URL(a.href, location.href);
  if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
  e.preventDefault();
  window.__VORN_IPC__.invoke('plugin:opener|open_url', { url: url.href });
}, true);)JS";
  }

  bool handle(App& app, std::string_view op, const Json& args, Reply& reply) override {
    if (op == "open_url") {
      const std::string url = string_arg(args, "url");
      if (!url_openable(url)) {
        reply(Error{"not allowed to open url " + url});
        return true;
      }
      answer(reply, launch_default(url));
      return true;
    }
    if (op == "open_path") {
      const std::string path = string_arg(args, "path");
      auto dir = app.resolve_dir(host::Dir::AppData);
      if (!dir || !path_in_scope(path, *dir / config::OPENER_PATH_SCOPE)) {
        reply(Error{"not allowed to open path " + path});
        return true;
      }
      GFile* file = g_file_new_for_path(path.c_str());
      char* uri = g_file_get_uri(file);
      answer(reply, launch_default(uri));
      g_free(uri);
      g_object_unref(file);
      return true;
    }
    return false;
  }

 private:
  static void answer(Reply& reply, const Status& s) {
    if (s)
      reply(Json(nullptr));
    else
      reply(Error{s.error()});
  }
};

// ---- HTTP fetch -------------------------------------------------------------------------------

constexpr std::chrono::seconds FETCH_TIME_LIMIT{30};

class HttpFetch final : public Service {
 public:
  explicit HttpFetch(std::vector<std::string> patterns) : patterns_(std::move(patterns)) {}
  std::string_view name() const override { return "http"; }

  bool handle(App& app, std::string_view op, const Json& args, Reply& reply) override {
    if (op != "fetch") return false;
    net::Request request;
    request.url = string_arg(args, "url");
    if (!url_in_scope(request.url, patterns_)) {
      reply(Error{"url not allowed on the configured scope: " + request.url});
      return true;
    }
    if (auto m = string_arg(args, "method"); !m.empty()) request.method = m;
    request.body = string_arg(args, "body");
    if (auto h = args.find("headers"); h != args.end() && h->is_object()) {
      for (const auto& [k, v] : h->items()) {
        if (v.is_string()) request.headers.emplace_back(k, v.get<std::string>());
      }
    }
    // A redirect must not lead out of the scope, so the bridge does not follow any.
    request.max_redirects = 0;
    // A stalled server must not hold a worker forever.
    request.total_time = FETCH_TIME_LIMIT;
    app.runtime().spawn([&app, request = std::move(request), reply = std::move(reply)]() mutable {
      auto response = net::perform(request);
      app.run_on_main([reply = std::move(reply), response = std::move(response)]() mutable {
        if (!response) {
          reply(Error{response.error()});
          return;
        }
        Json headers = Json::array();
        for (const auto& [k, v] : response->headers) headers.push_back(Json::array({k, v}));
        reply(Json{{"status", response->status}, {"headers", headers}, {"body", response->body}});
      });
    });
    return true;
  }

 private:
  std::vector<std::string> patterns_;
};

// ---- logging ----------------------------------------------------------------------------------

class Logging final : public Service {
 public:
  std::string_view name() const override { return "log"; }
  Status init(App& app) override {
    auto dir = app.resolve_dir(host::Dir::AppLog);
    if (!dir) return Error{dir.error()};
    return logging::init(*dir);
  }
};

}  // namespace

std::unique_ptr<Service> autostart_service(std::shared_ptr<autostart::LoginEntry> entry) {
  return std::make_unique<Autostart>(std::move(entry));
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
std::unique_ptr<Service> http_fetch_service(std::vector<std::string> patterns) {
  return std::make_unique<HttpFetch>(std::move(patterns));
}
std::unique_ptr<Service> logging_service() {
  return std::make_unique<Logging>();
}

}  // namespace shell

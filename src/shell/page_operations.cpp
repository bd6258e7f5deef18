/*
 * Answers the shell operations a page calls: a handler takes JSON arguments and a reply callback,
 * and replies with a JSON value or an error. admit holds the arguments against limits gathered for
 * that call, and open_url and http_fetch check theirs again for themselves. Handlers reply before
 * they return, except http_fetch, which works on a runtime worker and replies on the main thread,
 * and updater_check, which hands the reply on. Autostart, deep links and fetch patterns are read
 * from registered services through the App.
 */
#include "shell/page_operations.hpp"

#include <chrono>
#include <filesystem>

#include <gio/gio.h>

#include "config/app_config.hpp"
#include "config/settings.hpp"
#include "net/http_client.hpp"
#include "platform/glib_error.hpp"
#include "shell/app_impl.hpp"
#include "shell/fetch_request.hpp"
#include "shell/opener_url.hpp"
#include "shell/permissions.hpp"
#include "shell/services.hpp"
#include "shell/updater.hpp"
#include "shell/url_scope.hpp"

namespace shell {

using platform::take_error_text;
namespace {

namespace fs = std::filesystem;

// A stalled server must not hold a worker forever.
constexpr std::chrono::seconds FETCH_TIME_LIMIT{30};

// The Error converts to a Result, so a handler can pass it straight to its reply: missing("event")
// answers "missing argument event".
Result<Json> missing(const char* what) {
  return Error{std::string("missing argument ") + what};
}

// A Status has no value to send, so success reaches the page as JSON null.
void answer(Reply& reply, const Status& s) {
  if (s)
    reply(Json(nullptr));
  else
    reply(Error{s.error()});
}

Status launch_default(const std::string& uri) {
  // GLib needs the error pointer to start as null and sets it only on failure.
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return success();
  return Error{take_error_text(error, "cannot open")};
}

}  // namespace

Status PageOperations::admit(commands::Scope scope, const Json& args) {
  // The limits hold only a span over the patterns, while fetch_patterns returns them by value, so
  // this local must live until admit_scope returns.
  const auto patterns = fetch_patterns(app_);
  return admit_scope(
      scope, args, {app_.resolve_dir(host::Dir::AppData), patterns, config::settings().link_hosts});
}

void PageOperations::app_version(const Json&, Reply& reply) {
  reply(Json(std::string(config::VERSION)));
}

void PageOperations::app_name(const Json&, Reply& reply) {
  reply(Json(std::string(config::PRODUCT_NAME)));
}

void PageOperations::app_identifier(const Json&, Reply& reply) {
  reply(Json(std::string(config::IDENTIFIER)));
}

// Keeps no record of the subscription: the arguments are ignored.
void PageOperations::event_subscription(const Json&, Reply& reply) {
  reply(Json(nullptr));
}

void PageOperations::event_emit(const Json& args, Reply& reply) {
  const std::string event = string_arg(args, "event");
  if (event.empty()) {
    reply(missing("event"));
    return;
  }
  // The payload is optional and goes out as null when absent, whereas an empty event name is
  // refused above.
  const auto payload = args.find("payload");
  app_.deliver(event, payload != args.end() ? *payload : Json(nullptr));
  reply(Json(nullptr));
}

void PageOperations::path_resolve_directory(const Json& args, Reply& reply) {
  const std::string kind = string_arg(args, "directory");
  // Starts as the error, so a kind that matches no branch, such as "AppCache", is answered with
  // it.
  Result<fs::path> dir = Error{"unknown directory kind: " + kind};
  if (kind == "AppData")
    dir = app_.resolve_dir(host::Dir::AppData);
  else if (kind == "AppLocalData")
    dir = app_.resolve_dir(host::Dir::AppLocalData);
  else if (kind == "AppLog")
    dir = app_.resolve_dir(host::Dir::AppLog);
  if (dir)
    reply(Json(dir->string()));
  else
    reply(Error{dir.error()});
}

void PageOperations::path_join(const Json& args, Reply& reply) {
  const auto paths = args.find("paths");
  if (paths == args.end() || !paths->is_array()) {
    reply(missing("paths"));
    return;
  }
  // An absolute part replaces what came before it: "/a", "b", "../c" give "/a/c", but "a", "/b"
  // give "/b". Parts that are not strings are skipped, and an empty list gives "".
  fs::path joined;
  for (const auto& p : *paths) {
    if (p.is_string()) joined /= p.get<std::string>();
  }
  reply(Json(joined.lexically_normal().string()));
}

// A trailing slash counts as an empty last name: "/a/b" gives "/a", but "/a/b/" gives "/a/b".
void PageOperations::path_dirname(const Json& args, Reply& reply) {
  reply(Json(fs::path(string_arg(args, "path")).parent_path().string()));
}

// For the same reason "/a/b/" has the empty name "", while "/a/b" gives "b".
void PageOperations::path_basename(const Json& args, Reply& reply) {
  reply(Json(fs::path(string_arg(args, "path")).filename().string()));
}

// Works on the text alone, without following links: "/a/./b/../c" gives "/a/c".
void PageOperations::path_normalize(const Json& args, Reply& reply) {
  reply(Json(fs::path(string_arg(args, "path")).lexically_normal().string()));
}

void PageOperations::autostart_is_enabled(const Json&, Reply& reply) {
  auto entry = login_entry(app_);
  if (!entry) return reply(Error{entry.error()});
  auto enabled = (*entry)->is_enabled();
  // Tests whether the query worked, not its answer: a disabled entry also takes this branch and
  // replies false.
  if (enabled)
    reply(Json(*enabled));
  else
    reply(Error{enabled.error()});
}

void PageOperations::autostart_enable(const Json&, Reply& reply) {
  auto entry = login_entry(app_);
  if (!entry) return reply(Error{entry.error()});
  answer(reply, (*entry)->enable());
}

void PageOperations::autostart_disable(const Json&, Reply& reply) {
  auto entry = login_entry(app_);
  if (!entry) return reply(Error{entry.error()});
  answer(reply, (*entry)->disable());
}

void PageOperations::deep_link_current(const Json&, Reply& reply) {
  const auto links = current_deep_links(app_);
  reply(links.empty() ? Json(nullptr) : Json(links));
}

void PageOperations::open_url(const Json& args, Reply& reply) {
  // What gets launched is the URL that url_to_open returns, not the raw argument.
  auto url = url_to_open(string_arg(args, "url"), config::settings().link_hosts);
  if (!url) return reply(Error{url.error()});
  answer(reply, launch_default(*url));
}

void PageOperations::open_path(const Json& args, Reply& reply) {
  // The path as its scope check read it: ".." taken away before any link is followed.
  const auto path = fs::path(string_arg(args, "path")).lexically_normal();
  // The launcher takes a URI, so the path is converted through a GFile, which does no I/O. Both
  // the file and the string are owned here and must be released after the launch.
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  answer(reply, launch_default(uri));
  g_free(uri);
  g_object_unref(file);
}

void PageOperations::http_fetch(const Json& args, Reply& reply) {
  auto checked = fetch_request(args, fetch_patterns(app_));
  if (!checked) return reply(Error{checked.error()});
  net::Request request = std::move(*checked);
  // A redirect must not lead out of the scope, so the bridge does not follow any.
  request.max_redirects = 0;
  request.total_time = FETCH_TIME_LIMIT;
  // The closures hold the App instead of this object, so a late reply does not depend on this
  // object's lifetime; the App must outlive them.
  App& app = app_;
  app.runtime().spawn([&app, request = std::move(request), reply = std::move(reply)]() mutable {
    auto response = net::perform(request);
    app.run_on_main([reply = std::move(reply), response = std::move(response)]() mutable {
      if (!response) {
        reply(Error{response.error()});
        return;
      }
      Json headers = Json::array();
      // Pairs in an array leave room for a repeated header name, where an object would keep one
      // value per name.
      for (const auto& [k, v] : response->headers) headers.push_back(Json::array({k, v}));
      reply(Json{{"status", response->status}, {"headers", headers}, {"body", response->body}});
    });
  });
}

void PageOperations::updater_check(const Json&, Reply& reply) {
  // The reply is moved away here, so nothing may use it afterwards.
  check_for_update(app_, std::move(reply));
}

void PageOperations::updater_install(const Json&, Reply& reply) {
  reply(Error{std::string(UPDATE_INSTALL_REFUSED)});
}

}  // namespace shell

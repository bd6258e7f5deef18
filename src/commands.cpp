#include "commands.hpp"

#include <exception>
#include <string>

#include "app_log.hpp"
#include "apps_manager/downloads.hpp"
#include "apps_manager/installer.hpp"
#include "apps_manager/status.hpp"
#include "config/settings.hpp"
#include "greet.hpp"
#include "json_input.hpp"
#include "monitors/connection_monitor.hpp"
#include "monitors/disk_monitor.hpp"

namespace commands {
namespace {

std::string argument_error(std::string_view key, std::string_view command, std::string_view why) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += why;
  return text;
}

template <class T>
constexpr std::string_view type_name() {
  if constexpr (std::is_same_v<T, std::string>)
    return "a string";
  else if constexpr (std::is_same_v<T, bool>)
    return "a boolean";
  else
    return "a JSON value";
}

template <class T>
bool holds(const Json& v) {
  if constexpr (std::is_same_v<T, std::string>)
    return v.is_string();
  else if constexpr (std::is_same_v<T, bool>)
    return v.is_boolean();
  else
    return true;
}

// ---- rows -------------------------------------------------------------------------------------

Result<Call> decode_greet(const Json& args, host::Host&) {
  auto name = arg<std::string>(args, "name", "greet");
  if (!name) return Error{name.error()};
  return Call{[name = *name]() -> Result<Json> { return Json(greet(name)); }};
}

Result<Call> decode_apps_get_apps_with_status(const Json&, host::Host&) {
  return Call{[]() -> Result<Json> {
    app_log::write("INFO", "apps_get_apps_with_status");
    const Json cards = apps_manager::get_apps_with_status(apps_manager::MANAGED_APPS);
    app_log::write("INFO", "get_apps_with_status " + json_input::dump(cards));
    return cards;
  }};
}

template <apps_manager::InstallKind kind>
Result<Call> decode_install(const Json& args, host::Host& host) {
  constexpr const char* name =
      kind == apps_manager::InstallKind::Install ? "apps_install" : "apps_update";
  auto id = arg<std::string>(args, "id", name);
  if (!id) return Error{id.error()};
  return Call{[id = *id, name, &host]() -> Result<Json> {
    app_log::write("INFO", name);
    const auto report = [&host](const apps_manager::DownloadProgress& progress) {
      host.emit(apps_manager::DOWNLOAD_PROGRESS_EVENT, Json(progress));
    };
    auto done = apps_manager::install_app(apps_manager::MANAGED_APPS, id, kind,
                                          config::settings().installer_pubkey, report);
    if (!done) return Error{done.error()};
    return Json(nullptr);
  }};
}

Result<Call> decode_apps_cancel(const Json& args, host::Host&) {
  auto id = arg<std::string>(args, "id", "apps_cancel");
  if (!id) return Error{id.error()};
  return Call{[id = *id]() -> Result<Json> {
    apps_manager::running_downloads().cancel(id);
    return Json(nullptr);
  }};
}

template <class Store>
Result<std::shared_ptr<Store>> managed_store(host::Host& host, std::string_view command) {
  auto store = host.state().template get<Store>();
  if (!store) {
    return Error{"state not managed for field `store` on command `" + std::string(command) + "`"};
  }
  return store;
}

Result<Call> decode_get_connection_status(const Json&, host::Host& host) {
  auto store = managed_store<connection_monitor::ConnectionStore>(host, "get_connection_status");
  if (!store) return Error{store.error()};
  return Call{[store = *store]() -> Result<Json> {
    return connection_monitor::get_connection_status(*store);
  }};
}

Result<Call> decode_get_disk_status(const Json&, host::Host& host) {
  auto store = managed_store<disk_monitor::DiskStore>(host, "get_disk_status");
  if (!store) return Error{store.error()};
  return Call{[&host, store = *store]() -> Result<Json> {
    return disk_monitor::get_disk_status(host, *store);
  }};
}

constexpr Command TABLE[] = {
    {"greet", Kind::Sync, decode_greet},
    {"apps_update", Kind::Async, decode_install<apps_manager::InstallKind::Update>},
    {"apps_install", Kind::Async, decode_install<apps_manager::InstallKind::Install>},
    {"apps_get_apps_with_status", Kind::Async, decode_apps_get_apps_with_status},
    {"apps_cancel", Kind::Sync, decode_apps_cancel},
    {"get_connection_status", Kind::Async, decode_get_connection_status},
    {"get_disk_status", Kind::Async, decode_get_disk_status},
};

}  // namespace

template <class T>
Result<T> arg(const Json& args, std::string_view key, std::string_view command) {
  const auto it = args.is_object() ? args.find(key) : args.end();
  if (it == args.end()) {
    return Error{argument_error(
        key, command,
        "command " + std::string(command) + " missing required key " + std::string(key))};
  }
  if (!holds<T>(*it)) {
    return Error{argument_error(
        key, command,
        "expected " + std::string(type_name<T>()) + ", found " + std::string(it->type_name()))};
  }
  if constexpr (std::is_same_v<T, Json>)
    return *it;
  else
    return it->template get<T>();
}

template Result<std::string> arg<std::string>(const Json&, std::string_view, std::string_view);
template Result<bool> arg<bool>(const Json&, std::string_view, std::string_view);
template Result<Json> arg<Json>(const Json&, std::string_view, std::string_view);

Result<Json> run_guarded(std::string_view name, const Call& call) {
  try {
    return call();
  } catch (const std::exception& e) {
    return Error{"Command " + std::string(name) + " failed: " + e.what()};
  } catch (...) {
    return Error{"Command " + std::string(name) + " failed: unknown exception"};
  }
}

const Command* find(std::string_view name) {
  for (const auto& c : TABLE) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

bool dispatch(host::Host& host, std::string_view name, const Json& args, Reply reply) {
  const Command* command = find(name);
  if (command == nullptr) return false;
  auto call = command->decode(args, host);
  if (!call) {
    reply(Error{call.error()});
    return true;
  }
  if (command->kind == Kind::Sync) {
    reply(run_guarded(command->name, *call));
    return true;
  }
  host.runtime().spawn(
      [&host, name = command->name, call = std::move(*call), reply = std::move(reply)]() mutable {
        auto result = run_guarded(name, call);
        host.run_on_main([reply = std::move(reply), result = std::move(result)]() mutable {
          reply(std::move(result));
        });
      });
  return true;
}

}  // namespace commands

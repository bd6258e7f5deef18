/*
 * Connects the names a page may call to the code that answers them. A command is looked up in a
 * table, its decoder checks the arguments and the services it needs on the calling thread, and the
 * resulting closure runs in place, on the storage worker or on the runtime, depending on the row's
 * kind. Closures run off the calling thread send their reply back through the main thread. Shell
 * operations have a second table, keyed by service and operation, and must pass the shell's scope
 * check before they run. Both dispatchers return false only when the name has nothing to run, and
 * then leave the reply unanswered.
 */
#include "commands.hpp"

#include <exception>
#include <string>

#include "app_log/app_log.hpp"
#include "apps_manager/card_events.hpp"
#include "apps_manager/downloads.hpp"
#include "apps_manager/installer.hpp"
#include "apps_manager/status.hpp"
#include "commands_support.hpp"
#include "common/json_input.hpp"
#include "config/app_config.hpp"
#include "config/settings.hpp"
#include "events.hpp"
#include "greet.hpp"
#include "monitors/connection_monitor.hpp"
#include "monitors/disk_monitor.hpp"
#include "page_commands.hpp"
#include "policy/policy.hpp"
#include "storage/autostart.hpp"
#include "storage/db.hpp"
#include "storage/language_copy.hpp"
#include "storage/settings.hpp"
#include "storage/worker.hpp"
#include "texts/ui_language.hpp"

namespace commands {
namespace {

// For a missing "id" the whole text reads: invalid args `id` for command `apps_cancel`: command
// apps_cancel missing required key id.
std::string argument_error(std::string_view key, std::string_view command, std::string_view why) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += why;
  return text;
}

// Names the expected type in the error text of arg. It has to list the same types as holds,
// because an unlisted one is described as any JSON value.
template <class T>
constexpr std::string_view type_name() {
  if constexpr (std::is_same_v<T, std::string>)
    return "a string";
  else if constexpr (std::is_same_v<T, bool>)
    return "a boolean";
  else
    return "a JSON value";
}

// Decides whether arg may convert the value. A type without a branch here accepts everything, and
// the conversion in arg could then throw during decoding, which run_guarded does not cover.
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

Result<Call> decode_greet(const Json& args, host::Host&, std::string_view command) {
  // The name is copied out of args into the closure. The other decoders do the same with their
  // arguments, because a closure may run after dispatch has returned and its args reference is no
  // longer valid.
  auto name = arg<std::string>(args, "name", command);
  if (!name) return Error{name.error()};
  return Call{[name = *name]() -> Result<Json> { return Json(greet(name)); }};
}

// The closure keeps name as a view. That works because dispatch passes the name stored in the
// table, which lives as long as the program, and not the text it was called with.
Result<Call> decode_apps_get_apps_with_status(const Json&, host::Host&, std::string_view name) {
  return Call{[name]() -> Result<Json> {
    app_log::write("INFO", name);
    // Detects and fetches for one application after the other, which is why the table runs this
    // command as Async and not on the calling thread.
    const Json cards = apps_manager::get_apps_with_status(apps_manager::MANAGED_APPS);
    app_log::write("INFO", "get_apps_with_status " + json_input::dump(cards));
    return cards;
  }};
}

template <apps_manager::InstallKind kind>
Result<Call> decode_install(const Json& args, host::Host& host, std::string_view name) {
  // The install kind is a template parameter, so that install and update share this body and yet
  // each is a plain function the table can point to.
  auto id = arg<std::string>(args, "id", name);
  if (!id) return Error{id.error()};
  return Call{[id = *id, name, &host]() -> Result<Json> {
    app_log::write("INFO", name);
    // The hooks turn installer callbacks into page events while the reply itself is still pending.
    // They hold host by reference, so host has to outlive them.
    const apps_manager::InstallHooks hooks{
        .on_progress =
            [&host](const apps_manager::DownloadProgress& progress) {
              host.emit(events::DOWNLOAD_PROGRESS, Json(progress));
            },
        .on_state =
            [&host](const apps_manager::ManagedApp& app, const apps_manager::InstallState& state) {
              host.emit(events::APP_INSTALL_STATE, Json{{"id", app.id}, {"install", state}});
            },
        // On the reaper's own thread, which has nothing else to do.
        .on_ended = [&host](
                        const apps_manager::ManagedApp& app,
                        const apps_manager::InstallerExit&) { apps_manager::emit_card(host, app); },
    };
    // Key, unsigned-installer switch and cache directory are read when the closure runs, not when
    // the call is decoded.
    auto done = apps_manager::install_app(
        apps_manager::MANAGED_APPS, id, kind,
        {config::settings().installer_pubkey, config::settings().allow_unsigned_installers,
         host.resolve_dir(host::Dir::AppCache)},
        hooks);
    return to_reply(std::move(done));
  }};
}

// Where every install stands, by id, without asking any server: a page loaded again learns of a
// download under way, or of one that ended while it was away.
Result<Call> decode_apps_get_install_states(const Json&, host::Host&, std::string_view) {
  return Call{[]() -> Result<Json> {
    // Starts as an object so that an empty catalogue would answer {} and not null.
    Json states = Json::object();
    for (const auto& app : apps_manager::MANAGED_APPS) {
      states[app.id] = apps_manager::install_states().get(app.id);
    }
    return states;
  }};
}

Result<Call> decode_apps_cancel(const Json& args, host::Host&, std::string_view name) {
  // The command is Sync, so the cancel request goes out at once, even while the install it
  // concerns occupies the runtime. The answer is null whatever cancel found to stop.
  auto id = arg<std::string>(args, "id", name);
  if (!id) return Error{id.error()};
  return Call{[id = *id]() -> Result<Json> {
    apps_manager::running_downloads().cancel(id);
    return Json(nullptr);
  }};
}

// Looks a store up by its type in the host's state. The shared pointer goes into the closure and
// keeps the store alive until the call is over.
template <class Store>
Result<std::shared_ptr<Store>> managed_store(host::Host& host, std::string_view command) {
  auto store = host.state().template get<Store>();
  if (!store) {
    return Error{"state not managed for field `store` on command `" + std::string(command) + "`"};
  }
  return store;
}

Result<Call> decode_get_connection_status(const Json&, host::Host& host, std::string_view name) {
  // Looked up while decoding, so a store that is not managed is reported by dispatch itself and
  // nothing is spawned.
  auto store = managed_store<connection_monitor::ConnectionStore>(host, name);
  if (!store) return Error{store.error()};
  return Call{[store = *store]() -> Result<Json> {
    return connection_monitor::get_connection_status(*store);
  }};
}

Result<Call> decode_get_disk_status(const Json&, host::Host& host, std::string_view name) {
  auto store = managed_store<disk_monitor::DiskStore>(host, name);
  if (!store) return Error{store.error()};
  return Call{[&host, store = *store]() -> Result<Json> {
    return disk_monitor::get_disk_status(host, *store);
  }};
}

Result<std::shared_ptr<storage::DbState>> db_state(host::Host& host) {
  return shared<storage::DbState>(host, "the database state");
}

Result<std::shared_ptr<autostart::LoginEntry>> login_entry(host::Host& host) {
  return shared<autostart::LoginEntry>(host, "the start-with-login service");
}

Result<Call> decode_db_open(const Json&, host::Host& host, std::string_view) {
  // Both services must be present before any work is queued. With both missing, the error for the
  // database state is the one reported.
  auto state = db_state(host);
  if (!state) return Error{state.error()};
  auto store = shared<storage::SecretStore>(host, "the credential store");
  if (!store) return Error{store.error()};
  return Call{[&host, state = *state, store = *store]() -> Result<Json> {
    // The data directory is resolved on the storage worker, when the database is really about to
    // be opened.
    return to_reply(
        db::db_open(*state, *store, config::IDENTIFIER, host.resolve_dir(host::Dir::AppLocalData)));
  }};
}

Result<Call> decode_db_exec(const Json& args, host::Host& host, std::string_view name) {
  // Arguments are checked before the state, so a malformed call gets its argument error even where
  // no database state is available.
  auto sql = arg<std::string>(args, "sql", name);
  if (!sql) return Error{sql.error()};
  auto state = db_state(host);
  if (!state) return Error{state.error()};
  return Call{[sql = *sql, state = *state]() -> Result<Json> {
    return to_reply(db::db_exec(*state, sql));
  }};
}

Result<Call> decode_settings_get(const Json& args, host::Host& host, std::string_view name) {
  auto key = arg<std::string>(args, "settKey", name);
  if (!key) return Error{key.error()};
  auto state = db_state(host);
  if (!state) return Error{state.error()};
  return Call{[key = *key, state = *state]() -> Result<Json> {
    auto value = settings::settings_get(*state, key);
    // Two layers are unwrapped here: a failed read becomes an error, while a successful read that
    // found no value becomes null. A page can therefore tell an unset key from a broken database.
    if (!value) return Error{value.error()};
    return *value ? Json(**value) : Json(nullptr);
  }};
}

// The two overloads let decode_settings_set stay one template: a std::string goes to settings_set,
// a Json value to settings_set_json.
Status store_setting(storage::DbState& state, std::string_view key, const std::string& value) {
  return settings::settings_set(state, key, value);
}
Status store_setting(storage::DbState& state, std::string_view key, const Json& value) {
  return settings::settings_set_json(state, key, value);
}
// Gives ui_language the text form that belongs to each overload. A plain string passes unchanged,
// while the JSON string de comes out of dump with its quotes.
std::string stored_text(const std::string& value) {
  return value;
}
std::string stored_text(const Json& value) {
  return value.dump();
}

// settings_set and settings_set_json: "settVal" is a string for one and any JSON value for the
// other, which is stored as its JSON text.
template <class Value>
Result<Call> decode_settings_set(const Json& args, host::Host& host, std::string_view name) {
  auto key = arg<std::string>(args, "settKey", name);
  if (!key) return Error{key.error()};
  auto value = arg<Value>(args, "settVal", name);
  if (!value) return Error{value.error()};
  // Refused while decoding, before the state is looked up, so a write to a locked key never
  // reaches the storage worker.
  if (auto locked = policy::locked_setting_error(policy::policies(), *key)) return Error{*locked};
  auto state = db_state(host);
  if (!state) return Error{state.error()};
  return Call{[&host, key = *key, value = *value, state = *state]() -> Result<Json> {
    auto done = store_setting(*state, key, value);
    // The language is remembered only after the write succeeded, so the remembered copy does not
    // run ahead of the database. The test has to come before to_reply, which takes done over by
    // move.
    if (done && key == storage::LANGUAGE_SETTING) {
      ui_language::remember_language(host, stored_text(value));
    }
    return to_reply(std::move(done));
  }};
}

Result<Call> decode_get_start_with_login(const Json&, host::Host& host, std::string_view) {
  // Needs the login entry as well as the database state, since the answer is worked out from both.
  auto state = db_state(host);
  if (!state) return Error{state.error()};
  auto entry = login_entry(host);
  if (!entry) return Error{entry.error()};
  return Call{[state = *state, entry = *entry]() -> Result<Json> {
    return to_reply(autostart::get_start_with_login(*entry, *state));
  }};
}

Result<Call> decode_set_start_with_login(const Json& args, host::Host& host,
                                         std::string_view name) {
  auto enabled = arg<bool>(args, "enabled", name);
  if (!enabled) return Error{enabled.error()};
  // Uses the key under which the switch is mirrored in the settings. A policy on that key thus
  // blocks this command as well as a direct settings_set, and neither way leads around the other.
  if (auto locked = policy::locked_setting_error(policy::policies(), autostart::MIRROR_KEY))
    return Error{*locked};
  auto state = db_state(host);
  if (!state) return Error{state.error()};
  auto entry = login_entry(host);
  if (!entry) return Error{entry.error()};
  return Call{[enabled = *enabled, state = *state, entry = *entry]() -> Result<Json> {
    return to_reply(autostart::set_start_with_login(*entry, *state, enabled));
  }};
}

// Each row gives a name, where its closure runs and how it is decoded. Sync runs inside dispatch
// and so has to be quick, Storage goes to the storage worker, and Async goes to the host's
// runtime. Names must be unique, because find returns the first match and a second row would never
// be reached. A command that touches the database belongs under Storage, like its neighbours here.
constexpr Command TABLE[] = {
    {"greet", Kind::Sync, decode_greet},
    {"apps_update", Kind::Async, decode_install<apps_manager::InstallKind::Update>},
    {"apps_install", Kind::Async, decode_install<apps_manager::InstallKind::Install>},
    {"apps_get_apps_with_status", Kind::Async, decode_apps_get_apps_with_status},
    {"apps_get_install_states", Kind::Sync, decode_apps_get_install_states},
    {"apps_cancel", Kind::Sync, decode_apps_cancel},
    {"get_connection_status", Kind::Async, decode_get_connection_status},
    {"get_disk_status", Kind::Async, decode_get_disk_status},
    {"settings_set_json", Kind::Storage, decode_settings_set<Json>},
    {"db_open", Kind::Storage, decode_db_open},
    {"db_exec", Kind::Storage, decode_db_exec},
    {"get_start_with_login", Kind::Storage, decode_get_start_with_login},
    {"set_start_with_login", Kind::Storage, decode_set_start_with_login},
    {"settings_get", Kind::Storage, decode_settings_get},
    {"settings_set", Kind::Storage, decode_settings_set<std::string>},
    {"get_ui_language", Kind::Sync, decode_get_ui_language},
    {"get_setting_policies", Kind::Sync, decode_get_setting_policies},
    {"page_state_get", Kind::Sync, decode_page_state_get},
    {"page_state_keep", Kind::Sync, decode_page_state_keep},
};

using S = PageShell;

// Every shell operation the main window may call, and nothing else: its permission set.
constexpr ShellOperation SHELL_TABLE[] = {
    {"app", "version", Scope::Window, &S::app_version},
    {"app", "name", Scope::Window, &S::app_name},
    {"app", "identifier", Scope::Window, &S::app_identifier},
    {"app", "shell_version", Scope::Window, &S::app_shell_version},
    // Listeners live in the page; the bridge only admits the subscription.
    {"event", "listen", Scope::Window, &S::event_subscription},
    {"event", "unlisten", Scope::Window, &S::event_subscription},
    {"event", "emit", Scope::Window, &S::event_emit},
    {"event", "emit_to", Scope::Window, &S::event_emit},
    {"window", "title", Scope::Window, &S::window_title},
    {"window", "is_visible", Scope::Window, &S::window_is_visible},
    {"window", "is_focused", Scope::Window, &S::window_is_focused},
    {"window", "is_minimized", Scope::Window, &S::window_is_minimized},
    {"window", "is_maximized", Scope::Window, &S::window_is_maximized},
    {"window", "is_resizable", Scope::Window, &S::window_is_resizable},
    {"window", "is_decorated", Scope::Window, &S::window_is_decorated},
    {"window", "scale_factor", Scope::Window, &S::window_scale_factor},
    {"window", "inner_size", Scope::Window, &S::window_size},
    {"window", "outer_size", Scope::Window, &S::window_size},
    {"window", "inner_position", Scope::Window, &S::window_position},
    {"window", "outer_position", Scope::Window, &S::window_position},
    {"window", "set_title", Scope::Window, &S::window_set_title},
    {"window", "toggle_maximize", Scope::Window, &S::window_toggle_maximize},
    {"path", "resolve_directory", Scope::Window, &S::path_resolve_directory},
    {"path", "join", Scope::Window, &S::path_join},
    {"path", "dirname", Scope::Window, &S::path_dirname},
    {"path", "basename", Scope::Window, &S::path_basename},
    {"path", "normalize", Scope::Window, &S::path_normalize},
    {"autostart", "is_enabled", Scope::Window, &S::autostart_is_enabled},
    {"autostart", "enable", Scope::Window, &S::autostart_enable},
    {"autostart", "disable", Scope::Window, &S::autostart_disable},
    {"deep-link", "get_current", Scope::Window, &S::deep_link_current},
    {"opener", "open_url", Scope::OpenableUrl, &S::open_url},
    {"opener", "open_path", Scope::LogFile, &S::open_path},
    {"http", "fetch", Scope::FetchPatterns, &S::http_fetch},
    {"updater", "check", Scope::Window, &S::updater_check},
    {"updater", "download", Scope::Window, &S::updater_install},
    {"updater", "install", Scope::Window, &S::updater_install},
    {"updater", "download_and_install", Scope::Window, &S::updater_install},
    // Granted, but this shell has no such operation: the page is told it is unknown, not that it
    // is refused.
    {"app", "bundle_type", Scope::Window, nullptr},
    {"app", "register_listener", Scope::Window, nullptr},
    {"app", "remove_listener", Scope::Window, nullptr},
    {"window", "theme", Scope::Window, nullptr},
    {"webview", "get_all_webviews", Scope::Window, nullptr},
    {"webview", "webview_position", Scope::Window, nullptr},
    {"webview", "webview_size", Scope::Window, nullptr},
    {"webview", "internal_toggle_devtools", Scope::Window, nullptr},
    {"opener", "reveal_item_in_dir", Scope::Window, nullptr},
    {"http", "fetch_send", Scope::FetchPatterns, nullptr},
    {"http", "fetch_read_body", Scope::FetchPatterns, nullptr},
    {"http", "fetch_cancel", Scope::FetchPatterns, nullptr},
    {"http", "fetch_cancel_body", Scope::FetchPatterns, nullptr},
};

}  // namespace

// Reads one required argument. Anything but an object, such as null or an array, is treated as if
// the key were missing. Failures come back as an Error and not as an exception, because decoders
// run outside run_guarded.
template <class T>
Result<T> arg(const Json& args, std::string_view key, std::string_view command) {
  const auto it = args.is_object() ? args.find(key) : args.end();
  if (it == args.end()) {
    return Error{argument_error(
        key, command,
        "command " + std::string(command) + " missing required key " + std::string(key))};
  }
  // A key that is present with the wrong type gets its own message: 5 for a string reads "expected
  // a string, found number". An explicit null also fails for a string or a boolean, but is
  // accepted where any JSON value is allowed.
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

// The template body lives in this source file, so other sources can link only against the types
// instantiated here. A new argument type needs a line here and a branch in both holds and
// type_name.
template Result<std::string> arg<std::string>(const Json&, std::string_view, std::string_view);
template Result<bool> arg<bool>(const Json&, std::string_view, std::string_view);
template Result<Json> arg<Json>(const Json&, std::string_view, std::string_view);

// Turns whatever a command throws into an Error, so that the page still gets an answer and the
// exception does not escape into the worker or runtime thread. The final handler is needed for
// thrown values that do not derive from std::exception.
Result<Json> run_guarded(std::string_view name, const Call& call) {
  try {
    return call();
  } catch (const std::exception& e) {
    return Error{"Command " + std::string(name) + " failed: " + e.what()};
  } catch (...) {
    return Error{"Command " + std::string(name) + " failed: unknown exception"};
  }
}

// The returned pointer leads into the static table and stays valid for the whole run. Null means
// there is no such command.
const Command* find(std::string_view name) {
  for (const auto& c : TABLE) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

std::span<const ShellOperation> shell_operations() {
  return SHELL_TABLE;
}

const ShellOperation* find_shell_operation(std::string_view service, std::string_view op) {
  for (const auto& o : SHELL_TABLE) {
    if (o.service == service && o.op == op) return &o;
  }
  return nullptr;
}

// True means the request was taken on, be it with a refusal or by running the operation. False
// means there is nothing to run, and the caller still has to answer.
bool dispatch_shell_operation(PageShell& shell, std::string_view service, std::string_view op,
                              const Json& args, Reply& reply) {
  const ShellOperation* operation = find_shell_operation(service, op);
  // A row without a function is treated like a missing one, and this comes before the scope check,
  // so such an operation is reported as unknown and not as refused.
  if (operation == nullptr || operation->run == nullptr) return false;
  // The scope comes from the table row and not from the request, so a page cannot choose the check
  // its arguments are held to.
  if (auto admitted = shell.admit(operation->scope, args); !admitted) {
    reply(Error{admitted.error()});
    return true;
  }
  (shell.*operation->run)(args, reply);
  return true;
}

// Returns false only for an unknown name. In every other case the reply is given or handed on: at
// once for a decoding error or a Sync command, later and on the main thread for the rest.
bool dispatch(host::Host& host, std::string_view name, const Json& args, Reply reply) {
  const Command* command = find(name);
  if (command == nullptr) return false;
  // Runs on the calling thread for every kind, so bad arguments are answered at once and nothing
  // is queued for them. It receives the name from the table, which closures may keep.
  auto call = command->decode(args, host, command->name);
  if (!call) {
    reply(Error{call.error()});
    return true;
  }
  if (command->kind == Kind::Sync) {
    // The reply is called before dispatch returns, so a caller must be ready for an answer inside
    // this call.
    reply(run_guarded(command->name, *call));
    return true;
  }
  if (command->kind == Kind::Storage) {
    auto worker = host.state().get<storage::Worker>();
    // A missing worker is an answered error and not an unknown command, hence the return of true.
    if (!worker) {
      reply(Error{"the storage worker is not running"});
      return true;
    }
    // The call and the reply are moved into the task, since dispatch returns before it runs. The
    // lambda has to be mutable so that the reply can be moved on to the main thread. Host is held
    // by reference and must outlive the queued work.
    worker->post(
        [&host, name = command->name, call = std::move(*call), reply = std::move(reply)]() mutable {
          // A holder that fails while it has the database lock leaves it poisoned; the page still
          // gets an answer and the worker lives on.
          auto result = run_guarded(name, call);
          // Only the reply goes to the main thread; the command itself has finished on the worker
          // by then, so database work does not block the window.
          host.run_on_main([reply = std::move(reply), result = std::move(result)]() mutable {
            reply(std::move(result));
          });
        });
    return true;
  }
  // The same path as for storage, but on the runtime, so a slow manifest fetch or download does
  // not hold up the storage worker.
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

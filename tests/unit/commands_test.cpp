/*
 * Exercises the command dispatcher from a name and JSON arguments to the reply callback. Commands
 * that answer at once go through one helper that records what happened; storage commands go to a
 * worker, and their replies arrive only when the host's main-thread queue is drained. The host's
 * managed state decides whether a storage command can start. Argument parsing and the guard that
 * turns exceptions into error results are also tested directly.
 */
#include "commands.hpp"

#include <gtest/gtest.h>

#include <new>

#include "apps_manager/install_state.hpp"
#include "storage/db.hpp"
#include "storage/worker.hpp"
#include "storage_fakes.hpp"
#include "test_host.hpp"

namespace {

using Json = host::Json;

// `handled` says whether the name was known, and `replies` counts the callbacks, so a missing or
// repeated answer shows. `reply` stays empty until the first one.
struct Outcome {
  bool handled = false;
  int replies = 0;
  std::optional<Result<Json>> reply;
};

// The callback holds a reference to the local `o`, so this helper suits only commands that reply
// before dispatch returns. A later reply would write to an object that is gone.
Outcome call(TestHost& host, std::string_view name, const Json& args) {
  Outcome o;
  o.handled = commands::dispatch(host, name, args, [&o](Result<Json> r) {
    ++o.replies;
    o.reply.emplace(std::move(r));
  });
  return o;
}

TEST(Dispatcher, GreetRunsSynchronously) {
  TempDir dir;
  TestHost host(dir.path);
  auto o = call(host, "greet", Json{{"name", "Ana"}});
  ASSERT_TRUE(o.handled);
  ASSERT_EQ(o.replies, 1);
  ASSERT_TRUE(*o.reply);
  EXPECT_EQ(**o.reply, "Hello, Ana!");
}

// An unknown name, including one in the wrong case, is not handled and gets no reply. A known name
// with bad arguments is handled and gets exactly one error. A null value counts as a wrong type,
// while an array in place of the object counts as a missing key.
TEST(Dispatcher, RejectsBeforeRunning) {
  TempDir dir;
  TestHost host(dir.path);
  struct Case {
    const char* name;
    Json args;
    bool handled;
    const char* error;  // null when the name is not handled at all
  };
  const Case cases[] = {
      {"nope", Json::object(), false, nullptr},
      {"Greet", Json{{"name", "Ana"}}, false, nullptr},
      {"GREET", Json{{"name", "Ana"}}, false, nullptr},
      {"greet", Json::object(), true,
       "invalid args `name` for command `greet`: command greet missing required key name"},
      {"greet", Json{{"Name", "Ana"}}, true,
       "invalid args `name` for command `greet`: command greet missing required key name"},
      {"greet", Json{{"name", 5}}, true,
       "invalid args `name` for command `greet`: expected a string, found number"},
      {"greet", Json{{"name", nullptr}}, true,
       "invalid args `name` for command `greet`: expected a string, found null"},
      {"greet", Json::array({"Ana"}), true,
       "invalid args `name` for command `greet`: command greet missing required key name"},
  };
  for (const auto& c : cases) {
    auto o = call(host, c.name, c.args);
    EXPECT_EQ(o.handled, c.handled) << c.name << " " << c.args;
    if (c.error == nullptr) {
      EXPECT_EQ(o.replies, 0) << c.name;
      continue;
    }
    ASSERT_EQ(o.replies, 1) << c.args;
    ASSERT_FALSE(*o.reply) << c.args;
    EXPECT_EQ(o.reply->error(), c.error);
  }
}

TEST(Dispatcher, CancelWithNothingRunningIsNotAnError) {
  TempDir dir;
  TestHost host(dir.path);
  auto idle = call(host, "apps_cancel", Json{{"id", "vornpos"}});
  ASSERT_EQ(idle.replies, 1);  // answered at once, on the calling thread
  ASSERT_TRUE(*idle.reply);
  // Success carries a JSON null, so a caller cannot tell from the reply whether an install was
  // stopped.
  EXPECT_EQ(**idle.reply, nullptr);
  auto missing = call(host, "apps_cancel", Json::object());
  ASSERT_EQ(missing.replies, 1);
  ASSERT_FALSE(*missing.reply);
  EXPECT_EQ(missing.reply->error(),
            "invalid args `id` for command `apps_cancel`: command apps_cancel missing required key "
            "id");
}

// A page loaded again learns where every install stands at once, from the core alone.
TEST(Dispatcher, InstallStatesOfEveryApplicationAtOnce) {
  TempDir dir;
  TestHost host(dir.path);
  namespace am = apps_manager;
  // The install states are reached without the host, so they are not tied to it. The idle state
  // expected for the other application holds only if nothing else in this process has moved it.
  ASSERT_TRUE(am::install_states()
                  .apply("vornoffice", am::InstallEvent::start(am::InstallKind::Install))
                  .accepted);
  auto o = call(host, "apps_get_install_states", Json::object());
  ASSERT_EQ(o.replies, 1);
  ASSERT_TRUE(*o.reply);
  const Json& states = **o.reply;
  // Only one application was started, yet both are listed: an untouched one is reported as idle
  // instead of being left out.
  EXPECT_EQ(states.size(), 2u) << states;
  EXPECT_EQ(states["vornoffice"], Json(am::install_states().get("vornoffice"))) << states;
  EXPECT_EQ(states["vornoffice"]["state"], "downloading");
  EXPECT_EQ(states["vornpos"]["state"], "idle");
}

TEST(Dispatcher, ArgumentKeysAreCamelCase) {
  const Json snake{{"sett_key", "app.lang"}};
  auto r = commands::arg<std::string>(snake, "settKey", "settings_get");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "invalid args `settKey` for command `settings_get`: command settings_get missing "
            "required key settKey");
  auto ok = commands::arg<std::string>(Json{{"settKey", "app.lang"}}, "settKey", "settings_get");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "app.lang");
  // The text "yes" is not converted to a boolean; a value of the wrong JSON type is refused.
  auto flag = commands::arg<bool>(Json{{"enabled", "yes"}}, "enabled", "set_start_with_login");
  ASSERT_FALSE(flag);
  EXPECT_EQ(flag.error(),
            "invalid args `enabled` for command `set_start_with_login`: expected a boolean, found "
            "string");
}

TEST(Dispatcher, AThrowingCommandBecomesItsError) {
  struct Case {
    commands::Call call;
    const char* error;
  };
  // The lambdas spell out their return type because a body that only throws would be deduced as
  // void. In the second, dump() throws on the lone byte 0xFF, which is not UTF-8. The third throws
  // an int, which has no what(), so the message is a fixed text.
  const Case cases[] = {
      {[]() -> Result<Json> { throw std::bad_alloc(); }, "Command x failed: std::bad_alloc"},
      {[]() -> Result<Json> { return Json(Json("\xff").dump()); },
       "Command x failed: [json.exception.type_error.316] invalid UTF-8 byte at index 0: 0xFF"},
      {[]() -> Result<Json> { throw 1; }, "Command x failed: unknown exception"},
  };
  for (const auto& c : cases) {
    auto r = commands::run_guarded("x", c.call);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  auto fine = commands::run_guarded("x", [] { return Result<Json>(Json(1)); });
  ASSERT_TRUE(fine);
  EXPECT_EQ(*fine, 1);
}

}  // namespace

namespace {

// Storage commands run on the storage worker in arrival order; replies come back through the
// main thread.
TEST(Dispatcher, StorageCommandsKeepTheirOrderOnTheWorker) {
  TempDir dir;
  TestHost host(dir.path);
  host.state().manage(std::make_shared<storage::DbState>());
  auto entry = std::make_shared<FakeLoginEntry>();
  // Registered under the interface type, since a lookup by LoginEntry would not find an entry
  // stored as its concrete fake.
  host.state().manage<autostart::LoginEntry>(entry);
  host.state().manage(std::make_shared<storage::Worker>());

  std::vector<std::string> replies;
  auto record = [&replies](Result<Json> r) {
    replies.push_back(r ? r->dump() : "error: " + r.error());
  };
  ASSERT_TRUE(commands::dispatch(host, "set_start_with_login", Json{{"enabled", true}}, record));
  ASSERT_TRUE(commands::dispatch(host, "get_start_with_login", Json::object(), record));
  ASSERT_TRUE(commands::dispatch(host, "settings_get", Json{{"settKey", "ui.language"}}, record));
  ASSERT_TRUE(commands::dispatch(host, "db_exec", Json{{"sql", "SELECT 1"}}, record));
  // Dispatched last but answered first: the missing argument is found before the command reaches
  // the worker.
  ASSERT_TRUE(commands::dispatch(host, "settings_set_json", Json{{"settKey", "k"}}, record));
  // Nothing is answered on the dispatching thread itself, except the argument error.
  EXPECT_EQ(replies, (std::vector<std::string>{
                         "error: invalid args `settVal` for command `settings_set_json`: command "
                         "settings_set_json missing required key settVal"}));
  ASSERT_TRUE(host.drain_until([&] { return replies.size() == 5; }));
  // After the argument error come the worker's replies in dispatch order. The first command
  // switches the entry on and then fails at the unopened database; the second reads that entry and
  // answers true; the last two need the database and fail.
  EXPECT_EQ(replies,
            (std::vector<std::string>{
                "error: invalid args `settVal` for command `settings_set_json`: command "
                "settings_set_json missing required key settVal",
                "error: DB not opened", "true", "error: DB not opened", "error: DB not opened"}));
  EXPECT_TRUE(entry->enabled);
}

TEST(Dispatcher, StorageCommandsNeedTheirState) {
  TempDir dir;
  TestHost host(dir.path);
  // Folds each possible outcome into one string, so a mismatch prints what happened. The
  // requirements are checked in a fixed order, so adding one piece of state moves the refusal on
  // to the next. No worker is added, so db_open itself does not run here.
  auto refusal = [&]() -> std::string {
    std::optional<Result<Json>> reply;
    if (!commands::dispatch(host, "db_open", Json::object(),
                            [&](Result<Json> r) { reply.emplace(std::move(r)); })) {
      return "not dispatched";
    }
    if (!reply) return "no reply";
    return *reply ? "accepted" : reply->error();
  };
  // Each piece of state in turn, named by the refusal while it is missing.
  EXPECT_EQ(refusal(), "the database state is not available");
  host.state().manage(std::make_shared<storage::DbState>());
  EXPECT_EQ(refusal(), "the credential store is not available");
  host.state().manage<storage::SecretStore>(std::make_shared<MapSecretStore>());
  EXPECT_EQ(refusal(), "the storage worker is not running");
}

}  // namespace

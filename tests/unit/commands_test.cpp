#include "commands.hpp"

#include <gtest/gtest.h>

#include <new>

#include "test_host.hpp"

namespace {

using Json = host::Json;

struct Outcome {
  bool handled = false;
  int replies = 0;
  std::optional<Result<Json>> reply;
};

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
  EXPECT_EQ(**idle.reply, nullptr);
  auto missing = call(host, "apps_cancel", Json::object());
  ASSERT_EQ(missing.replies, 1);
  ASSERT_FALSE(*missing.reply);
  EXPECT_EQ(missing.reply->error(),
            "invalid args `id` for command `apps_cancel`: command apps_cancel missing required key "
            "id");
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

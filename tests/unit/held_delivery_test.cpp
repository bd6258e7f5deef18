// How the shell hands events to a page whose window is hidden: held off the main thread while
// every window is hidden, in arrival order with those already on their way to the main thread.
#include <gtest/gtest.h>

#include "shell/app_impl.hpp"

namespace {

using Json = shell::Json;

class FakeWindow final : public shell::Window {
 public:
  explicit FakeWindow(shell::PageEvents& pages) : Window(pages) {}
  std::string_view label() const override { return "main"; }
  void unminimize() override {}
  void set_title(const std::string&) override {}
  std::string title() const override { return {}; }
  bool is_visible() const override { return visible; }
  bool is_focused() const override { return false; }
  bool is_minimized() const override { return false; }
  bool is_maximized() const override { return false; }
  void evaluate(const std::string& script) override { scripts.push_back(script); }
  void load_page() override { ++loads; }
  void end_page() override { ++ends; }
  void show_message(const std::string& text) override { message = text; }

  bool visible = false;
  std::vector<std::string> scripts;
  int loads = 0, ends = 0;
  std::string message;

 protected:
  void map() override { visible = true; }
  void unmap() override { visible = false; }
  void present() override { visible = true; }
};

std::string script(const char* event, const Json& payload) {
  return shell::dispatch_script(event, payload);
}

struct Shell {
  shell::App::Impl impl;
  FakeWindow* window;
  Shell() {
    auto w = std::make_unique<FakeWindow>(impl);
    window = w.get();
    impl.windows.push_back(std::move(w));
    impl.pages.try_emplace("main");
    // The page loaded and said it is ready, as it does before the window first shows.
    impl.page_ready(*window);
  }
  // What App::emit does: hold, or go through the main thread (here: run at once or later).
  bool emit_from_worker(const char* event, const Json& payload) {
    return impl.hold_while_hidden(event, payload);
  }
  void arrive_on_main(const char* event, const Json& payload) {
    {
      std::lock_guard lock(impl.held_mutex);
      --impl.in_flight;
    }
    impl.deliver(event, payload);
  }
  // The window's own policy does the bookkeeping.
  void show() { window->show(); }
  void hide() { window->hide(); }
};

}  // namespace

TEST(HeldDelivery, HiddenPageGetsNothingUntilShownThenTheHeldEventsInOrder) {
  Shell s;
  EXPECT_TRUE(s.emit_from_worker("connection-status", Json{{"n", 1}}));
  EXPECT_TRUE(s.emit_from_worker("apps-download-progress", Json{{"n", 1}}));
  EXPECT_TRUE(s.emit_from_worker("connection-status", Json{{"n", 2}}));
  EXPECT_TRUE(s.window->scripts.empty());
  s.show();
  EXPECT_EQ(s.window->scripts,
            (std::vector<std::string>{script("apps-download-progress", Json{{"n", 1}}),
                                      script("connection-status", Json{{"n", 2}})}));
  // Shown: events go through the main thread and reach the page at once.
  s.window->scripts.clear();
  EXPECT_FALSE(s.emit_from_worker("user-idle", Json{{"n", 1}}));
  s.arrive_on_main("user-idle", Json{{"n", 1}});
  EXPECT_EQ(s.window->scripts, (std::vector<std::string>{script("user-idle", Json{{"n", 1}})}));
}

TEST(HeldDelivery, AnEventOnItsWayToTheMainThreadIsNotOvertakenAfterHiding) {
  Shell s;
  s.show();
  EXPECT_FALSE(s.emit_from_worker("apps-download-progress", Json{{"n", 1}}));  // on its way
  s.hide();
  // Still on its way: the next one must queue behind it, not be held ahead of it.
  EXPECT_FALSE(s.emit_from_worker("apps-download-progress", Json{{"n", 2}}));
  s.arrive_on_main("apps-download-progress", Json{{"n", 1}});
  s.arrive_on_main("apps-download-progress", Json{{"n", 2}});
  // Nothing on its way any more: held directly.
  EXPECT_TRUE(s.emit_from_worker("apps-download-progress", Json{{"n", 3}}));
  EXPECT_TRUE(s.window->scripts.empty());
  s.show();
  EXPECT_EQ(s.window->scripts,
            (std::vector<std::string>{script("apps-download-progress", Json{{"n", 1}}),
                                      script("apps-download-progress", Json{{"n", 2}}),
                                      script("apps-download-progress", Json{{"n", 3}})}));
}

TEST(HeldDelivery, NativeListenersAreNotHeldBack) {
  Shell s;
  int heard = 0;
  s.impl.once_listeners.emplace("frontend-ready", [&heard](const Json&) { ++heard; });
  EXPECT_FALSE(s.emit_from_worker("frontend-ready", Json(nullptr)));
  s.arrive_on_main("frontend-ready", Json(nullptr));
  EXPECT_EQ(heard, 1);
  // The page's copy still waits for the window.
  EXPECT_TRUE(s.window->scripts.empty());
  s.show();
  EXPECT_EQ(s.window->scripts, (std::vector<std::string>{script("frontend-ready", Json(nullptr))}));
}

TEST(HeldDelivery, APageLoadedAgainGetsWhatWasHeldOnceAndOnlyWhenReady) {
  Shell s;
  s.show();
  s.hide();
  // Hidden long enough: the policy ended the page.
  s.impl.pages["main"].life.page = page_life::Page::Gone;
  EXPECT_TRUE(s.emit_from_worker("held-one", Json{{"n", 1}}));
  s.show();
  // Loading, not mapped: the new page is not listening yet.
  EXPECT_EQ(s.window->loads, 1);
  EXPECT_FALSE(s.window->visible);
  EXPECT_TRUE(s.window->scripts.empty());
  s.impl.page_ready(*s.window);
  EXPECT_TRUE(s.window->visible);
  EXPECT_EQ(s.window->scripts, (std::vector<std::string>{script("held-one", Json{{"n", 1}})}));
  s.impl.page_ready(*s.window);
  EXPECT_EQ(s.window->scripts.size(), 1u) << "delivered once";
}

TEST(HeldDelivery, APageThatEndsWhileShownHearsNothingUntilLoadedAgain) {
  Shell s;
  s.show();
  s.impl.page_process_ended(*s.window, "crashed");
  EXPECT_EQ(s.window->loads, 1);
  // The window is shown, but nobody is there to hear it: held where it was emitted.
  EXPECT_TRUE(s.emit_from_worker("held-one", Json{{"n", 1}}));
  EXPECT_TRUE(s.window->scripts.empty());
  s.impl.page_ready(*s.window);
  EXPECT_EQ(s.window->scripts, (std::vector<std::string>{script("held-one", Json{{"n", 1}})}));
  // Two more ends within the minute: the message, no further load, nothing held for it.
  s.impl.page_process_ended(*s.window, "crashed");
  std::vector<shell::PageEnd> told;
  s.impl.page_end = [&](shell::Window&, shell::PageEnd end, const std::string&) {
    told.push_back(end);
  };
  s.impl.page_process_ended(*s.window, "crashed");
  EXPECT_EQ(s.window->loads, 2);
  EXPECT_EQ(told, std::vector<shell::PageEnd>{shell::PageEnd::Stopped});
  EXPECT_TRUE(s.window->visible);
}

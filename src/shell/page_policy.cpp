// The window's side of the page process's policy (page_life.hpp): the app asks the policy at each
// show, hide, ready and end, and carries out its answer through the window's hooks. Main thread.
#include "shell/app_impl.hpp"
#include "shell/run_soon.hpp"

namespace shell {

bool App::Impl::showing(Window& window) {
  page_life::Act act = page_life::Act::None;
  std::optional<unsigned> deferred;
  {
    std::lock_guard lock(held_mutex);
    page_life::Life& life = pages[std::string(window.label())].life;
    act = page_life::on_show(life);
    if (life.show_pending) deferred = life.show_seq;
  }
  if (act == page_life::Act::Map) {
    release_held(window);
    return true;
  }
  carry_out(window, act);
  if (deferred) arm_show_fallback(window, *deferred);
  return false;
}

void App::Impl::window_hidden(Window& window) {
  {
    std::lock_guard lock(held_mutex);
    Page& page = pages[std::string(window.label())];
    page.shown = false;
    page.hidden = true;
    page_life::on_hidden(page.life, now());
  }
  arm_hidden_timer(window);
}

void App::Impl::page_ready(Window& window) {
  page_life::Act act = page_life::Act::None;
  {
    std::lock_guard lock(held_mutex);
    act = page_life::on_ready(pages[std::string(window.label())].life, now());
  }
  // Loaded again behind a window that stayed shown: it gets what came while it was away.
  if (act == page_life::Act::Map || window.is_visible()) release_held(window);
  if (act == page_life::Act::Map) map_window(window);
  arm_hidden_timer(window);
}

void App::Impl::page_process_ended(Window& window, const std::string& reason) {
  page_life::Act act = page_life::Act::None;
  bool wanted = false;
  {
    std::lock_guard lock(held_mutex);
    Page& page = pages[std::string(window.label())];
    page.shown = false;
    act = page_life::on_unexpected_end(page.life, now());
    wanted = !page.life.hidden;
  }
  if (act == page_life::Act::None) return;
  if (page_end) {
    page_end(window, act == page_life::Act::Stop ? PageEnd::Stopped : PageEnd::Reloading, reason);
  }
  carry_out(window, act);
  if (act == page_life::Act::Stop && wanted && !window.is_visible()) map_window(window);
}

void App::Impl::carry_out(Window& window, page_life::Act act) {
  switch (act) {
    case page_life::Act::Load:
      window.load_page();
      break;
    case page_life::Act::EndPage:
      window.end_page();
      if (page_end) page_end(window, PageEnd::EndedWhileHidden, "hidden");
      break;
    case page_life::Act::Map:
      release_held(window);
      map_window(window);
      break;
    case page_life::Act::Stop:
    case page_life::Act::None:
      break;
  }
}

void App::Impl::arm_hidden_timer(Window& window) {
  std::optional<page_life::Clock::time_point> due;
  {
    std::lock_guard lock(held_mutex);
    due = page_life::end_due(pages[std::string(window.label())].life, page_end_delay);
  }
  if (!due) return;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - now());
  // The timer looks the window up again: it may fire after another hide or show, which the
  // policy sorts out by the time it was hidden.
  run_later(wait, [this, label = std::string(window.label())] { hidden_timer_fired(label); });
}

void App::Impl::hidden_timer_fired(const std::string& label) {
  for (auto& w : windows) {
    if (w->label() != label) continue;
    page_life::Act act = page_life::Act::None;
    {
      std::lock_guard lock(held_mutex);
      act = page_life::on_hidden_timer(pages[label].life, now(), page_end_delay);
    }
    carry_out(*w, act);
  }
}

void App::Impl::arm_show_fallback(Window& window, unsigned seq) {
  run_later(page_life::SHOW_FALLBACK, [this, seq, label = std::string(window.label())] {
    for (auto& w : windows) {
      if (w->label() != label) continue;
      page_life::Act act = page_life::Act::None;
      {
        std::lock_guard lock(held_mutex);
        act = page_life::on_show_fallback(pages[label].life, seq);
      }
      // Its page keeps what was held until it says it is ready.
      if (act == page_life::Act::Map) map_window(*w);
    }
  });
}

}  // namespace shell

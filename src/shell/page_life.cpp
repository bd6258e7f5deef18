/*
 * A state machine over Life: each function takes one event, updates the state and returns the
 * single act the caller must carry out. Loading leads to Live through on_ready, a long hidden
 * spell leads to Gone, and repeated unexpected ends lead to Stopped.
 */
#include "shell/page_life.hpp"

namespace page_life {

void on_hidden(Life& life, Clock::time_point now) {
  life.hidden = true;
  life.hidden_since = now;
  life.show_pending = false;
}

Act on_show(Life& life) {
  life.hidden = false;
  life.hidden_since.reset();
  switch (life.page) {
    case Page::Live:
    case Page::Stopped:
      return Act::Map;
    case Page::Loading:
      // Repeated shows during one load keep the same number, so the fallback armed for the first
      // stays current.
      if (!life.show_pending) ++life.show_seq;
      life.show_pending = true;
      return Act::None;
    case Page::Gone:
      life.page = Page::Loading;
      life.show_pending = true;
      ++life.show_seq;
      return Act::Load;
  }
  return Act::None;
}

std::optional<Clock::time_point> end_due(const Life& life, std::chrono::milliseconds delay) {
  if (delay.count() <= 0 || !life.hidden || !life.hidden_since || life.page != Page::Live) {
    return std::nullopt;
  }
  return *life.hidden_since + delay;
}

Act on_hidden_timer(Life& life, Clock::time_point now, std::chrono::milliseconds delay) {
  const auto due = end_due(life, delay);
  // The window may have been shown and hidden again since the timer was armed, so the time is
  // checked afresh.
  if (!due || now < *due) return Act::None;
  life.page = Page::Gone;
  return Act::EndPage;
}

Act on_unexpected_end(Life& life, Clock::time_point now) {
  if (life.page == Page::Stopped) return Act::None;
  while (!life.ends.empty() && now - life.ends.front() >= END_WINDOW) life.ends.pop_front();
  // Ends at 0, 30 and 59 seconds stop the page; with the third at 60, the first has expired and it
  // loads again.
  life.ends.push_back(now);
  if (life.ends.size() >= ENDS_BEFORE_STOP) {
    life.page = Page::Stopped;
    life.show_pending = false;
    return Act::Stop;
  }
  life.page = Page::Loading;
  return Act::Load;
}

Act on_ready(Life& life, Clock::time_point now) {
  if (life.page != Page::Loading) return Act::None;
  life.page = Page::Live;
  if (life.hidden && !life.hidden_since && !life.show_pending) life.hidden_since = now;
  if (!life.show_pending) return Act::None;
  life.show_pending = false;
  return Act::Map;
}

Act on_show_fallback(Life& life, unsigned seq) {
  // A fallback from an earlier show, or one already answered by on_ready, does nothing.
  if (!life.show_pending || seq != life.show_seq) return Act::None;
  life.show_pending = false;
  return Act::Map;
}

}  // namespace page_life

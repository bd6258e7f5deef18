// When a window's page process may end and when it must come back. The page is disposable: what
// only it holds is kept in the core, so a page hidden for a while is ended to give its memory
// back, and one that ends on its own is loaded again, unless it keeps ending, when the window
// shows a plain message instead. The window maps only once its page has drawn: never a blank or
// stale frame. Plain logic over an injected time; the shell carries out what it answers.
#pragma once

#include <chrono>
#include <deque>
#include <optional>

namespace page_life {

using Clock = std::chrono::steady_clock;

// This many ends of their own within END_WINDOW stop the reloading.
inline constexpr std::size_t ENDS_BEFORE_STOP = 3;
inline constexpr std::chrono::seconds END_WINDOW{60};
// A page that never says it is ready must not keep its window from showing for ever.
inline constexpr std::chrono::seconds SHOW_FALLBACK{3};

enum class Page {
  Loading,  // started, not ready yet
  Live,     // ready: gets events, its window may map
  Gone,     // ended by us while hidden
  Stopped,  // ended too often: not loaded again
};

enum class Act {
  None,
  Map,      // map the window now (releasing what was held for its page first)
  Load,     // load the page; the window maps when it is ready
  EndPage,  // end the page process
  Stop,     // show the native message instead of the page, and map the window if it was asked
};

struct Life {
  Page page = Page::Loading;
  bool hidden = true;
  std::optional<Clock::time_point> hidden_since;
  bool show_pending = false;  // asked to show while the page was not ready
  unsigned show_seq = 0;      // counts deferred shows, so a fallback knows whether it is current
  std::deque<Clock::time_point> ends;
};

// The window was hidden at `now`; its page may end `delay` later (never for a zero delay).
void on_hidden(Life& life, Clock::time_point now);
// The window is asked to show. When the show is deferred until the page is ready (show_pending),
// a fallback for `show_seq` is due SHOW_FALLBACK later.
Act on_show(Life& life);
// A timer armed for the hidden delay fired; ends the page only when it has been hidden that long.
Act on_hidden_timer(Life& life, Clock::time_point now, std::chrono::milliseconds delay);
// When the page may end, if it stays hidden; none while it is shown or not live.
std::optional<Clock::time_point> end_due(const Life& life, std::chrono::milliseconds delay);
// The page process ended for a reason other than our own request.
Act on_unexpected_end(Life& life, Clock::time_point now);
// The page reported it is ready at `now`. A window that has never been shown (started in the
// tray) counts as hidden from then on.
Act on_ready(Life& life, Clock::time_point now);
// SHOW_FALLBACK after the deferred show `seq`, when the page still has not said it is ready.
Act on_show_fallback(Life& life, unsigned seq);

}  // namespace page_life

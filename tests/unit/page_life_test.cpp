// The page process's policy: when a hidden window's page may end, when it must come back, and
// the guard that stops reloading a page that keeps ending. Steps against a made-up clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/page_life.hpp"

namespace {

using namespace std::chrono_literals;
using page_life::Act;
using page_life::Page;
using T = page_life::Clock::time_point;

// The tables build on this limit: a timer at 179s after a hide at 0s is too early, one at 180s is
// due.
constexpr auto DELAY = std::chrono::milliseconds(180s);

// The events the policy reacts to. The two fallback steps differ only in which show they belong
// to: the latest one, or the one before it.
enum class Step { Hide, Show, Timer, Crash, Ready, Fallback, StaleFallback };

// One row of the table. `acts` needs one entry for each entry in `steps`, Act::None included,
// because the two lists are matched by position and length. `hidden` is written straight into the
// Life, so a row that starts hidden has had no on_hidden call and no hide time from one.
struct Case {
  std::string name;
  Page start;
  bool hidden;
  std::vector<std::pair<Step, std::chrono::seconds>> steps;  // what happens, at which time
  std::vector<Act> acts;
  Page end;
};

// Plays one step as a call into page_life and hands back what the caller would have to do.
// on_hidden gives no act, so None stands in for it and keeps one act per step.
Act run(page_life::Life& life, Step step, T now) {
  switch (step) {
    case Step::Hide:
      page_life::on_hidden(life, now);
      return Act::None;
    case Step::Show:
      return page_life::on_show(life);
    case Step::Timer:
      return page_life::on_hidden_timer(life, now, DELAY);
    case Step::Crash:
      return page_life::on_unexpected_end(life, now);
    case Step::Ready:
      return page_life::on_ready(life, now);
    case Step::Fallback:
      // The sequence number is read when the step runs, so this is the fallback of the most recent
      // show.
      return page_life::on_show_fallback(life, life.show_seq);
    case Step::StaleFallback:
      // A number one behind the current one plays a fallback that was started for an earlier show
      // and fires late.
      return page_life::on_show_fallback(life, life.show_seq - 1);
  }
  // Each enumerator returns inside the switch, so this only gives the function a value on the path
  // after it.
  return Act::None;
}

// Runs each row from its start state and compares both the acts and the final page, since a right
// act with a wrong state would only show up in a later step.
TEST(PageLife, Steps) {
  // The times sit on the edges of the rules. Ends at 0s, 20s and 59s stop the page, while ends at
  // 0s, 30s and 60s do not: at 60s the first one is a full minute old and no longer counts. A hide
  // at 20s moves the due time to 200s, so the timer at 180s does nothing. A page that started
  // hidden is timed from its ready, 10s + 180s = 190s, but a reload after a hide at 0s keeps the
  // time of that hide, so its ready at 6s does not push the end to 186s.
  const std::vector<Case> cases = {
      {"first start: shown once ready, mapped at once",
       Page::Loading,
       true,
       {{Step::Ready, 1s}, {Step::Show, 1s}},
       {Act::None, Act::Map},
       Page::Live},
      {"asked to show before ready: maps when ready",
       Page::Loading,
       true,
       {{Step::Show, 0s}, {Step::Ready, 1s}},
       {Act::None, Act::Map},
       Page::Live},
      {"hidden for the delay: the page ends",
       Page::Live,
       false,
       {{Step::Hide, 0s}, {Step::Timer, 180s}},
       {Act::None, Act::EndPage},
       Page::Gone},
      {"a timer before the delay ends nothing",
       Page::Live,
       false,
       {{Step::Hide, 0s}, {Step::Timer, 179s}},
       {Act::None, Act::None},
       Page::Live},
      {"shown meanwhile: the old timer ends nothing",
       Page::Live,
       false,
       {{Step::Hide, 0s}, {Step::Show, 10s}, {Step::Timer, 180s}},
       {Act::None, Act::Map, Act::None},
       Page::Live},
      {"hidden again: timed from the last hide",
       Page::Live,
       false,
       {{Step::Hide, 0s},
        {Step::Show, 10s},
        {Step::Hide, 20s},
        {Step::Timer, 180s},
        {Step::Timer, 200s}},
       {Act::None, Act::Map, Act::None, Act::None, Act::EndPage},
       Page::Gone},
      {"ended while hidden: a show loads, the ready maps",
       Page::Live,
       false,
       {{Step::Hide, 0s}, {Step::Timer, 180s}, {Step::Show, 900s}, {Step::Ready, 901s}},
       {Act::None, Act::EndPage, Act::Load, Act::Map},
       Page::Live},
      {"a page that never says ready: the fallback maps",
       Page::Gone,
       true,
       {{Step::Show, 0s}, {Step::Fallback, 3s}, {Step::Ready, 9s}},
       {Act::Load, Act::Map, Act::None},
       Page::Live},
      {"a fallback left from an earlier show does not map a later one",
       Page::Gone,
       true,
       {{Step::Show, 0s},
        {Step::Ready, 1s},
        {Step::Hide, 2s},
        {Step::Timer, 182s},
        {Step::Show, 183s},
        {Step::StaleFallback, 184s},
        {Step::Ready, 185s}},
       {Act::Load, Act::Map, Act::None, Act::EndPage, Act::Load, Act::None, Act::Map},
       Page::Live},
      {"a page that fails before ready on the first start: the fallback still maps",
       Page::Loading,
       true,
       {{Step::Show, 0s}, {Step::Fallback, 3s}},
       {Act::None, Act::Map},
       Page::Loading},
      {"never shown (started in the tray): ended the delay after it was ready",
       Page::Loading,
       true,
       {{Step::Ready, 10s},
        {Step::Timer, 180s},
        {Step::Timer, 190s},
        {Step::Show, 200s},
        {Step::Ready, 201s}},
       {Act::None, Act::None, Act::EndPage, Act::Load, Act::Map},
       Page::Live},
      {"the fallback after ready does nothing",
       Page::Gone,
       true,
       {{Step::Show, 0s}, {Step::Ready, 1s}, {Step::Fallback, 3s}},
       {Act::Load, Act::Map, Act::None},
       Page::Live},
      {"an end while shown loads again, the window stays",
       Page::Live,
       false,
       {{Step::Crash, 0s}, {Step::Ready, 1s}},
       {Act::Load, Act::None},
       Page::Live},
      {"an end while hidden loads again, the timer may end it later",
       Page::Live,
       false,
       {{Step::Hide, 0s}, {Step::Crash, 5s}, {Step::Ready, 6s}, {Step::Timer, 180s}},
       {Act::None, Act::Load, Act::None, Act::EndPage},
       Page::Gone},
      {"a timer while loading again ends nothing",
       Page::Live,
       false,
       {{Step::Hide, 0s}, {Step::Crash, 170s}, {Step::Timer, 180s}},
       {Act::None, Act::Load, Act::None},
       Page::Loading},
      {"three ends within a minute stop",
       Page::Live,
       false,
       {{Step::Crash, 0s},
        {Step::Ready, 1s},
        {Step::Crash, 20s},
        {Step::Ready, 21s},
        {Step::Crash, 59s},
        {Step::Crash, 70s},
        {Step::Show, 71s}},
       {Act::Load, Act::None, Act::Load, Act::None, Act::Stop, Act::None, Act::Map},
       Page::Stopped},
      {"three ends spread over more than a minute go on",
       Page::Live,
       false,
       {{Step::Crash, 0s},
        {Step::Ready, 1s},
        {Step::Crash, 30s},
        {Step::Ready, 31s},
        {Step::Crash, 60s},
        {Step::Ready, 61s}},
       {Act::Load, Act::None, Act::Load, Act::None, Act::Load, Act::None},
       Page::Live},
      {"ends while loading count too",
       Page::Live,
       false,
       {{Step::Crash, 0s}, {Step::Crash, 1s}, {Step::Crash, 2s}},
       {Act::Load, Act::Load, Act::Stop},
       Page::Stopped},
      {"a stopped page is not ended while hidden",
       Page::Stopped,
       false,
       {{Step::Hide, 0s}, {Step::Timer, 180s}, {Step::Show, 200s}},
       {Act::None, Act::None, Act::Map},
       Page::Stopped},
  };
  for (const auto& c : cases) {
    // A new Life for each row, so that ends counted by the crash guard in one row cannot stop the
    // page in the next.
    page_life::Life life;
    life.page = c.start;
    life.hidden = c.hidden;
    // The steps are offsets from a fixed time point, so the test never waits and gives the same
    // result on each run.
    const T zero{};
    std::vector<Act> acts;
    // The steps share one Life and must run in the listed order, as each act depends on the state
    // the earlier steps left.
    for (const auto& [step, at] : c.steps) acts.push_back(run(life, step, zero + at));
    EXPECT_EQ(acts, c.acts) << c.name;
    EXPECT_EQ(life.page, c.end) << c.name;
  }
}

// end_due gives a time point, or nothing when no end is due. Each check changes one condition, so
// a failure points at the rule that broke.
TEST(PageLife, EndDueOnlyWhileHiddenAndLiveWithADelay) {
  page_life::Life life;
  life.page = Page::Live;
  const T zero{};
  EXPECT_FALSE(page_life::end_due(life, DELAY)) << "never hidden";
  page_life::on_hidden(life, zero + 5s);
  // Hidden at 5s with a delay of 180s: the end is due at 185s.
  EXPECT_EQ(page_life::end_due(life, DELAY), zero + 185s);
  // Zero turns the ending off. It does not mean "end at once", which would give 5s here.
  EXPECT_FALSE(page_life::end_due(life, 0ms)) << "a zero delay keeps the page";
  // Only the page changes here and the hide time stays, so the empty result can come from nothing
  // but the page not being live.
  life.page = Page::Loading;
  EXPECT_FALSE(page_life::end_due(life, DELAY)) << "not live";
}

}  // namespace

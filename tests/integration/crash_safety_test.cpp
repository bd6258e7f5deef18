// The storage chain killed mid-way: a probe process (storage_probe) works on real files and the
// real keyring, reports each finished piece of work on descriptor 3, and is killed right after
// each step that changes its files in turn. Every trial must show the kill ended the probe; a
// probe that failed on its own fails the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "storage/autostart.hpp"
#include "temp_dir.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The probe's reports are read while it runs, so a full pipe never holds it up at the moment it
// is killed.
struct Child {
  pid_t pid = -1;
  int out = -1;
  bool closed = false;  // the probe closed descriptor 3: it ended
  int status = 0;       // after kill9() or wait()
  std::string output;

  explicit Child(std::vector<std::string> args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    out = fds[0];
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (out >= 0) close(out);
  }

  // Reads reports until `until` or until the probe ends.
  void read_until(Clock::time_point until) {
    while (!closed && out >= 0) {
      const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
      if (left <= 0) return;
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      read_some();
    }
  }
  // Reads until the output holds `text`; false when the probe ended or `limit` passed first.
  bool wait_for(const std::string& text, milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (output.find(text) == std::string::npos) {
      if (closed || Clock::now() >= until) return false;
      read_until(std::min(until, Clock::now() + milliseconds(20)));
    }
    return true;
  }
  // True when the probe was still running, so that the kill is what ended it.
  bool kill9() {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    pid = -1;
    while (!closed) read_some();
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  // Lets the probe finish; its exit code, or -1 when a signal ended it.
  int wait() {
    while (!closed) read_some();
    waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // How the probe ended, for messages; "still running" when it has not.
  std::string ending() {
    if (pid > 0 && waitpid(pid, &status, closed ? 0 : WNOHANG) == pid) pid = -1;
    if (pid > 0) return "still running";
    if (WIFEXITED(status)) return "exited with " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
    return "in an unknown state";
  }

 private:
  void read_some() {
    char buf[4096];
    const ssize_t n = read(out, buf, sizeof buf);
    if (n > 0) {
      output.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      closed = true;
    }
  }
};

// A lower work factor than the program's keeps the trials short; the file work is the same.
constexpr const char* TRIAL_WORK_FACTOR = "12";
// How long a probe may take to open the store before its first report (the sanitizer build is
// slow, and the machine may be busy).
constexpr milliseconds FIRST_REPORT_LIMIT{60000};

std::string probe(const std::filesystem::path& dir, std::vector<std::string> args) {
  std::vector<std::string> all = {STORAGE_PROBE, dir.string(), TRIAL_WORK_FACTOR};
  all.insert(all.end(), args.begin(), args.end());
  Child c(all);
  const int code = c.wait();
  return code == 0 ? c.output : c.ending() + ": " + c.output;
}

// The probe with its file steps counted (STORAGE_PROBE_COUNT) or killed after the n-th.
std::vector<std::string> counted(std::vector<std::string> args) {
  args.insert(args.begin(), {"/usr/bin/env", "STORAGE_PROBE_COUNT=1", STORAGE_PROBE});
  return args;
}
std::vector<std::string> killed_after(long step, std::vector<std::string> args) {
  args.insert(args.begin(),
              {"/usr/bin/env", "STORAGE_PROBE_KILL_AFTER=" + std::to_string(step), STORAGE_PROBE});
  return args;
}

// The numbers after the acknowledgements of a counting run: steps since its mark.
std::vector<long> step_counts(const std::string& output) {
  std::vector<long> counts;
  std::istringstream lines(output);
  for (std::string l; std::getline(lines, l);)
    counts.push_back(std::stol(l.substr(l.rfind(' ') + 1)));
  return counts;
}

// Runs `args` until it has acknowledged `acks` times, then ends it.
std::string acknowledged(std::vector<std::string> args, std::size_t acks) {
  Child c(std::move(args));
  const auto until = Clock::now() + FIRST_REPORT_LIMIT;
  auto lines = [&] {
    return static_cast<std::size_t>(std::count(c.output.begin(), c.output.end(), '\n'));
  };
  while (lines() < acks && !c.closed && Clock::now() < until) {
    c.read_until(std::min(until, Clock::now() + milliseconds(20)));
  }
  if (lines() < acks) return "the probe " + c.ending() + ": " + c.output;
  c.kill9();
  return c.output;
}

// Each test first counts the steps of the work (a counting run), then kills a probe right after
// each one of them in turn: a write that is not atomic leaves its half-done state at one of
// them, every time.

TEST(CrashSafety, KilledFirstOpenNeverLosesTheKey) {
  long steps = 0;
  {
    TempDir dir;
    Child c(counted({(dir.path / "d").string(), TRIAL_WORK_FACTOR, "open"}));
    ASSERT_EQ(c.wait(), 0) << c.output;
    ASSERT_TRUE(c.output.starts_with("opened ")) << c.output;
    steps = step_counts(c.output).at(0);
  }
  ASSERT_GT(steps, 1) << "the first open changed no files";
  for (long step = 1; step <= steps; ++step) {
    TempDir dir;
    const auto data = dir.path / "d";
    {
      Child c(killed_after(step, {data.string(), TRIAL_WORK_FACTOR, "open"}));
      c.wait();
      ASSERT_TRUE(WIFSIGNALED(c.status) && WTERMSIG(c.status) == SIGKILL)
          << "step " << step << ": the probe " << c.ending() << ": " << c.output;
    }
    ASSERT_EQ(probe(data, {"open"}), "opened\n") << "killed after step " << step << " of " << steps;
    // The key that opened it once keeps opening it.
    ASSERT_EQ(probe(data, {"open"}), "opened\n") << "killed after step " << step << " of " << steps;
  }
}

TEST(CrashSafety, KilledSettingsWritesKeepTheLastAcknowledgedValue) {
  TempDir dir;
  const auto data = dir.path / "d";
  ASSERT_EQ(probe(data, {"open"}), "opened\n");
  // Three acknowledged writes: the steps of the second and the third, counted from the first.
  const std::string run =
      acknowledged(counted({data.string(), TRIAL_WORK_FACTOR, "set-loop", "counter"}), 3);
  const auto counts = step_counts(run);
  ASSERT_GE(counts.size(), 3u) << run;
  const long steps = std::max(counts[1], counts[2] - counts[1]);
  ASSERT_GT(steps, 0) << run;
  // The counting run went on writing until it was ended: count on from what it left.
  const std::string left = probe(data, {"get", "counter"});
  ASSERT_NE(left.find("\nok\n"), std::string::npos) << left;
  long found = std::stol(left);
  bool old_seen = false, new_seen = false;
  for (long step = 1; step <= steps; ++step) {
    Child c(killed_after(step, {data.string(), TRIAL_WORK_FACTOR, "set-loop", "counter"}));
    c.wait();
    ASSERT_TRUE(WIFSIGNALED(c.status) && WTERMSIG(c.status) == SIGKILL)
        << "step " << step << ": the probe " << c.ending() << ": " << c.output;
    std::vector<long> acks;
    std::istringstream lines(c.output);
    for (std::string l; std::getline(lines, l);) acks.push_back(std::stol(l));
    // Each run counts on from what the last one left, and was killed in its second write.
    ASSERT_EQ(acks, std::vector<long>{found + 1}) << "step " << step;
    const std::string got = probe(data, {"get", "counter"});
    std::istringstream g(got);
    std::string value, integrity;
    std::getline(g, value);
    std::getline(g, integrity);
    ASSERT_EQ(integrity, "ok") << "killed after step " << step << ": " << got;
    ASSERT_NE(value, "null") << "killed after step " << step << " of " << steps;
    const long v = std::stol(value);
    ASSERT_TRUE(v == found + 1 || v == found + 2)
        << "killed after step " << step << " of " << steps << ": acknowledged " << found + 1
        << ", found " << value;
    (v == found + 1 ? old_seen : new_seen) = true;
    found = v;
  }
  // The kills fell before and after the write took effect.
  EXPECT_TRUE(old_seen && new_seen)
      << "acknowledged value kept: " << old_seen << ", next one: " << new_seen;
}

TEST(CrashSafety, KilledLoginEntryWritesLeaveNoPartialEntry) {
  TempDir home;
  const auto file = home.path / ".config" / "autostart" / "vornhub.desktop";
  const auto whole = autostart::desktop_entry_text("vornhub", "/usr/bin/vornhub");
  ASSERT_TRUE(whole) << whole.error();
  // The steps of one disable and enable, after the first enable.
  const std::string run = acknowledged(counted({home.path.string(), "login-loop"}), 2);
  const auto counts = step_counts(run);
  ASSERT_GE(counts.size(), 2u) << run;
  const long steps = counts[1];
  ASSERT_GT(steps, 1) << run;
  bool present = false, absent = false;
  for (long step = 1; step <= steps; ++step) {
    Child c(killed_after(step, {home.path.string(), "login-loop"}));
    c.wait();
    ASSERT_TRUE(WIFSIGNALED(c.status) && WTERMSIG(c.status) == SIGKILL)
        << "step " << step << ": the probe " << c.ending() << ": " << c.output;
    ASSERT_EQ(c.output, "enabled\n") << "step " << step;
    if (!std::filesystem::exists(file)) {
      absent = true;
      continue;
    }
    present = true;
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, *whole) << "killed after step " << step << " of " << steps;
  }
  EXPECT_TRUE(present && absent) << "entry present after some kill: " << present
                                 << ", absent: " << absent;
}

}  // namespace
